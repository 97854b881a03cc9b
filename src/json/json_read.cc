// JSON reader: recursive descent over the input bytes. Values are built on a stack of
// fixed-size chunks and moved into one exactly sized block when their array or object closes,
// so no container ever keeps growth slack and no block is reallocated while it is filled.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "json/block_pool.h"
#include "json/json.h"
#include "json/member_sort.h"
#include "json/number_read.h"
#include "json/text.h"
#include "json/value_stack.h"
#include "json/words.h"

namespace quelt {
namespace json_detail {

namespace {

// Nesting budget: each [ or { takes one, and the parse fails when it reaches zero, so at most
// 127 arrays and objects are open at once.
constexpr int kDepthBudget = 128;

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

}  // namespace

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
    array->block_.pool_class = cls;
    array->block_.size = static_cast<uint32_t>(n);
    array->block_.items = static_cast<JsonValue*>(items);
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
    size_t kept = sorter_.sort(members, n);
    // Dropped repeats leave slack; the block can shrink unless long-key bytes follow it.
    if (kept < n && key_bytes == 0) shrink(members, kept, cls);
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
    object->block_.pool_class = cls;
    object->block_.size = static_cast<uint32_t>(kept);
    object->block_.items = members;
    ++depth_budget_;
    return true;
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
          // Three-byte characters with a lead of E1 to EC or EE to EF (most of the scripts of
          // East and South Asia) are valid with any two continuation bytes.
          if (end_ - p >= 8) {
            uint64_t w = load_le(p);
            unsigned lead = static_cast<unsigned>(w & 0xFF);
            if ((w & 0xC0C0F0) == 0x8080E0 && lead != 0xE0 && lead != 0xED) {
              p += 3;
              continue;
            }
          }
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

  bool parse_number(JsonValue* slot) {
    NumberRead number = read_number(p_, end_);
    if (number.end == nullptr) return false;
    p_ = number.end;
    set_scalar(slot, number.tag, number.bits);
    return true;
  }

  // The slot holds null, so its fields are written in place (no temporary value).
  static void set_scalar(JsonValue* slot, Tag tag, uint64_t bits) {
    slot->scalar_.tag = tag;
    slot->scalar_.bits = bits;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  bool check_utf8_;
  BlockPool& pool_;
  int depth_budget_ = kDepthBudget;
  ValueStack stack_;
  std::string buf_;  // content of strings that hold escapes
  MemberSorter sorter_;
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
