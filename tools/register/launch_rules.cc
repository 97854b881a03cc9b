/*
 * Works out, as text, what a browser would run for a native-messaging host, and puts the result of
 * running it into words. host_launch resolves the program, adds the family's arguments and the
 * start directory, and on Windows also writes the single command line, either direct or through
 * cmd.exe. The caller runs that launch and hands the outcome to launch_verdict, which pairs a
 * fault with a remedy. policy_list and allowed_by_policy serve a separate question, whether policy
 * lets the host start. Nothing here starts a process, reads a file or keeps state between calls.
 */
#include "launch_rules.h"

#include <algorithm>

#include "json/json.h"
#include "json/text.h"
#include "platform/command_line.h"
#include "platform/error.h"
#include "register_rules.h"

namespace quelt::reg {
namespace {

// Each byte becomes one wide unit without decoding: the UTF-8 bytes C3 A9 become 00C3 00A9. The
// result is not real UTF-16, so it must go back through narrow before use.
std::wstring widen(std::string_view text) {
  // Quoting looks only at spaces, tabs, quotes and backslashes, all ASCII.
  std::wstring wide;
  for (char c : text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return wide;
}

// Undoes widen by keeping the low byte of each unit, so it suits only text that widen made.
std::string narrow(std::wstring_view text) {
  std::string out;
  for (wchar_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

// Only `text` is folded, and only in ASCII, so `suffix` must be given in lower case.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// A root keeps its separator: "/host" gives "/", and "C:\host.exe" (cut at 2) gives "C:\", since
// "C:" alone means the current directory of that drive. A path without a separator gives "".
std::string parent_of(Os os, std::string_view path) {
  const size_t cut = path.find_last_of(os == Os::windows ? "\\/" : "/");
  if (cut == std::string_view::npos) return "";
  if (cut == 0) return std::string(path.substr(0, 1));
  if (os == Os::windows && cut == 2 && path[1] == ':') return std::string(path.substr(0, 3));
  return std::string(path.substr(0, cut));
}

// The arguments after the program, as each family passes them.
std::vector<std::string> arguments_of(Os os, Family family, std::string_view manifest,
                                      std::string_view caller) {
  if (family == Family::firefox) return {std::string(manifest), std::string(caller)};
  std::vector<std::string> args = {std::string(caller)};
  // A service worker has no window: the extension's background is one.
  if (os == Os::windows) args.emplace_back("--parent-window=0");
  return args;
}

}  // namespace

std::string_view browser_error_text(BrowserError error) {
  switch (error) {
    case BrowserError::not_found:
      return "Specified native messaging host not found";
    case BrowserError::forbidden:
      return "Access to the specified native messaging host is forbidden";
    case BrowserError::exited:
      return "Native host has exited";
    case BrowserError::communication:
      return "Error when communicating with the native messaging host";
  }
  return "";
}

std::string chromium_windows_argument(std::string_view argument) {
  // An empty argument must take the quoting path, or it would vanish from the line and shift those
  // after it.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) {
    return std::string(argument);
  }
  return narrow(command_line::quote_windows_argument(widen(argument)));
}

std::optional<HostLaunch> host_launch(Os os, Family family, std::string_view host,
                                      std::string_view manifest, std::string_view caller,
                                      std::string_view comspec, bool launch_directly,
                                      std::string* err) {
  HostLaunch launch;
  launch.program = std::string(host);
  // A relative path is the manifest folder's (Windows only: elsewhere the
  // manifest is refused before anything starts).
  if (!is_absolute(os, host)) {
    if (os != Os::windows) return fail_with(err, "the manifest's host path is not absolute");
    // With the manifest "C:\q\m.json", the host "h.exe" becomes "C:\q\h.exe".
    launch.program = join(os, parent_of(os, manifest), host);
  }
  launch.arguments = arguments_of(os, family, manifest, caller);
  // Taken before `program` may be replaced by COMSPEC below, so the host starts in its own folder
  // and not in that of cmd.exe.
  launch.directory = parent_of(os, launch.program);
  if (os != Os::windows) return launch;

  const bool script = ends_with_ignoring_case(launch.program, ".bat") ||
                      ends_with_ignoring_case(launch.program, ".cmd");
  if (family == Family::firefox) {
    if (!script) {
      std::vector<std::wstring> args;
      for (const std::string& a : launch.arguments) args.push_back(widen(a));
      launch.windows_command_line =
          narrow(command_line::windows_command_line(widen(launch.program), args));
      return launch;
    }
    // Firefox hands a script to cmd.exe with the whole line quoted once more.
    if (comspec.empty()) return fail_with(err, "COMSPEC is not set");
    std::string inner = narrow(command_line::quote_windows_argument(widen(launch.program)));
    for (const std::string& a : launch.arguments) {
      inner += " " + narrow(command_line::quote_windows_argument(widen(a)));
    }
    // With /s, cmd.exe strips the first and last quote of the command and leaves the inner ones
    // alone, so the outer pair added here protects the quoting in `inner`.
    launch.windows_command_line = "cmd.exe /s/c \"" + inner + "\"";
    launch.program = std::string(comspec);
    return launch;
  }
  // The policy covers .exe files only; any other host still goes through cmd.exe.
  if (launch_directly && ends_with_ignoring_case(launch.program, ".exe")) {
    std::string line = chromium_windows_argument(launch.program);
    for (const std::string& a : launch.arguments) line += " " + chromium_windows_argument(a);
    launch.windows_command_line = line;
    return launch;
  }
  // Chromium's way: cmd.exe runs the host's command line with its standard
  // streams redirected to two named pipes.
  if (comspec.empty()) return fail_with(err, "COMSPEC is not set, so Chromium cannot start hosts");
  std::string line = chromium_windows_argument(launch.program);
  for (const std::string& a : launch.arguments) line += " " + chromium_windows_argument(a);
  launch.windows_command_line = std::string(comspec) + " /d /s /c \"" + line + "\" < <in> > <out>";
  launch.program = std::string(comspec);
  // Set on this path alone: the Firefox script line also runs cmd.exe but redirects no pipes.
  // `arguments` still holds the host's own arguments, not those of cmd.exe.
  launch.through_cmd = true;
  return launch;
}

// The first fault that matches wins, so the order matters. Stray bytes fail the host even if a
// reply followed, while a reply counts even if the host then ended.
LaunchVerdict launch_verdict(const LaunchOutcome& outcome) {
  if (!outcome.started) {
    return {false, "the host could not be started: " + outcome.start_error, BrowserError::exited,
            "check that the manifest's path names quelt-host and that you may run it"};
  }
  if (!outcome.stray.empty()) {
    return {false,
            "the host wrote " + quoted(outcome.stray) +
                " on standard output, which is not a reply frame (a 4-byte length, then JSON)",
            BrowserError::communication,
            "make sure nothing the host runs before its first frame (a wrapper script, a shell "
            "profile) writes to standard output"};
  }
  if (outcome.reply) {
    std::optional<JsonValue> value = is_valid_utf8(*outcome.reply) ? parse_json_text(*outcome.reply)
                                                                   : std::optional<JsonValue>();
    // Only the shape is checked: {"ok":false} is an object, so the host passes.
    if (!value || value->as_object() == nullptr) {
      return {false,
              "the host's reply is not a JSON object: " + quoted(outcome.reply->substr(0, 80)),
              BrowserError::communication, "reinstall quelt-host"};
    }
    return {true, "the host answered a ping with " + quoted(outcome.reply->substr(0, 200)), {}, ""};
  }
  if (outcome.exit_status) {
    return {false,
            "the host ended before it answered (exit status " +
                std::to_string(*outcome.exit_status) + ")",
            BrowserError::exited,
            "run the manifest's host by hand to see why it ends; a wrapper must run quelt-host "
            "with its standard input and output"};
  }
  return {false, "the host gave no reply in time", std::nullopt,
          "the extension would wait without an error; run the manifest's host by hand to see "
          "what it waits for"};
}

bool allowed_by_policy(std::string_view name, const std::vector<std::string>& allowlist,
                       const std::vector<std::string>& blocklist) {
  // Names match exactly, and "*" is a wildcard only where `star` is set, which is for the
  // blocklist. Blocking "*" and allowing "*" therefore still blocks, and an empty blocklist lets
  // the host start whatever the allowlist holds.
  auto names = [&](const std::vector<std::string>& list, bool star) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& n) { return n == name || (star && n == "*"); });
  };
  if (!names(blocklist, true)) return true;
  return names(allowlist, false);
}

std::optional<std::vector<std::string>> policy_list(std::string_view text,
                                                    std::string_view policy) {
  std::optional<JsonValue> value =
      is_valid_utf8(text) ? parse_json_text(text) : std::optional<JsonValue>();
  // Each step yields null if the one before did, so bad UTF-8, bad JSON, a missing member and a
  // non-array all end as nothing. The pointers look into `value`, which must outlive them.
  const JsonObject* object = value ? value->as_object() : nullptr;
  const JsonValue* member = object != nullptr ? object->get(policy) : nullptr;
  const JsonArray* items = member != nullptr ? member->as_array() : nullptr;
  if (items == nullptr) return std::nullopt;
  std::vector<std::string> list;
  for (const JsonValue& item : *items) {
    // Items that are not strings are skipped: ["a", 5, "b"] gives a and b. An empty array gives an
    // empty list, which differs from nothing.
    if (std::optional<std::string_view> s = item.as_string()) list.emplace_back(*s);
  }
  return list;
}

}  // namespace quelt::reg
