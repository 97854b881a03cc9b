#include "json/kernels.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

#include "json/utf8_check.h"
#include "platform/cpu.h"
#include "platform/system.h"

#if defined(QUELT_X86_64)
#include <immintrin.h>
#endif

namespace quelt::json_detail {
namespace {

bool utf8_run_is_valid_bytewise(const unsigned char* p, const unsigned char* end,
                                const unsigned char* /*readable_end*/) {
  return utf8_run_is_valid_portable(p, end);
}

#if defined(QUELT_X86_64)

// The number masks in two AVX2 loads. Only the functions here are built for AVX2, by attribute
// rather than by a flag for this file: with the flag, an inline function of the shared headers
// compiled here for AVX2 could be the copy the linker keeps for every caller.
struct Avx2Masks {
  __attribute__((target("avx2"))) static uint64_t mask64(__m256i low, __m256i high) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(low))) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
  }

  __attribute__((target("avx2"))) static NumberMasks number64(const unsigned char* p) {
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
};

// The one loop of integer_run_end, built for AVX2: `flatten` inlines the loop and what it calls
// into this function, the only one built for AVX2, so that the masks are computed in line.
__attribute__((target("avx2"), flatten)) const unsigned char* integer_run_end_avx2(
    const unsigned char* p, const unsigned char* end) {
  return integer_run_end<Avx2Masks>(p, end);
}

#endif

constexpr Kernels kForms[] = {
    {KernelForm::portable, integer_run_end<PortableMasks>, utf8_run_is_valid_bytewise},
#if defined(QUELT_X86_64)
    {KernelForm::sse2, integer_run_end<Sse2Masks>, utf8_run_is_valid_bytewise},
    {KernelForm::ssse3, integer_run_end<Sse2Masks>, utf8_run_is_valid_ssse3},
    {KernelForm::avx2, integer_run_end_avx2, utf8_run_is_valid_ssse3},
#endif
};

bool processor_has(KernelForm form) {
  const platform::CpuFeatures cpu = platform::cpu_features();
  switch (form) {
    case KernelForm::portable:
    case KernelForm::sse2:
      return true;
    case KernelForm::ssse3:
      return cpu.ssse3;
    case KernelForm::avx2:
      return cpu.ssse3 && cpu.avx2;
  }
  return false;
}

// The form QUELT_KERNELS names; the last form when it names none.
KernelForm form_asked_for() {
  constexpr std::string_view kNames[] = {"portable", "sse2", "ssse3", "avx2"};
  if (const std::optional<platform::Path> asked = platform::env_var("QUELT_KERNELS")) {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (std::equal(asked->begin(), asked->end(), kNames[i].begin(), kNames[i].end())) {
        return static_cast<KernelForm>(i);
      }
    }
  }
  return KernelForm::avx2;
}

}  // namespace

const Kernels* kernels_in_form(KernelForm form) {
  for (const Kernels& k : kForms) {
    if (k.form == form) return processor_has(form) ? &k : nullptr;
  }
  return nullptr;
}

const Kernels& kernels() {
  static const Kernels* const chosen = [] {
    const KernelForm ceiling = form_asked_for();
    const Kernels* best = &kForms[0];
    for (const Kernels& k : kForms) {
      if (k.form <= ceiling && processor_has(k.form)) best = &k;
    }
    return best;
  }();
  return *chosen;
}

}  // namespace quelt::json_detail
