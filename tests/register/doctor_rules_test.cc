// The doctor's rules: how it starts a host as each browser would, the
// browser text it predicts for each fault, and what it says of a sandboxed
// browser.
#include "launch_rules.h"
#include "register_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt::reg {
namespace {

const std::string kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
const std::string kAddon = "@quelt";

// The system is an argument of host_launch and not taken from the build, so the Windows and macOS
// rows can be checked on another system.
TEST(LaunchRules, EachBrowserStartsTheHostItsOwnWay) {
  struct Case {
    std::string name;
    Os os;
    Family family;
    std::string host;
    std::string manifest;
    // Chromium's policy. It is set in two rows: the .exe is then started itself, while the .bat
    // still goes through cmd.exe.
    bool launch_directly;
    // What is really started: cmd.exe where a shell stands in between, otherwise the host.
    std::string program;
    // The arguments meant for the host, even where the program is cmd.exe; the switches of cmd.exe
    // appear only in windows_line.
    std::vector<std::string> arguments;
    // The folder of the host, also when cmd.exe is the program. For a host at the root it is "/",
    // not empty.
    std::string directory;
    std::string windows_line;  // empty: not Windows
    // True only for Chromium's form with the two redirections. Firefox's .cmd row has cmd.exe as
    // its program too, and yet expects false.
    bool through_cmd;
  };
  const std::string cmd = "C:\\Windows\\system32\\cmd.exe";
  // The doubled quotes are meant. With /s, cmd.exe removes the first and the last quote and keeps
  // the rest, so ""C:\Program Files\quelt\quelt-host.exe" ... --parent-window=0" leaves the host's
  // path still in its own quotes. <in> and <out> are literal text in the expected line, where the
  // pipe names would go. The relative row joins quelt-host.exe to the manifest's folder,
  // C:\Program Files\quelt-host, and the .CMD row shows that the case of the extension does not
  // matter.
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
    // Each browser names the caller in its own way: Chromium by the extension's origin, Firefox by
    // the add-on's id.
    std::optional<HostLaunch> launch =
        host_launch(c.os, c.family, c.host, c.manifest,
                    c.family == Family::chromium ? kOrigin : kAddon, cmd, c.launch_directly, &err);
    // Has to stop the test, since the lines below read through the optional.
    ASSERT_TRUE(launch) << c.name << ": " << err;
    EXPECT_EQ(launch->program, c.program) << c.name;
    EXPECT_EQ(launch->arguments, c.arguments) << c.name;
    EXPECT_EQ(launch->directory, c.directory) << c.name;
    EXPECT_EQ(launch->windows_command_line, c.windows_line) << c.name;
    EXPECT_EQ(launch->through_cmd, c.through_cmd) << c.name;
  }
  // Without COMSPEC Chromium cannot start a host on Windows; elsewhere a
  // relative host path is refused.
  std::string err;
  // The empty string takes the place of the path to cmd.exe, as when COMSPEC is not set.
  EXPECT_FALSE(host_launch(Os::windows, Family::chromium, "C:\\q\\quelt-host.exe", "C:\\m\\h.json",
                           kOrigin, "", false, &err));
  EXPECT_NE(err.find("COMSPEC"), std::string::npos) << err;
  // The same empty path does no harm here: Firefox starts an .exe without cmd.exe.
  EXPECT_TRUE(host_launch(Os::windows, Family::firefox, "C:\\q\\quelt-host.exe", "C:\\m\\h.json",
                          kAddon, "", false, &err));
  EXPECT_FALSE(host_launch(Os::linux_os, Family::chromium, "quelt-host", "/m/h.json", kOrigin, "",
                           false, &err));
}

// launch_verdict is given the record of a launch and starts nothing itself, so each fault can be
// set up by filling in a LaunchOutcome.
TEST(LaunchRules, EachFaultGetsTheBrowserTextItBrings) {
  struct Case {
    std::string name;
    LaunchOutcome outcome;
    bool works;
    // No value means that no browser text is predicted. That holds for the working hosts, but also
    // for the host that never answers, which fails without one.
    std::optional<BrowserError> says;
    std::string what_part;
  };
  auto replied = [](std::string text) {
    LaunchOutcome o;
    o.started = true;
    o.reply = std::move(text);
    return o;
  };
  // Each outcome sets only the fields that tell it apart and leaves the rest at their defaults;
  // here started is not set.
  LaunchOutcome not_started;
  not_started.start_error = "permission denied";
  LaunchOutcome exited;
  exited.started = true;
  exited.exit_status = 127;
  LaunchOutcome chatty;
  chatty.started = true;
  // The verdict must show the newline as \x0a, so stray bytes stay readable and do not break the
  // line.
  chatty.stray = "hello\n";
  LaunchOutcome silent;
  silent.started = true;
  silent.timed_out = true;
  // A host that answers "quelt is not running" counts as working: it was started and sent a proper
  // reply, and only the GUI is absent. The reply [1] is valid JSON but no object, and the byte
  // 0xff can never occur in UTF-8; both get the same verdict.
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
    // Advice is given exactly when the host does not work.
    EXPECT_EQ(v.to_do.empty(), c.works) << c.name;
  }
  // The texts are compared whole. not_found and forbidden come from none of the outcomes above, so
  // their wording is checked only here.
  EXPECT_EQ(browser_error_text(BrowserError::not_found),
            "Specified native messaging host not found");
  EXPECT_EQ(browser_error_text(BrowserError::forbidden),
            "Access to the specified native messaging host is forbidden");
  EXPECT_EQ(browser_error_text(BrowserError::exited), "Native host has exited");
  EXPECT_EQ(browser_error_text(BrowserError::communication),
            "Error when communicating with the native messaging host");
}

// The allowlist is stronger than the blocklist, and a name in neither is allowed.
TEST(LaunchRules, AllowAndBlockLists) {
  using List = std::vector<std::string>;
  struct Case {
    List allow;
    List block;
    bool allowed;
  };
  // With "*" blocked, com.quelt.host passes only if the allowlist names it; com.other there does
  // not help. Names are compared whole, so blocking com.quelt leaves com.quelt.host allowed.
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
  // An entry that is not a string is left out and the others stay: "*", 1, "a" gives "*" and "a".
  EXPECT_EQ(policy_list(R"({"NativeMessagingBlocklist":["*",1,"a"]})", kBlocklistPolicy),
            (List{"*", "a"}));
  // A value that is not a list, or text that is not JSON, gives no list at all.
  EXPECT_EQ(policy_list(R"({"NativeMessagingBlocklist":"*"})", kBlocklistPolicy), std::nullopt);
  EXPECT_EQ(policy_list("{", kBlocklistPolicy), std::nullopt);
  // An empty list is still a list, and must be told apart from having none.
  EXPECT_EQ(policy_list(R"({"NativeMessagingAllowlist":[]})", kAllowlistPolicy), List{});
}

// The two kinds of sandbox are judged by different facts: the Flatpak rows turn on the proxy, the
// Snap rows on the portal's permission.
TEST(DoctorRules, SandboxedFirefoxNeedsARunningProxyOrThePortalsPermission) {
  const Browser firefox = *browser_from_word("firefox");
  const SandboxedBrowser flatpak{"org.mozilla.firefox", Sandbox::flatpak, firefox};
  const SandboxedBrowser snap{"firefox", Sandbox::snap, firefox};
  struct Case {
    std::string name;
    SandboxedBrowser found;
    bool proxy_installed;
    // Three answers: running, not running, or no value when systemd could not tell. Only a plain
    // false fails an installed proxy; without an answer the verdict still passes, but has to say
    // so.
    std::optional<bool> proxy_active;
    // No value means that the portal has stored no decision. Only a stored refusal fails, because
    // without one the portal can still ask the user.
    std::optional<bool> portal_allows;
    bool works;
    std::string part;  // of what it says, or of what to do
  };
  const Case cases[] = {
      {"Flatpak, proxy running", flatpak, true, true, {}, true, "xdg-native-messaging-proxy"},
      {"Flatpak, proxy installed, not running",
       flatpak,
       true,
       false,
       {},
       false,
       "systemctl --user enable --now xdg-native-messaging-proxy.service"},
      {"Flatpak, proxy installed, systemd could not tell",
       flatpak,
       true,
       {},
       {},
       true,
       "could not be told"},
      {"Flatpak, no proxy", flatpak, false, {}, {}, false, "install xdg-native-messaging-proxy"},
      {"Snap, nothing said yet (the portal asks)", snap, false, {}, {}, true, "desktop portal"},
      {"Snap, allowed", snap, false, {}, true, true, "desktop portal"},
      {"Snap, denied",
       snap,
       false,
       {},
       false,
       false,
       "flatpak permission-set webextensions com.quelt.host snap.firefox yes"},
  };
  for (const Case& c : cases) {
    // The advice must name the host and the app, since the expected command for a denied Snap
    // holds both com.quelt.host and snap.firefox.
    SandboxVerdict v = sandbox_verdict(c.found, "/where", c.proxy_installed, c.proxy_active,
                                       c.portal_allows, "com.quelt.host");
    EXPECT_EQ(v.works, c.works) << c.name;
    EXPECT_NE((v.what + " " + v.to_do).find(c.part), std::string::npos)
        << c.name << ": " << v.what << " / " << v.to_do;
  }
  // The text of a permission lookup and the answer read from it, in the same three-way form that
  // portal_allows takes above.
  struct Lookup {
    std::string output;
    std::optional<bool> allows;
  };
  // The answer must come from the app's own entry: in the third row snap.thunderbird has 'no'
  // first, yet snap.firefox has 'yes' and the result is true. The name must match whole, so
  // snap.firefox-beta says nothing about snap.firefox. Only 'yes' and 'no' are decisions; 'ask'
  // and empty output give no value. The part after the entries differs between rows and must not
  // matter.
  const Lookup lookups[] = {
      {"({'snap.firefox': ['yes']}, <byte 0x00>)\n", true},
      {"({'snap.firefox': ['no']}, <byte 0x00>)\n", false},
      {"({'snap.thunderbird': ['no'], 'snap.firefox': ['yes']}, @v <@y 0x00>)", true},
      {"({'snap.firefox-beta': ['no']}, <byte 0x00>)", std::nullopt},
      {"({'snap.firefox': ['ask']}, <byte 0x00>)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Lookup& l : lookups) {
    EXPECT_EQ(portal_permission(l.output, "snap.firefox"), l.allows) << l.output;
  }
}

}  // namespace
}  // namespace quelt::reg
