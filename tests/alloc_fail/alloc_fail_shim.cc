// Preloaded into a dynamically linked program (LD_PRELOAD) to count its
// allocations and make exactly one of them fail. It takes the place of the C
// library's allocation functions and of anonymous mmap; operator new in every
// form and the C library's own allocations (a thread-exit destructor's
// record, say) go through them, so they are counted too.
//
// $QUELT_ALLOC_STATE names a file of three 64-bit counters, shared with
// whoever set up the run: the allocations made so far, the number of the one
// to fail (0: none) and the number of the one that was failed (0: none yet).
// Without the variable every call is passed on unchanged.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "alloc_fail_state.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
}

namespace {

using quelt::test_support::AllocState;

// 0: not looked at yet, 1: looked at; `state` is then the shared counters or
// nothing.
std::atomic<int> looked{0};
AllocState* state = nullptr;

// No allocation may happen in here: the environment is read in place and the
// file is mapped through the system call itself.
AllocState* shared_state() {
  if (looked.load(std::memory_order_acquire) != 0) return state;
  const char* path = getenv("QUELT_ALLOC_STATE");
  AllocState* found = nullptr;
  if (path != nullptr && *path != '\0') {
    int fd = static_cast<int>(syscall(SYS_open, path, O_RDWR | O_CLOEXEC));
    if (fd >= 0) {
      long mapped =
          syscall(SYS_mmap, nullptr, sizeof(AllocState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      syscall(SYS_close, fd);
      if (mapped != -1) found = reinterpret_cast<AllocState*>(mapped);
    }
  }
  state = found;
  looked.store(1, std::memory_order_release);
  return state;
}

// Counts one allocation; true when it is the one to fail.
bool fail_this_one() {
  AllocState* s = shared_state();
  if (s == nullptr) return false;
  const uint64_t number = __atomic_add_fetch(&s->count, 1, __ATOMIC_SEQ_CST);
  if (number != __atomic_load_n(&s->fail_at, __ATOMIC_SEQ_CST)) return false;
  __atomic_store_n(&s->failed, number, __ATOMIC_SEQ_CST);
  return true;
}

void* refuse() {
  errno = ENOMEM;
  return nullptr;
}

}  // namespace

extern "C" {

void* malloc(size_t size) noexcept { return fail_this_one() ? refuse() : __libc_malloc(size); }

void* calloc(size_t count, size_t size) noexcept {
  return fail_this_one() ? refuse() : __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) noexcept {
  // Shrinking to nothing frees: there is nothing to fail.
  if (p != nullptr && size == 0) return __libc_realloc(p, size);
  return fail_this_one() ? refuse() : __libc_realloc(p, size);
}

void* reallocarray(void* p, size_t count, size_t size) noexcept {
  size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) return refuse();
  return realloc(p, bytes);
}

void free(void* p) noexcept { __libc_free(p); }

void* memalign(size_t alignment, size_t size) noexcept {
  return fail_this_one() ? refuse() : __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  if (fail_this_one()) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t size) noexcept { return fail_this_one() ? refuse() : __libc_valloc(size); }

void* pvalloc(size_t size) noexcept { return fail_this_one() ? refuse() : __libc_pvalloc(size); }

// Only anonymous mappings are memory asked for; a mapped file is not.
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
  if ((flags & MAP_ANONYMOUS) != 0 && fail_this_one()) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return reinterpret_cast<void*>(syscall(SYS_mmap, address, length, protection, flags, fd, offset));
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd,
             off_t offset) noexcept {
  return mmap(address, length, protection, flags, fd, offset);
}

}  // extern "C"
