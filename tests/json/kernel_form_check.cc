// Linked into the test programs that run once under each form of the kernels (QUELT_KERNELS, see
// tests/CMakeLists.txt): proves that the form asked for is the one the process uses, so that a
// run under a form does not quietly test another.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "json/kernels.h"

namespace quelt::json_detail {
namespace {

TEST(KernelForms, TheProcessUsesTheFormAskedFor) {
  constexpr KernelForm kForms[] = {KernelForm::portable, KernelForm::sse2, KernelForm::ssse3,
                                   KernelForm::avx2};
  constexpr std::string_view kNames[] = {"portable", "sse2", "ssse3", "avx2"};
  const char* asked = std::getenv("QUELT_KERNELS");
  // Unless a form is asked for, the last one the processor has.
  KernelForm expected = KernelForm::portable;
  for (size_t i = 0; i < std::size(kForms); ++i) {
    if (asked != nullptr && kNames[i] == asked) {
      if (kernels_in_form(kForms[i]) == nullptr) GTEST_SKIP() << "this processor has no " << asked;
      expected = kForms[i];
      break;
    }
    if (asked == nullptr && kernels_in_form(kForms[i]) != nullptr) expected = kForms[i];
  }
  EXPECT_EQ(kernels().form, expected) << (asked != nullptr ? asked : "(no form asked for)");
}

}  // namespace
}  // namespace quelt::json_detail
