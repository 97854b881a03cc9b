#include "platform/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace quelt::platform {

#if defined(__x86_64__) || defined(__i386__)
namespace {

// What CPUID says of `leaf` (and `sub_leaf`); all zero where the processor has no such leaf.
struct CpuidWords {
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
};

CpuidWords cpuid(unsigned leaf, unsigned sub_leaf) {
  CpuidWords w;
  if (__get_cpuid_count(leaf, sub_leaf, &w.a, &w.b, &w.c, &w.d) == 0) return CpuidWords{};
  return w;
}

}  // namespace
#endif

// Each question is asked the first time it matters and remembered: a message that never needs
// the answer never asks it.

bool cpu_has_ssse3() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = (cpuid(1, 0).c & bit_SSSE3) != 0;
  return has;
#else
  return false;
#endif
}

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = [] {
    // The processor has AVX, and the system has turned on saving its registers (XSAVE)...
    const unsigned c = cpuid(1, 0).c;
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
    unsigned saved_low = 0;
    unsigned saved_high = 0;
    __asm__("xgetbv" : "=a"(saved_low), "=d"(saved_high) : "c"(0));
    constexpr unsigned kSseAndAvxState = 0x6;
    if ((saved_low & kSseAndAvxState) != kSseAndAvxState) return false;
    // ...and AVX2.
    return (cpuid(7, 0).b & bit_AVX2) != 0;
  }();
  return has;
#else
  return false;
#endif
}

}  // namespace quelt::platform
