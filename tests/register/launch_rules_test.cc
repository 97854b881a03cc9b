// How the doctor starts a host as each browser would, and the browser text
// it predicts for each fault.
#include "launch_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt::reg {
namespace {

// Checks three sets of rules with tables of literal inputs, without starting a host process.
// host_launch turns a system, a browser family, a host path and a manifest path into the program,
// arguments, directory and Windows command line that browser would use. launch_verdict takes a
// hand-built LaunchOutcome and says whether the host works and, if not, what the browser would
// show. allowed_by_policy and policy_list cover the allowlist and blocklist. The tests share only
// the two caller ids defined first, so they can run in any order.
const std::string kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
// Firefox rows expect this id as the second argument, after the manifest path; Chromium rows
// expect the origin first and no manifest path.
const std::string kAddon = "@quelt";

// launch_directly is an input and through_cmd an expected result, so they can agree or differ: the
// .bat row sets the first to true and still expects cmd.exe.
TEST(LaunchRules, EachBrowserStartsTheHostItsOwnWay) {
  struct Case {
    std::string name;
    Os os;
    Family family;
    std::string host;
    std::string manifest;
    bool launch_directly;
    std::string program;
    std::vector<std::string> arguments;
    std::string directory;
    std::string windows_line;  // empty: not Windows
    bool through_cmd;
  };
  // Passed to every row in the place of COMSPEC. The Linux and macOS rows, and those that start an
  // .exe directly, must come out without it.
  const std::string cmd = "C:\\Windows\\system32\\cmd.exe";
  // With /s, cmd.exe strips only the outermost quotes after /c, so a quoted host path leaves two
  // quotes in a row there. The relative row first joins quelt-host.exe to C:\Program
  // Files\quelt-host; the directory and the need for quotes then follow from the joined path. The
  // host.CMD row also shows that the extension is matched whatever its case.
  const Case cases[] = {
      {"Chromium on Linux: the origin only",
       Os::linux_os,
       Family::chromium,
       "/usr/lib/quelt/quelt-host",
       "/etc/chromium/native-messaging-hosts/h.json",
       false,
       "/usr/lib/quelt/quelt-host",
       {kOrigin},
       "/usr/lib/quelt",
       "",
       false},
      {"Firefox on Linux: the manifest and the add-on",
       Os::linux_os,
       Family::firefox,
       "/opt/q/quelt-host",
       "/home/u/.mozilla/native-messaging-hosts/h.json",
       false,
       "/opt/q/quelt-host",
       {"/home/u/.mozilla/native-messaging-hosts/h.json", kAddon},
       "/opt/q",
       "",
       false},
      {"a host at the root",
       Os::macos,
       Family::chromium,
       "/quelt-host",
       "/m/h.json",
       false,
       "/quelt-host",
       {kOrigin},
       "/",
       "",
       false},
      {"Chromium on Windows: through cmd.exe and two pipes",
       Os::windows,
       Family::chromium,
       "C:\\Program Files\\quelt\\quelt-host.exe",
       "C:\\m\\h.json",
       false,
       cmd,
       {kOrigin, "--parent-window=0"},
       "C:\\Program Files\\quelt",
       cmd + " /d /s /c \"\"C:\\Program Files\\quelt\\quelt-host.exe\" " + kOrigin +
           " --parent-window=0\" < <in> > <out>",
       true},
      {"a path without spaces is not quoted, as Chromium writes it",
       Os::windows,
       Family::chromium,
       "C:\\q&a\\quelt-host.exe",
       "C:\\m\\h.json",
       false,
       cmd,
       {kOrigin, "--parent-window=0"},
       "C:\\q&a",
       cmd + " /d /s /c \"C:\\q&a\\quelt-host.exe " + kOrigin +
           " --parent-window=0\" < <in> > <out>",
       true},
      {"Chromium's policy to start an .exe directly",
       Os::windows,
       Family::chromium,
       "C:\\q\\quelt-host.exe",
       "C:\\m\\h.json",
       true,
       "C:\\q\\quelt-host.exe",
       {kOrigin, "--parent-window=0"},
       "C:\\q",
       "C:\\q\\quelt-host.exe " + kOrigin + " --parent-window=0",
       false},
      {"the policy does not apply to a script",
       Os::windows,
       Family::chromium,
       "C:\\q\\host.bat",
       "C:\\m\\h.json",
       true,
       cmd,
       {kOrigin, "--parent-window=0"},
       "C:\\q",
       cmd + " /d /s /c \"C:\\q\\host.bat " + kOrigin + " --parent-window=0\" < <in> > <out>",
       true},
      {"relative to the manifest's folder",
       Os::windows,
       Family::chromium,
       "quelt-host.exe",
       "C:\\Program Files\\quelt-host\\h.json",
       false,
       cmd,
       {kOrigin, "--parent-window=0"},
       "C:\\Program Files\\quelt-host",
       cmd + " /d /s /c \"\"C:\\Program Files\\quelt-host\\quelt-host.exe\" " + kOrigin +
           " --parent-window=0\" < <in> > <out>",
       true},
      {"Firefox on Windows starts an .exe itself",
       Os::windows,
       Family::firefox,
       "C:\\q\\quelt-host.exe",
       "C:\\m\\h.json",
       false,
       "C:\\q\\quelt-host.exe",
       {"C:\\m\\h.json", kAddon},
       "C:\\q",
       "\"C:\\q\\quelt-host.exe\" C:\\m\\h.json @quelt",
       false},
      {"Firefox hands a .cmd to cmd.exe",
       Os::windows,
       Family::firefox,
       "C:\\q\\host.CMD",
       "C:\\m\\h.json",
       false,
       cmd,
       {"C:\\m\\h.json", kAddon},
       "C:\\q",
       "cmd.exe /s/c \"C:\\q\\host.CMD C:\\m\\h.json @quelt\"",
       false},
  };
  for (const Case& c : cases) {
    std::string err;
    // The caller id must suit the family: an origin for Chromium, an add-on id for Firefox.
    std::optional<HostLaunch> launch =
        host_launch(c.os, c.family, c.host, c.manifest,
                    c.family == Family::chromium ? kOrigin : kAddon, cmd, c.launch_directly, &err);
    // An assertion, not an expectation, because the lines below dereference the optional; a
    // refused row therefore ends the whole test.
    ASSERT_TRUE(launch) << c.name << ": " << err;
    EXPECT_EQ(launch->program, c.program) << c.name;
    EXPECT_EQ(launch->arguments, c.arguments) << c.name;
    EXPECT_EQ(launch->directory, c.directory) << c.name;
    // Compared as one string because quoting and redirection do not show in the argument list. For
    // rows that are not Windows this also checks that the line stays empty.
    EXPECT_EQ(launch->windows_command_line, c.windows_line) << c.name;
    EXPECT_EQ(launch->through_cmd, c.through_cmd) << c.name;
  }
  // Without COMSPEC Chromium cannot start a host on Windows; elsewhere a
  // relative host path is refused.
  std::string err;
  EXPECT_FALSE(host_launch(Os::windows, Family::chromium, "C:\\q\\quelt-host.exe", "C:\\m\\h.json",
                           kOrigin, "", false, &err));
  EXPECT_NE(err.find("COMSPEC"), std::string::npos) << err;
  // Firefox starts an .exe without cmd.exe, so the same empty value that stops Chromium does no
  // harm here.
  EXPECT_TRUE(host_launch(Os::windows, Family::firefox, "C:\\q\\quelt-host.exe", "C:\\m\\h.json",
                          kAddon, "", false, &err));
  // The Windows table accepts a relative host by resolving it against the manifest's folder; here
  // the same kind of path must fail.
  EXPECT_FALSE(host_launch(Os::linux_os, Family::chromium, "quelt-host", "/m/h.json", kOrigin, "",
                           false, &err));
}

// An empty `says` does not mean success: the silent host has works false and no browser text,
// since the browser would just keep waiting.
TEST(LaunchRules, EachFaultGetsTheBrowserTextItBrings) {
  struct Case {
    std::string name;
    LaunchOutcome outcome;
    bool works;
    std::optional<BrowserError> says;
    std::string what_part;
  };
  // Sets only what a host that answered would set; the other fields keep their defaults.
  auto replied = [](std::string text) {
    LaunchOutcome o;
    o.started = true;
    o.reply = std::move(text);
    return o;
  };
  LaunchOutcome not_started;
  not_started.start_error = "permission denied";
  LaunchOutcome exited;
  exited.started = true;
  exited.exit_status = 127;
  LaunchOutcome chatty;
  chatty.started = true;
  // The newline must reach the verdict escaped, as \x0a, so that stray output cannot break the
  // report's line.
  chatty.stray = "hello\n";
  LaunchOutcome silent;
  silent.started = true;
  silent.timed_out = true;
  // What counts is that the reply is a JSON object, not its "ok" value: {"ok":false} still proves
  // the host works, while [1] is valid JSON and fails.
  const Case cases[] = {
      {"a working host with its GUI", replied(R"({"ok":true})"), true, std::nullopt, "answered"},
      {"a working host without its GUI", replied(R"({"ok":false,"error":"quelt is not running"})"),
       true, std::nullopt, "quelt is not running"},
      {"a reply that is no JSON object", replied("[1]"), false, BrowserError::communication,
       "not a JSON object"},
      {"a reply that is not UTF-8", replied("\xff"), false, BrowserError::communication,
       "not a JSON object"},
      {"cannot be started", not_started, false, BrowserError::exited, "permission denied"},
      {"ends at once", exited, false, BrowserError::exited, "exit status 127"},
      {"prints before its first frame", chatty, false, BrowserError::communication, "hello\\x0a"},
      {"never answers", silent, false, std::nullopt, "no reply"},
  };
  for (const Case& c : cases) {
    LaunchVerdict v = launch_verdict(c.outcome);
    EXPECT_EQ(v.works, c.works) << c.name;
    EXPECT_EQ(v.browser_says, c.says) << c.name;
    EXPECT_NE(v.what.find(c.what_part), std::string::npos) << c.name << ": " << v.what;
    // Holds both ways: a working host gets no advice, and each failure must come with some.
    EXPECT_EQ(v.to_do.empty(), c.works) << c.name;
  }
  // No row above yields not_found or forbidden, so their texts are checked directly, along with
  // the other two.
  EXPECT_EQ(browser_error_text(BrowserError::not_found),
            "Specified native messaging host not found");
  EXPECT_EQ(browser_error_text(BrowserError::forbidden),
            "Access to the specified native messaging host is forbidden");
  EXPECT_EQ(browser_error_text(BrowserError::exited), "Native host has exited");
  EXPECT_EQ(browser_error_text(BrowserError::communication),
            "Error when communicating with the native messaging host");
}

TEST(LaunchRules, AllowAndBlockLists) {
  using List = std::vector<std::string>;
  struct Case {
    List allow;
    List block;
    bool allowed;
  };
  // An exact name in the allowlist wins over the blocklist; otherwise "*" or the exact name in the
  // blocklist refuses, and anything else is allowed. Blocking com.quelt leaves com.quelt.host
  // allowed, as names are not prefixes.
  const Case cases[] = {
      {{}, {}, true},
      {{}, {"*"}, false},
      {{"com.quelt.host"}, {"*"}, true},
      {{"com.other"}, {"*"}, false},
      {{}, {"com.quelt.host"}, false},
      {{"com.quelt.host"}, {"com.quelt.host"}, true},
      {{}, {"com.quelt"}, true},
      {{"*"}, {"*"}, false},  // the allowlist takes names, not patterns
  };
  for (const Case& c : cases) {
    EXPECT_EQ(allowed_by_policy("com.quelt.host", c.allow, c.block), c.allowed);
  }
  // The number is dropped and the strings around it keep their order, so one bad entry does not
  // void the list.
  EXPECT_EQ(policy_list(R"({"NativeMessagingBlocklist":["*",1,"a"]})", kBlocklistPolicy),
            (List{"*", "a"}));
  // A bare string is not taken as a list of one: the result is nothing, as for text that does not
  // parse.
  EXPECT_EQ(policy_list(R"({"NativeMessagingBlocklist":"*"})", kBlocklistPolicy), std::nullopt);
  EXPECT_EQ(policy_list("{", kBlocklistPolicy), std::nullopt);
  // A list that is present but empty stays distinct from nothing.
  EXPECT_EQ(policy_list(R"({"NativeMessagingAllowlist":[]})", kAllowlistPolicy), List{});
}

}  // namespace
}  // namespace quelt::reg
