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

// Digits are made in registers and leave them only by stores: reading back bytes just stored
// in smaller pieces stalls the processor.

// The eight decimal digits of v (below 10^8) as byte values 0 to 9, the first in the lowest
// byte: v splits into 4-digit lanes, those into 2-digit lanes, those into digits, each step
// dividing every lane at once by a multiplication.
inline uint64_t eight_digit_bytes(uint32_t v) {
  uint64_t fours = v / 10000 | static_cast<uint64_t>(v % 10000) << 32;
  uint64_t hundreds = (fours * 5243 >> 19) & 0x0000007F0000007Full;  // lane / 100
  uint64_t twos = hundreds | (fours - hundreds * 100) << 16;
  uint64_t tens = (twos * 103 >> 10) & 0x000F000F000F000Full;  // lane / 10
  return tens | (twos - tens * 10) << 8;
}

constexpr bool lane_division_exact() {
  for (uint64_t x = 0; x < 10000; ++x) {
    if ((x * 5243 >> 19) != x / 100) return false;
  }
  for (uint64_t x = 0; x < 100; ++x) {
    if ((x * 103 >> 10) != x / 10) return false;
  }
  return true;
}
static_assert(lane_division_exact());

constexpr uint64_t kZeroChars = kOnes * '0';

// Eight bytes with the first byte of `w` (its lowest) at p, whatever the machine's byte order.
inline void store_le(char* p, uint64_t w) {
  if constexpr (std::endian::native == std::endian::big)
    w = load_le(reinterpret_cast<unsigned char*>(&w));
  std::memcpy(p, &w, sizeof w);
}

constexpr uint64_t kPowersOfTen[18] = {1,
                                       10,
                                       100,
                                       1000,
                                       10000,
                                       100000,
                                       1000000,
                                       10000000,
                                       100000000,
                                       1000000000,
                                       10000000000,
                                       100000000000,
                                       1000000000000,
                                       10000000000000,
                                       100000000000000,
                                       1000000000000000,
                                       10000000000000000,
                                       100000000000000000};

// The eight characters of `w` with a point after the first `k` (0 to 7); the last one drops.
inline uint64_t with_point(uint64_t w, int k) {
  uint64_t kept = (uint64_t{1} << (8 * k)) - 1;
  return (w & kept) | static_cast<uint64_t>('.') << (8 * k) | (w & ~kept) << 8;
}

// Number of decimal digits of v (1 to 17 digits).
inline int decimal_length(uint64_t v) {
  // From the bit length: the length is this guess or one more.
  int guess = ((64 - std::countl_zero(v | 1)) * 1233) >> 12;
  return guess + (v >= kPowersOfTen[guess]);
}

}  // namespace

namespace {

// The body of shortest_decimal, inline in write_double.
inline Decimal shortest(uint64_t bits) {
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
  // Selected without branches: which candidate wins depends on the value's last digits.
  uint64_t sp = s / 10;
  bool low_in = lower <= 40 * sp;
  bool high_in = 40 * sp + 40 <= upper;
  bool shorter = (low_in != high_in) & (s >= 10);
  uint64_t t = s + 1;
  bool s_in = lower <= 4 * s;
  bool t_in = 4 * t <= upper;
  uint64_t middle = 4 * s + 2;
  bool nearer_s = (vb < middle) | ((vb == middle) & ((s & 1) == 0));
  bool take_s = s_in & (!t_in | nearer_s);
  uint64_t pick_shorter = 0 - static_cast<uint64_t>(shorter);  // all ones or zero
  uint64_t chosen = ((sp + !low_in) & pick_shorter) | ((s + !take_s) & ~pick_shorter);
  return {chosen, k + shorter};
}

}  // namespace

Decimal shortest_decimal(uint64_t bits) { return shortest(bits); }

char* write_double(char* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  // The sign without a branch: a minus that the next byte overwrites when there is none.
  *p = '-';
  p += bits >> 63;
  bits &= ~(uint64_t{1} << 63);
  if (bits == 0) {
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  Decimal dec = shortest(bits);

  // The digits padded with zeros to exactly 17: `first`, then eight in `middle` and eight in
  // `low` (the first in the lowest byte).
  // Normal doubles have 15 to 17 digits here; two comparisons tell which.
  int length = dec.digits >= 100000000000000
                   ? 15 + (dec.digits >= 1000000000000000) + (dec.digits >= 10000000000000000)
                   : decimal_length(dec.digits);
  uint64_t digits = dec.digits * kPowersOfTen[17 - length];
  int e = dec.exponent + length - 1;   // of the first digit
  uint64_t high = digits / 100000000;  // the first nine digits
  uint64_t lead = high / 100000000;
  uint64_t middle_bytes = eight_digit_bytes(static_cast<uint32_t>(high - lead * 100000000));
  uint64_t low_bytes = eight_digit_bytes(static_cast<uint32_t>(digits - high * 100000000));
  // Significant digits. Without a zero at the end the length says it, sooner than the bytes.
  int n = dec.digits % 10 != 0 ? length
          : low_bytes != 0     ? 17 - (std::countl_zero(low_bytes) >> 3)
          : middle_bytes != 0  ? 9 - (std::countl_zero(middle_bytes) >> 3)
                               : 1;
  char first = static_cast<char>('0' + lead);
  uint64_t middle = middle_bytes + kZeroChars;
  uint64_t low = low_bytes + kZeroChars;

  if (e >= 0 && e <= 15) {
    p[0] = first;
    if (n <= e + 1) {  // a whole number: the padding gives its zeros
      store_le(p + 1, middle);
      store_le(p + 9, low);
      std::memcpy(p + e + 1, ".0", 2);
      return p + e + 3;
    }
    // The point goes after the first e + 1 digits: into one of the two words, whose last digit
    // then moves out to the byte after it.
    if (e < 8) {
      store_le(p + 1, with_point(middle, e));
      p[9] = static_cast<char>(middle >> 56);
      store_le(p + 10, low);
    } else {
      store_le(p + 1, middle);
      store_le(p + 9, with_point(low, e - 8));
      p[17] = static_cast<char>(low >> 56);
    }
    return p + n + 1;
  }
  if (e < 0 && e >= -5) {
    store_le(p, (kZeroChars & ~uint64_t{0xFF00}) | static_cast<uint64_t>('.') << 8);
    p += 1 - e;
    p[0] = first;
    store_le(p + 1, middle);
    store_le(p + 9, low);
    return p + n;
  }
  p[0] = first;
  p[1] = '.';
  store_le(p + 2, middle);
  store_le(p + 10, low);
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
