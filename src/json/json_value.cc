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
thread_local BlockPool tls_pool;
}  // namespace

BlockPool& thread_block_pool() { return tls_pool; }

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

BlockPool::~BlockPool() {
  // Blocks still in use keep their slabs (they can only be leaked now).
  if (live_ != 0) return;
  reset();
  while (spare_ != nullptr) {
    Slab* slab = spare_;
    spare_ = slab->next;
    unpoison(slab, kSlabBytes);
    std::free(slab);
  }
  spare_count_ = 0;
}

struct Storage {
  // Values never point into themselves, so blocks of them can be moved with memcpy.
  static void* allocate(size_t bytes, uint8_t& cls) {
    void* p = allocate_block(tls_pool, bytes, cls);
    if (p == nullptr) std::abort();
    return p;
  }

  static void release(void* p, uint8_t cls) { free_block(tls_pool, p, cls); }

  // Moves the first `used` bytes of a block into one of `bytes` bytes.
  static void* reallocate(void* p, uint8_t& cls, size_t used, size_t bytes) {
    if (cls == 0 && pool_class(bytes) == 0) {
      void* q = std::realloc(p, bytes);
      if (q == nullptr) std::abort();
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

  static JsonValue* copy_values(const JsonValue* src, size_t n, uint8_t& cls) {
    cls = 0;
    if (n == 0) return nullptr;
    auto* dst = static_cast<JsonValue*>(allocate(n * sizeof(JsonValue), cls));
    for (size_t i = 0; i < n; ++i) new (dst + i) JsonValue(src[i]);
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

  // A block of `capacity` members followed by the bytes of every long key.
  static JsonMember* copy_members(const JsonMember* src, size_t n, size_t capacity, uint8_t& cls) {
    cls = 0;
    if (capacity == 0) return nullptr;
    size_t blob_size = key_bytes(src, n);
    auto* dst = static_cast<JsonMember*>(allocate(capacity * sizeof(JsonMember) + blob_size, cls));
    char* blob = reinterpret_cast<char*>(dst + capacity);
    for (size_t i = 0; i < n; ++i) {
      if (src[i].key_.head_.tag == kShortString) {
        new (&dst[i].key_) JsonValue(src[i].key_);
      } else {
        place_key(dst[i].key_, src[i].key(), blob);
      }
      new (&dst[i].value_) JsonValue(src[i].value_);
    }
    return dst;
  }

  // Moves `n` members into a new block of `capacity` members; the old block (of class `cls`,
  // which receives the new block's class) is freed.
  static JsonMember* move_members(JsonMember* src, size_t n, size_t capacity, uint8_t& cls) {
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

}  // namespace json_detail

using json_detail::Storage;

// ---- JsonArray ----

JsonArray::JsonArray(const JsonArray& other)
    : size_(other.size_), items_(Storage::copy_values(other.items_, other.size_, pool_class_)) {}

JsonArray& JsonArray::operator=(const JsonArray& other) {
  if (this != &other) *this = JsonArray(other);
  return *this;
}

JsonArray& JsonArray::operator=(JsonArray&& other) noexcept {
  if (this != &other) {
    JsonArray taken(std::move(other));  // `other` may live inside one of our own elements
    clear();
    cap_log2_ = taken.cap_log2_;
    pool_class_ = taken.pool_class_;
    size_ = taken.size_;
    items_ = taken.items_;
    taken.cap_log2_ = json_detail::kExactCapacity;
    taken.pool_class_ = 0;
    taken.size_ = 0;
    taken.items_ = nullptr;
  }
  return *this;
}

void JsonArray::clear() noexcept {
  for (uint32_t i = 0; i < size_; ++i) items_[i].~JsonValue();
  Storage::release(items_, pool_class_);
  items_ = nullptr;
  size_ = 0;
  cap_log2_ = json_detail::kExactCapacity;
  pool_class_ = 0;
}

void JsonArray::push_back(JsonValue v) {
  if (size_ == Storage::capacity(cap_log2_, size_)) {
    Storage::check_size(size_t{size_} + 1);
    cap_log2_ = Storage::grown_log2(size_t{size_} + 1);
    items_ = static_cast<JsonValue*>(
        Storage::reallocate(items_, pool_class_, size_t{size_} * sizeof(JsonValue),
                            Storage::capacity(cap_log2_, size_) * sizeof(JsonValue)));
  }
  new (items_ + size_) JsonValue(std::move(v));
  ++size_;
}

bool operator==(const JsonArray& a, const JsonArray& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// ---- JsonObject ----

JsonObject::JsonObject(const JsonObject& other)
    : size_(other.size_),
      members_(Storage::copy_members(other.members_, other.size_, other.size_, pool_class_)) {}

JsonObject& JsonObject::operator=(const JsonObject& other) {
  if (this != &other) *this = JsonObject(other);
  return *this;
}

JsonObject& JsonObject::operator=(JsonObject&& other) noexcept {
  if (this != &other) {
    JsonObject taken(std::move(other));  // `other` may live inside one of our own elements
    clear();
    cap_log2_ = taken.cap_log2_;
    pool_class_ = taken.pool_class_;
    size_ = taken.size_;
    members_ = taken.members_;
    taken.cap_log2_ = json_detail::kExactCapacity;
    taken.pool_class_ = 0;
    taken.size_ = 0;
    taken.members_ = nullptr;
  }
  return *this;
}

void JsonObject::clear() noexcept {
  for (uint32_t i = 0; i < size_; ++i) members_[i].~JsonMember();
  Storage::release(members_, pool_class_);
  members_ = nullptr;
  size_ = 0;
  cap_log2_ = json_detail::kExactCapacity;
  pool_class_ = 0;
}

size_t JsonObject::lower_bound(std::string_view key) const {
  size_t lo = 0;
  size_t hi = size_;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    // string_view compares through char_traits<char>, which orders bytes as unsigned char.
    if (members_[mid].key() < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

const JsonValue* JsonObject::get(std::string_view key) const {
  size_t i = lower_bound(key);
  if (i < size_ && members_[i].key() == key) return &members_[i].value_;
  return nullptr;
}

JsonValue* JsonObject::get(std::string_view key) {
  size_t i = lower_bound(key);
  if (i < size_ && members_[i].key() == key) return &members_[i].value_;
  return nullptr;
}

std::optional<JsonValue> JsonObject::insert(std::string_view key, JsonValue v) {
  size_t i = lower_bound(key);
  if (i < size_ && members_[i].key() == key) {
    std::optional<JsonValue> old(std::move(members_[i].value_));
    members_[i].value_ = std::move(v);
    return old;
  }
  // The key is copied before the block may move: it may point into this very object.
  JsonMember member(key, std::move(v));
  if (size_ == Storage::capacity(cap_log2_, size_)) {
    Storage::check_size(size_t{size_} + 1);
    cap_log2_ = Storage::grown_log2(size_t{size_} + 1);
    members_ =
        Storage::move_members(members_, size_, Storage::capacity(cap_log2_, size_), pool_class_);
  }
  std::memmove(static_cast<void*>(members_ + i + 1), static_cast<const void*>(members_ + i),
               (size_ - i) * sizeof(JsonMember));
  new (members_ + i) JsonMember(std::move(member));
  ++size_;
  return std::nullopt;
}

bool JsonObject::erase(std::string_view key) {
  size_t i = lower_bound(key);
  if (i >= size_ || members_[i].key() != key) return false;
  members_[i].~JsonMember();
  std::memmove(static_cast<void*>(members_ + i), static_cast<const void*>(members_ + i + 1),
               (size_ - i - 1) * sizeof(JsonMember));
  --size_;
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
