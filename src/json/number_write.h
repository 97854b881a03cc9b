// Number writing: the shortest decimal digits that read back as a double, and the writer's text
// form of a double, written straight into the output.
#ifndef QUELT_JSON_NUMBER_WRITE_H_
#define QUELT_JSON_NUMBER_WRITE_H_

#include <cstddef>
#include <cstdint>

namespace quelt::json_detail {

// digits * 10^exponent. `digits` may end in zeros and has at most 17 digits.
struct Decimal {
  uint64_t digits;
  int exponent;
};

// The shortest digit string that rounds back to the double with these bits (finite, above zero);
// of several such strings the one nearest the double, and of two equally near the even one.
Decimal shortest_decimal(uint64_t bits);

// Room write_double needs after `p`: it may write scratch bytes past the text it leaves.
inline constexpr size_t kDoubleTextRoom = 40;

// Writes the text of `d` (finite) at `p`: 0.0 and -0.0 for zeros, plain decimal notation with
// at least one fraction digit for decimal exponents -5 to 15, else d[.ddd]e<sign><digits>.
// Returns the end of the text.
char* write_double(char* p, double d);

}  // namespace quelt::json_detail

#endif  // QUELT_JSON_NUMBER_WRITE_H_
