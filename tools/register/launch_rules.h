// How each browser starts a native-messaging host, and what it tells the
// extension when that goes wrong: the doctor's --launch check starts the
// host the same way and predicts the browser's words. Pure text work,
// compiled everywhere so the native tests cover every system's rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browsers.h"

namespace quelt::reg {

// The four texts a browser shows for a host that cannot serve; Chromium's
// spelling, which Firefox's messages echo in their own words.
enum class BrowserError { not_found, forbidden, exited, communication };
std::string_view browser_error_text(BrowserError error);

// The command a browser runs for a host: the program, its arguments and
// the directory it starts in (the host's own). On Windows a Chromium-family
// browser goes through cmd.exe unless a policy makes it start an .exe
// directly, and a Firefox-family one through cmd.exe for .bat and .cmd.
struct HostLaunch {
  std::string program;
  std::vector<std::string> arguments;
  std::string directory;
  // Windows: the whole command line, as the browser hands it to
  // CreateProcess, and whether standard input and output are the named
  // pipes cmd.exe redirects to (the text holds <in> and <out> where their
  // names go).
  std::string windows_command_line;
  bool through_cmd = false;
};

// `host` as the manifest names it (absolute, or on Windows relative to the
// manifest's folder), `manifest` the manifest file's path, `caller` the
// extension's origin (Chromium) or add-on id (Firefox). `comspec` is
// %COMSPEC% (Windows); `launch_directly` the Chromium policy
// NativeHostsExecutablesLaunchDirectly. Nothing when Chromium would refuse
// to start it (no COMSPEC where cmd.exe is needed), with the reason.
std::optional<HostLaunch> host_launch(Os os, Family family, std::string_view host,
                                      std::string_view manifest, std::string_view caller,
                                      std::string_view comspec, bool launch_directly,
                                      std::string* err);

// An argument as Chromium's command line writes it on Windows: as it is when
// it holds no space, tab or double quote, else quoted as CommandLineToArgvW
// reads it back.
std::string chromium_windows_argument(std::string_view argument);

// What a started host did with one ping frame.
struct LaunchOutcome {
  bool started = false;
  std::string start_error;           // why it could not be started
  std::optional<int> exit_status;    // it ended before a reply
  std::string stray;                 // bytes that were no frame (the first few)
  std::optional<std::string> reply;  // one reply frame's payload
  bool timed_out = false;            // no reply and no end within the deadline
};

// The doctor's verdict on one launch, in words, and the browser text the
// fault brings; nothing for a host that works (any well-formed JSON reply,
// "quelt is not running" included).
struct LaunchVerdict {
  bool works = false;
  std::string what;
  std::optional<BrowserError> browser_says;
  std::string to_do;
};
LaunchVerdict launch_verdict(const LaunchOutcome& outcome);

// Whether the lists of the policies NativeMessagingAllowlist and
// NativeMessagingBlocklist let the host `name` start: a blocklist of "*" or
// the name blocks unless the allowlist names it.
bool allowed_by_policy(std::string_view name, const std::vector<std::string>& allowlist,
                       const std::vector<std::string>& blocklist);

// The strings of the list policy `policy` in the text of one JSON policy
// file; nothing when it does not say.
std::optional<std::vector<std::string>> policy_list(std::string_view text, std::string_view policy);

inline constexpr std::string_view kAllowlistPolicy = "NativeMessagingAllowlist";
inline constexpr std::string_view kBlocklistPolicy = "NativeMessagingBlocklist";
inline constexpr std::string_view kLaunchDirectlyPolicy = "NativeHostsExecutablesLaunchDirectly";

}  // namespace quelt::reg
