// The tree sink: builds the values the grammar reads. Values are built on a stack of fixed-size
// chunks and moved into one exactly sized block when their array or object closes, so no
// container ever keeps growth slack and no block is reallocated while it is filled.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "json/block_pool.h"
#include "json/grammar.h"
#include "json/json.h"
#include "json/member_order.h"
#include "json/value_stack.h"
#include "json/words.h"

namespace quelt {
namespace json_detail {

// What member ordering needs of the tree's members.
struct TreeKeys {
  // Keys are remembered by their 16 value bytes: a short key holds its bytes zero-padded, and a
  // long key without escapes still points into the input, which outlives the parse. Objects
  // with separately owned keys are not remembered.
  struct RawKey {
    unsigned char bytes[sizeof(JsonValue)];
  };

  static std::string_view key(const JsonMember& m) { return m.key_.string_view_unchecked(); }

  // Short keys are zero-padded inside the value, so two big-endian words and the length decide
  // without touching memory elsewhere.
  static bool less(const JsonMember& a, const JsonMember& b) {
    const JsonValue& x = a.key_;
    const JsonValue& y = b.key_;
    if (x.head_.tag == kShortString && y.head_.tag == kShortString) {
      const uint64_t x0 = load_be(x.short_.data);
      const uint64_t y0 = load_be(y.short_.data);
      if (x0 != y0) return x0 < y0;
      const uint64_t x1 = load_be(x.short_.data + 6);
      const uint64_t y1 = load_be(y.short_.data + 6);
      if (x1 != y1) return x1 < y1;
      return x.short_.size < y.short_.size;
    }
    return compare_key_bytes(key(a), key(b)) < 0;
  }

  static uint64_t prefix(const JsonMember& m) {
    if (m.key_.head_.tag == kShortString) return load_be(m.key_.short_.data);
    return load_be(key(m).data());  // long keys have more than 8 bytes
  }

  static void drop(JsonMember& m) { m.~JsonMember(); }

  static bool rememberable(const JsonMember& m) {
    return m.key_.head_.tag == kShortString || m.key_.head_.tag == kKeyString;
  }

  static RawKey raw_key(const JsonMember& m) {
    RawKey raw;
    std::memcpy(raw.bytes, static_cast<const void*>(&m.key_), sizeof(JsonValue));
    return raw;
  }

  static bool same_key(const JsonMember& m, const RawKey& raw) {
    const JsonValue& k = m.key_;
    if (k.head_.tag == kShortString) return std::memcmp(&k, raw.bytes, sizeof(JsonValue)) == 0;
    if (k.head_.tag != kKeyString || raw.bytes[0] != kKeyString) return false;
    return k.key_view() == reinterpret_cast<const JsonValue*>(raw.bytes)->key_view();
  }
};

class TreeSink {
 public:
  static constexpr bool kConvertsEveryNumber = true;
  static constexpr bool kTakesEscapesAsWritten = false;

  struct Frame {
    JsonValue* slot;  // the container's own value
    size_t start;     // stack index of its first element or key
    size_t key_bytes;
  };

  explicit TreeSink(std::string_view input)
      : end_(reinterpret_cast<const unsigned char*>(input.data()) + input.size()),
        pool_(shared_block_pool()) {}

  // The value read, once the scan has succeeded: the one value left on the
  // stack, which keeps null in its place.
  JsonValue take_root() { return std::move(stack_.bottom()); }

  bool literal(Literal which) {
    constexpr Tag kTags[] = {kNull, kFalse, kTrue};
    JsonValue* slot = push();
    slot->head_.tag = kTags[static_cast<int>(which)];
    return true;
  }

  bool number(const NumberRead& n, const unsigned char*) {
    static_assert(kUnsigned + 1 == kNegative && kNegative + 1 == kDouble);
    JsonValue* slot = push();
    // The slot holds null, so its fields are written in place (no temporary value).
    slot->scalar_.tag = static_cast<Tag>(kUnsigned + static_cast<int>(n.kind));
    slot->scalar_.bits = n.bits;
    return true;
  }

  bool integer_text(const unsigned char*, const unsigned char*) { return false; }

  // Decodes the content before the escape and the escape itself into buf_.
  bool escape(const unsigned char* run, const unsigned char* at, uint32_t code_point, bool first,
              bool) {
    if (first) buf_.clear();
    buf_.append(reinterpret_cast<const char*>(run), static_cast<size_t>(at - run));
    char bytes[4];
    buf_.append(bytes, encode_utf8(code_point, bytes));
    return true;
  }

  // Inline in both forms of the scanner (grammar.h says why).
  [[gnu::always_inline]] bool string(const unsigned char* run, const unsigned char* close,
                                     bool escaped) {
    JsonValue* slot = push();
    if (escaped) return finish_escaped(slot, run, close);
    const size_t n = static_cast<size_t>(close - run);
    if (n <= kShortStringMax && end_ - run >= 16) {
      make_short_string_fast(slot, run, n);
      return true;
    }
    return make_string(slot, reinterpret_cast<const char*>(run), n);
  }

  // A long key without escapes is left pointing into the input; its object copies the bytes
  // into its own block when it closes.
  [[gnu::always_inline]] bool key(Frame& frame, const unsigned char* run,
                                  const unsigned char* close, bool escaped) {
    JsonValue* slot = push();
    if (escaped) return finish_escaped(slot, run, close);
    const size_t n = static_cast<size_t>(close - run);
    if (n <= kShortStringMax && end_ - run >= 16) {
      make_short_string_fast(slot, run, n);
      return true;
    }
    if (n > kShortStringMax && n <= UINT32_MAX) {
      slot->key_string_.tag = kKeyString;
      slot->key_string_.size = static_cast<uint32_t>(n);
      slot->key_string_.data = reinterpret_cast<const char*>(run);
      frame.key_bytes += n;
      return true;
    }
    return make_string(slot, reinterpret_cast<const char*>(run), n);
  }

  bool array_begin(Frame& frame) { return begin(frame); }
  void array_next(Frame&) {}

  [[gnu::always_inline]] bool array_end(Frame& frame) {
    const size_t n = stack_.size() - frame.start;
    auto* array = new (&frame.slot->array_) JsonArray();
    if (n == 0) return true;
    if (n > UINT32_MAX) return false;
    uint8_t cls;
    void* items = allocate_block(pool_, n * sizeof(JsonValue), cls);
    if (items == nullptr) throw std::bad_alloc();
    stack_.pop_into(frame.start, items);
    array->block_.pool_class = cls;
    array->block_.size = static_cast<uint32_t>(n);
    array->block_.items = static_cast<JsonValue*>(items);
    return true;
  }

  bool object_begin(Frame& frame) { return begin(frame); }
  void object_next(Frame&) {}

  bool object_end(Frame& frame) {
    const size_t n = (stack_.size() - frame.start) / 2;
    JsonObject* object = new (&frame.slot->object_) JsonObject();
    if (n == 0) return true;
    if (n > UINT32_MAX) return false;
    // One block: the members, then the bytes of their long keys.
    uint8_t cls;
    auto* members = static_cast<JsonMember*>(
        allocate_block(pool_, n * sizeof(JsonMember) + frame.key_bytes, cls));
    if (members == nullptr) throw std::bad_alloc();
    stack_.pop_into(frame.start, members);
    const size_t kept = order_.order(members, n, TreeKeys{});
    // Dropped repeats leave slack; the block can shrink unless long-key bytes follow it.
    if (kept < n && frame.key_bytes == 0) shrink(members, kept, cls);
    if (frame.key_bytes != 0) {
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
    object->block_.pool_class = cls;
    object->block_.size = static_cast<uint32_t>(kept);
    object->block_.items = members;
    return true;
  }

 private:
  // The container's slot, whose value is set when the container closes.
  bool begin(Frame& frame) {
    frame.slot = push();
    frame.start = stack_.size();
    frame.key_bytes = 0;
    return true;
  }

  // A new null slot on the stack. Running out of memory throws, so that the caller can tell it
  // apart from text that is no JSON.
  JsonValue* push() {
    JsonValue* slot = stack_.push();
    if (slot == nullptr) throw std::bad_alloc();
    return slot;
  }

  bool finish_escaped(JsonValue* slot, const unsigned char* run, const unsigned char* close) {
    buf_.append(reinterpret_cast<const char*>(run), static_cast<size_t>(close - run));
    return make_string(slot, buf_.data(), buf_.size());
  }

  // Moves the first `kept` members to a block of their size when that is smaller; keeps the
  // block as it is when memory runs out.
  void shrink(JsonMember*& members, size_t kept, uint8_t& cls) {
    const size_t bytes = kept * sizeof(JsonMember);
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
      const uint64_t words[2] = {kShortString | (uint64_t{n} << 8) | (lo << 16),
                                 (lo >> 48) | (hi << 16)};
      // Two word stores straight into the slot; going through a 16-byte temporary would stall
      // store forwarding.
      std::memcpy(reinterpret_cast<unsigned char*>(slot), &words[0], 8);
      std::memcpy(reinterpret_cast<unsigned char*>(slot) + 8, &words[1], 8);
    } else {
      make_string(slot, reinterpret_cast<const char*>(src), n);
    }
  }

  bool make_string(JsonValue* slot, const char* data, size_t n) {
    if (n <= kShortStringMax) {
      slot->short_.tag = kShortString;
      slot->short_.size = static_cast<uint8_t>(n);
      std::memset(slot->short_.data, 0, kShortStringMax);
      std::memcpy(slot->short_.data, data, n);
      return true;
    }
    uint8_t cls;
    auto* block = static_cast<char*>(allocate_block(pool_, sizeof(size_t) + n, cls));
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, &n, sizeof n);
    std::memcpy(block + sizeof(size_t), data, n);
    slot->long_.tag = kLongString;
    slot->long_.pool_class = cls;
    slot->long_.block = block;
    return true;
  }

  const unsigned char* end_;
  BlockPool& pool_;
  ValueStack stack_;
  std::string buf_;  // content of strings that hold escapes
  MemberOrder<JsonMember, TreeKeys> order_;
};

namespace {

std::optional<JsonValue> parse(std::string_view input, Utf8 utf8) {
  try {
    TreeSink sink(input);
    if (!scan_json(input, utf8, TopValue::any, sink)) return std::nullopt;
    return sink.take_root();
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace

}  // namespace json_detail

std::optional<JsonValue> parse_json_bytes(std::string_view bytes) {
  return json_detail::parse(bytes, json_detail::Utf8::check);
}

std::optional<JsonValue> parse_json_text(std::string_view utf8_text) {
  return json_detail::parse(utf8_text, json_detail::Utf8::trusted);
}

}  // namespace quelt
