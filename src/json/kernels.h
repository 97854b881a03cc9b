// The scanner's kernels in the forms this build has, and the one form a process uses: chosen once,
// the first time it is asked for, from what the system recorded of the processor. Each form is
// the same loops (byte_masks.h, utf8_check.h) built for one instruction set.
#ifndef QUELT_JSON_KERNELS_H_
#define QUELT_JSON_KERNELS_H_

#include <cstdint>

#include "json/byte_masks.h"

namespace quelt::json_detail {

// Each form has all that the one before it has. The 16-byte string masks, which the scanner
// inlines, are PortableMasks in the portable form and Sse2Masks in every other.
enum class KernelForm : uint8_t {
  portable,  // any processor
  sse2,      // every x86-64 processor
  ssse3,     // UTF-8 checked with table lookups
  avx2,      // runs of integers 64 bytes in two loads
};

struct Kernels {
  KernelForm form;
  // integer_run_end (byte_masks.h) built for the form.
  const unsigned char* (*integer_run_end)(const unsigned char* p, const unsigned char* end);
  // Whether [p, end) is valid UTF-8 (utf8_check.h); bytes up to `readable_end` may be read.
  bool (*utf8_run_is_valid)(const unsigned char* p, const unsigned char* end,
                            const unsigned char* readable_end);
};

// The kernels of `form`, or nullptr where this build or this processor has no such form.
const Kernels* kernels_in_form(KernelForm form);

// The kernels this process uses: the last form the processor has, or, where the environment
// variable QUELT_KERNELS names a form (portable, sse2, ssse3, avx2), the last of those up to it,
// so that one machine can compare the forms (the tests and benchmarks run each). Chosen once.
const Kernels& kernels();

}  // namespace quelt::json_detail

#endif  // QUELT_JSON_KERNELS_H_
