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
#include "gui_link/discovery.h"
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

// For another host program the pointer file beside that program speaks, and
// the record lies in the directory it names.
TEST(ProfileDir, PointerFileBesideAnotherHost) {
  TempDir host_dir;
  TempDir profile;
  TempDir own_profile;
  const std::string host = host_dir.file("quelt-host").string();
  ScopedEnv env({{"QUELT_CONFIG", std::nullopt}, {"APPDATA", std::nullopt}});
  // This test's own pointer names another directory, which must not count.
  ScopedFileBesideExecutable own(kPointerFile, own_profile.path().string());
  EXPECT_EQ(profile_dir(), std::optional(own_profile.path().string()));
  EXPECT_EQ(profile_dir(host), std::nullopt);
  EXPECT_NE(resolve_ipc_path(host), (own_profile.path() / "ipc.json").string());
  std::ofstream(host_dir.file(kPointerFile)) << profile.path().string() << "\n";
  EXPECT_EQ(profile_dir(host), std::optional(profile.path().string()));
  EXPECT_EQ(resolve_ipc_path(host), (profile.path() / "ipc.json").string());
  EXPECT_EQ(resolve_ipc_path(), (own_profile.path() / "ipc.json").string());
  // The variable decides for every host alike.
  ScopedEnv config({{"QUELT_CONFIG", own_profile.path().string()}});
  EXPECT_EQ(profile_dir(host), std::optional(own_profile.path().string()));
}

}  // namespace
}  // namespace quelt
