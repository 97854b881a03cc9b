#include "json/byte_masks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "json/check.h"
#include "json/json.h"
#include "json_testing.h"
#include "platform/cpu.h"

namespace quelt::json_detail {
namespace {

// Bytes that matter to the masks, and some that do not, around their edges.
constexpr std::string_view kAlphabet(
    "\"\\,0123456789 \x1f\x20\x7f\x80\xff"
    "ae.-]bfnrtu/",
    31);

std::string random_bytes(std::mt19937& random, size_t n) {
  std::string bytes(n, '\0');
  for (char& c : bytes) c = kAlphabet[random() % kAlphabet.size()];
  return bytes;
}

const unsigned char* bytes_of(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// `masks` says of random blocks what the portable number masks say. Off x86
// there is no vector form to compare.
[[maybe_unused]] void expect_number_masks_as_portable(NumberMasks (*masks)(const unsigned char*)) {
  std::mt19937 random(5);
  for (int i = 0; i < 20000; ++i) {
    const std::string bytes = random_bytes(random, 64);
    const NumberMasks v = masks(bytes_of(bytes));
    const NumberMasks s = number_masks_portable(bytes_of(bytes));
    ASSERT_EQ(v.digits, s.digits) << bytes;
    ASSERT_EQ(v.commas, s.commas) << bytes;
    ASSERT_EQ(v.zeros, s.zeros) << bytes;
  }
}

// The SSE2 masks and the portable ones (the only ones where SSE2 is missing) say the same.
TEST(ByteMasks, TheVectorFormsAgreeWithThePortableOnes) {
  if (!kHaveSse2) GTEST_SKIP() << "no SSE2 on this processor: the portable forms are the ones used";
#if defined(__SSE2__)
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    const std::string bytes = random_bytes(random, 64);
    const StringMasks vs = string_masks16_sse2(bytes_of(bytes));
    const StringMasks ss = string_masks16_portable(bytes_of(bytes));
    ASSERT_EQ(vs.quotes, ss.quotes);
    ASSERT_EQ(vs.backslashes, ss.backslashes);
    ASSERT_EQ(vs.controls, ss.controls);
    ASSERT_EQ(vs.high, ss.high);
    ASSERT_EQ(written_escapes16_sse2(bytes_of(bytes)), written_escapes16_portable(bytes_of(bytes)));
  }
  expect_number_masks_as_portable(number_masks_sse2);
#endif
}

TEST(ByteMasks, TheAvx2MasksAgreeWithThePortableOnes) {
  if (!platform::cpu_has_avx2()) GTEST_SKIP() << "no AVX2 here: the tests of the other forms cover";
#if defined(QUELT_HAVE_AVX2_FORMS)
  expect_number_masks_as_portable(number_masks_avx2);
#endif
}

// Which bytes reverse solidi escape, a byte at a time, with what the block before passes on.
TEST(ByteMasks, EscapedBytesFollowEveryUnescapedReverseSolidus) {
  for (unsigned backslashes = 0; backslashes < (1u << 16); ++backslashes) {
    for (unsigned carry : {0u, 1u}) {
      unsigned expected = 0;
      bool escaping = carry != 0;
      for (int i = 0; i < 17; ++i) {
        if (escaping) {
          expected |= 1u << i;
          escaping = false;
        } else {
          escaping = i < 16 && (backslashes >> i & 1) != 0;
        }
      }
      ASSERT_EQ(escaped_bytes16(backslashes, carry), expected) << backslashes << " " << carry;
    }
  }
}

// The run a byte at a time: elements that are integers of 1 to 18 digits without a leading zero,
// each followed by a comma, whose comma lies in the blocks of 64 bytes that have a byte after them.
size_t reference_run(std::string_view s) {
  const size_t blocks = s.size() > 64 ? (s.size() - 1) / 64 : 0;
  const size_t seen = 64 * blocks;
  size_t run = 0;
  size_t at = 0;
  for (;;) {
    size_t digits = 0;
    while (at + digits < s.size() && s[at + digits] >= '0' && s[at + digits] <= '9') ++digits;
    const size_t comma = at + digits;
    if (digits == 0 || digits > 18 || (digits > 1 && s[at] == '0') || comma >= seen ||
        s[comma] != ',') {
      return run;
    }
    run = comma + 1;
    at = comma + 1;
  }
}

TEST(ByteMasks, IntegerRunsEndWhereTheRulesSay) {
  std::mt19937 random(11);
  // Elements of every kind that stops a run or must not: across block edges at every offset.
  const std::vector<std::string> elements = {"0",
                                             "7",
                                             "255",
                                             "10",
                                             "100",
                                             "123456789012345678",
                                             "1234567890123456789",
                                             "01",
                                             "00",
                                             "-1",
                                             "1.5",
                                             "1e2",
                                             "",
                                             " 1",
                                             "1 ",
                                             "]",
                                             "\"s\"",
                                             "9999999999999999999999"};
  for (int i = 0; i < 30000; ++i) {
    std::string s;
    const size_t target = 1 + random() % 300;
    while (s.size() < target) {
      // Mostly plain small numbers, so that runs grow long.
      s +=
          random() % 4 != 0 ? std::to_string(random() % 300) : elements[random() % elements.size()];
      s += random() % 16 != 0 ? "," : "]";
    }
    SCOPED_TRACE(s);
    const size_t expected = reference_run(s);
    const unsigned char* p = bytes_of(s);
    ASSERT_EQ(integer_run_end_with<number_masks_portable>(p, p + s.size()) - p, expected);
#if defined(__SSE2__)
    ASSERT_EQ(integer_run_end_with<number_masks_sse2>(p, p + s.size()) - p, expected);
#endif
#if defined(QUELT_HAVE_AVX2_FORMS)
    if (platform::cpu_has_avx2()) {
      ASSERT_EQ(integer_run_end_avx2(p, p + s.size()) - p, expected);
    }
#endif
  }
}

// Through the grammar: arrays whose runs stop at every kind of element, at every place around a
// block's edge, read alike by the tree, the compact text and the check.
TEST(ByteMasks, ArraysOfIntegersReadAlikeThroughEverySink) {
  const std::vector<std::string> traps = {"01",
                                          "-1",
                                          "-0",
                                          "1.5",
                                          "1e2",
                                          "1E2",
                                          "123456789012345678",
                                          "1234567890123456789",
                                          "18446744073709551616",
                                          "0",
                                          ",",
                                          " 7",
                                          "7 ",
                                          "\t",
                                          "[1,2]",
                                          "{}",
                                          "\"x\"",
                                          "]"};
  // Elements before the trap, so that it falls at every place of a block; past kAvx2From, the
  // run is looked for with AVX2 where the processor has it.
  std::vector<size_t> befores;
  for (size_t before = 0; before < 140; ++before) befores.push_back(before);
  for (const size_t before : {0, 1, 31, 32, 63, 64}) befores.push_back(kAvx2From + before);
  for (const std::string& trap : traps) {
    for (const size_t before : befores) {
      std::string doc = R"({"a":[)";
      for (size_t i = 0; doc.size() < 6 + before; ++i) doc += std::to_string(i % 256) + ",";
      doc += trap + ",1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27]}";
      SCOPED_TRACE(doc);
      const json_testing::CompactedBothWays both =
          json_testing::compact_both_ways(doc, "token", R"("T")", "type");
      ASSERT_EQ(both.compacted, both.tree);
      ASSERT_EQ(is_json_object(doc), parse_json_bytes(doc).has_value());
    }
  }
}

}  // namespace
}  // namespace quelt::json_detail
