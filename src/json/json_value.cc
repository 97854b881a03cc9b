// Ownership, copying, comparison and member lookup of JSON values.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>
#include <utility>

#include "json/block_pool.h"
#include "json/json.h"

namespace quelt {

namespace json_detail {

namespace {
// Nothing to destroy at exit: the system takes the slabs back with the process.
constinit BlockPool process_pool;
}  // namespace

BlockPool& shared_block_pool() { return process_pool; }

bool BlockPool::next_slab() {
  Slab* slab = spare_;
  if (slab != nullptr) {
    spare_ = slab->next;
    --spare_count_;
  } else {
    slab = static_cast<Slab*>(std::malloc(kSlabBytes));
    if (slab == nullptr) return false;
  }
  slab->next = slabs_;
  slabs_ = slab;
  // The header takes 16 bytes so that blocks stay 16-byte aligned.
  bump_ = reinterpret_cast<char*>(slab) + 16;
  limit_ = reinterpret_cast<char*>(slab) + kSlabBytes;
  poison(bump_, static_cast<size_t>(limit_ - bump_));
  return true;
}

void BlockPool::reset() {
  while (slabs_ != nullptr) {
    Slab* slab = slabs_;
    slabs_ = slab->next;
    if (spare_count_ < kSpareSlabs) {
      slab->next = spare_;
      spare_ = slab;
      ++spare_count_;
    } else {
      unpoison(slab, kSlabBytes);
      std::free(slab);
    }
  }
  for (void*& head : free_) head = nullptr;
  bump_ = nullptr;
  limit_ = nullptr;
}

struct Storage {
  // Values never point into themselves, so blocks of them can be moved with memcpy.
  static void* allocate(size_t bytes, uint8_t& cls) {
    void* p = allocate_block(process_pool, bytes, cls);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }

  static void release(void* p, uint8_t cls) { free_block(process_pool, p, cls); }

  // Moves the first `used` bytes of a block into one of `bytes` bytes.
  static void* reallocate(void* p, uint8_t& cls, size_t used, size_t bytes) {
    if (cls == 0 && pool_class(bytes) == 0) {
      void* q = std::realloc(p, bytes);
      if (q == nullptr) throw std::bad_alloc();
      return q;
    }
    uint8_t new_cls;
    void* q = allocate(bytes, new_cls);
    if (used != 0) std::memcpy(q, p, used);
    release(p, cls);
    cls = new_cls;
    return q;
  }

  static size_t capacity(uint8_t cap_log2, uint32_t size) {
    return cap_log2 == kExactCapacity ? size : size_t{1} << cap_log2;
  }

  // Capacity exponent for at least `n` elements, at least 4.
  static uint8_t grown_log2(size_t n) {
    return static_cast<uint8_t>(std::bit_width(std::max<size_t>(n, 4) - 1));
  }

  static void check_size(size_t n) {
    if (n > UINT32_MAX) std::abort();
  }

  // Up to short strings a value is its 16 bytes. The copy loops take that path themselves: the
  // copy constructor recurses through arrays and objects, so it is not always inlined there.
  static void copy_value(JsonValue* dst, const JsonValue& src) {
    if (src.head_.tag <= kShortString) {
      std::memcpy(static_cast<void*>(dst), static_cast<const void*>(&src), sizeof(JsonValue));
    } else {
      new (dst) JsonValue(src);
    }
  }

  static JsonValue* copy(const JsonValue* src, size_t n, uint8_t& cls) {
    cls = 0;
    if (n == 0) return nullptr;
    auto* dst = static_cast<JsonValue*>(allocate(n * sizeof(JsonValue), cls));
    for (size_t i = 0; i < n; ++i) copy_value(dst + i, src[i]);
    return dst;
  }

  // Bytes that the long keys of `members` need in a block of their own.
  static size_t key_bytes(const JsonMember* members, size_t n) {
    size_t bytes = 0;
    for (size_t i = 0; i < n; ++i) {
      uint8_t tag = members[i].key_.head_.tag;
      if (tag != kShortString) bytes += members[i].key().size();
    }
    return bytes;
  }

  // Makes `key` a key string whose bytes are copied to `*blob`, which then moves past them.
  // Keys too long for the 32-bit size stay separately owned.
  static void place_key(JsonValue& key, std::string_view bytes, char*& blob) {
    if (bytes.size() > UINT32_MAX) {
      new (&key) JsonValue(JsonValue::string(bytes));
      return;
    }
    std::memcpy(blob, bytes.data(), bytes.size());
    new (&key) JsonValue();
    key.key_string_ = JsonValue::KeyString{kKeyString, static_cast<uint32_t>(bytes.size()), blob};
    blob += bytes.size();
  }

  // A block of the `n` members followed by the bytes of every long key.
  static JsonMember* copy(const JsonMember* src, size_t n, uint8_t& cls) {
    cls = 0;
    if (n == 0) return nullptr;
    size_t blob_size = key_bytes(src, n);
    auto* dst = static_cast<JsonMember*>(allocate(n * sizeof(JsonMember) + blob_size, cls));
    char* blob = reinterpret_cast<char*>(dst + n);
    for (size_t i = 0; i < n; ++i) {
      if (src[i].key_.head_.tag == kShortString) {
        new (&dst[i].key_) JsonValue(src[i].key_);
      } else {
        place_key(dst[i].key_, src[i].key(), blob);
      }
      copy_value(&dst[i].value_, src[i].value_);
    }
    return dst;
  }

  // Moves `n` values into a block of `capacity` values; `cls` is the class of the old block and
  // receives the new one's.
  static JsonValue* relocate(JsonValue* src, size_t n, size_t capacity, uint8_t& cls) {
    return static_cast<JsonValue*>(
        reallocate(src, cls, n * sizeof(JsonValue), capacity * sizeof(JsonValue)));
  }

  // Moves `n` members into a new block of `capacity` members, long-key bytes after them; the old
  // block (of class `cls`, which receives the new block's class) is freed.
  static JsonMember* relocate(JsonMember* src, size_t n, size_t capacity, uint8_t& cls) {
    size_t blob_size = 0;
    for (size_t i = 0; i < n; ++i) {
      if (src[i].key_.head_.tag == kKeyString) blob_size += src[i].key_.key_string_.size;
    }
    uint8_t new_cls;
    auto* dst =
        static_cast<JsonMember*>(allocate(capacity * sizeof(JsonMember) + blob_size, new_cls));
    char* blob = reinterpret_cast<char*>(dst + capacity);
    for (size_t i = 0; i < n; ++i) {
      if (src[i].key_.head_.tag == kKeyString) {
        place_key(dst[i].key_, src[i].key(), blob);
      } else {
        std::memcpy(static_cast<void*>(&dst[i].key_), static_cast<const void*>(&src[i].key_),
                    sizeof(JsonValue));
      }
      std::memcpy(static_cast<void*>(&dst[i].value_), static_cast<const void*>(&src[i].value_),
                  sizeof(JsonValue));
    }
    release(src, cls);
    cls = new_cls;
    return dst;
  }
};

template <class T>
Block<T>::Block(const Block& other)
    : size(other.size), items(Storage::copy(other.items, other.size, pool_class)) {}

template <class T>
void Block<T>::clear() noexcept {
  for (uint32_t i = 0; i < size; ++i) items[i].~T();
  Storage::release(items, pool_class);
  forget();
}

template <class T>
void Block<T>::make_room() {
  if (size != Storage::capacity(cap_log2, size)) return;
  Storage::check_size(size_t{size} + 1);
  // The capacity changes only once the larger block is there.
  const uint8_t grown = Storage::grown_log2(size_t{size} + 1);
  items = Storage::relocate(items, size, Storage::capacity(grown, size), pool_class);
  cap_log2 = grown;
}

template struct Block<JsonValue>;
template struct Block<JsonMember>;

}  // namespace json_detail

using json_detail::Storage;

// ---- JsonArray ----

void JsonArray::push_back(JsonValue v) {
  block_.make_room();
  new (block_.items + block_.size) JsonValue(std::move(v));
  ++block_.size;
}

bool operator==(const JsonArray& a, const JsonArray& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// ---- JsonObject ----

size_t JsonObject::lower_bound(std::string_view key) const {
  size_t lo = 0;
  size_t hi = block_.size;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    // string_view compares through char_traits<char>, which orders bytes as unsigned char.
    if (block_.items[mid].key() < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

const JsonValue* JsonObject::get(std::string_view key) const {
  size_t i = lower_bound(key);
  if (i < block_.size && block_.items[i].key() == key) return &block_.items[i].value_;
  return nullptr;
}

JsonValue* JsonObject::get(std::string_view key) {
  size_t i = lower_bound(key);
  if (i < block_.size && block_.items[i].key() == key) return &block_.items[i].value_;
  return nullptr;
}

std::optional<JsonValue> JsonObject::insert(std::string_view key, JsonValue v) {
  size_t i = lower_bound(key);
  if (i < block_.size && block_.items[i].key() == key) {
    std::optional<JsonValue> old(std::move(block_.items[i].value_));
    block_.items[i].value_ = std::move(v);
    return old;
  }
  // The key is copied before the block may move: it may point into this very object.
  JsonMember member(key, std::move(v));
  block_.make_room();
  std::memmove(static_cast<void*>(block_.items + i + 1), static_cast<const void*>(block_.items + i),
               (block_.size - i) * sizeof(JsonMember));
  new (block_.items + i) JsonMember(std::move(member));
  ++block_.size;
  return std::nullopt;
}

bool JsonObject::erase(std::string_view key) {
  size_t i = lower_bound(key);
  if (i >= block_.size || block_.items[i].key() != key) return false;
  block_.items[i].~JsonMember();
  std::memmove(static_cast<void*>(block_.items + i), static_cast<const void*>(block_.items + i + 1),
               (block_.size - i - 1) * sizeof(JsonMember));
  --block_.size;
  return true;
}

bool operator==(const JsonObject& a, const JsonObject& b) {
  if (a.size() != b.size()) return false;
  const JsonMember* m = b.begin();
  for (const JsonMember& member : a) {
    if (member.key() != m->key() || !(member.value() == m->value())) return false;
    ++m;
  }
  return true;
}

// ---- JsonValue ----

JsonValue JsonValue::string(std::string_view utf8) {
  JsonValue v;
  if (utf8.size() <= json_detail::kShortStringMax) {
    v.short_ = ShortString{json_detail::kShortString, static_cast<uint8_t>(utf8.size()), {}};
    if (!utf8.empty()) std::memcpy(v.short_.data, utf8.data(), utf8.size());
  } else {
    size_t n = utf8.size();
    uint8_t cls;
    auto* block = static_cast<char*>(Storage::allocate(sizeof(size_t) + n, cls));
    std::memcpy(block, &n, sizeof n);
    std::memcpy(block + sizeof(size_t), utf8.data(), n);
    v.long_ = LongString{json_detail::kLongString, cls, block};
  }
  return v;
}

JsonValue JsonValue::array(JsonArray a) noexcept {
  JsonValue v;
  new (&v.array_) JsonArray(std::move(a));
  return v;
}

JsonValue JsonValue::object(JsonObject o) noexcept {
  JsonValue v;
  new (&v.object_) JsonObject(std::move(o));
  return v;
}

JsonValue::JsonValue(const JsonValue& other) {
  switch (other.head_.tag) {
    case json_detail::kLongString:
    case json_detail::kKeyString:
      head_.tag = json_detail::kNull;
      *this = string(other.string_view_unchecked());
      break;
    case json_detail::kArray:
      new (&array_) JsonArray(other.array_);
      break;
    case json_detail::kObject:
      new (&object_) JsonObject(other.object_);
      break;
    default:
      std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(JsonValue));
      break;
  }
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) *this = JsonValue(other);
  return *this;
}

void JsonValue::release_slow() noexcept {
  switch (head_.tag) {
    case json_detail::kLongString:
      Storage::release(long_.block, long_.pool_class);
      break;
    case json_detail::kArray:
      array_.~JsonArray();
      break;
    case json_detail::kObject:
      object_.~JsonObject();
      break;
    default:
      break;
  }
  head_.tag = json_detail::kNull;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  uint8_t tag = a.head_.tag;
  if (tag != b.head_.tag) {
    // Strings compare by content whichever way they are stored.
    return a.kind() == JsonKind::string && b.kind() == JsonKind::string &&
           a.string_view_unchecked() == b.string_view_unchecked();
  }
  switch (tag) {
    case json_detail::kNull:
    case json_detail::kFalse:
    case json_detail::kTrue:
      return true;
    case json_detail::kUnsigned:
    case json_detail::kNegative:
    case json_detail::kDouble:
      return a.scalar_.bits == b.scalar_.bits;
    case json_detail::kShortString:
    case json_detail::kKeyString:
    case json_detail::kLongString:
      return a.string_view_unchecked() == b.string_view_unchecked();
    case json_detail::kArray:
      return a.array_ == b.array_;
    case json_detail::kObject:
      return a.object_ == b.object_;
  }
  return false;
}

}  // namespace quelt
