#include "platform/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/platform/x86.h>
#endif

namespace quelt::platform {

bool cpu_has_ssse3() {
#if defined(__x86_64__) || defined(__i386__)
  // The C library's own record, made once at start-up.
  return CPU_FEATURE_ACTIVE(SSSE3);
#else
  return false;
#endif
}

}  // namespace quelt::platform
