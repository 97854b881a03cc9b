// Small-block pool for the heap blocks of JSON values (elements of arrays, members of objects,
// long strings). A parsed document consists of many small blocks that are all freed together
// later; the general-purpose heap spends more on each of them than the reader spends building
// the value. Here a block comes from a free list of its size class or from the current slab,
// and goes back onto its free list.
//
// Every value that owns a block records the block's size class (0: larger than the pool serves,
// taken from malloc), so freeing needs no header and no lookup.
//
// One pool for the process, never destroyed, behind a spin lock that its single-threaded users
// always find free. Not one per thread: a thread-local pool with a destructor makes the C
// library register a thread-exit destructor on first use, and emulated thread-local storage
// (MinGW's) allocates on first use; both abort the process when that allocation fails. When no
// block is in use any more (the host's state between messages), the pool hands its slabs back,
// keeping a few for the next document.
#ifndef QUELT_JSON_BLOCK_POOL_H_
#define QUELT_JSON_BLOCK_POOL_H_

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define QUELT_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELT_POOL_ASAN 1
#endif
#endif
#ifdef QUELT_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace quelt::json_detail {

// Size classes: 1 to 16 are multiples of 16 bytes up to 256; 17 to 32 split each doubling from
// 256 to 4096 bytes into four steps, so at most a fifth of a block is slack.
inline constexpr size_t kPoolMaxBytes = 4096;
inline constexpr int kPoolClasses = 33;  // class 0 is "not pooled"

inline constexpr size_t pool_class_bytes(uint8_t cls) {
  if (cls <= 16) return size_t{cls} * 16;
  unsigned k = cls - 17u;
  size_t base = size_t{256} << (k / 4);
  return base + (base / 4) * (k % 4 + 1);
}

// Class of the smallest pooled block of at least `bytes` (1 or more) bytes, or 0 when `bytes`
// is beyond the pool.
inline uint8_t pool_class(size_t bytes) {
  if (bytes <= 256) return static_cast<uint8_t>((bytes + 15) >> 4);
  if (bytes > kPoolMaxBytes) return 0;
  size_t b = bytes - 1;
  unsigned msb = static_cast<unsigned>(std::bit_width(b)) - 1;  // 8 to 11
  return static_cast<uint8_t>(17 + (msb - 8) * 4 + ((b >> (msb - 2)) & 3));
}

class BlockPool {
 public:
  static constexpr size_t kSlabBytes = 64 * 1024;
  // Slabs kept when the pool empties, so a stream of documents of moderate size reuses them.
  static constexpr size_t kSpareSlabs = 16;

  constexpr BlockPool() = default;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // A block of class `cls` (1 to 32), or nullptr when memory runs out.
  void* allocate(uint8_t cls) {
    Held held(busy_);
    void* p = free_[cls];
    if (p != nullptr) {
      unpoison(p, pool_class_bytes(cls));
      std::memcpy(&free_[cls], p, sizeof(void*));
    } else {
      size_t bytes = pool_class_bytes(cls);
      if (static_cast<size_t>(limit_ - bump_) < bytes && !next_slab()) return nullptr;
      p = bump_;
      bump_ += bytes;
      unpoison(p, bytes);
    }
    ++live_;
    return p;
  }

  void release(void* p, uint8_t cls) {
    Held held(busy_);
    std::memcpy(p, &free_[cls], sizeof(void*));
    free_[cls] = p;
    poison(p, pool_class_bytes(cls));
    if (--live_ == 0) reset();
  }

 private:
  struct Slab {
    Slab* next;
  };

  // The pool to one thread at a time; the others wait their turn.
  struct Held {
    explicit Held(std::atomic_flag& flag) : busy(flag) {
      while (busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~Held() { busy.clear(std::memory_order_release); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    std::atomic_flag& busy;
  };

  static void poison([[maybe_unused]] void* p, [[maybe_unused]] size_t n) {
#ifdef QUELT_POOL_ASAN
    ASAN_POISON_MEMORY_REGION(p, n);
#endif
  }
  static void unpoison([[maybe_unused]] void* p, [[maybe_unused]] size_t n) {
#ifdef QUELT_POOL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
  }

  bool next_slab();
  void reset();

  void* free_[kPoolClasses] = {};
  char* bump_ = nullptr;
  char* limit_ = nullptr;
  Slab* slabs_ = nullptr;  // in use, the current one first
  Slab* spare_ = nullptr;  // emptied, ready for reuse
  size_t spare_count_ = 0;
  size_t live_ = 0;
  std::atomic_flag busy_;
};

// The pool every value's blocks come from.
BlockPool& shared_block_pool();

// A block of at least `bytes` bytes; `cls` receives its class. nullptr when memory runs out.
inline void* allocate_block(BlockPool& pool, size_t bytes, uint8_t& cls) {
  cls = pool_class(bytes == 0 ? 1 : bytes);
  if (cls != 0) return pool.allocate(cls);
  return std::malloc(bytes);
}

inline void free_block(BlockPool& pool, void* p, uint8_t cls) {
  if (cls != 0) {
    pool.release(p, cls);
  } else {
    std::free(p);
  }
}

}  // namespace quelt::json_detail

#endif  // QUELT_JSON_BLOCK_POOL_H_
