// quelt-register doctor --launch over broken installs: each host is
// registered for Chromium in a fresh HOME, then the doctor starts it as
// Chromium would, and its verdict and the browser text it predicts are
// checked. The working host is the built quelt-host ($QUELT_TEST_HOST).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "json/json.h"
#include "temp_dir.h"

namespace quelt::test {
namespace {

namespace fs = std::filesystem;
using namespace quelt::test_support;

// A Chromium extension id is 32 letters from a to p; the origin ends with a slash.
const std::string kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
constexpr auto kDeadline = std::chrono::seconds(90);

// An unset variable reads as empty, because a std::string must not be built from a null pointer.
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Runs the built quelt-register with its HOME and its profile inside the test's own folder, so
// that the settings of whoever runs the test are neither read nor changed.
Finished run_tool(const std::vector<std::string>& args, const fs::path& home) {
  ChildOptions options;
  options.argv = {env_or_empty("QUELT_TEST_REGISTER")};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = {"HOME=" + home.string(), "QUELT_CONFIG=" + (home / "profile").string()};
  // A value left over from the caller's environment, such as XDG_CONFIG_HOME, could lead away from
  // the .config folder under HOME, where the test looks for the manifest.
  options.unset_env = {"XDG_CONFIG_HOME", "CHROME_CONFIG_HOME", "QUELT_GUI_BIN"};
  options.in = ChildStream::null_device;
  return run_to_end(std::move(options), kDeadline);
}

// The stream is a temporary, so the file is flushed and closed before chmod runs. Setting the mode
// by chmod makes it exact whatever the umask is. The function returns void because ASSERT_EQ needs
// that.
void write_file(const fs::path& path, const std::string& bytes, mode_t mode) {
  std::ofstream(path, std::ios::binary) << bytes;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The line of the output that holds `part`.
std::string line_with(const std::string& out, const std::string& part) {
  size_t at = out.find(part);
  if (at == std::string::npos) return "";
  size_t start = out.rfind('\n', at);
  size_t end = out.find('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The first bytes of an ELF program for 64-bit ARM: this machine cannot run it.
std::string other_machine_program() {
  // The literal is split after \x7f because E is a hex digit and would otherwise be read as part
  // of the escape.
  std::string elf =
      "\x7f"
      "ELF";
  // The length is given with each piece that may hold zero bytes; built from the bare literal, the
  // string would end at the first zero.
  elf += std::string("\x02\x01\x01", 3);
  elf += std::string(9, '\0');
  elf += std::string("\x02\x00\xb7\x00", 4);  // executable, machine 183 (AArch64)
  // Fills the header up: 4 + 3 + 9 + 4 + 48 = 64 bytes, the size of a 64-bit ELF header. No
  // program follows it.
  elf += std::string(48, '\0');
  return elf;
}

// Each case installs a host that is still executable, then sets the modes of the host and of its
// manifest, and only then runs the doctor. The faults are thus what the doctor finds, not what the
// installer was given to refuse.
TEST(DoctorLaunch, StartsEachHostAsChromiumWouldAndNamesWhatTheBrowserWouldSay) {
  const std::string real_host = env_or_empty("QUELT_TEST_HOST");
  ASSERT_FALSE(real_host.empty()) << "QUELT_TEST_HOST is not set";
  struct Case {
    std::string name;
    std::string program;  // the host file's content
    mode_t mode;          // its mode once registered
    mode_t manifest_mode;
    bool works;
    std::string part;  // of the launch line, or of the failing line
    // Left empty, the browser's text is not checked for that case.
    std::string browser_says;
  };
  // With exec the real host takes over the shell's process and its standard streams, and "$@"
  // hands on the browser's arguments unchanged. The single quotes keep a path with spaces in one
  // piece.
  const std::string quelt = "#!/bin/sh\nexec '" + real_host + "' \"$@\"\n";
  // The first line of the wrapper, #!/bin/sh and its newline, is 10 characters, so substr(10)
  // drops it and the echo can go in front of the exec. A native messaging frame opens with a
  // four-byte length, so the first four letters of "starting" stand where that length belongs,
  // hence the "star" in the expected line.
  const Case cases[] = {
      {"a working host with no GUI", quelt, 0755, 0644, true,
       "the host answered a ping with \"{\"ok\":false,\"error\":\"quelt is not running\"}\"", ""},
      {"not executable", quelt, 0644, 0644, false, "could not be started",
       "Native host has exited"},
      {"ends at once", "#!/bin/sh\nexit 3\n", 0755, 0644, false, "exit status 3",
       "Native host has exited"},
      {"a wrapper whose program is missing", "#!/bin/sh\nexec /nonexistent/quelt-host \"$@\"\n",
       0755, 0644, false, "exit status 127", "Native host has exited"},
      {"prints before its first frame", "#!/bin/sh\necho starting\n" + quelt.substr(10), 0755, 0644,
       false, "\"star", "Error when communicating with the native messaging host"},
      {"a program for another machine", other_machine_program(), 0755, 0644, false,
       "could not be started", "Native host has exited"},
      {"a manifest others may write to", quelt, 0755, 0666, false,
       "another user may change the chromium manifest", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const fs::path home = temp.file("home");
    fs::create_directories(home / "profile");
    fs::create_directories(temp.file("bin"));
    const fs::path host = temp.file("bin") / "quelt-host";
    // Executable for now, whatever the case says: c.mode is applied after the install.
    write_file(host, c.program, 0755);
    Finished installed = run_tool(
        {"install", "--browser", "chromium", "--origin", kOrigin, "--host", host.string()}, home);
    ASSERT_EQ(installed.exit_code, 0) << installed.out;
    const fs::path manifest = home / ".config/chromium/NativeMessagingHosts/com.quelt.host.json";
    ASSERT_EQ(chmod(host.c_str(), c.mode), 0);
    // 0666 lets other users write to the manifest, which is the fault of the last case; the other
    // cases keep 0644.
    ASSERT_EQ(chmod(manifest.c_str(), c.manifest_mode), 0);
    Finished doctor =
        run_tool({"doctor", "--browser", "chromium", "--origin", kOrigin, "--launch"}, home);
    const std::string launch = line_with(doctor.out, "chromium starts its host as it would");
    // A working case is judged by its launch line alone; the exit code is not looked at here.
    if (c.works) {
      // Searching backwards from position 0 can match only at the very start, so the mark has to
      // open the line.
      EXPECT_EQ(launch.rfind("\xE2\x9C\x93 ", 0), 0u) << doctor.out;
      EXPECT_NE(launch.find(c.part), std::string::npos) << doctor.out;
      EXPECT_NE(launch.find(" ms"), std::string::npos) << doctor.out;
      continue;
    }
    // Found by the case's own text and not by the launch title, because the manifest fault need
    // not be told on the launch line. If the text is nowhere in the output, the line is empty and
    // the next check fails.
    const std::string line = line_with(doctor.out, c.part);
    EXPECT_EQ(line.rfind("\xE2\x9C\x97 ", 0), 0u) << doctor.out;
    if (!c.browser_says.empty()) {
      EXPECT_NE(line.find("(the browser says \"" + c.browser_says + "\")"), std::string::npos)
          << doctor.out;
    }
    // A single failed check is enough for exit code 1.
    EXPECT_EQ(doctor.exit_code, 1);
  }
}

// Every check as one document: the shape a GUI or a script reads.
TEST(DoctorLaunch, JsonHoldsEveryCheckWithItsBrowserAndWhatToDo) {
  TempDir temp;
  const fs::path home = temp.file("home");
  fs::create_directories(home / "profile");
  fs::create_directories(temp.file("bin"));
  const fs::path host = temp.file("bin") / "quelt-host";
  // A host that ends at once makes the launch check fail, so the document has a failed entry with
  // a browser text to look for.
  write_file(host, "#!/bin/sh\nexit 3\n", 0755);
  ASSERT_EQ(
      run_tool({"install", "--browser", "chromium", "--origin", kOrigin, "--host", host.string()},
               home)
          .exit_code,
      0);
  Finished doctor = run_tool(
      {"doctor", "--browser", "chromium", "--origin", kOrigin, "--launch", "--json"}, home);
  EXPECT_EQ(doctor.exit_code, 1);
  // Standard output has to parse as JSON, so the readable report must not be mixed into it.
  std::optional<JsonValue> doc = parse_json_text(doctor.out);
  ASSERT_TRUE(doc) << doctor.out;
  const JsonObject* top = doc->as_object();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->get("ok")->as_bool(), false);
  ASSERT_NE(top->get("version"), nullptr);
  const JsonArray* checks = top->get("checks")->as_array();
  ASSERT_NE(checks, nullptr);
  bool exited = false;
  for (const JsonValue& check : *checks) {
    const JsonObject* c = check.as_object();
    ASSERT_NE(c, nullptr);
    const std::optional<std::string_view> result = c->get("result")->as_string();
    ASSERT_TRUE(result == "pass" || result == "fail" || result == "note");
    ASSERT_NE(c->get("what"), nullptr);
    ASSERT_NE(c->get("browser"), nullptr);
    // Holds in both directions: a failed check has to say what to do, and a pass or a note must
    // not carry the key at all.
    EXPECT_EQ(c->get("to_do") != nullptr, result == "fail");
    // This key is optional, unlike the ones asserted above. The flag is gathered with |= so that a
    // later check with another text, or another browser, does not undo a match.
    if (const JsonValue* says = c->get("browser_says")) {
      exited |= says->as_string() == "Native host has exited" &&
                c->get("browser")->as_string() == "chromium";
    }
  }
  EXPECT_TRUE(exited) << doctor.out;
}

}  // namespace
}  // namespace quelt::test
