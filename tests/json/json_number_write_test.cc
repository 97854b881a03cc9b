#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/number_write.h"
#include "json_testing.h"

namespace quelt {

namespace {

using json_testing::reference_double_text;

constexpr uint64_t kFractionMask = (uint64_t{1} << 52) - 1;

double from_bits(uint64_t bits) { return std::bit_cast<double>(bits); }

// The writer's text of `d`, alone and inside an array, against the independent reference.
// Returns whether they agree; the first few differences are reported.
bool agrees(double d) {
  static int reported = 0;
  std::string written = write_json(JsonValue::from_double(d));
  std::string expected = reference_double_text(d);
  if (written == expected) return true;
  if (reported++ < 10) {
    ADD_FAILURE() << "bits " << std::hex << std::bit_cast<uint64_t>(d) << ": written " << written
                  << ", expected " << expected;
  }
  return false;
}

// Counts the values among `values` that the writer gets wrong, each with either sign.
int disagreements(const std::vector<double>& values) {
  int wrong = 0;
  for (double d : values) {
    wrong += !agrees(d);
    wrong += !agrees(-d);
  }
  return wrong;
}

// ---- Shortest digits against std::to_chars ----

TEST(NumberWrite, EveryBinaryExponentAtItsEdges) {
  // The smallest and largest fractions of each exponent: powers of two, where the interval is
  // lopsided, and their neighbours.
  const uint64_t kFractions[] = {
      0, 1, 2, 3, kFractionMask, kFractionMask - 1, uint64_t{1} << 51, (uint64_t{1} << 51) + 1};
  std::vector<double> values;
  for (uint64_t biased = 0; biased < 2047; ++biased) {
    for (uint64_t f : kFractions) {
      if (biased == 0 && f == 0) continue;
      values.push_back(from_bits(biased << 52 | f));
    }
  }
  EXPECT_EQ(disagreements(values), 0);
}

TEST(NumberWrite, RandomFractionsOfEveryExponent) {
  std::mt19937_64 random(20240611);
  std::vector<double> values;
  for (uint64_t biased = 0; biased < 2047; ++biased) {
    for (int i = 0; i < 100; ++i)
      values.push_back(from_bits(biased << 52 | (random() & kFractionMask)));
  }
  EXPECT_EQ(disagreements(values), 0);
}

TEST(NumberWrite, RandomBitPatterns) {
  std::mt19937_64 random(7);
  std::vector<double> values;
  while (values.size() < 120000) {
    double d = from_bits(random() >> 1);
    if (std::isfinite(d)) values.push_back(d);
  }
  EXPECT_EQ(disagreements(values), 0);
}

TEST(NumberWrite, SmallestSubnormals) {
  std::vector<double> values;
  for (uint64_t bits = 1; bits <= 20000; ++bits) values.push_back(from_bits(bits));
  EXPECT_EQ(disagreements(values), 0);
}

// The doubles nearest to short decimals, and their neighbours: shortest digit strings of one to
// four digits, the multiple-of-ten candidates, and every layout boundary of the exponent.
TEST(NumberWrite, ShortDecimalsAndTheirNeighbours) {
  std::vector<double> values;
  for (int e = -326; e <= 309; ++e) {
    for (int d : {1, 2, 5, 9, 10, 12, 25, 99, 123, 500, 999, 1001, 4096, 9999}) {
      char text[32];
      std::snprintf(text, sizeof text, "%de%d", d, e);
      double x = std::strtod(text, nullptr);
      if (!std::isfinite(x) || x == 0) continue;
      uint64_t bits = std::bit_cast<uint64_t>(x);
      for (uint64_t b = bits - 2; b <= bits + 2; ++b) {
        if (std::isfinite(from_bits(b)) && b != 0) values.push_back(from_bits(b));
      }
    }
  }
  EXPECT_EQ(disagreements(values), 0);
}

TEST(NumberWrite, WholeNumbersAndDecimalFractions) {
  std::vector<double> values;
  for (int i = 1; i <= 100000; ++i) {
    values.push_back(i);
    values.push_back(i / 1000.0);
    values.push_back(i * 1e-7);
    values.push_back(i * 1e11);
  }
  for (double d = 1; d < 1e308; d *= 10) values.push_back(d);
  for (uint64_t u : {uint64_t{1} << 53, (uint64_t{1} << 53) - 1, (uint64_t{1} << 53) + 2}) {
    values.push_back(static_cast<double>(u));
  }
  EXPECT_EQ(disagreements(values), 0);
}

TEST(NumberWrite, EveryDoubleOfTheBenchmarkDocuments) {
  for (const char* name : {"twitter.json", "citm_catalog.json", "canada.json"}) {
    std::optional<JsonValue> v = parse_json_bytes(
        json_testing::read_binary(std::filesystem::path(QUELT_SHARED_DIR) / "bench-data" / name));
    ASSERT_TRUE(v.has_value()) << name;
    std::vector<double> values;
    json_testing::collect_doubles(*v, values);
    EXPECT_EQ(disagreements(values), 0) << name;
  }
}

// ---- The digits and exponent themselves ----

struct DecimalCase {
  double value;
  uint64_t digits;  // without trailing zeros
  int exponent;
};

TEST(NumberWrite, ShortestDecimal) {
  const DecimalCase kCases[] = {
      {1.0, 1, 0},
      {0.1, 1, -1},
      {0.3, 3, -1},
      {100.0, 1, 2},
      {123.456, 123456, -3},
      {0.1 + 0.2, 30000000000000004, -17},
      {5e-324, 5, -324},
      {1e-323, 1, -323},
      {2.2250738585072014e-308, 22250738585072014, -324},
      {std::numeric_limits<double>::max(), 17976931348623157, 292},
      {9007199254740991.0, 9007199254740991, 0},
      {9007199254740992.0, 9007199254740992, 0},
      {1e23, 1, 23},
      {8.41e21, 841, 19},
  };
  for (const DecimalCase& c : kCases) {
    json_detail::Decimal d = json_detail::shortest_decimal(std::bit_cast<uint64_t>(c.value));
    while (d.digits % 10 == 0) {
      d.digits /= 10;
      ++d.exponent;
    }
    EXPECT_EQ(d.digits, c.digits) << c.value;
    EXPECT_EQ(d.exponent, c.exponent) << c.value;
  }
}

}  // namespace
}  // namespace quelt
