// JSON reader: recursive descent over the input bytes. Values are built on a stack of
// fixed-size chunks and moved into one exactly sized block when their array or object closes,
// so no container ever keeps growth slack and no block is reallocated while it is filled.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "json/block_pool.h"
#include "json/json.h"
#include "json/text.h"
#include "json/words.h"

namespace quelt {
namespace json_detail {

namespace {

// kPowersOfTen[k] is the double nearest to 10^k; the compiler rounds each literal correctly.
constexpr double kPowersOfTen[309] = {
    1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,
    1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,
    1e26,  1e27,  1e28,  1e29,  1e30,  1e31,  1e32,  1e33,  1e34,  1e35,  1e36,  1e37,  1e38,
    1e39,  1e40,  1e41,  1e42,  1e43,  1e44,  1e45,  1e46,  1e47,  1e48,  1e49,  1e50,  1e51,
    1e52,  1e53,  1e54,  1e55,  1e56,  1e57,  1e58,  1e59,  1e60,  1e61,  1e62,  1e63,  1e64,
    1e65,  1e66,  1e67,  1e68,  1e69,  1e70,  1e71,  1e72,  1e73,  1e74,  1e75,  1e76,  1e77,
    1e78,  1e79,  1e80,  1e81,  1e82,  1e83,  1e84,  1e85,  1e86,  1e87,  1e88,  1e89,  1e90,
    1e91,  1e92,  1e93,  1e94,  1e95,  1e96,  1e97,  1e98,  1e99,  1e100, 1e101, 1e102, 1e103,
    1e104, 1e105, 1e106, 1e107, 1e108, 1e109, 1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116,
    1e117, 1e118, 1e119, 1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127, 1e128, 1e129,
    1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139, 1e140, 1e141, 1e142,
    1e143, 1e144, 1e145, 1e146, 1e147, 1e148, 1e149, 1e150, 1e151, 1e152, 1e153, 1e154, 1e155,
    1e156, 1e157, 1e158, 1e159, 1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167, 1e168,
    1e169, 1e170, 1e171, 1e172, 1e173, 1e174, 1e175, 1e176, 1e177, 1e178, 1e179, 1e180, 1e181,
    1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189, 1e190, 1e191, 1e192, 1e193, 1e194,
    1e195, 1e196, 1e197, 1e198, 1e199, 1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207,
    1e208, 1e209, 1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216, 1e217, 1e218, 1e219, 1e220,
    1e221, 1e222, 1e223, 1e224, 1e225, 1e226, 1e227, 1e228, 1e229, 1e230, 1e231, 1e232, 1e233,
    1e234, 1e235, 1e236, 1e237, 1e238, 1e239, 1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246,
    1e247, 1e248, 1e249, 1e250, 1e251, 1e252, 1e253, 1e254, 1e255, 1e256, 1e257, 1e258, 1e259,
    1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266, 1e267, 1e268, 1e269, 1e270, 1e271, 1e272,
    1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279, 1e280, 1e281, 1e282, 1e283, 1e284, 1e285,
    1e286, 1e287, 1e288, 1e289, 1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298,
    1e299, 1e300, 1e301, 1e302, 1e303, 1e304, 1e305, 1e306, 1e307, 1e308,
};

constexpr uint64_t kScale[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
// Below this, S * 10 + d always fits in 64 bits; at it, only for d up to 5.
constexpr uint64_t kAccumulatorCut = 1844674407370955161ull;
// Nesting budget: each [ or { takes one, and the parse fails when it reaches zero, so at most
// 127 arrays and objects are open at once.
constexpr int kDepthBudget = 128;

inline bool is_digit(unsigned char c) { return static_cast<unsigned char>(c - '0') < 10; }

inline bool is_white_space(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Bit 7 of a byte of the result is set for the first byte of `w` that ends a plain run of
// string content: a quotation mark, a reverse solidus, a control byte, or (when UTF-8 is checked)
// a byte of 0x80 or above. Bytes above the first such byte may be flagged spuriously.
inline uint64_t string_stop_mask(uint64_t w, bool stop_at_high) {
  uint64_t quote = w ^ (kOnes * '"');
  uint64_t backslash = w ^ (kOnes * '\\');
  uint64_t m =
      ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((w - kOnes * 0x20) & ~w);
  if (stop_at_high) m |= w;
  return m & kHighBits;
}

inline int hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  unsigned char lower = c | 0x20;
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

inline uint64_t load_be(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r |= ((w >> (8 * i)) & 0xFF) << (8 * (7 - i));
    w = r;
  }
  return w;
}

// Value of eight ASCII digits loaded with load_le (first digit in the lowest byte).
inline uint64_t eight_digits_value(uint64_t w) {
  w -= 0x3030303030303030ull;
  w = (w * 10) + (w >> 8);
  constexpr uint64_t kMask = 0x000000FF000000FFull;
  constexpr uint64_t kMul1 = 100 + (1000000ull << 32);
  constexpr uint64_t kMul2 = 1 + (10000ull << 32);
  return (((w & kMask) * kMul1) + (((w >> 16) & kMask) * kMul2)) >> 32;
}

}  // namespace

// Stack of values under construction, in chunks that never move. The first chunk lives in the
// stack object itself, so small documents need no scratch allocation; chunks above the top are
// released from the top down as containers close, keeping at most one spare.
class ValueStack {
 public:
  static constexpr size_t kChunkSlots = 1024;

  ValueStack() : top_(chunk(0)), limit_(chunk(0) + kChunkSlots) {}
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;
  ~ValueStack() {
    // Only a failed parse leaves values behind.
    size_t live = size();
    for (size_t i = 0; i < live; ++i) chunk(i / kChunkSlots)[i % kChunkSlots].~JsonValue();
    for (JsonValue* c : more_) std::free(c);
  }

  size_t size() const { return cur_ * kChunkSlots + static_cast<size_t>(top_ - chunk(cur_)); }

  // A new null slot on top, or nullptr when memory runs out.
  JsonValue* push() {
    if (top_ == limit_ && !next_chunk()) return nullptr;
    JsonValue* slot = top_++;
    return new (slot) JsonValue();
  }

  // Moves the values from index `start` to the top (at least one) into `dst` and pops them.
  void pop_into(size_t start, void* dst) {
    size_t low_chunk = start / kChunkSlots;
    auto* out = static_cast<unsigned char*>(dst);
    if (low_chunk == cur_) {  // all in the top chunk: the common case
      JsonValue* first = chunk(cur_) + (start - cur_ * kChunkSlots);
      size_t count = static_cast<size_t>(top_ - first);
      if (count <= 2) {
        // Pairs such as coordinates are common; a library call costs more than the copy.
        std::memcpy(out, static_cast<const void*>(first), sizeof(JsonValue));
        if (count == 2) {
          std::memcpy(out + sizeof(JsonValue), static_cast<const void*>(first + 1),
                      sizeof(JsonValue));
        }
      } else {
        std::memcpy(out, static_cast<const void*>(first), count * sizeof(JsonValue));
      }
      top_ = first;
      return;
    }
    size_t end = size();
    for (size_t k = cur_;; --k) {
      size_t base = k * kChunkSlots;
      size_t lo = std::max(start, base);
      size_t hi = std::min(end, base + kChunkSlots);
      if (hi > lo) {
        std::memcpy(out + (lo - start) * sizeof(JsonValue),
                    static_cast<const void*>(chunk(k) + (lo - base)),
                    (hi - lo) * sizeof(JsonValue));
      }
      if (k == low_chunk) break;
      // Chunk k is empty now: it becomes the spare and anything above it goes back.
      release_above(k);
    }
    cur_ = low_chunk;
    top_ = chunk(cur_) + (start - low_chunk * kChunkSlots);
    limit_ = chunk(cur_) + kChunkSlots;
  }

 private:
  JsonValue* chunk(size_t k) {
    return k == 0 ? reinterpret_cast<JsonValue*>(first_) : more_[k - 1];
  }
  const JsonValue* chunk(size_t k) const {
    return k == 0 ? reinterpret_cast<const JsonValue*>(first_) : more_[k - 1];
  }

  bool next_chunk() {
    size_t next = cur_ + 1;
    if (next > more_.size()) {
      void* c = std::malloc(kChunkSlots * sizeof(JsonValue));
      if (c == nullptr) return false;
      more_.push_back(static_cast<JsonValue*>(c));
    }
    cur_ = next;
    top_ = chunk(cur_);
    limit_ = top_ + kChunkSlots;
    return true;
  }

  void release_above(size_t k) {
    while (more_.size() > k) {
      std::free(more_.back());
      more_.pop_back();
    }
  }

  alignas(JsonValue) unsigned char first_[kChunkSlots * sizeof(JsonValue)];
  std::vector<JsonValue*> more_;  // chunks 1, 2, ...
  size_t cur_ = 0;
  JsonValue* top_;
  JsonValue* limit_;
};

class Reader {
 public:
  Reader(std::string_view input, bool check_utf8)
      : p_(reinterpret_cast<const unsigned char*>(input.data())),
        end_(p_ + input.size()),
        check_utf8_(check_utf8),
        pool_(thread_block_pool()) {}

  bool run(JsonValue* root) {
    skip_white_space();
    if (p_ == end_ || !parse_value(root)) return false;
    skip_white_space();
    return p_ == end_;
  }

 private:
  // Works on a local pointer: p_ is reached through byte reads that may alias it, which would
  // force a store per byte. Indentation runs are skipped eight spaces at a time.
  void skip_white_space() {
    const unsigned char* p = p_;
    const unsigned char* end = end_;
    if (p == end || *p > ' ') return;
    while (p < end) {
      if (end - p >= 8 && load_le(p) == kOnes * ' ') {
        p += 8;
        continue;
      }
      if (!is_white_space(*p)) break;
      ++p;
    }
    p_ = p;
  }

  // Parses the value starting at p_ (p_ < end_) into `slot`, which holds null.
  bool parse_value(JsonValue* slot) {
    switch (*p_) {
      case '{':
        return parse_object(slot);
      case '[':
        return parse_array(slot);
      case '"':
        return parse_string(slot);
      case 't':
        return parse_literal("true", 4, kTrue, slot);
      case 'f':
        return parse_literal("false", 5, kFalse, slot);
      case 'n':
        return parse_literal("null", 4, kNull, slot);
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return parse_number(slot);
      default:
        return false;
    }
  }

  bool parse_literal(const char* word, size_t n, Tag tag, JsonValue* slot) {
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    slot->head_.tag = tag;
    return true;
  }

  bool parse_array(JsonValue* slot) {
    if (--depth_budget_ == 0) return false;
    ++p_;
    skip_white_space();
    if (p_ == end_) return false;
    if (*p_ == ']') {
      ++p_;
      new (&slot->array_) JsonArray();
      ++depth_budget_;
      return true;
    }
    size_t start = stack_.size();
    for (;;) {
      JsonValue* element = stack_.push();
      if (element == nullptr || !parse_value(element)) return false;
      skip_white_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        skip_white_space();
        if (p_ == end_) return false;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      break;
    }
    size_t n = stack_.size() - start;
    if (n > UINT32_MAX) return false;
    uint8_t cls;
    void* items = allocate_block(pool_, n * sizeof(JsonValue), cls);
    if (items == nullptr) return false;
    stack_.pop_into(start, items);
    JsonArray* array = new (&slot->array_) JsonArray();
    array->pool_class_ = cls;
    array->size_ = static_cast<uint32_t>(n);
    array->items_ = static_cast<JsonValue*>(items);
    ++depth_budget_;
    return true;
  }

  bool parse_object(JsonValue* slot) {
    if (--depth_budget_ == 0) return false;
    ++p_;
    skip_white_space();
    if (p_ == end_) return false;
    if (*p_ == '}') {
      ++p_;
      new (&slot->object_) JsonObject();
      ++depth_budget_;
      return true;
    }
    size_t start = stack_.size();
    size_t key_bytes = 0;
    for (;;) {
      if (p_ == end_ || *p_ != '"') return false;
      JsonValue* key = stack_.push();
      if (key == nullptr || !parse_string(key, true)) return false;
      if (key->head_.tag == kKeyString) key_bytes += key->key_string_.size;
      skip_white_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_white_space();
      if (p_ == end_) return false;
      JsonValue* value = stack_.push();
      if (value == nullptr || !parse_value(value)) return false;
      skip_white_space();
      if (p_ == end_) return false;
      if (*p_ == ',') {
        ++p_;
        skip_white_space();
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      break;
    }
    size_t n = (stack_.size() - start) / 2;
    if (n > UINT32_MAX) return false;
    // One block: the members, then the bytes of their long keys.
    uint8_t cls;
    auto* members =
        static_cast<JsonMember*>(allocate_block(pool_, n * sizeof(JsonMember) + key_bytes, cls));
    if (members == nullptr) return false;
    stack_.pop_into(start, members);
    size_t kept = sort_members(members, n, key_bytes == 0, cls);
    if (key_bytes != 0) {
      // Long keys still point into the input; give them their copy in the block.
      char* blob = reinterpret_cast<char*>(members + n);
      for (size_t i = 0; i < kept; ++i) {
        JsonValue& key = members[i].key_;
        if (key.head_.tag != kKeyString) continue;
        std::memcpy(blob, key.key_string_.data, key.key_string_.size);
        key.key_string_.data = blob;
        blob += key.key_string_.size;
      }
    }
    JsonObject* object = new (&slot->object_) JsonObject();
    object->pool_class_ = cls;
    object->size_ = static_cast<uint32_t>(kept);
    object->members_ = members;
    ++depth_budget_;
    return true;
  }

  // Orders members by key bytes, keeping text order among equal keys, then drops all but the
  // last of each run of equal keys. Returns the new count; the block (of class `cls`) shrinks to
  // fit when `may_shrink` (nothing is kept after the members).
  size_t sort_members(JsonMember*& members, size_t n, bool may_shrink, uint8_t& cls) {
    bool ordered = true;
    for (size_t i = 1; i < n; ++i) {
      if (!key_less(members[i - 1], members[i])) {
        ordered = false;
        break;
      }
    }
    if (ordered) return n;
    if (n <= 8) {
      insertion_sort(members, n);
    } else {
      index_sort(members, n);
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
    if (kept < n && may_shrink) shrink(members, kept, cls);
    return kept;
  }

  // Moves the first `kept` members to a block of their size when that is smaller; keeps the
  // block as it is when memory runs out.
  void shrink(JsonMember*& members, size_t kept, uint8_t& cls) {
    size_t bytes = kept * sizeof(JsonMember);
    if (cls == 0) {
      if (pool_class(bytes) == 0) {
        void* shrunk = std::realloc(static_cast<void*>(members), bytes);
        if (shrunk != nullptr) members = static_cast<JsonMember*>(shrunk);
        return;
      }
    } else if (pool_class(bytes) == cls) {
      return;
    }
    uint8_t new_cls;
    void* block = allocate_block(pool_, bytes, new_cls);
    if (block == nullptr) return;
    std::memcpy(block, static_cast<const void*>(members), bytes);
    free_block(pool_, members, cls);
    members = static_cast<JsonMember*>(block);
    cls = new_cls;
  }

  // First eight key bytes as a big-endian word, zero-padded: orders like the keys themselves
  // whenever the words differ.
  static uint64_t key_prefix(const JsonValue& key) {
    if (key.head_.tag == kShortString) return load_be(key.short_.data);
    return load_be(key.string_view_unchecked().data());  // long keys have more than 8 bytes
  }

  // Sorts (prefix, position) records, which keeps equal keys in text order, then moves each
  // member once along the cycles of the permutation. Objects of one document often repeat the
  // same keys in the same order (every user record of a feed, say); such an object reuses the
  // permutation found for the previous one.
  void index_sort(JsonMember* members, size_t n) {
    try {
      sort_keys_.resize(n);
    } catch (const std::bad_alloc&) {
      insertion_sort(members, n);  // slow but needs no memory
      return;
    }
    if (matches_cached_order(members, n)) {
      for (size_t i = 0; i < n; ++i) sort_keys_[i].index = cached_order_[i];
    } else {
      for (size_t i = 0; i < n; ++i) {
        sort_keys_[i] = SortKey{key_prefix(members[i].key_), static_cast<uint32_t>(i)};
      }
      std::sort(sort_keys_.begin(), sort_keys_.end(),
                [members](const SortKey& a, const SortKey& b) {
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
  }

  // Keys are remembered by their 16 value bytes: a short key holds its bytes zero-padded, and a
  // long key without escapes still points into the input, which outlives the parse. Objects
  // with separately owned keys are not remembered.
  struct RawKey {
    unsigned char bytes[sizeof(JsonValue)];
  };

  static bool cacheable(const JsonValue& key) {
    return key.head_.tag == kShortString || key.head_.tag == kKeyString;
  }

  bool matches_cached_order(const JsonMember* members, size_t n) const {
    if (n != cached_keys_.size()) return false;
    for (size_t i = 0; i < n; ++i) {
      const JsonValue& key = members[i].key_;
      const RawKey& cached = cached_keys_[i];
      if (key.head_.tag == kShortString) {
        if (std::memcmp(&key, cached.bytes, sizeof(JsonValue)) != 0) return false;
      } else {
        if (key.head_.tag != kKeyString || cached.bytes[0] != kKeyString) return false;
        const auto& other = *reinterpret_cast<const JsonValue*>(cached.bytes);
        if (key.key_view() != other.key_view()) return false;
      }
    }
    return true;
  }

  // Remembers the keys of `members` (still in text order) and the order found in sort_keys_.
  void cache_order(const JsonMember* members, size_t n) {
    cached_keys_.clear();
    for (size_t i = 0; i < n; ++i) {
      if (!cacheable(members[i].key_)) return;
    }
    try {
      cached_keys_.resize(n);
      cached_order_.resize(n);
    } catch (const std::bad_alloc&) {
      cached_keys_.clear();
      return;
    }
    for (size_t i = 0; i < n; ++i) {
      std::memcpy(cached_keys_[i].bytes, static_cast<const void*>(&members[i].key_),
                  sizeof(JsonValue));
      cached_order_[i] = sort_keys_[i].index;
    }
  }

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
    return bytes_less(x.string_view_unchecked(), y.string_view_unchecked());
  }

  static bool bytes_less(std::string_view a, std::string_view b) { return compare_bytes(a, b) < 0; }

  // Stable; moves members as raw bytes, which is safe because values hold no self-pointers.
  static void insertion_sort(JsonMember* members, size_t n) {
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

  // Pointer to the first byte at or after `p` that ends a plain run of string content, or end_.
  const unsigned char* find_string_stop(const unsigned char* p) const {
    while (end_ - p >= 8) {
      uint64_t m = string_stop_mask(load_le(p), check_utf8_);
      if (m != 0) return p + (std::countr_zero(m) >> 3);
      p += 8;
    }
    while (p < end_) {
      unsigned char c = *p;
      if (c == '"' || c == '\\' || c < 0x20 || (c >= 0x80 && check_utf8_)) break;
      ++p;
    }
    return p;
  }

  // A long key without escapes is left pointing into the input; its object copies the bytes
  // into its own block when it closes.
  bool parse_string(JsonValue* slot, bool is_key = false) {
    const unsigned char* p = p_ + 1;
    const unsigned char* run = p;
    bool escaped = false;
    for (;;) {
      p = find_string_stop(p);
      if (p == end_) return false;
      unsigned char c = *p;
      if (c == '"') break;
      if (c >= 0x80) {
        // Escapes always produce whole characters, so checking each raw run on its own
        // is the same as checking the finished string.
        do {
          size_t n = text_detail::utf8_sequence_length(p, end_);
          if (n == 0) return false;
          p += n;
        } while (p < end_ && *p >= 0x80);
        continue;
      }
      if (c != '\\') return false;  // raw control byte
      if (!escaped) {
        buf_.clear();
        escaped = true;
      }
      buf_.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
      if (!parse_escape(p)) return false;
      run = p;
    }
    bool ok;
    if (escaped) {
      buf_.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
      ok = make_string(pool_, slot, buf_.data(), buf_.size());
    } else {
      size_t n = static_cast<size_t>(p - run);
      if (n <= kShortStringMax && end_ - run >= 16) {
        make_short_string_fast(slot, run, n);
        ok = true;
      } else if (is_key && n > kShortStringMax && n <= UINT32_MAX) {
        slot->key_string_.tag = kKeyString;
        slot->key_string_.size = static_cast<uint32_t>(n);
        slot->key_string_.data = reinterpret_cast<const char*>(run);
        ok = true;
      } else {
        ok = make_string(pool_, slot, reinterpret_cast<const char*>(run), n);
      }
    }
    p_ = p + 1;
    return ok;
  }

  // A short string copied with two word loads; `src` has at least 16 readable bytes.
  void make_short_string_fast(JsonValue* slot, const unsigned char* src, size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
      uint64_t lo = load_le(src);
      uint64_t hi = load_le(src + 8);
      if (n < 8) {
        lo &= (uint64_t{1} << (8 * n)) - 1;
        hi = 0;
      } else {
        hi &= (uint64_t{1} << (8 * (n - 8))) - 1;
      }
      uint64_t words[2] = {kShortString | (uint64_t{n} << 8) | (lo << 16), (lo >> 48) | (hi << 16)};
      // Two word stores straight into the slot; going through a 16-byte temporary would stall
      // store forwarding.
      std::memcpy(reinterpret_cast<unsigned char*>(slot), &words[0], 8);
      std::memcpy(reinterpret_cast<unsigned char*>(slot) + 8, &words[1], 8);
    } else {
      make_string(pool_, slot, reinterpret_cast<const char*>(src), n);
    }
  }

  static bool make_string(BlockPool& pool, JsonValue* slot, const char* data, size_t n) {
    if (n <= kShortStringMax) {
      slot->short_.tag = kShortString;
      slot->short_.size = static_cast<uint8_t>(n);
      std::memset(slot->short_.data, 0, kShortStringMax);
      std::memcpy(slot->short_.data, data, n);
      return true;
    }
    uint8_t cls;
    auto* block = static_cast<char*>(allocate_block(pool, sizeof(size_t) + n, cls));
    if (block == nullptr) return false;
    std::memcpy(block, &n, sizeof n);
    std::memcpy(block + sizeof(size_t), data, n);
    slot->long_.tag = kLongString;
    slot->long_.pool_class = cls;
    slot->long_.block = block;
    return true;
  }

  // Four hex digits at q as a UTF-16 code unit.
  bool read_hex4(const unsigned char* q, uint32_t& unit) const {
    if (end_ - q < 4) return false;
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(q[i]);
      if (h < 0) return false;
      u = (u << 4) | static_cast<uint32_t>(h);
    }
    unit = u;
    return true;
  }

  // Decodes the escape at p (which holds the reverse solidus) into buf_ and moves p past it.
  bool parse_escape(const unsigned char*& p) {
    if (end_ - p < 2) return false;
    char out;
    switch (p[1]) {
      case '"':
        out = '"';
        break;
      case '\\':
        out = '\\';
        break;
      case '/':
        out = '/';
        break;
      case 'b':
        out = '\b';
        break;
      case 'f':
        out = '\f';
        break;
      case 'n':
        out = '\n';
        break;
      case 'r':
        out = '\r';
        break;
      case 't':
        out = '\t';
        break;
      case 'u':
        return parse_unicode_escape(p);
      default:
        return false;
    }
    buf_.push_back(out);
    p += 2;
    return true;
  }

  bool parse_unicode_escape(const unsigned char*& p) {
    uint32_t cp;
    if (!read_hex4(p + 2, cp)) return false;
    p += 6;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // trail surrogate alone
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t trail;
      if (end_ - p < 2 || p[0] != '\\' || p[1] != 'u' || !read_hex4(p + 2, trail)) return false;
      if (trail < 0xDC00 || trail > 0xDFFF) return false;
      p += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (trail - 0xDC00);
    }
    char bytes[4];
    size_t n;
    if (cp < 0x80) {
      bytes[0] = static_cast<char>(cp);
      n = 1;
    } else if (cp < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
      bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
      n = 2;
    } else if (cp < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
      bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
      n = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
      bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
      n = 4;
    }
    buf_.append(bytes, n);
    return true;
  }

  // Accumulates the digits at p into s without overflow checks; returns the end of the digits.
  const unsigned char* accumulate_digits(const unsigned char* p, uint64_t& s) const {
    while (end_ - p >= 8) {
      uint64_t w = load_le(p);
      // Nonzero in each byte that is not a digit; exact up to the first such byte.
      uint64_t other =
          ((w & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull) |
          (((w + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull);
      if (other == 0) {
        s = s * 100000000 + eight_digits_value(w);
        p += 8;
        continue;
      }
      unsigned k = static_cast<unsigned>(std::countr_zero(other)) >> 3;
      if (k != 0) {
        // The k digits moved to the top of the word behind '0' bytes read the same.
        uint64_t padded = (w << (8 * (8 - k))) | (0x3030303030303030ull >> (8 * k));
        s = s * kScale[k] + eight_digits_value(padded);
        p += k;
      }
      return p;
    }
    while (p < end_ && is_digit(*p)) {
      s = s * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
    return p;
  }

  bool parse_number(JsonValue* slot) {
    const unsigned char* p = p_;
    bool negative = false;
    if (*p == '-') {
      negative = true;
      ++p;
    }
    if (p == end_ || !is_digit(*p)) return false;

    uint64_t s = 0;
    int64_t e = 0;
    bool frozen = false;
    const unsigned char* int_begin = p;
    if (*p == '0') {
      ++p;
    } else {
      // Integer parts are mostly short: digit by digit is cheaper than a word for a few.
      s = static_cast<unsigned>(*p - '0');
      ++p;
      int i = 0;
      while (i < 3 && p < end_ && is_digit(*p)) {
        s = s * 10 + static_cast<unsigned>(*p - '0');
        ++p;
        ++i;
      }
      if (i == 3) p = accumulate_digits(p, s);
    }
    const unsigned char* int_end = p;
    const unsigned char* frac_begin = p;
    bool is_double = false;
    if (p < end_ && *p == '.') {
      is_double = true;
      ++p;
      frac_begin = p;
      p = accumulate_digits(p, s);
      if (p == frac_begin) return false;
      e = -(p - frac_begin);
    }
    const unsigned char* frac_end = p;
    if ((int_end - int_begin) + (frac_end - frac_begin) > 19) {
      // Too many digits for 64 bits: redo them one by one. The accumulator freezes once another
      // digit would overflow; then later integer digits raise the decimal exponent and later
      // fraction digits are dropped.
      s = 0;
      e = 0;
      for (const unsigned char* q = int_begin; q < int_end; ++q) {
        unsigned d = *q - '0';
        if (!frozen && (s < kAccumulatorCut || (s == kAccumulatorCut && d <= 5))) {
          s = s * 10 + d;
        } else {
          frozen = true;
          ++e;
        }
      }
      for (const unsigned char* q = frac_begin; q < frac_end && !frozen; ++q) {
        unsigned d = *q - '0';
        if (s < kAccumulatorCut || (s == kAccumulatorCut && d <= 5)) {
          s = s * 10 + d;
          --e;
        } else {
          frozen = true;
        }
      }
    }
    if (p < end_ && (*p | 0x20) == 'e') {
      is_double = true;
      ++p;
      bool exponent_negative = false;
      if (p < end_ && (*p == '+' || *p == '-')) {
        exponent_negative = *p == '-';
        ++p;
      }
      if (p == end_ || !is_digit(*p)) return false;
      int32_t x = 0;
      bool huge = false;
      while (p < end_ && is_digit(*p)) {
        int32_t d = *p - '0';
        if (!huge) {
          if (x > 214748364 || (x == 214748364 && d > 7)) {
            huge = true;
          } else {
            x = x * 10 + d;
          }
        }
        ++p;
      }
      if (huge) {
        if (s != 0 && !exponent_negative) return false;
        p_ = p;
        return set_double(slot, negative ? -0.0 : 0.0);
      }
      e = exponent_negative ? e - x : e + x;
    }
    p_ = p;

    if (!is_double && !frozen) {
      if (!negative) {
        set_scalar(slot, kUnsigned, s);
        return true;
      }
      if (s != 0 && s <= (uint64_t{1} << 63)) {
        set_scalar(slot, kNegative, 0 - s);
        return true;
      }
    }

    e = std::clamp<int64_t>(e, INT32_MIN, INT32_MAX);
    double f = static_cast<double>(s);
    if (e < 0) {
      if (e >= -308) {
        f /= kPowersOfTen[-e];
      } else {
        while (e < -308 && f != 0) {
          f /= kPowersOfTen[308];
          e += 308;
        }
        if (f != 0) f /= kPowersOfTen[-e];
      }
    } else if (e <= 308) {
      f *= kPowersOfTen[e];
      if (std::isinf(f)) return false;
    } else if (f != 0) {
      return false;
    }
    return set_double(slot, negative ? -f : f);
  }

  // The slot holds null, so its fields are written in place (no temporary value).
  static void set_scalar(JsonValue* slot, Tag tag, uint64_t bits) {
    slot->scalar_.tag = tag;
    slot->scalar_.bits = bits;
  }

  static bool set_double(JsonValue* slot, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    set_scalar(slot, kDouble, bits);
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  bool check_utf8_;
  BlockPool& pool_;
  int depth_budget_ = kDepthBudget;
  ValueStack stack_;
  std::string buf_;  // content of strings that hold escapes
  struct SortKey {
    uint64_t prefix;
    uint32_t index;
  };
  std::vector<SortKey> sort_keys_;   // reused by every object that needs sorting
  std::vector<RawKey> cached_keys_;  // text-order keys of the last object sorted
  std::vector<uint32_t> cached_order_;
};

namespace {

std::optional<JsonValue> parse(std::string_view input, bool check_utf8) {
  JsonValue root;
  try {
    Reader reader(input, check_utf8);
    if (!reader.run(&root)) return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return root;
}

}  // namespace

}  // namespace json_detail

std::optional<JsonValue> parse_json_bytes(std::string_view bytes) {
  return json_detail::parse(bytes, true);
}

std::optional<JsonValue> parse_json_text(std::string_view utf8_text) {
  return json_detail::parse(utf8_text, false);
}

}  // namespace quelt
