// Shortest digits by exact interval arithmetic: the double's rounding interval is scaled by the
// power of ten that leaves at most one multiple of ten inside it, with 128-bit powers of ten and
// products rounded to odd, which keeps every comparison with an even integer exact. Of the
// candidates only two lengths can be shortest: that multiple of ten, else the two integers
// around the scaled value.
#include "json/number_write.h"

#include <bit>
#include <cstring>
#include <iterator>

#include "json/words.h"

namespace quelt::json_detail {

namespace {

struct Pow10 {
  uint64_t high;
  uint64_t low;
};

constexpr int kPow10MinExponent = -292;
constexpr Pow10 kPow10[] = {
#include "json/pow10_128.inc"
};
static_assert(std::size(kPow10) == 324 - kPow10MinExponent + 1);

// Integer forms of floor(log10(2^q)), floor(log10(3/4 * 2^q)) and floor(log2(10^e)), exact over
// the exponents of doubles (checked by tools/gen_pow10_table.py).
inline int floor_log10_pow2(int q) { return (q * 315653) >> 20; }
inline int floor_log10_three_quarters_pow2(int q) { return (q * 315653 - 131237) >> 20; }
inline int floor_log2_pow10(int e) { return (e * 1741647) >> 19; }

__extension__ using Uint128 = unsigned __int128;

// The integer part of g * cp / 2^128, its lowest bit set when bits 64 to 127 of the product are
// not all zero: rounded to odd, so it orders against even integers as the exact value would.
inline uint64_t round_to_odd(const Pow10& g, uint64_t cp) {
  Uint128 x = static_cast<Uint128>(g.low) * cp;
  Uint128 y = static_cast<Uint128>(g.high) * cp;
  uint64_t middle = static_cast<uint64_t>(y) + static_cast<uint64_t>(x >> 64);
  uint64_t high = static_cast<uint64_t>(y >> 64) + (middle < static_cast<uint64_t>(y));
  return high | (middle != 0);
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline void write_four_digits(char* p, uint32_t v) {
  std::memcpy(p, kDigitPairs + 2 * (v / 100), 2);
  std::memcpy(p + 2, kDigitPairs + 2 * (v % 100), 2);
}

inline void write_eight_digits(char* p, uint32_t v) {
  write_four_digits(p, v / 10000);
  write_four_digits(p + 4, v % 10000);
}

constexpr uint64_t kZeroChars = kOnes * '0';

}  // namespace

Decimal shortest_decimal(uint64_t bits) {
  constexpr uint64_t kFractionMask = (uint64_t{1} << 52) - 1;
  uint64_t fraction = bits & kFractionMask;
  int biased = static_cast<int>(bits >> 52);
  uint64_t c;
  int q;
  if (biased != 0) {
    c = fraction | (uint64_t{1} << 52);
    q = biased - 1075;
  } else {
    c = fraction;
    q = -1074;
  }
  // The interval in units of 2^(q-2): [cbl, cbr] around cb, its ends included when c is even.
  // Below a power of two the next double down is half as far.
  uint64_t cb = c << 2;
  uint64_t cbr = cb + 2;
  uint64_t cbl;
  int k;
  if (fraction != 0 || biased <= 1) {
    cbl = cb - 2;
    k = floor_log10_pow2(q);
  } else {
    cbl = cb - 1;
    k = floor_log10_three_quarters_pow2(q);
  }
  // 10^k <= the interval's width < 10^(k+1). Scaled by 4 * 10^-k:
  int h = q + floor_log2_pow10(-k) + 1;
  const Pow10& g = kPow10[-k - kPow10MinExponent];
  uint64_t vbl = round_to_odd(g, cbl << h);
  uint64_t vb = round_to_odd(g, cb << h);
  uint64_t vbr = round_to_odd(g, cbr << h);
  uint64_t excluded = c & 1;
  uint64_t lower = vbl + excluded;
  uint64_t upper = vbr - excluded;

  uint64_t s = vb >> 2;  // floor(v * 10^-k)
  // At most one multiple of ten lies inside: when it does, it is the shortest.
  if (s >= 10) {
    uint64_t sp = s / 10;
    bool low_in = lower <= 40 * sp;
    bool high_in = 40 * sp + 40 <= upper;
    if (low_in != high_in) return {low_in ? sp : sp + 1, k + 1};
  }
  uint64_t t = s + 1;
  bool s_in = lower <= 4 * s;
  bool t_in = 4 * t <= upper;
  if (s_in != t_in) return {s_in ? s : t, k};
  // Both inside: the nearer, and the even one on a tie.
  uint64_t middle = 4 * s + 2;
  bool take_s = vb < middle || (vb == middle && (s & 1) == 0);
  return {take_s ? s : t, k};
}

char* write_double(char* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  if (bits >> 63) {
    *p++ = '-';
    bits &= ~(uint64_t{1} << 63);
  }
  if (bits == 0) {
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  Decimal dec = shortest_decimal(bits);

  // All 17 digit places after eight zeros, then zeros: the copies below move fixed sizes, a
  // whole number's zeros come from the padding, and the scans for zeros stay inside.
  char buf[56];
  char* digits = buf + 8;
  uint64_t high = dec.digits / 100000000;
  uint32_t low = static_cast<uint32_t>(dec.digits - high * 100000000);
  uint32_t top = static_cast<uint32_t>(high / 100000000);
  std::memcpy(buf, &kZeroChars, 8);
  digits[0] = static_cast<char>('0' + top);
  write_eight_digits(digits + 1, static_cast<uint32_t>(high - uint64_t{top} * 100000000));
  write_eight_digits(digits + 9, low);
  std::memset(digits + 17, '0', sizeof buf - 25);
  const char* first = digits;
  uint64_t w;
  while ((w = load_be(first) ^ kZeroChars) == 0) first += 8;
  first += std::countl_zero(w) >> 3;
  const char* last = digits + 17;
  while ((w = load_be(last - 8) ^ kZeroChars) == 0) last -= 8;
  last -= std::countr_zero(w) >> 3;
  int n = static_cast<int>(last - first);
  int e = dec.exponent + static_cast<int>(digits + 17 - first) - 1;  // of the first digit

  if (e >= 0 && e <= 15) {
    std::memcpy(p, first, 16);
    if (n <= e + 1) {
      std::memcpy(p + e + 1, ".0", 2);
      return p + e + 3;
    }
    p[e + 1] = '.';
    std::memcpy(p + e + 2, first + e + 1, 16);
    return p + n + 1;
  }
  if (e < 0 && e >= -5) {
    std::memcpy(p, "0.000000", 8);
    p += 1 - e;
    std::memcpy(p, first, 24);
    return p + n;
  }
  p[0] = first[0];
  p[1] = '.';
  std::memcpy(p + 2, first + 1, 16);
  p += n == 1 ? 1 : n + 1;
  p[0] = 'e';
  p[1] = e < 0 ? '-' : '+';
  uint32_t a = static_cast<uint32_t>(e < 0 ? -e : e);
  if (a >= 100) {
    p[2] = static_cast<char>('0' + a / 100);
    std::memcpy(p + 3, kDigitPairs + 2 * (a % 100), 2);
    return p + 5;
  }
  if (a >= 10) {
    std::memcpy(p + 2, kDigitPairs + 2 * a, 2);
    return p + 4;
  }
  p[2] = static_cast<char>('0' + a);
  return p + 3;
}

}  // namespace quelt::json_detail
