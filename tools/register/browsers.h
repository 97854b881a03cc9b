// What quelt-register knows of each browser, as one table (browsers.cc): a
// row per browser or channel, with where it reads native-messaging host
// manifests on each system, in the order it reads them, where its policies
// lie, and how it can be found installed. Everything here is text work, so
// the native tests cover the rules of all three systems.
//
// Paths are text: bytes on Linux and macOS, UTF-8 on Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/system.h"

namespace quelt::reg {

using platform::Os;

// A row of the table.
enum class Browser : uint8_t {};

// Which manifest a browser reads: allowed_origins or allowed_extensions.
enum class Family { chromium, firefox };

// How sure the row is: read in the browser's source, documented by its
// maker, or only reported by users (or not known at all).
enum class Evidence { source, documented, reported, unknown };

// Who a registration is for: the current user, or every user of the machine
// (system directories on Linux and macOS, HKEY_LOCAL_MACHINE on Windows).
enum class Scope { user, system };

// Every row, in the table's order.
std::span<const Browser> all_browsers();

// The word for a browser on the command line and in messages.
std::string_view browser_word(Browser browser);
std::optional<Browser> browser_from_word(std::string_view word);
Family family(Browser browser);
bool is_chromium_family(Browser browser);
Evidence evidence(Browser browser);
std::string_view evidence_words(Evidence evidence);

// What the table's places are resolved against; each is taken only when it
// is an absolute path, as a browser's own rules would ignore anything else.
struct Bases {
  std::string home;                               // HOME
  std::optional<std::string> xdg_config_home;     // XDG_CONFIG_HOME (Linux)
  std::optional<std::string> chrome_config_home;  // CHROME_CONFIG_HOME (Linux)
  std::string local_app_data;                     // %LOCALAPPDATA%
  std::string app_data;                           // %APPDATA%
  std::string program_files;                      // %ProgramFiles%
};

// Places given on the command line in place of the table's.
struct CustomPlaces {
  // A Chromium-family browser started with --user-data-dir: its per-user
  // manifests are in <dir>/NativeMessagingHosts.
  std::optional<std::string> user_data_dir;
  // Any browser: the manifest's directory (portable installs).
  std::optional<std::string> manifest_dir;
  // Windows: the key, under the hive, that holds NativeMessagingHosts.
  std::optional<std::string> registry_key;
  bool any() const { return user_data_dir || manifest_dir || registry_key; }
};

// Which view of the registry a read goes through (64-bit Windows keeps a
// 32-bit copy of HKLM\Software under WOW6432Node).
using View = platform::RegistryView;

// One place a registration is written to or read from.
struct Place {
  Scope scope = Scope::user;
  std::string dir;  // the manifest's directory (Windows: where we keep it)
  std::string key;  // Windows: the key whose default value names the manifest
  View view = View::native;
  Browser owner{};       // the first row that writes this place
  bool written = false;  // install writes it; else the browser only reads it
  bool custom = false;   // given on the command line
};

// "<name>.json".
std::string manifest_file_name(std::string_view name);

// The manifest file of `place`, for the host name `name`.
std::string manifest_path(Os os, const Place& place, std::string_view name);

// `dir` and `name` with one separator of `os` between them.
std::string join(Os os, std::string_view dir, std::string_view name);

bool is_absolute(Os os, std::string_view path);

// Whether the custom places asked for apply to `browser` on `os` in
// `scope`; the reason when they do not (input the user must change).
bool custom_applies(Os os, Scope scope, Browser browser, const CustomPlaces& custom,
                    std::string* err);

// The places install writes for `browser` in `scope`, each once. Empty when
// the browser reads no place of that scope that is known; nothing, with the
// reason, when a base it needs is missing or a custom place does not apply.
std::optional<std::vector<Place>> places_written(Os os, Scope scope, Browser browser,
                                                 const Bases& bases, const CustomPlaces& custom,
                                                 std::string_view name, std::string* err);

// Every place `browser` reads, in the order it reads them: the user's (left
// out when `user_level` is false, as a policy may say), then every user's,
// then any it falls back to. On Windows each key in each view the browser
// reads. Places whose base is missing are left out.
std::vector<Place> places_read(Os os, Browser browser, const Bases& bases,
                               const CustomPlaces& custom, std::string_view name,
                               bool user_level = true);

// What an earlier version wrote where no browser reads: removed by install
// and uninstall. On Windows a key and the manifest it named.
std::vector<Place> stale_places(Os os, Scope scope, const Bases& bases, std::string_view name);

// The directories, innermost first, that install may have made for `place`
// and uninstall removes when they are empty; never a base itself.
std::vector<std::string> made_dirs(Os os, const Place& place, const Bases& bases);

// The keys above `key` up to (not including) Software, innermost first,
// which uninstall removes when they hold nothing.
std::vector<std::string> made_keys(std::string_view key);

// Where `browser` keeps its policies: a directory of JSON files on Linux, a
// key under HKLM and HKCU on Windows; nothing when it has none known.
std::optional<std::string> linux_policy_dir(Browser browser);
std::optional<std::string> windows_policy_key(Browser browser);

// Where a browser installed for this user shows: its profile directories,
// and on Linux the commands on PATH that start it.
std::vector<std::string> profile_dirs(Os os, Browser browser, const Bases& bases);
std::vector<std::string_view> linux_programs(Browser browser);

// A browser packaged in a sandbox: a Flatpak application (its data under
// ~/.var/app/<id>) or a Snap (its command in /snap/bin).
enum class Sandbox { flatpak, snap };
struct SandboxedBrowser {
  std::string_view id;  // the Flatpak application id or the Snap's name
  Sandbox sandbox;
  Browser browser;
};
std::vector<SandboxedBrowser> sandboxed_browsers();

}  // namespace quelt::reg
