#include "json/number_read.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "json/json.h"
#include "json_testing.h"

namespace quelt::json_detail {
namespace {

// Each text is read from a heap copy of exactly its size, so that a read past its end shows up
// under AddressSanitizer.
class ReadNumber : public ::testing::Test {
 protected:
  struct Result {
    std::ptrdiff_t consumed;  // -1: not read
    JsonValue value;
  };

  Result read(std::string_view text) {
    buffer_ = std::make_unique<unsigned char[]>(text.size());
    std::memcpy(buffer_.get(), text.data(), text.size());
    NumberRead n = read_number(buffer_.get(), buffer_.get() + text.size());
    if (n.end == nullptr) return {-1, JsonValue()};
    return {n.end - buffer_.get(), value_of(n)};
  }

 private:
  static JsonValue value_of(const NumberRead& n) {
    switch (n.kind) {
      case NumberKind::unsigned_integer:
        return JsonValue::from_unsigned(n.bits);
      case NumberKind::negative_integer:
        return JsonValue::from_signed(static_cast<int64_t>(n.bits));
      case NumberKind::floating: {
        double d;
        std::memcpy(&d, &n.bits, sizeof d);
        return JsonValue::from_double(d);
      }
    }
    ADD_FAILURE() << "not a number's kind: " << static_cast<int>(n.kind);
    return JsonValue();
  }

  std::unique_ptr<unsigned char[]> buffer_;
};

struct EndCase {
  const char* text;
  std::ptrdiff_t consumed;
  JsonValue expected;
};

TEST_F(ReadNumber, EndsAtTheFirstByteThatCannotContinueIt) {
  const EndCase kCases[] = {
      {"0", 1, JsonValue::from_unsigned(0)},
      {"01", 1, JsonValue::from_unsigned(0)},  // a leading zero is the whole integer part
      {"0x10", 1, JsonValue::from_unsigned(0)},
      {"-0", 2, JsonValue::from_double(-0.0)},
      {"-0]", 2, JsonValue::from_double(-0.0)},
      {"7-1", 1, JsonValue::from_unsigned(7)},
      {"12,", 2, JsonValue::from_unsigned(12)},
      {"-12 ", 3, JsonValue::from_signed(-12)},
      {"1.25]", 4, JsonValue::from_double(1.25)},
      {"2.5.1", 3, JsonValue::from_double(2.5)},
      {"1e5}", 3, JsonValue::from_double(100000.0)},
      {"1E+2 ", 4, JsonValue::from_double(100.0)},
      {"1e2e3", 3, JsonValue::from_double(100.0)},
      {"1.5e3x", 5, JsonValue::from_double(1500.0)},
      {"25e-1\"", 5, JsonValue::from_double(2.5)},
      {"123456789012", 12, JsonValue::from_unsigned(123456789012)},
      {"123456789012,", 12, JsonValue::from_unsigned(123456789012)},
      {"12345678901234567890", 20, JsonValue::from_unsigned(12345678901234567890ull)},
      {"12345678901234567890]", 20, JsonValue::from_unsigned(12345678901234567890ull)},
      {"-9223372036854775808}", 20, JsonValue::from_signed(INT64_MIN)},
      {"0.1234567 ", 9, JsonValue::from_double(1234567.0 / 1e7)},
      {"0.12345678", 10, JsonValue::from_double(12345678.0 / 1e8)},
      {"0.123456789,", 11, JsonValue::from_double(123456789.0 / 1e9)},
      // Digits beyond what the accumulator holds still belong to the number.
      {"123456789012345678901234567890,", 30,
       JsonValue::from_double(static_cast<double>(12345678901234567890ull) * 1e10)},
      {"1.2345678901234567890123]", 24,
       JsonValue::from_double(static_cast<double>(12345678901234567890ull) / 1e19)},
      // An exponent past 32 bits is read to its end.
      {"5e-2147483649,", 13, JsonValue::from_double(0.0)},
      {"-0e99999999999]", 14, JsonValue::from_double(-0.0)},
  };
  for (const EndCase& c : kCases) {
    Result r = read(c.text);
    EXPECT_EQ(r.consumed, c.consumed) << c.text;
    EXPECT_EQ(r.value, c.expected) << c.text;
  }
}

TEST_F(ReadNumber, FailsWhenTheTextStopsShortOrIsOutOfRange) {
  const char* const kFailing[] = {
      "-",
      "-x",
      "-.5",
      "--1",
      "1.",
      "1.]",
      "1.e5",
      "1e",
      "1e]",
      "1e+",
      "1E-",
      "1e+x",
      "-1.e",
      "1e309",
      "1e2147483648",
      "1.5e+9999",
      "-1e400",
      "1.7976931348623158e308",
      "123123e100000",
  };
  for (const char* text : kFailing) EXPECT_EQ(read(text).consumed, -1) << text;
}

// The short-integer path takes a number's text without reading it: only where read_number would
// give an integer ending at the same place, and never a text that read_number must judge.
TEST_F(ReadNumber, ShortIntegersEndWhereTheReaderEndsThem) {
  struct Case {
    const char* text;
    std::ptrdiff_t end;  // -1: left to read_number
  };
  const Case kCases[] = {
      {"0", 1},
      {"0,", 1},
      {"-7]", 2},
      {"12 ", 2},
      {"999999999999999999", 18},
      {"-999999999999999999,", 19},
      {"1234567890123456789", -1},
      {"-0", -1},
      {"01", -1},
      {"1.5", -1},
      {"1e5", -1},
      {"2E1", -1},
      {"-", -1},
      {"-x", -1},
      {"x", -1},
      {"0.0", -1},
  };
  for (const Case& c : kCases) {
    const std::string_view text = c.text;
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = short_integer_end(begin, begin + text.size());
    EXPECT_EQ(end == nullptr ? -1 : end - begin, c.end) << c.text;
    if (end == nullptr) continue;
    Result r = read(text);
    EXPECT_EQ(r.consumed, c.end) << c.text;
    EXPECT_TRUE(r.value.as_unsigned() || r.value.as_negative()) << c.text;
  }
}

// Integer and fraction digits are taken up to eight at a time; every length and every split
// between the two parts must give the same value, at the end of the text and before another byte.
TEST_F(ReadNumber, DigitRunsOfEveryLengthAndSplit) {
  const std::string kDigits = "9876543210123456789";
  const double kPowersOfTenExact[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  for (size_t int_digits = 1; int_digits <= kDigits.size(); ++int_digits) {
    const std::string integer = kDigits.substr(0, int_digits);
    uint64_t n = 0;
    for (char c : integer) n = n * 10 + static_cast<uint64_t>(c - '0');
    for (const std::string tail : {"", ","}) {
      Result r = read(integer + tail);
      EXPECT_EQ(r.consumed, static_cast<std::ptrdiff_t>(int_digits)) << integer << tail;
      EXPECT_EQ(r.value, JsonValue::from_unsigned(n)) << integer << tail;
    }
    // Up to 15 significant digits and a power of ten that a double holds exactly, so the one
    // division is correctly rounded.
    for (size_t frac_digits = 1; int_digits + frac_digits <= 15; ++frac_digits) {
      const std::string fraction = kDigits.substr(int_digits, frac_digits);
      uint64_t s = n;
      for (char c : fraction) s = s * 10 + static_cast<uint64_t>(c - '0');
      const double expected = static_cast<double>(s) / kPowersOfTenExact[frac_digits];
      for (const std::string tail : {"", "]"}) {
        const std::string text = integer + "." + fraction + tail;
        Result r = read(text);
        EXPECT_EQ(r.consumed, static_cast<std::ptrdiff_t>(int_digits + 1 + frac_digits)) << text;
        EXPECT_EQ(r.value, JsonValue::from_double(expected)) << text;
      }
    }
  }
}

}  // namespace
}  // namespace quelt::json_detail
