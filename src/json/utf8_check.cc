#include "json/utf8_check.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "json/byte_masks.h"
#include "json/text.h"

#if defined(QUELT_X86_64)
#include <tmmintrin.h>
#endif

namespace quelt::json_detail {

bool utf8_run_is_valid_portable(const unsigned char* p, const unsigned char* end) {
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  while (p < end) {
    // ASCII runs are the common case: skip them 16 bytes at a time.
    while (end - p >= 16) {
      uint64_t a;
      uint64_t b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + 8, 8);
      if (((a | b) & kHighBits) != 0) break;
      p += 16;
    }
    while (p < end && *p < 0x80) ++p;
    if (p == end) break;
    size_t n = text_detail::utf8_sequence_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

#if defined(QUELT_X86_64)

namespace {

// Each byte is judged with the one, two and three before it. Three tables, indexed by the high
// and the low half of the byte before and by the high half of the byte itself, give the errors
// that pair may make, one bit each; a pair is wrong when all three tables name the same error.
constexpr char kTooShort = 1 << 0;   // a lead not followed by a continuation byte
constexpr char kTooLong = 1 << 1;    // a continuation byte after ASCII
constexpr char kOverlong3 = 1 << 2;  // E0 80..9F
constexpr char kTooLarge = 1 << 3;   // F4 90..BF, or F5..FF
constexpr char kSurrogate = 1 << 4;  // ED A0..BF
constexpr char kOverlong2 = 1 << 5;  // C0, C1
// F0 80..8F (overlong) and F5..FF 80..8F (too large) share a bit: the low halves of their leads
// never meet.
constexpr char kOverlong4OrTooLarge80 = 1 << 6;
// A continuation after a continuation: an error unless a three- or four-byte lead wants it, so it
// is compared with that below rather than taken as an error here.
constexpr char kTwoContinuations = static_cast<char>(1 << 7);
constexpr char kCarry = kTooShort | kTooLong | kTwoContinuations;

constexpr char kLow = kCarry | kTooLarge | kOverlong4OrTooLarge80;  // 5..F: F5..FF too large

// By the high half of the byte before: 0..7 ASCII, 8..B continuation bytes, C..F leads.
alignas(16) constexpr char kByPreviousHigh[16] = {
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTwoContinuations,
    kTwoContinuations,
    kTwoContinuations,
    kTwoContinuations,
    kTooShort | kOverlong2,                          // C
    kTooShort,                                       // D
    kTooShort | kOverlong3 | kSurrogate,             // E
    kTooShort | kTooLarge | kOverlong4OrTooLarge80,  // F
};
// By the low half of the byte before.
alignas(16) constexpr char kByPreviousLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4OrTooLarge80,  // C0, E0, F0
    kCarry | kOverlong2,                                        // C1
    kCarry,
    kCarry,
    kCarry | kTooLarge,  // F4
    kLow,
    kLow,
    kLow,
    kLow,
    kLow,
    kLow,
    kLow,
    kLow,
    kLow | kSurrogate,  // ED
    kLow,
    kLow,
};
// By the high half of the byte itself: a continuation byte of 80..8F, 90..9F or A0..BF is
// wrong after some leads; anything else is wrong after any lead.
alignas(16) constexpr char kByHigh[16] = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kOverlong4OrTooLarge80,  // 8
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge,               // 9
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,               // A
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,               // B
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
};

__attribute__((target("ssse3"))) __m128i lookup(const char (&table)[16], __m128i halves) {
  return _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(table)), halves);
}

__attribute__((target("ssse3"))) __m128i errors_of(__m128i input, __m128i previous) {
  const __m128i low_half = _mm_set1_epi8(0x0F);
  const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
  const __m128i by_prev_high =
      lookup(kByPreviousHigh, _mm_and_si128(_mm_srli_epi16(prev1, 4), low_half));
  const __m128i by_prev_low = lookup(kByPreviousLow, _mm_and_si128(prev1, low_half));
  const __m128i by_high = lookup(kByHigh, _mm_and_si128(_mm_srli_epi16(input, 4), low_half));
  const __m128i pairs = _mm_and_si128(_mm_and_si128(by_prev_high, by_prev_low), by_high);
  // Two bytes after a lead of E0 and above, or three after one of F0 and above, a continuation
  // byte must follow another: exactly where kTwoContinuations is no error.
  const __m128i third = _mm_subs_epu8(_mm_alignr_epi8(input, previous, 14),
                                      _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m128i fourth = _mm_subs_epu8(_mm_alignr_epi8(input, previous, 13),
                                       _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m128i wanted =
      _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(kTwoContinuations));
  return _mm_xor_si128(wanted, pairs);
}

}  // namespace

__attribute__((target("ssse3"))) bool utf8_run_is_valid_ssse3(const unsigned char* p,
                                                              const unsigned char* end,
                                                              const unsigned char* readable_end) {
  // The bytes before the run count as ASCII, and so do the bytes after it: a character cut
  // short by the end of the run then fails like one cut short by an ASCII byte.
  __m128i previous = _mm_setzero_si128();
  __m128i errors = _mm_setzero_si128();
  while (end - p >= 16) {
    prefetch_ahead(p);
    const __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // ASCII after ASCII: nothing to judge, and nothing left open for the next block.
    if (_mm_movemask_epi8(_mm_or_si128(input, previous)) == 0) {
      previous = input;
      p += 16;
      continue;
    }
    errors = _mm_or_si128(errors, errors_of(input, previous));
    previous = input;
    p += 16;
  }
  const auto left = static_cast<size_t>(end - p);
  __m128i input;
  if (readable_end - p >= 16) {
    // 16 bytes of 0xFF, then 16 of zero: the first `left` bytes of the load are kept.
    static constexpr unsigned char kKeep[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    input = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + 16 - left)));
  } else {
    unsigned char last[16] = {};
    std::memcpy(last, p, left);
    input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
  }
  // A character cut short wants a continuation at byte `left` of this block, which is in it.
  errors = _mm_or_si128(errors, errors_of(input, previous));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(errors, _mm_setzero_si128())) == 0xFFFF;
}

#endif

}  // namespace quelt::json_detail
