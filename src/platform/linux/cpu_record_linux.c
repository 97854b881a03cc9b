/* The C library's record of the processor, which it filled in when the process started. Its
 * header is C only (it uses _Bool), hence this file. Bit 0: SSSE3, 1: AVX2 (usable: the
 * system saves its registers). */
#if defined(__x86_64__)
#include <sys/platform/x86.h>
#endif

unsigned quelt_cpu_record_linux(void);

unsigned quelt_cpu_record_linux(void) {
#if defined(__x86_64__)
  return (CPU_FEATURE_ACTIVE(SSSE3) ? 1u : 0u) | (CPU_FEATURE_ACTIVE(AVX2) ? 2u : 0u);
#else
  return 0;
#endif
}
