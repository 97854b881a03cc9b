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
#include "json/string_escapes.h"
#include "json/text.h"
#include "json/value_stack.h"
#include "json/words.h"

namespace quelt {
namespace json_detail {

namespace {

// Nesting budget: each [ or { takes one, and the parse fails when it reaches zero, so at most
// 127 arrays and objects are open at once.
constexpr int kDepthBudget = 128;

}  // namespace

class Reader {
 public:
  Reader(std::string_view input, bool check_utf8)
      : p_(reinterpret_cast<const unsigned char*>(input.data())),
        end_(p_ + input.size()),
        check_utf8_(check_utf8),
        pool_(shared_block_pool()) {}

  bool run(JsonValue* root) {
    skip_white_space();
    if (p_ == end_ || !parse_value(root)) return false;
    skip_white_space();
    return p_ == end_;
  }

 private:
  // Works on a local pointer: p_ is reached through byte reads that may alias it, which would
  // force a store per byte. Indentation runs are skipped eight spaces at a time.
  void skip_white_space() { p_ = json_detail::skip_white_space(p_, end_); }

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
      if (element == nullptr) throw std::bad_alloc();
      if (!parse_value(element)) return false;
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
    if (items == nullptr) throw std::bad_alloc();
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
      if (key == nullptr) throw std::bad_alloc();
      if (!parse_string(key, true)) return false;
      if (key->head_.tag == kKeyString) key_bytes += key->key_string_.size;
      skip_white_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_white_space();
      if (p_ == end_) return false;
      JsonValue* value = stack_.push();
      if (value == nullptr) throw std::bad_alloc();
      if (!parse_value(value)) return false;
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
    if (members == nullptr) throw std::bad_alloc();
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

  // A long key without escapes is left pointing into the input; its object copies the bytes
  // into its own block when it closes.
  bool parse_string(JsonValue* slot, bool is_key = false) {
    const unsigned char* p = p_ + 1;
    const unsigned char* run = p;
    bool escaped = false;
    for (;;) {
      p = find_string_stop(p, end_, check_utf8_);
      if (p == end_) return false;
      unsigned char c = *p;
      if (c == '"') break;
      if (c >= 0x80) {
        // Escapes always produce whole characters, so checking each raw run on its own
        // is the same as checking the finished string.
        p = skip_utf8_run(p, end_);
        if (p == nullptr) return false;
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
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, &n, sizeof n);
    std::memcpy(block + sizeof(size_t), data, n);
    slot->long_.tag = kLongString;
    slot->long_.pool_class = cls;
    slot->long_.block = block;
    return true;
  }

  // Decodes the escape at p (which holds the reverse solidus) into buf_ and moves p past it.
  bool parse_escape(const unsigned char*& p) {
    uint32_t cp;
    if (!read_escape(p, end_, cp)) return false;
    char bytes[4];
    buf_.append(bytes, encode_utf8(cp, bytes));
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

// Running out of memory anywhere in the reader throws, so that it is told apart from text that
// is not JSON.
std::optional<JsonValue> parse(std::string_view input, bool check_utf8, JsonFailure* failure) {
  JsonValue root;
  try {
    Reader reader(input, check_utf8);
    if (!reader.run(&root)) {
      if (failure != nullptr) *failure = JsonFailure::invalid;
      return std::nullopt;
    }
  } catch (const std::bad_alloc&) {
    if (failure != nullptr) *failure = JsonFailure::no_memory;
    return std::nullopt;
  }
  return root;
}

}  // namespace

}  // namespace json_detail

std::optional<JsonValue> parse_json_bytes(std::string_view bytes) {
  return json_detail::parse(bytes, true, nullptr);
}

std::optional<JsonValue> parse_json_text(std::string_view utf8_text) {
  return json_detail::parse(utf8_text, false, nullptr);
}

std::optional<JsonValue> parse_json_text_reporting(std::string_view utf8_text,
                                                   JsonFailure* failure) {
  return json_detail::parse(utf8_text, false, failure);
}

}  // namespace quelt
