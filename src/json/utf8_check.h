// Whether a run of string content is valid UTF-8: character by character in the portable form,
// sixteen bytes at a time with table lookups in the SSSE3 one (x86-64 promises only SSE2, so
// kernels.h offers it only where the processor has SSSE3); the tests run both.
#ifndef QUELT_JSON_UTF8_CHECK_H_
#define QUELT_JSON_UTF8_CHECK_H_

#include "json/byte_masks.h"

namespace quelt::json_detail {

// Whether [p, end) is valid UTF-8 by the rules of is_valid_utf8. The run must start a character
// (any run that follows ASCII does); bytes from `end` up to `readable_end` may be read but never
// count.
bool utf8_run_is_valid_portable(const unsigned char* p, const unsigned char* end);
#if defined(QUELT_X86_64)
bool utf8_run_is_valid_ssse3(const unsigned char* p, const unsigned char* end,
                             const unsigned char* readable_end);
#endif

}  // namespace quelt::json_detail

#endif  // QUELT_JSON_UTF8_CHECK_H_
