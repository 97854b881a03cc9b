// Where the GUI keeps its profile: QUELT_CONFIG, else the pointer file
// quelt-profile beside the executable (this test has a directory of its own
// for it).
#include "gui_link/profile.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "environment.h"
#include "temp_dir.h"

namespace quelt {
namespace {

using namespace quelt::test_support;

// The name of the pointer file the host looks for beside itself.
constexpr const char* kPointerFile = "quelt-profile";

TEST(ProfileDir, QueltConfigDecidesWheneverSetAndIsTakenVerbatim) {
  TempDir dir;
  TempDir other;
  const std::string d = dir.path().string();
  std::ofstream(dir.file("plain")) << "x";
  ASSERT_EQ(symlink(other.path().c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()), 0);
  struct Case {
    std::string value;
    bool returned;
  };
  const std::vector<Case> cases = {
      {d, true},
      {d + "/", true},
      {d + "//", true},
      {d + "/link", true},
      {"", false},
      {"tmp", false},
      {"./" + d, false},
      {" " + d, false},
      {d + " ", false},
      {d + "\n", false},
      {d + "/plain", false},
      {d + "/missing", false},
      {d + "/dangling", false},
  };
  // With and without a pointer file naming another directory: once the
  // variable is set, the file is never read.
  for (bool pointer : {false, true}) {
    ScopedFileBesideExecutable pointer_file(
        kPointerFile, pointer ? std::optional(other.path().string()) : std::nullopt);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.value);
      ScopedEnv env({{"QUELT_CONFIG", c.value}});
      EXPECT_EQ(profile_dir(), c.returned ? std::optional(c.value) : std::nullopt);
    }
  }
}

TEST(ProfileDir, PointerFileBesideTheExecutableIsTrimmedAndChecked) {
  TempDir dir;
  const std::string d = dir.path().string();
  std::ofstream(dir.file("plain")) << "x";
  struct Case {
    std::optional<std::string> content;  // none: no file
    std::optional<std::string> result;
  };
  const std::vector<Case> cases = {
      {d, d},
      {d + "\r\n", d},
      {" \t" + d + " \n\n", d},
      {"\xC2\xA0" + d + "\xE3\x80\x80\xE2\x80\xA8", d},
      {d + "/", d + "/"},
      {"\xEF\xBB\xBF" + d, std::nullopt},
      {"\"" + d + "\"", std::nullopt},
      {d + "\n" + d, std::nullopt},
      {d + "\xFF", std::nullopt},
      {std::string("/\0t\0m\0p\0", 8), std::nullopt},
      {std::string("\xFF\xFE/\0t\0m\0p\0", 10), std::nullopt},
      {d + std::string("\0", 1) + "x", std::nullopt},
      {"", std::nullopt},
      {" \r\n\t", std::nullopt},
      {"tmp", std::nullopt},
      {d + "/plain", std::nullopt},
      {d + "/missing", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  ScopedEnv env({{"QUELT_CONFIG", std::nullopt}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.value_or("(no file)"));
    ScopedFileBesideExecutable pointer(kPointerFile, c.content);
    EXPECT_EQ(profile_dir(), c.result);
  }
}

}  // namespace
}  // namespace quelt
