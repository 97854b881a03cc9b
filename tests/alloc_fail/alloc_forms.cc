// Run under the allocation-failure shim: shows that every form of allocation
// the shim claims to cover is counted once and fails when its turn comes.
// Prints one line per form and exits 0 when all of them behave.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>

#include "alloc_fail_state.h"

namespace {

using quelt::test_support::AllocState;

// main runs each form twice, so a run must make one counted allocation and release what it got.
// Anything else allocating inside it, such as a std::function whose captures outgrow its inline
// storage, would raise the count and fail the form.
struct Form {
  const char* name;
  // Allocates and frees; false when the allocation failed.
  std::function<bool()> run;
};

// For forms that report failure as null and whose memory goes back through free, including the
// aligned C ones.
template <class T>
bool freed(T* p) {
  if (p == nullptr) return false;
  std::free(p);
  return true;
}

// Takes the allocation as a callable so that it runs inside the try block; as a plain argument it
// would throw in the caller. The release must be the operator delete that matches the form.
bool threw_or(const std::function<void*()>& allocate, const std::function<void(void*)>& release) {
  try {
    release(allocate());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Nothrow forms report failure as null, so the caller can allocate while evaluating the argument.
bool not_null_or(void* p, const std::function<void(void*)>& release) {
  if (p == nullptr) return false;
  release(p);
  return true;
}

}  // namespace

int main() {
  const char* path = std::getenv("QUELT_ALLOC_STATE");
  // Status 2 marks a failed setup, apart from 1 for a form that misbehaves.
  if (path == nullptr) return 2;
  int fd = open(path, O_RDWR);
  if (fd < 0) return 2;
  // The mapping must be shared: with MAP_PRIVATE the stores to fail_at below would stay in this
  // process's own copy of the page.
  void* mapped = mmap(nullptr, sizeof(AllocState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return 2;
  auto* state = static_cast<AllocState*>(mapped);
  // The type, not the number, selects the aligned overloads of new and delete.
  constexpr std::align_val_t kAlign{64};
  const Form forms[] = {
      {"malloc", [] { return freed(std::malloc(40)); }},
      {"calloc", [] { return freed(std::calloc(5, 8)); }},
      {"realloc", [] { return freed(std::realloc(nullptr, 40)); }},
      {"reallocarray", [] { return freed(reallocarray(nullptr, 5, 8)); }},
      {"memalign", [] { return freed(memalign(64, 40)); }},
      {"aligned_alloc", [] { return freed(std::aligned_alloc(64, 64)); }},
      {"posix_memalign",
       [] {
         void* p = nullptr;
         // Success is a zero return, not a pointer; on an error the && stops before p is looked
         // at.
         return posix_memalign(&p, 64, 40) == 0 && freed(p);
       }},
      {"valloc", [] { return freed(valloc(40)); }},
      {"pvalloc", [] { return freed(pvalloc(40)); }},
      {"operator new",
       [] {
         return threw_or([] { return ::operator new(40); }, [](void* p) { ::operator delete(p); });
       }},
      {"operator new[]",
       [] {
         return threw_or([] { return ::operator new[](40); },
                         [](void* p) { ::operator delete[](p); });
       }},
      {"operator new nothrow",
       [] {
         return not_null_or(::operator new(40, std::nothrow),
                            [](void* p) { ::operator delete(p); });
       }},
      {"operator new[] nothrow",
       [] {
         return not_null_or(::operator new[](40, std::nothrow),
                            [](void* p) { ::operator delete[](p); });
       }},
      {"operator new aligned",
       [=] {
         return threw_or([=] { return ::operator new(40, kAlign); },
                         [=](void* p) { ::operator delete(p, kAlign); });
       }},
      {"operator new[] aligned",
       [=] {
         return threw_or([=] { return ::operator new[](40, kAlign); },
                         [=](void* p) { ::operator delete[](p, kAlign); });
       }},
      {"operator new aligned nothrow",
       [=] {
         return not_null_or(::operator new(40, kAlign, std::nothrow),
                            [=](void* p) { ::operator delete(p, kAlign); });
       }},
      {"operator new[] aligned nothrow",
       [=] {
         return not_null_or(::operator new[](40, kAlign, std::nothrow),
                            [=](void* p) { ::operator delete[](p, kAlign); });
       }},
      {"anonymous mmap",
       [] {
         void* p =
             mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         // mmap signals failure with MAP_FAILED, which is not null, so the null-testing helpers
         // would not notice it.
         if (p == MAP_FAILED) return false;
         munmap(p, 1 << 20);
         return true;
       }},
  };
  bool all = true;
  for (const Form& form : forms) {
    // Once as it comes, then with its own allocation made to fail.
    const uint64_t before = __atomic_load_n(&state->count, __ATOMIC_SEQ_CST);
    const bool made = form.run();
    const uint64_t counted = __atomic_load_n(&state->count, __ATOMIC_SEQ_CST) - before;
    // fail_at is a position in the running count: if the count stands at 7 after the first run, 8
    // is stored and the second run's allocation is the one to fail.
    __atomic_store_n(&state->fail_at, __atomic_load_n(&state->count, __ATOMIC_SEQ_CST) + 1,
                     __ATOMIC_SEQ_CST);
    const bool made_anyway = form.run();
    // Cleared before printf, which may allocate too and must not meet a failure the form left
    // unused.
    __atomic_store_n(&state->fail_at, 0, __ATOMIC_SEQ_CST);
    const bool ok = made && counted == 1 && !made_anyway;
    std::printf("%-32s counted %llu, fails when made to: %s\n", form.name,
                static_cast<unsigned long long>(counted), made_anyway ? "no" : "yes");
    // Keeps going after a bad form so that every form gets its line.
    all = all && ok;
  }
  return all ? 0 : 1;
}
