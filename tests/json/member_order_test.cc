#include "json/member_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quelt::json_detail {

namespace {

// A member as a sink might keep it: where its key's bytes are, and its text position.
struct Record {
  const char* key;
  uint32_t size;
  uint32_t position;
};

// Keys of records, as the sinks' are. Dropped records are counted, and so are the calls for a
// key's first bytes, which only ordering an object afresh (of more than eight members) makes.
struct RecordKeys {
  struct RawKey {
    const char* key;
    uint32_t size;
  };

  size_t* dropped;
  size_t* prefixes;

  static std::string_view key(const Record& r) { return {r.key, r.size}; }
  static bool less(const Record& a, const Record& b) {
    return compare_key_bytes(key(a), key(b)) < 0;
  }
  uint64_t prefix(const Record& r) const {
    ++*prefixes;
    return key_prefix_of(key(r));
  }
  void drop(Record&) const { ++*dropped; }
  static bool rememberable(const Record&) { return true; }
  static RawKey raw_key(const Record& r) { return {r.key, r.size}; }
  static bool same_key(const Record& r, const RawKey& raw) {
    return key(r) == std::string_view(raw.key, raw.size);
  }
};

// Orders records of keys as an object of those keys would be ordered. The keys are kept for the
// ordering's life, as a document's keys outlive its parse: remembered orders point at them.
class Ordering {
 public:
  std::vector<std::string> order(const std::vector<std::string>& keys) {
    std::vector<Record> records = records_of(keys);
    size_t dropped = 0;
    size_t prefixes = 0;
    const size_t kept =
        order_.order(records.data(), records.size(), RecordKeys{&dropped, &prefixes});
    EXPECT_EQ(kept + dropped, keys.size());
    count_reuse(keys, prefixes);
    std::vector<std::string> out;
    for (size_t i = 0; i < kept; ++i) {
      out.push_back(std::string(RecordKeys::key(records[i])) + "@" +
                    std::to_string(records[i].position));
    }
    return out;
  }

  // Objects ordered by a remembered order so far: objects out of order of more than eight
  // members whose keys' first bytes were never asked for.
  size_t orders_reused() const { return orders_reused_; }

  // Orders as a sink that moves members by a remembered order does: the keys as order() gives
  // them, and whether a remembered order was handed out for them.
  std::pair<std::vector<std::string>, bool> order_unless_remembered(
      const std::vector<std::string>& keys) {
    std::vector<Record> records = records_of(keys);
    size_t dropped = 0;
    size_t prefixes = 0;
    size_t kept = 0;
    const uint32_t* order = order_.reorder_unless_remembered(
        records.data(), records.size(), RecordKeys{&dropped, &prefixes}, &kept);
    EXPECT_EQ(kept + dropped, keys.size());
    count_reuse(keys, prefixes);
    std::vector<std::string> out;
    for (size_t i = 0; i < kept; ++i) {
      const size_t at = order != nullptr ? order[i] : records[i].position;
      out.push_back(keys[at] + "@" + std::to_string(at));
    }
    return {out, order != nullptr};
  }

 private:
  std::vector<Record> records_of(const std::vector<std::string>& keys) {
    std::vector<Record> records;
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string& kept = texts_.emplace_back(keys[i]);
      records.push_back(
          {kept.data(), static_cast<uint32_t>(kept.size()), static_cast<uint32_t>(i)});
    }
    return records;
  }

  void count_reuse(const std::vector<std::string>& keys, size_t prefixes) {
    const bool ascending =
        std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<>()) == keys.end();
    if (keys.size() > 8 && !ascending && prefixes == 0) ++orders_reused_;
  }

  std::deque<std::string> texts_;  // never moved once added
  MemberOrder<Record, RecordKeys> order_;
  size_t orders_reused_ = 0;
};

// The keys sorted by bytes, each with its text position; of repeats the last.
std::vector<std::string> expected_order(const std::vector<std::string>& keys) {
  std::vector<std::pair<std::string, size_t>> sorted;
  for (size_t i = 0; i < keys.size(); ++i) sorted.emplace_back(keys[i], i);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i + 1 < sorted.size() && sorted[i + 1].first == sorted[i].first) continue;
    out.push_back(sorted[i].first + "@" + std::to_string(sorted[i].second));
  }
  return out;
}

// Twelve unsorted keys of record kind `kind`, optionally with one key changed.
std::vector<std::string> record_keys(int kind, int changed_at = -1) {
  std::vector<std::string> keys;
  for (int i = 11; i >= 0; --i) {
    keys.push_back("k" + std::to_string(kind) + "_" + std::to_string((i * 5) % 12));
  }
  if (changed_at >= 0) keys[static_cast<size_t>(changed_at)] += "x";
  return keys;
}

TEST(MemberOrder, SortsByBytesAndKeepsTheLastOfRepeatedKeys) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"a"},
      {"b", "a"},
      {"a", "a"},
      {"b", "a", "b", "a", "b"},
      {"B", "a", "ab", "b", "", "\xc3\xa9", "abc", "ab"},
      record_keys(0),
      record_keys(3, 5),
      {"k", "j", "i", "h", "g", "f", "e", "d", "c", "b", "a", "k", "a", "e"},
  };
  for (const std::vector<std::string>& keys : cases) {
    Ordering ordering;
    EXPECT_EQ(ordering.order(keys), expected_order(keys));
  }
}

TEST(MemberOrder, InterleavedKeySequencesEachReuseTheirOrder) {
  // Nine record kinds, as a feed interleaves users, statuses and their parts.
  Ordering sorter;
  const int kKinds = 9;
  const int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    for (int kind = 0; kind < kKinds; ++kind) {
      const std::vector<std::string> keys = record_keys(kind);
      EXPECT_EQ(sorter.order(keys), expected_order(keys)) << kind;
    }
  }
  EXPECT_EQ(sorter.orders_reused(), static_cast<size_t>(kKinds * (kRounds - 1)));
}

TEST(MemberOrder, NearMissesNeverTakeARememberedOrder) {
  // Same count and first key as a remembered sequence, one key different anywhere; the same
  // keys in another order; a repeated key; one member more or fewer.
  Ordering sorter;
  const std::vector<std::string> base = record_keys(0);
  std::vector<std::vector<std::string>> sequences;
  for (int at = 0; at < 12; ++at) sequences.push_back(record_keys(0, at));
  std::vector<std::string> reordered = base;
  std::swap(reordered[3], reordered[8]);
  sequences.push_back(reordered);
  std::vector<std::string> repeated = base;
  repeated[7] = repeated[2];
  sequences.push_back(repeated);
  std::vector<std::string> longer = base;
  longer.push_back("k0_a");
  sequences.push_back(longer);
  sequences.push_back(std::vector<std::string>(base.begin(), base.end() - 1));
  for (const std::vector<std::string>& keys : sequences) {
    for (const std::vector<std::string>& k : {base, keys}) {
      EXPECT_EQ(sorter.order(k), expected_order(k));
    }
  }
  // Each near miss sorted once afresh, then again with its own order.
  for (const std::vector<std::string>& keys : sequences) {
    EXPECT_EQ(sorter.order(keys), expected_order(keys));
  }
}

TEST(MemberOrder, RememberedOrdersWithRepeatsStillDropThem) {
  // A sequence whose keys repeat, reused between sequences without repeats: the last of each
  // repeated key is kept every time, and the others are never searched for repeats in vain.
  Ordering sorter;
  std::vector<std::string> repeated = record_keys(1);
  repeated[7] = repeated[2];
  repeated[10] = repeated[2];
  repeated[11] = repeated[0];
  for (int round = 0; round < 5; ++round) {
    for (const std::vector<std::string>& keys : {record_keys(0), repeated, record_keys(2)}) {
      EXPECT_EQ(sorter.order(keys), expected_order(keys)) << round;
    }
  }
  EXPECT_EQ(sorter.orders_reused(), 12u);
}

TEST(MemberOrder, MoreSequencesThanRememberedStillSortCorrectly) {
  Ordering sorter;
  for (int round = 0; round < 3; ++round) {
    for (int kind = 0; kind < 40; ++kind) {
      const std::vector<std::string> keys = record_keys(kind % 2 == 0 ? kind : 40 - kind);
      EXPECT_EQ(sorter.order(keys), expected_order(keys)) << kind;
    }
  }
}

TEST(MemberOrder, OnlyRecordsOfUpTo256MembersAreRemembered) {
  // A remembered order keeps a record of every key (the compact text's keep a copy of its
  // bytes): an object of thousands of members must not leave one behind.
  for (const size_t members : {size_t{256}, size_t{257}, size_t{5000}}) {
    std::vector<std::string> keys;
    for (size_t i = members; i > 0; --i) keys.push_back("key" + std::to_string(i));
    Ordering sorter;
    for (int round = 0; round < 3; ++round) EXPECT_EQ(sorter.order(keys), expected_order(keys));
    EXPECT_EQ(sorter.orders_reused(), members <= 256 ? 2u : 0u) << members;
  }
}

TEST(MemberOrder, HandsOutARememberedOrderOnlyForTheSameKeysWithoutRepeats) {
  // Each sequence twice: the first time it is ordered, and the second a remembered order is
  // handed out only for the same keys without a repeat. A sequence with a repeat is ordered by
  // its remembered order, which drops the repeat; eight members are always sorted.
  std::vector<std::string> repeated = record_keys(1);
  repeated[7] = repeated[2];
  std::vector<std::string> few = record_keys(2);
  few.resize(8);
  const struct {
    std::vector<std::string> keys;
    bool handed_out_again;
  } cases[] = {
      {record_keys(0), true},
      {repeated, false},
      {few, false},
      {record_keys(0, 11), true},
  };
  Ordering sorter;
  for (const auto& c : cases) {
    for (const bool again : {false, true}) {
      const auto [order, handed_out] = sorter.order_unless_remembered(c.keys);
      EXPECT_EQ(order, expected_order(c.keys)) << c.keys[0];
      EXPECT_EQ(handed_out, again && c.handed_out_again) << c.keys[0];
    }
  }
  // The sequence with a repeat reused its order too.
  EXPECT_EQ(sorter.orders_reused(), 3u);
}

}  // namespace
}  // namespace quelt::json_detail
