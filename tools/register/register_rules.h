// Rules of quelt-register as pure text work: the command line, what the
// browsers accept as host names and extension ids, where each browser looks
// for a manifest, and the manifest itself. Compiled on every platform so the
// native tests cover the rules of all three systems.
//
// Paths here are text: bytes on Linux and macOS, UTF-8 on Windows; the
// program converts them to and from platform::Path at the system's edge.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace quelt::reg {

using platform::Os;
enum class Browser { chrome, chromium, edge, brave, vivaldi, firefox };

inline constexpr Browser kAllBrowsers[] = {Browser::chrome, Browser::chromium, Browser::edge,
                                           Browser::brave,  Browser::vivaldi,  Browser::firefox};

// Who a registration is for: the current user, or every user of the machine
// (system directories on Linux, HKEY_LOCAL_MACHINE on Windows).
enum class Scope { user, system };
inline constexpr std::string_view kDefaultName = "com.quelt.host";

// The word for a browser on the command line and in messages.
std::string_view browser_word(Browser browser);
std::optional<Browser> browser_from_word(std::string_view word);
bool is_chromium_family(Browser browser);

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

bool is_absolute(Os os, std::string_view path);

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

// `dir` and `name` with one separator of `os` between them.
std::string join(Os os, std::string_view dir, std::string_view name);

// The directory that holds the per-user manifest of `browser`. `base` is the
// home directory on Linux and macOS and %LOCALAPPDATA% on Windows; nothing
// when `base` is not an absolute path.
std::optional<std::string> manifest_dir(Os os, Browser browser, std::string_view base);

// The directories that hold the manifest of `browser` for every user, the one
// a browser reads first first. `base` is %ProgramFiles% on Windows and unused
// elsewhere. Empty when the browser has no directory of its own there and
// reads another's (see registrations_read_by); nothing when the system has
// no such place or `base` is not absolute.
std::optional<std::vector<std::string>> system_manifest_dirs(Os os, Browser browser,
                                                             std::string_view base);

// The manifest directories of `browser` in `scope`, as above.
std::optional<std::vector<std::string>> manifest_dirs(Os os, Scope scope, Browser browser,
                                                      std::string_view base);

// The browsers whose registration `browser` reads in `scope` besides its own:
// on Windows Brave and Vivaldi also read Chrome's key, and for every user on
// Linux Brave reads only Chrome's directory. Registering `browser` registers
// these too.
std::vector<Browser> registrations_read_by(Os os, Scope scope, Browser browser);

// `chosen` with the registrations each reads, in kAllBrowsers order.
std::vector<Browser> with_registrations_read(Os os, Scope scope,
                                             const std::vector<Browser>& chosen);

// "<name>.json"; `name` must have passed is_valid_host_name.
std::string manifest_file_name(std::string_view name);

// The key, under HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE, whose default value
// names the manifest (Windows only).
std::string registry_key(Browser browser, std::string_view name);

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

// manifest prints the manifest that install would write for one browser, for
// packages that ship it as a file of their own.
// The policy that, set to false, makes a Chromium-family browser ignore
// per-user host manifests (managed machines).
inline constexpr std::string_view kUserLevelHostsPolicy = "NativeMessagingUserLevelHosts";

// Where `browser`'s managed policies lie on Linux: a directory of JSON files.
// Nothing for Firefox, which has no such policy, and for Vivaldi, whose
// place we do not know.
std::optional<std::string> linux_policy_dir(Browser browser);

// The key, under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, of `browser`'s
// policies on Windows; nothing as above.
std::optional<std::string> windows_policy_key(Browser browser);

// What the text of one policy file says of per-user hosts: nothing when it
// does not say (or is not a JSON object).
std::optional<bool> user_level_hosts_policy(std::string_view text);

// A browser packaged in a sandbox: a Flatpak application (its data under
// ~/.var/app/<id>) or a Snap (its command in /snap/bin).
enum class Sandbox { flatpak, snap };
struct SandboxedBrowser {
  std::string_view id;  // the Flatpak application id or the Snap's name
  Sandbox sandbox;
  Browser browser;
};
inline constexpr SandboxedBrowser kSandboxedBrowsers[] = {
    {"org.mozilla.firefox", Sandbox::flatpak, Browser::firefox},
    {"com.google.Chrome", Sandbox::flatpak, Browser::chrome},
    {"org.chromium.Chromium", Sandbox::flatpak, Browser::chromium},
    {"com.microsoft.Edge", Sandbox::flatpak, Browser::edge},
    {"com.brave.Browser", Sandbox::flatpak, Browser::brave},
    {"com.vivaldi.Vivaldi", Sandbox::flatpak, Browser::vivaldi},
    {"firefox", Sandbox::snap, Browser::firefox},
    {"chromium", Sandbox::snap, Browser::chromium},
    {"brave", Sandbox::snap, Browser::brave},
};

// Whether a sandboxed browser can start the host, in a doctor's words.
struct SandboxVerdict {
  bool works;
  std::string what;   // the finding
  std::string to_do;  // when it does not work
};

// `where` is the directory or command found; `proxy_installed` whether the
// desktop's native-messaging proxy (xdg-native-messaging-proxy), through
// which a Flatpak Firefox starts hosts, is installed.
SandboxVerdict sandbox_verdict(const SandboxedBrowser& found, std::string_view where,
                               bool proxy_installed);

enum class Command { help, version, install, uninstall, doctor, manifest };

struct Request {
  Command command = Command::help;
  std::string name{kDefaultName};
  Scope scope = Scope::user;
  std::optional<std::string> host;  // nothing: the host beside the tool
  std::vector<std::string> origins;
  std::vector<std::string> firefox_ids;
  // In kAllBrowsers order, each once. doctor: only those given with
  // --browser; empty when none was.
  std::vector<Browser> browsers;
  // manifest: the system the manifest is for; nothing: this one.
  std::optional<Os> os;
};

// Reads the arguments after the program name. Everything that can be judged
// without the file system is judged here: names, origins, ids, which
// browsers, and that each chosen browser has something to allow. Failures
// follow platform/error.h.
std::optional<Request> parse_arguments(const std::vector<std::string>& args, std::string* err);

std::string usage_text();

// "quelt-register <version>".
std::string version_text();

// `text` in double quotes with control characters written as \xNN, so that a
// message quoting user input cannot rewrite the terminal or add lines.
std::string quoted(std::string_view text);

}  // namespace quelt::reg
