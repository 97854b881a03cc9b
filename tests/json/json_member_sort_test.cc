#include "json/member_sort.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "json/json.h"

namespace quelt::json_detail {

namespace {

// Members built in text order in a buffer of their own, as the reader hands them over; the
// sorter destroys dropped repeats and moves the rest as raw bytes.
class MemberBuffer {
 public:
  explicit MemberBuffer(const std::vector<std::string>& keys)
      : bytes_(new unsigned char[keys.size() * sizeof(JsonMember)]) {
    for (size_t i = 0; i < keys.size(); ++i) {
      new (members() + i) JsonMember(keys[i], JsonValue::from_unsigned(i));
    }
    size_ = keys.size();
  }
  ~MemberBuffer() {
    for (size_t i = 0; i < size_; ++i) members()[i].~JsonMember();
    delete[] bytes_;
  }
  MemberBuffer(const MemberBuffer&) = delete;
  MemberBuffer& operator=(const MemberBuffer&) = delete;

  JsonMember* members() { return reinterpret_cast<JsonMember*>(bytes_); }
  void sort(MemberSorter& sorter) { size_ = sorter.sort(members(), size_); }

  // Keys in the order held, each with the text position its value records.
  std::vector<std::string> keys_and_positions() {
    std::vector<std::string> out;
    for (size_t i = 0; i < size_; ++i) {
      out.push_back(std::string(members()[i].key()) + "@" +
                    std::to_string(*members()[i].value().as_unsigned()));
    }
    return out;
  }

 private:
  unsigned char* bytes_;
  size_t size_ = 0;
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

TEST(MemberSort, InterleavedKeySequencesEachReuseTheirOrder) {
  // Nine record kinds, as a feed interleaves users, statuses and their parts.
  MemberSorter sorter;
  const int kKinds = 9;
  const int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    for (int kind = 0; kind < kKinds; ++kind) {
      const std::vector<std::string> keys = record_keys(kind);
      MemberBuffer buffer(keys);
      buffer.sort(sorter);
      EXPECT_EQ(buffer.keys_and_positions(), expected_order(keys)) << kind;
    }
  }
  EXPECT_EQ(sorter.orders_reused(), static_cast<size_t>(kKinds * (kRounds - 1)));
}

TEST(MemberSort, NearMissesNeverTakeARememberedOrder) {
  // Same count and first key as a remembered sequence, one key different anywhere; the same
  // keys in another order; a repeated key; one member more or fewer.
  MemberSorter sorter;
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
      MemberBuffer buffer(k);
      buffer.sort(sorter);
      EXPECT_EQ(buffer.keys_and_positions(), expected_order(k));
    }
  }
  // Each near miss sorted once afresh, then again with its own order.
  for (const std::vector<std::string>& keys : sequences) {
    MemberBuffer buffer(keys);
    buffer.sort(sorter);
    EXPECT_EQ(buffer.keys_and_positions(), expected_order(keys));
  }
}

TEST(MemberSort, RememberedOrdersWithRepeatsStillDropThem) {
  // A sequence whose keys repeat, reused between sequences without repeats: the last of each
  // repeated key is kept every time, and the others are never searched for repeats in vain.
  MemberSorter sorter;
  std::vector<std::string> repeated = record_keys(1);
  repeated[7] = repeated[2];
  repeated[10] = repeated[2];
  repeated[11] = repeated[0];
  for (int round = 0; round < 5; ++round) {
    for (const std::vector<std::string>& keys : {record_keys(0), repeated, record_keys(2)}) {
      MemberBuffer buffer(keys);
      buffer.sort(sorter);
      EXPECT_EQ(buffer.keys_and_positions(), expected_order(keys)) << round;
    }
  }
  EXPECT_EQ(sorter.orders_reused(), 12u);
}

TEST(MemberSort, MoreSequencesThanRememberedStillSortCorrectly) {
  MemberSorter sorter;
  for (int round = 0; round < 3; ++round) {
    for (int kind = 0; kind < 40; ++kind) {
      const std::vector<std::string> keys = record_keys(kind % 2 == 0 ? kind : 40 - kind);
      MemberBuffer buffer(keys);
      buffer.sort(sorter);
      EXPECT_EQ(buffer.keys_and_positions(), expected_order(keys)) << kind;
    }
  }
}

}  // namespace
}  // namespace quelt::json_detail
