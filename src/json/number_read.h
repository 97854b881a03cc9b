// Number reading: the text of a JSON number to the representation its value keeps (unsigned,
// negative, or double). The digits go through one 64-bit accumulator and the decimal exponent
// through rounded powers of ten, so a double is not always the one nearest its text.
// Inline: the scanner takes this path for every number. Nothing here knows a value type.
#ifndef QUELT_JSON_NUMBER_READ_H_
#define QUELT_JSON_NUMBER_READ_H_

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "json/words.h"

namespace quelt::json_detail {

// The representation a number's value keeps.
enum class NumberKind : uint8_t { unsigned_integer, negative_integer, floating };

// A number read from text. `end` is just past its text, or nullptr when the text is no number
// or lies beyond the range of a double.
struct NumberRead {
  const unsigned char* end;
  NumberKind kind;
  uint64_t bits;  // the integer in two's complement, or the double's bits
};

// Reads the number that starts at `p` (before `end`) and ends at the first byte that cannot
// continue it.
[[gnu::always_inline]] inline NumberRead read_number(const unsigned char* p,
                                                     const unsigned char* end);

inline bool is_digit(unsigned char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The end of an integer of up to 18 digits at `p` (before `end`), which every representation
// holds, so that its text needs no reading where only the text matters; nullptr, with nothing
// judged, for anything else (-0 is a double, and a fraction or an exponent makes one), which
// read_number then decides.
inline const unsigned char* short_integer_end(const unsigned char* p, const unsigned char* end) {
  const unsigned char* digits = p + (*p == '-' ? 1 : 0);
  if (digits == end || !is_digit(*digits)) return nullptr;
  const unsigned char* e = digits + 1;
  if (*digits == '0') {
    if (digits != p) return nullptr;
  } else {
    while (e < end && is_digit(*e) && e - digits < 19) ++e;
  }
  if (e - digits > 18) return nullptr;
  if (e < end && (*e == '.' || (*e | 0x20) == 'e' || is_digit(*e))) return nullptr;
  return e;
}

// ---- The pieces of read_number ----

// kPowersOfTen[k] is the double nearest to 10^k.
extern const double kPowersOfTen[309];

// The accumulator and decimal exponent of a number with more digits than 64 bits hold.
struct LongDigits {
  uint64_t s;
  int64_t e;
  bool frozen;  // digits were left out of s
};

// Redoes the digits one by one: s freezes once another digit would overflow it; then later
// integer digits raise the exponent and later fraction digits are dropped.
LongDigits accumulate_long_digits(const unsigned char* int_begin, const unsigned char* int_end,
                                  const unsigned char* frac_begin, const unsigned char* frac_end);

// f / 10^-e for e below -308, in steps that no power of ten overflows.
double scale_down_far(double f, int64_t e);

inline constexpr uint64_t kScale[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// Value of eight ASCII digits loaded with load_le (first digit in the lowest byte).
inline uint64_t eight_digits_value(uint64_t w) {
  w -= 0x3030303030303030ull;
  w = (w * 10) + (w >> 8);
  constexpr uint64_t kMask = 0x000000FF000000FFull;
  constexpr uint64_t kMul1 = 100 + (1000000ull << 32);
  constexpr uint64_t kMul2 = 1 + (10000ull << 32);
  return (((w & kMask) * kMul1) + (((w >> 16) & kMask) * kMul2)) >> 32;
}

// Accumulates the digits at p into s without overflow checks; returns the end of the digits.
inline const unsigned char* accumulate_digits(const unsigned char* p, const unsigned char* end,
                                              uint64_t& s) {
  while (end - p >= 8) {
    uint64_t w = load_le(p);
    // Nonzero in each byte that is not a digit; exact up to the first such byte.
    uint64_t other =
        ((w & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull) |
        (((w + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull);
    if (other == 0) {
      s = s * 100000000 + eight_digits_value(w);
      p += 8;
      continue;
    }
    unsigned k = static_cast<unsigned>(std::countr_zero(other)) >> 3;
    if (k != 0) {
      // The k digits moved to the top of the word behind '0' bytes read the same.
      uint64_t padded = (w << (8 * (8 - k))) | (0x3030303030303030ull >> (8 * k));
      s = s * kScale[k] + eight_digits_value(padded);
      p += k;
    }
    return p;
  }
  while (p < end && is_digit(*p)) {
    s = s * 10 + static_cast<unsigned>(*p - '0');
    ++p;
  }
  return p;
}

inline NumberRead double_number(const unsigned char* end, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return {end, NumberKind::floating, bits};
}

inline NumberRead read_number(const unsigned char* p, const unsigned char* end) {
  constexpr NumberRead kFailed = {nullptr, NumberKind::floating, 0};
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  if (p == end || !is_digit(*p)) return kFailed;

  uint64_t s = 0;
  int64_t e = 0;
  bool frozen = false;
  const unsigned char* int_begin = p;
  if (*p == '0') {
    ++p;
  } else {
    // Integer parts are mostly short: digit by digit is cheaper than a word for a few.
    s = static_cast<unsigned>(*p - '0');
    ++p;
    int i = 0;
    while (i < 3 && p < end && is_digit(*p)) {
      s = s * 10 + static_cast<unsigned>(*p - '0');
      ++p;
      ++i;
    }
    if (i == 3) p = accumulate_digits(p, end, s);
  }
  const unsigned char* int_end = p;
  const unsigned char* frac_begin = p;
  bool is_double = false;
  if (p < end && *p == '.') {
    is_double = true;
    ++p;
    frac_begin = p;
    p = accumulate_digits(p, end, s);
    if (p == frac_begin) return kFailed;
    e = -(p - frac_begin);
  }
  const unsigned char* frac_end = p;
  if ((int_end - int_begin) + (frac_end - frac_begin) > 19) {
    LongDigits digits = accumulate_long_digits(int_begin, int_end, frac_begin, frac_end);
    s = digits.s;
    e = digits.e;
    frozen = digits.frozen;
  }
  if (p < end && (*p | 0x20) == 'e') {
    is_double = true;
    ++p;
    bool exponent_negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
      exponent_negative = *p == '-';
      ++p;
    }
    if (p == end || !is_digit(*p)) return kFailed;
    int32_t x = 0;
    bool huge = false;
    while (p < end && is_digit(*p)) {
      int32_t d = *p - '0';
      if (!huge) {
        if (x > 214748364 || (x == 214748364 && d > 7)) {
          huge = true;
        } else {
          x = x * 10 + d;
        }
      }
      ++p;
    }
    if (huge) {
      if (s != 0 && !exponent_negative) return kFailed;
      return double_number(p, negative ? -0.0 : 0.0);
    }
    e = exponent_negative ? e - x : e + x;
  }

  if (!is_double && !frozen) {
    if (!negative) return {p, NumberKind::unsigned_integer, s};
    if (s != 0 && s <= (uint64_t{1} << 63)) return {p, NumberKind::negative_integer, 0 - s};
  }

  e = std::clamp<int64_t>(e, INT32_MIN, INT32_MAX);
  double f = static_cast<double>(s);
  if (e < 0) {
    f = e >= -308 ? f / kPowersOfTen[-e] : scale_down_far(f, e);
  } else if (e <= 308) {
    f *= kPowersOfTen[e];
    if (std::isinf(f)) return kFailed;
  } else if (f != 0) {
    return kFailed;
  }
  return double_number(p, negative ? -f : f);
}

}  // namespace quelt::json_detail

#endif  // QUELT_JSON_NUMBER_READ_H_
