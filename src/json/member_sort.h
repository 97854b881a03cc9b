// Member order of the objects the reader builds: ascending unsigned-byte order of the keys, and
// of repeated keys only the last.
#ifndef QUELT_JSON_MEMBER_SORT_H_
#define QUELT_JSON_MEMBER_SORT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/words.h"

namespace quelt::json_detail {

// Objects of one document often repeat the same keys in the same order (every user record of a
// feed, say), and a feed interleaves several such sequences (users, statuses, their entities); a
// sorter remembers the orders it found for the last few key sequences and reuses one for the
// next object with exactly those keys. One sorter serves one parse: it remembers keys that still
// point into the input.
class MemberSorter {
 public:
  // Orders the `n` members (in text order) by key, keeping text order among equal keys, then
  // destroys all but the last of each run of equal keys and closes the gaps. Returns the number
  // kept. Members move as raw bytes, which is safe because values hold no self-pointers.
  size_t sort(JsonMember* members, size_t n) {
    // Most objects are in order already; checking costs one comparison per member.
    for (size_t i = 1; i < n; ++i) {
      if (!key_less(members[i - 1], members[i])) return sort_unordered(members, n);
    }
    return n;
  }

  // Objects sorted with a remembered order so far.
  size_t orders_reused() const { return orders_reused_; }

 private:
  struct SortKey {
    uint64_t prefix;
    uint32_t index;
  };
  // Keys are remembered by their 16 value bytes: a short key holds its bytes zero-padded, and a
  // long key without escapes still points into the input, which outlives the parse. Objects
  // with separately owned keys are not remembered.
  struct RawKey {
    unsigned char bytes[sizeof(JsonValue)];
  };

  // The text-order keys of an object sorted before, and the text position of each member in
  // sorted order.
  struct CachedOrder {
    std::vector<RawKey> keys;
    std::vector<uint32_t> order;
    bool repeats = true;  // whether a key occurs twice; false once a sort has found none
  };
  // Enough for the record kinds of a feed; a document with more sequences still reuses the
  // recent ones.
  static constexpr size_t kCachedOrders = 16;

  size_t sort_unordered(JsonMember* members, size_t n);
  static void insertion_sort(JsonMember* members, size_t n);
  // True when it used a remembered order of keys that has no repeats: nothing to drop.
  bool index_sort(JsonMember* members, size_t n);
  static uint64_t key_prefix(const JsonValue& key);
  static bool cacheable(const JsonValue& key);
  static bool same_key(const JsonValue& key, const RawKey& cached);
  // The remembered order for exactly these keys (moved to the front), or nullptr.
  const CachedOrder* find_cached_order(const JsonMember* members, size_t n);
  void cache_order(const JsonMember* members, size_t n);

  static int compare_bytes(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t x = load_be(a.data() + i);
      uint64_t y = load_be(b.data() + i);
      if (x != y) return x < y ? -1 : 1;
    }
    for (; i < n; ++i) {
      if (a[i] != b[i]) {
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
      }
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  }

  // Unsigned-byte order of keys. Short keys are zero-padded inside the value, so two
  // big-endian words and the length decide without touching memory elsewhere.
  static bool key_less(const JsonMember& a, const JsonMember& b) {
    const JsonValue& x = a.key_;
    const JsonValue& y = b.key_;
    if (x.head_.tag == kShortString && y.head_.tag == kShortString) {
      uint64_t x0 = load_be(x.short_.data);
      uint64_t y0 = load_be(y.short_.data);
      if (x0 != y0) return x0 < y0;
      uint64_t x1 = load_be(x.short_.data + 6);
      uint64_t y1 = load_be(y.short_.data + 6);
      if (x1 != y1) return x1 < y1;
      return x.short_.size < y.short_.size;
    }
    return compare_bytes(x.string_view_unchecked(), y.string_view_unchecked()) < 0;
  }

  std::vector<SortKey> sort_keys_;    // reused by every object that needs sorting
  std::vector<CachedOrder> cached_;   // most recently used first
  CachedOrder* new_order_ = nullptr;  // remembered by the sort in progress
  size_t orders_reused_ = 0;
};

}  // namespace quelt::json_detail

#endif  // QUELT_JSON_MEMBER_SORT_H_
