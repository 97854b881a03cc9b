// The AVX2 forms of byte_masks.h. Only these functions are built for AVX2 (by attribute, not by a
// flag for the whole file): an inline function compiled here for AVX2 could otherwise stand in
// for the plain one everywhere.
#include "json/byte_masks.h"

#if defined(QUELT_HAVE_AVX2_FORMS)

#include <immintrin.h>

namespace quelt::json_detail {
namespace {

__attribute__((target("avx2"))) inline uint64_t mask64(__m256i low, __m256i high) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(low))) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

__attribute__((target("avx2"))) inline NumberMasks masks(const unsigned char* p) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  // Unsigned v - '0' <= 9.
  const __m256i zero_digit = _mm256_set1_epi8('0');
  const __m256i nine = _mm256_set1_epi8(9);
  const __m256i comma = _mm256_set1_epi8(',');
  const __m256i dl = _mm256_sub_epi8(low, zero_digit);
  const __m256i dh = _mm256_sub_epi8(high, zero_digit);
  NumberMasks m;
  m.digits = mask64(_mm256_cmpeq_epi8(_mm256_min_epu8(dl, nine), dl),
                    _mm256_cmpeq_epi8(_mm256_min_epu8(dh, nine), dh));
  m.commas = mask64(_mm256_cmpeq_epi8(low, comma), _mm256_cmpeq_epi8(high, comma));
  m.zeros = mask64(_mm256_cmpeq_epi8(dl, _mm256_setzero_si256()),
                   _mm256_cmpeq_epi8(dh, _mm256_setzero_si256()));
  return m;
}

}  // namespace

__attribute__((target("avx2"))) NumberMasks number_masks_avx2(const unsigned char* p) {
  return masks(p);
}

// integer_run_end_with's loop, written out here so that the masks are computed inline.
__attribute__((target("avx2"))) const unsigned char* integer_run_end_avx2(
    const unsigned char* p, const unsigned char* end) {
  IntegerRun run{p};
  for (const unsigned char* q = p; end - q > 64; q += 64) {
    prefetch_ahead(q);
    if (!integer_run_block(run, masks(q), q)) break;
  }
  return run.end;
}

}  // namespace quelt::json_detail

#endif
