// JSON value model, reader and writer of the host.
//
// A JsonValue is a 16-byte record: a one-byte tag followed by its payload. Numbers keep the
// representation they were read or made in (unsigned 64-bit, negative 64-bit, or finite double),
// strings of up to 14 bytes live inside the value itself, longer ones in one heap block, and arrays
// and objects own one exactly sized block of elements or members. Objects hold their members in
// ascending unsigned-byte order of the keys; each key occurs once.
//
// Iteration over a JsonObject yields `const JsonMember&` in key order; a member exposes `key()`
// (std::string_view) and `value()` (JsonValue&).
//
// Blocks of up to 4 KiB come from one pool for the process (block_pool.h), which threads take
// in turn.
//
// Sizes of arrays and objects are limited to 2^32 - 1 elements: the reader fails beyond that,
// and growing a container past it aborts. Running out of memory while making, copying or
// growing a value throws std::bad_alloc and leaves the value as it was (parsing reports it as
// a failure instead).
#ifndef QUELT_JSON_JSON_H_
#define QUELT_JSON_JSON_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quelt {

class JsonValue;
class JsonArray;
class JsonObject;
class JsonMember;

enum class JsonKind : uint8_t { null, boolean, number, string, array, object };

namespace json_detail {

// Every variant of a JsonValue begins with this tag byte, so the tag can be read whatever
// variant is active.
enum Tag : uint8_t {
  kNull,
  kFalse,
  kTrue,
  kUnsigned,
  kNegative,
  kDouble,
  kShortString,
  kKeyString,  // object keys only: bytes owned by the object's block, not by the value
  kLongString,
  kArray,
  kObject,
};

inline constexpr size_t kShortStringMax = 14;
// Capacity marker of containers: the block holds exactly size() elements.
inline constexpr uint8_t kExactCapacity = 0xFF;

class TreeSink;
struct TreeKeys;
class Writer;
struct Storage;

// The block of elements an array (T = JsonValue) or object (T = JsonMember) owns: exactly
// sized, or of a power-of-two capacity once it has grown. It begins with the tag byte, so an
// array or object fills a value's 16 bytes like every other variant. Copies are deep; moves
// hand the block over.
template <class T>
struct Block {
  Block() noexcept = default;
  Block(const Block& other);
  Block(Block&& other) noexcept
      : cap_log2(other.cap_log2),
        pool_class(other.pool_class),
        size(other.size),
        items(other.items) {
    other.forget();
  }
  Block& operator=(const Block& other) {
    if (this != &other) *this = Block(other);
    return *this;
  }
  Block& operator=(Block&& other) noexcept {
    if (this != &other) {
      Block taken(std::move(other));  // `other` may live inside one of our own elements
      clear();
      cap_log2 = taken.cap_log2;
      pool_class = taken.pool_class;
      size = taken.size;
      items = taken.items;
      taken.forget();
    }
    return *this;
  }
  ~Block() { clear(); }

  // Destroys the elements and frees the block.
  void clear() noexcept;
  // Makes room for one more element: a full block moves to one of the next power of two.
  void make_room();

  uint8_t tag = std::is_same_v<T, JsonValue> ? kArray : kObject;
  uint8_t cap_log2 = kExactCapacity;
  uint8_t pool_class = 0;  // size class of the block (see block_pool.h)
  uint32_t size = 0;
  T* items = nullptr;

 private:
  void forget() noexcept {
    cap_log2 = kExactCapacity;
    pool_class = 0;
    size = 0;
    items = nullptr;
  }
};

}  // namespace json_detail

// An ordered sequence of values. Built by the reader with an exactly sized block; push_back
// grows the block to powers of two.
class JsonArray {
 public:
  JsonArray() noexcept = default;

  size_t size() const { return block_.size; }
  bool empty() const { return block_.size == 0; }
  JsonValue* begin() { return block_.items; }
  JsonValue* end();
  const JsonValue* begin() const { return block_.items; }
  const JsonValue* end() const;
  JsonValue& operator[](size_t i);
  const JsonValue& operator[](size_t i) const;

  void push_back(JsonValue v);
  void clear() noexcept { block_.clear(); }

  friend bool operator==(const JsonArray& a, const JsonArray& b);

 private:
  friend class JsonValue;
  friend class json_detail::TreeSink;

  json_detail::Block<JsonValue> block_;
};

// A map from UTF-8 keys to values, members held in ascending unsigned-byte order of the keys.
class JsonObject {
 public:
  JsonObject() noexcept = default;

  const JsonValue* get(std::string_view key) const;
  JsonValue* get(std::string_view key);
  // Adds the member, or replaces the value of the member with that key and hands back the
  // previous value.
  std::optional<JsonValue> insert(std::string_view key, JsonValue v);
  // Removes the member with that key; false when there is none.
  bool erase(std::string_view key);

  size_t size() const { return block_.size; }
  bool empty() const { return block_.size == 0; }
  const JsonMember* begin() const { return block_.items; }
  const JsonMember* end() const;
  JsonMember* begin() { return block_.items; }
  JsonMember* end();
  void clear() noexcept { block_.clear(); }

  friend bool operator==(const JsonObject& a, const JsonObject& b);

 private:
  friend class JsonValue;
  friend class json_detail::TreeSink;

  // Index of the first member whose key is not below `key`.
  size_t lower_bound(std::string_view key) const;

  json_detail::Block<JsonMember> block_;
};

class JsonValue {
 public:
  JsonValue() noexcept { head_.tag = json_detail::kNull; }
  JsonValue(const JsonValue& other);
  // Values own no pointer into themselves, so moving is a copy of the 16 bytes.
  JsonValue(JsonValue&& other) noexcept {
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(JsonValue));
    other.head_.tag = json_detail::kNull;
  }
  JsonValue& operator=(const JsonValue& other);
  // `other` may live inside this value's own tree, so it is taken out before the release.
  JsonValue& operator=(JsonValue&& other) noexcept {
    if (this != &other) {
      JsonValue taken(std::move(other));
      release();
      std::memcpy(static_cast<void*>(this), static_cast<const void*>(&taken), sizeof(JsonValue));
      taken.head_.tag = json_detail::kNull;
    }
    return *this;
  }
  ~JsonValue() {
    if (head_.tag >= json_detail::kLongString) release_slow();
  }

  static JsonValue null() noexcept { return JsonValue(); }
  static JsonValue boolean(bool b) noexcept {
    return JsonValue(b ? json_detail::kTrue : json_detail::kFalse, 0);
  }
  static JsonValue from_unsigned(uint64_t u) noexcept {
    return JsonValue(json_detail::kUnsigned, u);
  }
  // Zero and above are held as unsigned, below zero as negative.
  static JsonValue from_signed(int64_t i) noexcept {
    return i >= 0 ? JsonValue(json_detail::kUnsigned, static_cast<uint64_t>(i))
                  : JsonValue(json_detail::kNegative, static_cast<uint64_t>(i));
  }
  // `d` must be finite.
  static JsonValue from_double(double d) noexcept {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return JsonValue(json_detail::kDouble, bits);
  }
  // `utf8` must be valid UTF-8.
  static JsonValue string(std::string_view utf8);
  static JsonValue array(JsonArray a) noexcept;
  static JsonValue object(JsonObject o) noexcept;

  JsonKind kind() const {
    // Indexed by tag.
    constexpr JsonKind kKinds[] = {JsonKind::null,   JsonKind::boolean, JsonKind::boolean,
                                   JsonKind::number, JsonKind::number,  JsonKind::number,
                                   JsonKind::string, JsonKind::string,  JsonKind::string,
                                   JsonKind::array,  JsonKind::object};
    static_assert(std::size(kKinds) == json_detail::kObject + 1);
    return kKinds[head_.tag];
  }
  bool is_null() const { return head_.tag == json_detail::kNull; }

  std::optional<bool> as_bool() const {
    if (head_.tag == json_detail::kTrue) return true;
    if (head_.tag == json_detail::kFalse) return false;
    return std::nullopt;
  }
  // Only a number held as unsigned.
  std::optional<uint64_t> as_unsigned() const {
    if (head_.tag != json_detail::kUnsigned) return std::nullopt;
    return scalar_.bits;
  }
  // Only a number held as negative (always below zero).
  std::optional<int64_t> as_negative() const {
    if (head_.tag != json_detail::kNegative) return std::nullopt;
    return static_cast<int64_t>(scalar_.bits);
  }
  // Only a number held as double.
  std::optional<double> as_double() const {
    if (head_.tag != json_detail::kDouble) return std::nullopt;
    double d;
    std::memcpy(&d, &scalar_.bits, sizeof d);
    return d;
  }
  std::optional<std::string_view> as_string() const {
    if (head_.tag == json_detail::kShortString) return short_view();
    if (head_.tag == json_detail::kLongString) return long_view();
    if (head_.tag == json_detail::kKeyString) return key_view();
    return std::nullopt;
  }
  const JsonArray* as_array() const { return head_.tag == json_detail::kArray ? &array_ : nullptr; }
  JsonArray* as_array() { return head_.tag == json_detail::kArray ? &array_ : nullptr; }
  const JsonObject* as_object() const {
    return head_.tag == json_detail::kObject ? &object_ : nullptr;
  }
  JsonObject* as_object() { return head_.tag == json_detail::kObject ? &object_ : nullptr; }

  // Deep comparison; numbers compare equal only in the same representation, and doubles by
  // their bits (so -0.0 differs from 0.0).
  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  friend class JsonArray;
  friend class JsonObject;
  friend class JsonMember;
  friend class json_detail::TreeSink;
  friend class json_detail::Writer;
  friend struct json_detail::TreeKeys;
  friend struct json_detail::Storage;

  struct Head {
    uint8_t tag;
  };
  struct Scalar {
    uint8_t tag;
    uint64_t bits;
  };
  struct ShortString {
    uint8_t tag;
    uint8_t size;
    char data[json_detail::kShortStringMax];  // zero after `size` bytes
  };
  // The block holds the size (a size_t) followed by the bytes.
  struct LongString {
    uint8_t tag;
    uint8_t pool_class;  // size class of the block (see block_pool.h)
    char* block;
  };
  // Long keys of objects point at bytes kept after the members in the object's own block, so
  // a parsed object costs one allocation however many long keys it has.
  struct KeyString {
    uint8_t tag;
    uint32_t size;
    const char* data;
  };

  JsonValue(json_detail::Tag tag, uint64_t bits) noexcept {
    scalar_.tag = tag;
    scalar_.bits = bits;
  }

  std::string_view short_view() const { return {short_.data, short_.size}; }
  std::string_view long_view() const {
    size_t n;
    std::memcpy(&n, long_.block, sizeof n);
    return {long_.block + sizeof(size_t), n};
  }
  std::string_view key_view() const { return {key_string_.data, key_string_.size}; }
  // The string of a value known to be a string.
  std::string_view string_view_unchecked() const {
    if (head_.tag == json_detail::kShortString) return short_view();
    if (head_.tag == json_detail::kKeyString) return key_view();
    return long_view();
  }

  void release() noexcept {
    if (head_.tag >= json_detail::kLongString) release_slow();
  }
  void release_slow() noexcept;

  union {
    Head head_;
    Scalar scalar_;
    ShortString short_;
    LongString long_;
    KeyString key_string_;
    JsonArray array_;
    JsonObject object_;
  };
};

static_assert(sizeof(JsonValue) == 16, "a value is a tag and an 8-byte payload");

// One member of an object. Laid out as two consecutive values so the reader can build members
// on its value stack.
class JsonMember {
 public:
  JsonMember(std::string_view key, JsonValue value)
      : key_(JsonValue::string(key)), value_(std::move(value)) {}

  std::string_view key() const { return key_.string_view_unchecked(); }
  const JsonValue& value() const { return value_; }
  JsonValue& value() { return value_; }

 private:
  friend class JsonObject;
  friend class json_detail::TreeSink;
  friend class json_detail::Writer;
  friend struct json_detail::TreeKeys;
  friend struct json_detail::Storage;

  JsonValue key_;
  JsonValue value_;
};

static_assert(sizeof(JsonMember) == 2 * sizeof(JsonValue));

inline JsonValue* JsonArray::end() { return block_.items + block_.size; }
inline const JsonValue* JsonArray::end() const { return block_.items + block_.size; }
inline JsonValue& JsonArray::operator[](size_t i) { return block_.items[i]; }
inline const JsonValue& JsonArray::operator[](size_t i) const { return block_.items[i]; }
inline const JsonMember* JsonObject::end() const { return block_.items + block_.size; }
inline JsonMember* JsonObject::end() { return block_.items + block_.size; }

bool operator==(const JsonValue& a, const JsonValue& b);
bool operator==(const JsonArray& a, const JsonArray& b);
bool operator==(const JsonObject& a, const JsonObject& b);

// Reads a byte string; string contents must be valid UTF-8. Failure gives nothing.
std::optional<JsonValue> parse_json_bytes(std::string_view bytes);
// Reads text that the caller already knows to be valid UTF-8; same grammar, no UTF-8 check.
std::optional<JsonValue> parse_json_text(std::string_view utf8_text);

// Compact JSON text of `v`.
std::string write_json(const JsonValue& v);
// Appends the compact JSON text of `v` to `out`.
void write_json(const JsonValue& v, std::string& out);

// The text of an object, written where it stands.
std::string write_json(const JsonObject& o);

}  // namespace quelt

#endif  // QUELT_JSON_JSON_H_
