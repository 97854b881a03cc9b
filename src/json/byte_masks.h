// The scanner's fast paths: bytes looked at sixteen or sixty-four at a time, as bit masks with bit
// i for byte i. Each form of the masks is a record of static functions (PortableMasks, and
// Sse2Masks on x86-64), and each loop over blocks is written once, as a template over the form:
// kernels.h chooses the form a process uses, and the tests run every one.
#ifndef QUELT_JSON_BYTE_MASKS_H_
#define QUELT_JSON_BYTE_MASKS_H_

#include <bit>
#include <cstddef>
#include <cstdint>

// The one question of whether this is x86-64, whose every processor has SSE2.
#if defined(__x86_64__)
#define QUELT_X86_64 1
#include <emmintrin.h>
#endif

#include "json/words.h"

namespace quelt::json_detail {

// Asks for the memory 2 KiB ahead of a scan that goes forward through a large text. The
// processor's own prefetching leaves such a scan waiting on memory (docs/performance.md); a hint
// costs nothing when the bytes are near already, and never faults.
// (The address is made as an integer: it may lie past the end of the text.)
inline void prefetch_ahead(const unsigned char* p) {
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + 2048));
}

// ---- String content ----

// Of the 16 bytes at `p`, bit i for byte i: which are quotation marks, reverse solidi, control
// bytes, and bytes of 0x80 or above.
struct StringMasks {
  unsigned quotes;
  unsigned backslashes;
  unsigned controls;
  unsigned high;
};

// Of the 64 bytes at `p`: which are digits, commas and zero digits.
struct NumberMasks {
  uint64_t digits;
  uint64_t commas;
  uint64_t zeros;
};

// The masks a byte at a time: the form of any processor, and the reference of the others.
struct PortableMasks {
  static StringMasks string16(const unsigned char* p) {
    StringMasks m{0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) {
      const unsigned char c = p[i];
      m.quotes |= static_cast<unsigned>(c == '"') << i;
      m.backslashes |= static_cast<unsigned>(c == '\\') << i;
      m.controls |= static_cast<unsigned>(c < 0x20) << i;
      m.high |= static_cast<unsigned>(c >= 0x80) << i;
    }
    return m;
  }

  // Of the 16 bytes at `p`: which are the letter of an escape that the writer spells the same
  // way (\" \\ \b \f \n \r \t).
  static unsigned written_escapes16(const unsigned char* p) {
    unsigned m = 0;
    for (int i = 0; i < 16; ++i) {
      const unsigned char c = p[i];
      const bool written =
          c == '"' || c == '\\' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't';
      m |= static_cast<unsigned>(written) << i;
    }
    return m;
  }

  static NumberMasks number64(const unsigned char* p) {
    NumberMasks m{0, 0, 0};
    for (int i = 0; i < 64; ++i) {
      const unsigned char c = p[i];
      m.digits |= static_cast<uint64_t>(static_cast<unsigned char>(c - '0') < 10) << i;
      m.commas |= static_cast<uint64_t>(c == ',') << i;
      m.zeros |= static_cast<uint64_t>(c == '0') << i;
    }
    return m;
  }
};

#if defined(QUELT_X86_64)
struct Sse2Masks {
  static StringMasks string16(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Unsigned v <= 0x1F: the larger of v and 0x1F is 0x1F.
    const __m128i control =
        _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
    return {static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')))),
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))),
            static_cast<unsigned>(_mm_movemask_epi8(control)),
            static_cast<unsigned>(_mm_movemask_epi8(v))};
  }

  static unsigned written_escapes16(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto is = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i m =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(is('"'), is('\\')), _mm_or_si128(is('b'), is('f'))),
                     _mm_or_si128(_mm_or_si128(is('n'), is('r')), is('t')));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
  }

  static NumberMasks number64(const unsigned char* p) {
    NumberMasks m{0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      // Unsigned v - '0' <= 9.
      const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
      const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
      const int shift = 16 * i;
      m.digits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(digit))) << shift;
      m.commas |= static_cast<uint64_t>(static_cast<unsigned>(
                      _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')))))
                  << shift;
      m.zeros |= static_cast<uint64_t>(static_cast<unsigned>(
                     _mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128()))))
                 << shift;
    }
    return m;
  }
};
#endif

// Past the blocks of 16 bytes from `p` on that hold only plain string content: the first block
// with a quotation mark, a reverse solidus or a control byte, or the last bytes before `end` when
// fewer than 16 are left. `high` becomes true when a byte skipped is 0x80 or above.
template <class Masks>
const unsigned char* skip_plain_blocks(const unsigned char* p, const unsigned char* end,
                                       bool& high) {
  unsigned seen_high = 0;
  while (end - p >= 16) {
    prefetch_ahead(p);
    const StringMasks m = Masks::string16(p);
    if ((m.quotes | m.backslashes | m.controls) != 0) break;
    seen_high |= m.high;
    p += 16;
  }
  high |= seen_high != 0;
  return p;
}

// Which of the 16 bytes with reverse solidi at `backslashes` are escaped: each reverse solidus
// that is not escaped itself escapes the byte after it. Bit 0 of `carry` says the first byte is
// escaped by one before the block; bit 16 of the result says the same of the next block's first.
// Without a branch: adding a run's first bit to the run carries through it to the byte after
// it, so the run's bits and that byte are what the sum changes; of those, the ones an odd
// distance from the run's start are escaped.
inline unsigned escaped_bytes16(unsigned backslashes, unsigned carry) {
  constexpr uint32_t kEven = 0x55555555;
  const uint32_t b = backslashes & ~carry;
  const uint32_t starts = b & ~(b << 1);
  const uint32_t from_even = b ^ (b + (starts & kEven));
  const uint32_t from_odd = b ^ (b + (starts & ~kEven));
  return carry | (from_even & ~kEven) | (from_odd & kEven);
}

// ---- Runs of small integers in an array ----

// `x` moved up by `k` bits (0 < k < 64), its low bits filled from the top of `before`: the masks
// of a block seen with the block before it.
inline uint64_t shift_in(uint64_t x, uint64_t before, int k) {
  return (x << k) | (before >> (64 - k));
}

// Where a run of integer elements (below) stands between blocks of 64 bytes: its end so far, and
// the masks of the block before, with every bit that is no digit clear (no element runs on into
// the run's start).
struct IntegerRun {
  const unsigned char* end;
  uint64_t digits_before = 0;
  uint64_t pairs_before = 0;
  uint64_t fours_before = 0;
  uint64_t eights_before = 0;
};

// Takes the block at `q`, whose masks are `m`, into the run; false once the run ends in it. A byte
// beyond the block must be readable.
inline bool integer_run_block(IntegerRun& run, const NumberMasks& m, const unsigned char* q) {
  const uint64_t d = m.digits;
  const uint64_t previous_digit = shift_in(d, run.digits_before, 1);
  const uint64_t next_digit =
      (d >> 1) | (static_cast<uint64_t>(static_cast<unsigned char>(q[64] - '0') < 10) << 63);
  const uint64_t starts = d & ~previous_digit;
  // Bit i of pairs is set where bytes i-1 and i are digits, of fours where i-3 to i are, and so
  // on: a 19th digit in a row is where bytes i-18 to i all are.
  const uint64_t pairs = d & previous_digit;
  const uint64_t fours = pairs & shift_in(pairs, run.pairs_before, 2);
  uint64_t eights = 0;
  uint64_t long_numbers = 0;
  // Byte values have no four digits in a row: the rest is skipped for them.
  if (fours != 0) {
    eights = fours & shift_in(fours, run.fours_before, 4);
    const uint64_t sixteens = eights & shift_in(eights, run.eights_before, 8);
    long_numbers =
        sixteens & shift_in(pairs, run.pairs_before, 16) & shift_in(d, run.digits_before, 18);
  }
  const uint64_t stops = ~(d | m.commas) | (m.commas & ~previous_digit) |
                         (starts & m.zeros & next_digit) | long_numbers;
  if (stops == 0) {
    if (m.commas != 0) run.end = q + 64 - std::countl_zero(m.commas);
    run.digits_before = d;
    run.pairs_before = pairs;
    run.fours_before = fours;
    run.eights_before = eights;
    return true;
  }
  // The run ends at the last comma before the first stop: the element that holds it, from its
  // start, is the scanner's.
  const int first = std::countr_zero(stops);
  const uint64_t commas = first == 0 ? 0 : m.commas & (~uint64_t{0} >> (64 - first));
  if (commas != 0) run.end = q + 64 - std::countl_zero(commas);
  return false;
}

// The end of the longest run at `p` of elements that are each a non-negative integer of 1 to 18
// digits, without a leading zero, followed at once by a comma: just past the run's last comma,
// or `p` when there is none. `p` is where an array element starts. Such a run is text the
// grammar accepts and the writer keeps as it is; whatever stops it (another kind of number, a
// longer one, white space, an error) is left to the scanner. Looks 64 bytes at a time, and only
// where a byte beyond them can be seen.
template <class Masks>
const unsigned char* integer_run_end(const unsigned char* p, const unsigned char* end) {
  IntegerRun run{p};
  for (const unsigned char* q = p; end - q > 64; q += 64) {
    prefetch_ahead(q);
    if (!integer_run_block(run, Masks::number64(q), q)) break;
  }
  return run.end;
}

}  // namespace quelt::json_detail

#endif  // QUELT_JSON_BYTE_MASKS_H_
