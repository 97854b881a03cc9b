#include "json/utf8_check.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "json/kernels.h"
#include "json/text.h"

namespace quelt::json_detail {
namespace {

// Bytes at the edges of the ranges that decide validity, and ASCII.
constexpr unsigned char kEdges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                    0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                    0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFF};

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The SSSE3 form, where the processor has it, judges `run` as the portable one, character by
// character, does, with the bytes after it readable (the load that keeps only the run's bytes)
// and not (the copy of the last piece); is_valid_utf8, which picks one by size, agrees.
void expect_both_forms_agree(std::string_view run) {
  const bool valid = utf8_run_is_valid_portable(bytes_of(run), bytes_of(run) + run.size());
  ASSERT_EQ(is_valid_utf8(run), valid);
  const Kernels* ssse3 = kernels_in_form(KernelForm::ssse3);
  if (ssse3 == nullptr) return;
  // Bytes after the run that would make a cut-short character whole, to prove they never count.
  const std::string buffer = std::string(run) + "\x80\x80\x80" + std::string(16, '\xBF');
  const unsigned char* begin = bytes_of(buffer);
  const unsigned char* end = begin + run.size();
  ASSERT_EQ(ssse3->utf8_run_is_valid(begin, end, begin + buffer.size()), valid) << "readable";
  ASSERT_EQ(ssse3->utf8_run_is_valid(begin, end, end), valid) << "not readable";
}

TEST(Utf8Check, EverySequenceOfEdgeBytesAtEveryBlockPosition) {
  // Up to four edge bytes, alone and after runs that put them at each end of a block: the blocks
  // start where the run does.
  for (const unsigned char a : kEdges) {
    for (const unsigned char b : kEdges) {
      for (const unsigned char c : kEdges) {
        const std::string three = {static_cast<char>(a), static_cast<char>(b),
                                   static_cast<char>(c)};
        for (size_t before : {0, 12, 13, 14, 15, 16, 29}) {
          SCOPED_TRACE(testing::Message() << std::hex << int{a} << " " << int{b} << " " << int{c}
                                          << " after " << std::dec << before);
          const std::string prefix(before, 'x');
          expect_both_forms_agree(prefix + three.substr(0, 1));
          expect_both_forms_agree(prefix + three.substr(0, 2));
          expect_both_forms_agree(prefix + three);
        }
        for (const unsigned char d : kEdges) {
          if (a < 0xF0) continue;  // only a lead of F0 and above wants a fourth byte
          const std::string four = three + static_cast<char>(d);
          expect_both_forms_agree(four);
          expect_both_forms_agree(std::string(13, 'x') + four);
        }
      }
    }
  }
}

TEST(Utf8Check, RandomTextWithFaults) {
  constexpr std::string_view kCharacters[] = {"a",
                                              "ASCII for whole blocks, after and before others",
                                              "~",
                                              "\xC3\xA9",
                                              "\xDF\xBF",
                                              "\xE0\xA0\x80",
                                              "\xE6\x97\xA5",
                                              "\xED\x9F\xBF",
                                              "\xEF\xBF\xBF",
                                              "\xF0\x90\x80\x80",
                                              "\xF0\x9F\x98\x80",
                                              "\xF4\x8F\xBF\xBF"};
  std::mt19937 random(31);
  for (int i = 0; i < 20000; ++i) {
    std::string run;
    const size_t n = random() % 40;
    for (size_t k = 0; k < n; ++k) run += kCharacters[random() % std::size(kCharacters)];
    // Half stay valid; the others get one byte replaced by an edge byte.
    if (!run.empty() && random() % 2 == 0) {
      run[random() % run.size()] = static_cast<char>(kEdges[random() % std::size(kEdges)]);
    }
    expect_both_forms_agree(run);
  }
}

}  // namespace
}  // namespace quelt::json_detail
