// Rules of quelt-register as pure text work: the command line, what the
// browsers accept as host names and extension ids, and the manifest itself
// (where each browser looks for it is browsers.h's). Compiled on every platform so the
// native tests cover the rules of all three systems.
//
// Paths here are text: bytes on Linux and macOS, UTF-8 on Windows; the
// program converts them to and from platform::Path at the system's edge.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browsers.h"
#include "platform/system.h"

namespace quelt::reg {

inline constexpr std::string_view kDefaultName = "com.quelt.host";

// Chrome's rule (lowercase letters, digits, '_' and '.', no dot first, last or
// after another dot), which also satisfies Firefox's ^\w+(\.\w+)*$; at most
// 250 bytes so that "<name>.json" and the registry key name stay within 255.
bool is_valid_host_name(std::string_view name);

// Exactly "chrome-extension://", 32 letters a..p, "/".
bool is_valid_origin(std::string_view origin);

// A Firefox add-on id: a GUID in braces, or "local@domain" made of letters,
// digits, '.', '-' and '_' (the local part may be empty); at most 80
// characters.
bool is_valid_firefox_id(std::string_view id);

// Whether `path` may stand in a manifest on `os`; refused when it is not
// absolute, not UTF-8, holds control characters or names a device, with the
// reason following platform/error.h. Whether it exists is for the system
// layer to find out.
bool is_acceptable_host_path(Os os, std::string_view path, std::string* err);

// Whether `path` may stand in a manifest a package ships for `os`: as
// is_acceptable_host_path, and on Windows also a path relative to the
// manifest's folder, against which Chromium and Firefox resolve it there.
bool is_acceptable_manifest_path(Os os, std::string_view path, std::string* err);

// "linux", "macos", "windows".
std::optional<Os> os_from_word(std::string_view word);

// Whether two path texts name the same file as far as their text tells: on
// Windows ASCII letters match in either case and '/' matches '\\'; elsewhere
// byte for byte.
bool same_path_text(Os os, std::string_view a, std::string_view b);

inline constexpr std::string_view kDescription = "quelt native-messaging host";

// Manifest text for `browser`: allowed_origins for the Chromium family,
// allowed_extensions for Firefox. All inputs must have been validated.
std::string manifest_json(Browser browser, std::string_view name, std::string_view host_path,
                          const std::vector<std::string>& origins,
                          const std::vector<std::string>& firefox_ids);

// What a manifest says, as far as the browser and the host care.
struct ManifestContent {
  std::string name;
  std::string path;
  std::vector<std::string> allowed;  // allowed_origins or allowed_extensions
};

// Reads manifest text for `browser`; fails, with the reason, when it is not
// JSON, not an object, or lacks "name", "path" or the list of allowed ids as
// the browser wants them (strings; a list of strings).
std::optional<ManifestContent> read_manifest(Browser browser, std::string_view text,
                                             std::string* err);

// The member that lists who may connect: allowed_origins or allowed_extensions.
std::string_view allowed_member(Browser browser);

// The policy that, set to false, makes a Chromium-family browser ignore
// per-user host manifests (managed machines).
inline constexpr std::string_view kUserLevelHostsPolicy = "NativeMessagingUserLevelHosts";

// What the text of one policy file says of per-user hosts: nothing when it
// does not say (or is not a JSON object).
std::optional<bool> user_level_hosts_policy(std::string_view text);

// Whether a sandboxed browser can start the host, in a doctor's words.
struct SandboxVerdict {
  bool works;
  std::string what;   // the finding
  std::string to_do;  // when it does not work
};

// `where` is the directory or command found; `proxy_installed` whether the
// desktop's native-messaging proxy (xdg-native-messaging-proxy), through
// which a Flatpak Firefox starts hosts, is installed.
// `proxy_active`: whether its user service runs (nothing: could not tell);
// `portal_allows`: for a Snap, what the desktop portal's permission store
// says of this host for the Snap (nothing: it says nothing).
SandboxVerdict sandbox_verdict(const SandboxedBrowser& found, std::string_view where,
                               bool proxy_installed, std::optional<bool> proxy_active = {},
                               std::optional<bool> portal_allows = {},
                               std::string_view host_name = kDefaultName);

// The permission the portal's store gives `app_id` in the output of its
// Lookup call as gdbus prints it ("({'snap.firefox': ['no']}, ...)").
std::optional<bool> portal_permission(std::string_view lookup_output, std::string_view app_id);

enum class Command { help, version, install, uninstall, doctor, manifest, places, trace };

struct Request {
  Command command = Command::help;
  std::string name{kDefaultName};
  Scope scope = Scope::user;
  std::optional<std::string> host;  // nothing: the host beside the tool
  std::vector<std::string> origins;
  std::vector<std::string> firefox_ids;
  // Those given with --browser, in the table's order, each once ("all":
  // every row); empty when none was, and the command then chooses.
  std::vector<Browser> browsers;
  bool every_browser = false;  // --browser all
  CustomPlaces custom;
  // doctor: start each host as its browser would; print JSON.
  bool launch = false;
  bool json = false;
  // manifest: the system the manifest is for; nothing: this one.
  std::optional<Os> os;
  // The word after the command, for one that takes one (trace: on, off, show).
  std::string action;
};

// Every word --browser takes, for messages.
std::string browser_words();

// A key under a hive as --registry-key takes it: UTF-8 text without control
// characters, no separator first, last or twice, at most 200 characters.
bool is_acceptable_registry_key(std::string_view key);

// Whether the request gives ids of the kind `browser` allows.
bool has_ids(const Request& request, Browser browser);

// Reads the arguments after the program name. Everything that can be judged
// without the file system is judged here: names, origins, ids, the browsers
// named, and that each has something to allow. Failures follow
// platform/error.h.
std::optional<Request> parse_arguments(const std::vector<std::string>& args, std::string* err);

std::string usage_text();

// "quelt-register <version>".
std::string version_text();

// `text` in double quotes with control characters written as \xNN, so that a
// message quoting user input cannot rewrite the terminal or add lines.
std::string quoted(std::string_view text);

}  // namespace quelt::reg
