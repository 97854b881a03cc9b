#include "platform/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace quelt::platform {

bool cpu_has_ssse3() {
#if defined(__x86_64__) || defined(__i386__)
  // One question, asked the first time it matters and remembered: a message
  // of plain ASCII never asks it.
  static const bool has = [] {
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_SSSE3) != 0;
  }();
  return has;
#else
  return false;
#endif
}

}  // namespace quelt::platform
