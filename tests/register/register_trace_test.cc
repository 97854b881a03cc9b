// quelt-register trace on|off|show, run as built ($QUELT_TEST_REGISTER) with
// the place of the discovery record pinned down by the environment: the
// marker it writes, where and with which mode, where it refuses to write
// one, and what show prints.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "temp_dir.h"

namespace quelt::test {
namespace {

namespace fs = std::filesystem;
using namespace quelt::test_support;

// Entries of env holding an equals sign are set for the child, and bare names are unset, so
// {"APPDATA", "QUELT_CONFIG=/x"} removes the first and sets the second. Without
// QUELT_TEST_REGISTER the plain name quelt-register is run instead.
Finished run_tool(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  ChildOptions options;
  const char* tool = std::getenv("QUELT_TEST_REGISTER");
  options.argv = {tool != nullptr ? tool : "quelt-register"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  for (const std::string& entry : env) {
    (entry.find('=') == std::string::npos ? options.unset_env : options.env).push_back(entry);
  }
  options.in = ChildStream::null_device;
  // Under this umask a directory created with 0777 ends up 0755 and a file created with 0666 ends
  // up 0644, so the 0700 and 0600 expected below can't come about from default modes.
  options.umask = 022;
  return run_to_end(std::move(options), std::chrono::seconds(60));
}

// Uses lstat, so a symlink reports its own mode and not its target's. A failed lstat gives 0,
// which matches neither mode expected below, so a missing path fails the check.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Without a profile or APPDATA, the host looks in the per-user runtime
// directory's quelt/, which the tool makes, private, as the GUI would.
TEST(RegisterTrace, OnMakesAPrivateMarkerWhereTheHostLooksAndOffRemovesIt) {
  TempDir dir;
  fs::create_directory(dir.file("run"));
  // Set explicitly because create_directory applies the umask of the test process, which varies
  // between machines.
  fs::permissions(dir.file("run"), fs::perms::owner_all);
  const std::vector<std::string> env = {"QUELT_CONFIG", "APPDATA",
                                        "XDG_RUNTIME_DIR=" + dir.file("run").string()};
  const fs::path quelt = dir.file("run") / "quelt";
  const fs::path marker = quelt / "host-trace.on";

  Finished on = run_tool({"trace", "on"}, env);
  EXPECT_EQ(on.exit_code, 0) << on.err;
  EXPECT_NE(on.out.find((quelt / "host-trace.log").string()), std::string::npos) << on.out;
  EXPECT_EQ(mode_of(quelt), 0700u);
  EXPECT_EQ(mode_of(marker), 0600u);
  // Turning it on twice must succeed, with the marker from the first run still in place.
  Finished again = run_tool({"trace", "on"}, env);
  EXPECT_EQ(again.exit_code, 0) << again.err;

  Finished shown = run_tool({"trace", "show"}, env);
  EXPECT_EQ(shown.exit_code, 0);
  // rfind with position 0 can match only at the start, so this is a prefix test; the directory
  // after it is left unchecked.
  EXPECT_EQ(shown.out.rfind("trace on, in ", 0), 0u) << shown.out;

  Finished off = run_tool({"trace", "off"}, env);
  EXPECT_EQ(off.exit_code, 0) << off.err;
  // symlink_status doesn't follow links, so even a dangling symlink left at the marker's path
  // would fail this.
  EXPECT_FALSE(fs::exists(fs::symlink_status(marker)));
  Finished off_again = run_tool({"trace", "off"}, env);
  EXPECT_EQ(off_again.exit_code, 0) << off_again.err;
  EXPECT_NE(off_again.out.find("it was not on"), std::string::npos) << off_again.out;
  EXPECT_EQ(run_tool({"trace", "show"}, env).out.rfind("trace off, in ", 0), 0u);
}

// Where the host would not believe a marker, none is written.
TEST(RegisterTrace, OnRefusesADirectoryOthersMayWriteTo) {
  // The modes are 0777 and 0770; the second shows that write access for the group alone is enough
  // for a refusal.
  for (const fs::perms perms : {fs::perms::all, fs::perms::owner_all | fs::perms::group_all}) {
    SCOPED_TRACE(static_cast<int>(perms));
    TempDir dir;
    const fs::path profile = dir.file("profile");
    fs::create_directory(profile);
    fs::permissions(profile, perms);
    Finished on = run_tool({"trace", "on"}, {"QUELT_CONFIG=" + profile.string()});
    EXPECT_EQ(on.exit_code, 1);
    EXPECT_NE(on.err.find("other users may write to it"), std::string::npos) << on.err;
    EXPECT_FALSE(fs::exists(profile / "host-trace.on"));
  }
}

TEST(RegisterTrace, ShowPrintsTheOlderFileThenTheCurrentOne) {
  TempDir dir;
  const fs::path profile = dir.file("profile");
  fs::create_directory(profile);
  fs::permissions(profile, fs::perms::owner_all);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the tool reads it.
  std::ofstream(profile / "host-trace.log.1") << "older line 1\nolder line 2\n";
  std::ofstream(profile / "host-trace.log") << "newer line\n";
  Finished shown = run_tool({"trace", "show"}, {"QUELT_CONFIG=" + profile.string()});
  EXPECT_EQ(shown.exit_code, 0);
  // No marker was made, so the heading says off, yet both logs are still printed. The whole output
  // is compared, which pins the order too.
  const std::string expected = "trace off, in \"" + profile.string() + "\"\n--- " +
                               (profile / "host-trace.log.1").string() +
                               "\nolder line 1\nolder line 2\n--- " +
                               (profile / "host-trace.log").string() + "\nnewer line\n";
  EXPECT_EQ(shown.out, expected);
}

TEST(RegisterTrace, TakesExactlyOneOfOnOffOrShow) {
  TempDir dir;
  // The first element names its type so that the type of the braced list can be deduced. The four
  // cases have 1, 2, 3 and 4 arguments, so the size printed on failure identifies the case.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"trace"},
        {"trace", "maybe"},
        {"trace", "on", "off"},
        {"trace", "--origin", "chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "on"}}) {
    Finished run = run_tool(args, {"QUELT_CONFIG=" + dir.path().string()});
    // Bad usage exits with 2, distinct from the 1 given when a directory is refused.
    EXPECT_EQ(run.exit_code, 2) << args.size();
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace quelt::test
