// Sorting of out-of-order members, and the key order remembered from one object to the next.
#include "json/member_sort.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace quelt::json_detail {

size_t MemberSorter::sort_unordered(JsonMember* members, size_t n) {
  new_order_ = nullptr;
  if (n <= 8) {
    insertion_sort(members, n);
  } else if (index_sort(members, n)) {
    return n;
  }
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i + 1 < n && !key_less(members[i], members[i + 1])) {
      members[i].~JsonMember();
      continue;
    }
    if (kept != i) {
      std::memcpy(static_cast<void*>(members + kept), static_cast<const void*>(members + i),
                  sizeof(JsonMember));
    }
    ++kept;
  }
  if (new_order_ != nullptr) new_order_->repeats = kept < n;
  return kept;
}

// Stable.
void MemberSorter::insertion_sort(JsonMember* members, size_t n) {
  alignas(JsonMember) unsigned char held_bytes[sizeof(JsonMember)];
  const auto* held = reinterpret_cast<const JsonMember*>(held_bytes);
  for (size_t i = 1; i < n; ++i) {
    if (!key_less(members[i], members[i - 1])) continue;
    std::memcpy(held_bytes, static_cast<const void*>(members + i), sizeof(JsonMember));
    size_t j = i - 1;
    while (j > 0 && key_less(*held, members[j - 1])) --j;
    std::memmove(static_cast<void*>(members + j + 1), static_cast<const void*>(members + j),
                 (i - j) * sizeof(JsonMember));
    std::memcpy(static_cast<void*>(members + j), held_bytes, sizeof(JsonMember));
  }
}

// First eight key bytes as a big-endian word, zero-padded: orders like the keys themselves
// whenever the words differ.
uint64_t MemberSorter::key_prefix(const JsonValue& key) {
  if (key.head_.tag == kShortString) return load_be(key.short_.data);
  return load_be(key.string_view_unchecked().data());  // long keys have more than 8 bytes
}

// Sorts (prefix, position) records, which keeps equal keys in text order, then moves each
// member once along the cycles of the permutation.
bool MemberSorter::index_sort(JsonMember* members, size_t n) {
  try {
    sort_keys_.resize(n);
  } catch (const std::bad_alloc&) {
    insertion_sort(members, n);  // slow but needs no memory
    return false;
  }
  bool without_repeats = false;
  if (const CachedOrder* cached = find_cached_order(members, n)) {
    for (size_t i = 0; i < n; ++i) sort_keys_[i].index = cached->order[i];
    without_repeats = !cached->repeats;
    ++orders_reused_;
  } else {
    for (size_t i = 0; i < n; ++i) {
      sort_keys_[i] = SortKey{key_prefix(members[i].key_), static_cast<uint32_t>(i)};
    }
    std::sort(sort_keys_.begin(), sort_keys_.end(), [members](const SortKey& a, const SortKey& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      int c = compare_bytes(members[a.index].key(), members[b.index].key());
      return c != 0 ? c < 0 : a.index < b.index;
    });
    cache_order(members, n);
  }
  alignas(JsonMember) unsigned char held[sizeof(JsonMember)];
  for (size_t i = 0; i < n; ++i) {
    if (sort_keys_[i].index == i) continue;
    std::memcpy(held, static_cast<const void*>(members + i), sizeof(JsonMember));
    size_t j = i;
    for (;;) {
      size_t from = sort_keys_[j].index;
      sort_keys_[j].index = static_cast<uint32_t>(j);
      if (from == i) {
        std::memcpy(static_cast<void*>(members + j), held, sizeof(JsonMember));
        break;
      }
      std::memcpy(static_cast<void*>(members + j), static_cast<const void*>(members + from),
                  sizeof(JsonMember));
      j = from;
    }
  }
  return without_repeats;
}

bool MemberSorter::cacheable(const JsonValue& key) {
  return key.head_.tag == kShortString || key.head_.tag == kKeyString;
}

bool MemberSorter::same_key(const JsonValue& key, const RawKey& cached) {
  if (key.head_.tag == kShortString) return std::memcmp(&key, cached.bytes, sizeof(JsonValue)) == 0;
  if (key.head_.tag != kKeyString || cached.bytes[0] != kKeyString) return false;
  return key.key_view() == reinterpret_cast<const JsonValue*>(cached.bytes)->key_view();
}

const MemberSorter::CachedOrder* MemberSorter::find_cached_order(const JsonMember* members,
                                                                 size_t n) {
  for (size_t c = 0; c < cached_.size(); ++c) {
    const std::vector<RawKey>& keys = cached_[c].keys;
    // The count and the first key rule out most other sequences at once.
    if (keys.size() != n || !same_key(members[0].key_, keys[0])) continue;
    size_t i = 1;
    while (i < n && same_key(members[i].key_, keys[i])) ++i;
    if (i < n) continue;
    std::rotate(cached_.begin(), cached_.begin() + static_cast<ptrdiff_t>(c),
                cached_.begin() + static_cast<ptrdiff_t>(c) + 1);
    return &cached_[0];
  }
  return nullptr;
}

// Remembers the keys of `members` (still in text order) and the order found in sort_keys_, in
// place of the least recently used sequence once the cache is full.
void MemberSorter::cache_order(const JsonMember* members, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (!cacheable(members[i].key_)) return;
  }
  try {
    if (cached_.size() < kCachedOrders) cached_.emplace_back();
    std::rotate(cached_.begin(), cached_.end() - 1, cached_.end());
    cached_[0].keys.resize(n);
    cached_[0].order.resize(n);
  } catch (const std::bad_alloc&) {
    if (!cached_.empty()) cached_.erase(cached_.begin());  // may hold half an entry
    return;
  }
  CachedOrder& entry = cached_[0];
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(entry.keys[i].bytes, static_cast<const void*>(&members[i].key_), sizeof(JsonValue));
    entry.order[i] = sort_keys_[i].index;
  }
  entry.repeats = true;  // until the sort in progress has looked
  new_order_ = &entry;
}

}  // namespace quelt::json_detail
