// Member order, for every sink that keeps objects in it: ascending unsigned-byte order of the
// keys, and of a key that stands more than once only its last member in text order. A sink's
// members are records of its own (values on the tree's stack, spans of the compact text); a
// `Keys` object tells the ordering what it needs of them:
//
//   std::string_view key(const M&) const           the key's bytes
//   bool less(const M&, const M&) const            strictly lower key (may be quicker than key())
//   uint64_t prefix(const M&) const                the first eight key bytes, big-endian, padded
//                                                  with zeros: orders like the keys where it
//                                                  differs
//   void drop(M&) const                            a member a later one of the same key replaces
//   struct RawKey                                  a key as a remembered order (below) holds it
//   bool rememberable(const M&) const              whether the key may be held as a RawKey
//   RawKey raw_key(const M&) const                 a key that stays valid for the document
//   bool same_key(const M&, const RawKey&) const
//
// Members move as raw bytes: none may point into itself.
#ifndef QUELT_JSON_MEMBER_ORDER_H_
#define QUELT_JSON_MEMBER_ORDER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "json/words.h"

namespace quelt::json_detail {

// Unsigned-byte order of two keys, eight bytes at a time: keys are mostly short, and a library
// call costs more than the comparison.
inline int compare_key_bytes(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t x = load_be(a.data() + i);
    const uint64_t y = load_be(b.data() + i);
    if (x != y) return x < y ? -1 : 1;
  }
  for (; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The first eight bytes of a key as a big-endian word, padded with zeros.
inline uint64_t key_prefix_of(std::string_view key) {
  if (key.size() >= 8) return load_be(key.data());
  unsigned char padded[8] = {};
  std::memcpy(padded, key.data(), key.size());
  return load_be(reinterpret_cast<const char*>(padded));
}

// One ordering serves one document. Objects of one document often repeat the same keys in the
// same order (every user record of a feed, say), and a feed interleaves several such sequences;
// where the keys allow it, the ordering remembers the orders it found for the last few key
// sequences and reuses one for the next object with exactly those keys.
template <class M, class Keys>
class MemberOrder {
 public:
  // Orders the `n` members, given in text order; returns how many are kept, in [0, kept).
  size_t order(M* members, size_t n, const Keys& keys) {
    // Most objects are in order already; checking costs one comparison per member.
    for (size_t i = 1; i < n; ++i) {
      if (!keys.less(members[i - 1], members[i])) return reorder(members, n, keys);
    }
    return n;
  }

  // The same for members known not to be in order.
  size_t reorder(M* members, size_t n, const Keys& keys) {
    return reorder(members, n, keys, remembered_for(members, n, keys));
  }

  // The same, for a sink that can move members by an order of text positions. Where an object of
  // exactly these keys, none repeated, was ordered before, returns the text position of each
  // member in key order and leaves the members as they are, all kept. Otherwise orders them as
  // reorder() does and returns nullptr. Either way `kept` is set.
  const uint32_t* reorder_unless_remembered(M* members, size_t n, const Keys& keys, size_t* kept) {
    const RememberedOrder* remembered = remembered_for(members, n, keys);
    if (remembered != nullptr && !remembered->repeats) {
      *kept = n;
      return remembered->order.data();
    }
    *kept = reorder(members, n, keys, remembered);
    return nullptr;
  }

 private:
  struct RememberedOrder;

  // `remembered` is what remembered_for() found for these members: it is looked up once.
  size_t reorder(M* members, size_t n, const Keys& keys, const RememberedOrder* remembered) {
    new_order_ = nullptr;
    if (n <= kFewMembers) {
      insertion_sort(members, n, keys);
    } else if (index_sort(members, n, keys, remembered)) {
      return n;
    }
    // Of a run of equal keys the last in text order stays; stable sorting put it last.
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      if (i + 1 < n && !keys.less(members[i], members[i + 1])) {
        keys.drop(members[i]);
        continue;
      }
      if (kept != i) {
        std::memcpy(static_cast<void*>(members + kept), static_cast<const void*>(members + i),
                    sizeof(M));
      }
      ++kept;
    }
    if (new_order_ != nullptr) new_order_->repeats = kept < n;
    return kept;
  }

  struct SortKey {
    uint64_t prefix;
    uint32_t index;
  };
  using RawKey = typename Keys::RawKey;

  // The text-order keys of an object ordered before, and the text position of each member in
  // key order.
  struct RememberedOrder {
    std::vector<RawKey> keys;
    std::vector<uint32_t> order;
    bool repeats = true;  // whether a key occurs twice; false once an ordering has found none
  };
  // Enough for the record kinds of a feed; a document with more sequences still reuses the
  // recent ones.
  static constexpr size_t kRememberedOrders = 16;
  // Records that repeat are small; a larger object is sorted but not remembered, which bounds
  // what the remembered orders hold.
  static constexpr size_t kMaxRememberedMembers = 256;
  // Objects of up to this many members are sorted in place and never remembered.
  static constexpr size_t kFewMembers = 8;

  // Stable, and needs no memory.
  static void insertion_sort(M* members, size_t n, const Keys& keys) {
    alignas(M) unsigned char held_bytes[sizeof(M)];
    const auto* held = reinterpret_cast<const M*>(held_bytes);
    for (size_t i = 1; i < n; ++i) {
      if (!keys.less(members[i], members[i - 1])) continue;
      std::memcpy(held_bytes, static_cast<const void*>(members + i), sizeof(M));
      size_t j = i - 1;
      while (j > 0 && keys.less(*held, members[j - 1])) --j;
      std::memmove(static_cast<void*>(members + j + 1), static_cast<const void*>(members + j),
                   (i - j) * sizeof(M));
      std::memcpy(static_cast<void*>(members + j), held_bytes, sizeof(M));
    }
  }

  // Sorts (prefix, position) records, which keeps equal keys in text order, then moves each
  // member once along the cycles of the permutation. True when it used a remembered order of
  // keys that has no repeats: nothing to drop.
  bool index_sort(M* members, size_t n, const Keys& keys, const RememberedOrder* remembered) {
    try {
      sort_keys_.resize(n);
    } catch (const std::bad_alloc&) {
      insertion_sort(members, n, keys);  // slow but needs no memory
      return false;
    }
    bool without_repeats = false;
    if (remembered != nullptr) {
      for (size_t i = 0; i < n; ++i) sort_keys_[i].index = remembered->order[i];
      without_repeats = !remembered->repeats;
    } else {
      for (size_t i = 0; i < n; ++i) {
        sort_keys_[i] = SortKey{keys.prefix(members[i]), static_cast<uint32_t>(i)};
      }
      std::sort(sort_keys_.begin(), sort_keys_.end(),
                [members, &keys](const SortKey& a, const SortKey& b) {
                  if (a.prefix != b.prefix) return a.prefix < b.prefix;
                  const int c =
                      compare_key_bytes(keys.key(members[a.index]), keys.key(members[b.index]));
                  return c != 0 ? c < 0 : a.index < b.index;
                });
      remember(members, n, keys);
    }
    alignas(M) unsigned char held[sizeof(M)];
    for (size_t i = 0; i < n; ++i) {
      if (sort_keys_[i].index == i) continue;
      std::memcpy(held, static_cast<const void*>(members + i), sizeof(M));
      size_t j = i;
      for (;;) {
        const size_t from = sort_keys_[j].index;
        sort_keys_[j].index = static_cast<uint32_t>(j);
        if (from == i) {
          std::memcpy(static_cast<void*>(members + j), held, sizeof(M));
          break;
        }
        std::memcpy(static_cast<void*>(members + j), static_cast<const void*>(members + from),
                    sizeof(M));
        j = from;
      }
    }
    return without_repeats;
  }

  // The remembered order for exactly these keys (moved to the front), or nullptr; only objects
  // that index_sort() orders are remembered.
  const RememberedOrder* remembered_for(const M* members, size_t n, const Keys& keys) {
    return n > kFewMembers ? find_remembered(members, n, keys) : nullptr;
  }

  const RememberedOrder* find_remembered(const M* members, size_t n, const Keys& keys) {
    for (size_t c = 0; c < remembered_.size(); ++c) {
      const std::vector<RawKey>& raw = remembered_[c].keys;
      // The count and the first key rule out most other sequences at once.
      if (raw.size() != n || !keys.same_key(members[0], raw[0])) continue;
      size_t i = 1;
      while (i < n && keys.same_key(members[i], raw[i])) ++i;
      if (i < n) continue;
      std::rotate(remembered_.begin(), remembered_.begin() + static_cast<ptrdiff_t>(c),
                  remembered_.begin() + static_cast<ptrdiff_t>(c) + 1);
      return &remembered_[0];
    }
    return nullptr;
  }

  // Remembers the keys of `members` (still in text order) and the order found in sort_keys_, in
  // place of the least recently used sequence once the store is full.
  void remember(const M* members, size_t n, const Keys& keys) {
    if (n > kMaxRememberedMembers) return;
    for (size_t i = 0; i < n; ++i) {
      if (!keys.rememberable(members[i])) return;
    }
    try {
      if (remembered_.size() < kRememberedOrders) remembered_.emplace_back();
      std::rotate(remembered_.begin(), remembered_.end() - 1, remembered_.end());
      remembered_[0].keys.resize(n);
      remembered_[0].order.resize(n);
    } catch (const std::bad_alloc&) {
      if (!remembered_.empty()) remembered_.erase(remembered_.begin());  // may hold half an entry
      return;
    }
    RememberedOrder& entry = remembered_[0];
    for (size_t i = 0; i < n; ++i) {
      entry.keys[i] = keys.raw_key(members[i]);
      entry.order[i] = sort_keys_[i].index;
    }
    entry.repeats = true;  // until the ordering in progress has looked
    new_order_ = &entry;
  }

  std::vector<SortKey> sort_keys_;           // reused by every object that needs sorting
  std::vector<RememberedOrder> remembered_;  // most recently used first
  RememberedOrder* new_order_ = nullptr;     // remembered by the ordering in progress
};

}  // namespace quelt::json_detail

#endif  // QUELT_JSON_MEMBER_ORDER_H_
