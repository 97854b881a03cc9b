/*
 * Answers, from one constant table, where each browser looks for native-messaging host manifests
 * on Linux, macOS and Windows, and which of those places an install writes. A Browser value is the
 * index of its row, and table order also decides which browser owns a place that several share.
 * Table texts start with a named base; resolve turns them into paths with the Bases the caller
 * passes and yields nothing when that base is missing. Places given by the user go through
 * custom_applies first and then custom_place, which relies on that check. The functions hand back
 * texts and Place values and keep no state between calls.
 */
#include "browsers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "platform/error.h"
#include "platform/windows_paths.h"

namespace quelt::reg {
namespace {

using Two = std::array<std::string_view, 2>;
using Three = std::array<std::string_view, 3>;

// One row of the table. Places are written with '/' and start with what they
// are relative to:
//   $CONFIG/  Chromium's config home: $CHROME_CONFIG_HOME, else
//             $XDG_CONFIG_HOME, else ~/.config (Linux)
//   $XDG/     $XDG_CONFIG_HOME, else ~/.config (Linux)
//   ~/        the home directory
//   /         nothing: a place for every user
//   %LOCALAPPDATA%/, %APPDATA%/  (Windows)
// Windows keys are under Software and hold NativeMessagingHosts. An empty
// text is a place not known; the lists read first first.
struct Row {
  // Unique in the table, as the static_assert below checks. It is also the last part of a Windows
  // manifest directory, so renaming a word moves where an install puts the file.
  std::string_view word;
  Family family;
  // How well the row's places are established, put into words by evidence_words. It has no
  // influence on which places are written or read.
  Evidence evidence;
  Two linux_user;               // every one is written (Floorp's two are both reported)
  Two linux_system;             // every one is written (Firefox builds read one of the two)
  std::string_view linux_last;  // read after all the others, never written
  Two linux_profile;
  // Bare program names rather than paths, so no base applies to them.
  Two linux_programs;
  Two macos_user;
  std::string_view macos_system;
  std::string_view macos_last;
  std::string_view macos_profile;
  Three windows_keys;  // the first is written
  std::string_view windows_profile;
  std::string_view linux_policy;
  // Also under Software, but windows_policy_key adds nothing after it, unlike full_key, which
  // appends NativeMessagingHosts and the host's name.
  std::string_view windows_policy;
  bool follows_user_data_dir;  // the first per-user place is <user data dir>/NativeMessagingHosts
  // Empty when there is no such package listed, and sandboxed_browsers then leaves the browser
  // out; the same holds for snap.
  std::string_view flatpak;
  std::string_view snap;
};

// Places used by several rows are named once so that their texts are identical. dir_owner compares
// the texts of the table, not the resolved paths, so the same directory spelled in two ways would
// get two owners.
constexpr std::string_view kChromeSystem = "/etc/opt/chrome/native-messaging-hosts";
constexpr std::string_view kChromiumSystem = "/etc/chromium/native-messaging-hosts";
constexpr std::string_view kEdgeSystem = "/etc/opt/edge/native-messaging-hosts";
constexpr Two kMozillaSystem = {"/usr/lib/mozilla/native-messaging-hosts",
                                "/usr/lib64/mozilla/native-messaging-hosts"};
// Also written for Thunderbird, Zen and Floorp; the owner is still firefox, whose row comes first.
constexpr std::string_view kMozillaUser = "~/.mozilla/native-messaging-hosts";
// More than Chrome's own place: the Brave rows, Opera and Arc write it too, and Vivaldi reads it
// last.
constexpr std::string_view kChromeMacUser =
    "~/Library/Application Support/Google/Chrome/NativeMessagingHosts";
constexpr std::string_view kChromeMacSystem = "/Library/Google/Chrome/NativeMessagingHosts";
constexpr std::string_view kChromiumMacSystem =
    "/Library/Application Support/Chromium/NativeMessagingHosts";
constexpr std::string_view kEdgeMacSystem = "/Library/Microsoft/Edge/NativeMessagingHosts";
constexpr std::string_view kMozillaMacUser =
    "~/Library/Application Support/Mozilla/NativeMessagingHosts";
constexpr std::string_view kMozillaMacSystem =
    "/Library/Application Support/Mozilla/NativeMessagingHosts";
// The slots not given are empty texts, which known drops, so a shorter list needs no count.
constexpr Three kChromeKeys = {"Google/Chrome"};
// Chromium-branded builds (Chromium, Chrome for Testing, Thorium, Brave,
// Vivaldi) read Chromium's key first, then Chrome's.
constexpr Three kChromiumKeys = {"Chromium", "Google/Chrome"};
// Only Microsoft/Edge is written; the other two matter to places_read, which lists them after it
// in this order.
constexpr Three kEdgeKeys = {"Microsoft/Edge", "Chromium", "Google/Chrome"};
constexpr Three kMozillaKeys = {"Mozilla"};
constexpr std::string_view kChromePolicy = "/etc/opt/chrome/policies/managed";
constexpr std::string_view kChromiumPolicy = "/etc/chromium/policies/managed";
constexpr std::string_view kEdgePolicy = "/etc/opt/edge/policies/managed";
constexpr std::string_view kBravePolicy = "/etc/brave/policies/managed";

using F = Family;
using E = Evidence;

// The first six rows are the browsers of the first release, in its order;
// on Windows a key's manifest directory takes the word of the first row that
// writes the key, so chrome, chromium, edge and firefox keep theirs.
constexpr Row kRows[] = {
    {"chrome",
     F::chromium,
     E::source,
     {"$CONFIG/google-chrome/NativeMessagingHosts"},
     {kChromeSystem},
     "",
     {"$CONFIG/google-chrome"},
     {"google-chrome", "google-chrome-stable"},
     {kChromeMacUser},
     kChromeMacSystem,
     "",
     "~/Library/Application Support/Google/Chrome",
     kChromeKeys,
     "%LOCALAPPDATA%/Google/Chrome/User Data",
     kChromePolicy,
     "Policies/Google/Chrome",
     true,
     "com.google.Chrome",
     ""},
    {"chromium",
     F::chromium,
     E::source,
     {"$CONFIG/chromium/NativeMessagingHosts"},
     {kChromiumSystem},
     "",
     {"$CONFIG/chromium"},
     {"chromium", "chromium-browser"},
     {"~/Library/Application Support/Chromium/NativeMessagingHosts"},
     kChromiumMacSystem,
     "",
     "~/Library/Application Support/Chromium",
     kChromiumKeys,
     "%LOCALAPPDATA%/Chromium/User Data",
     kChromiumPolicy,
     "Policies/Chromium",
     true,
     "org.chromium.Chromium",
     "chromium"},
    {"edge",
     F::chromium,
     E::documented,
     {"$CONFIG/microsoft-edge/NativeMessagingHosts"},
     {kEdgeSystem},
     "",
     {"$CONFIG/microsoft-edge"},
     {"microsoft-edge", "microsoft-edge-stable"},
     {"~/Library/Application Support/Microsoft Edge/NativeMessagingHosts"},
     kEdgeMacSystem,
     "",
     "~/Library/Application Support/Microsoft Edge",
     kEdgeKeys,
     "%LOCALAPPDATA%/Microsoft/Edge/User Data",
     kEdgePolicy,
     "Policies/Microsoft/Edge",
     true,
     "com.microsoft.Edge",
     ""},
    // Brave takes its per-user place from the default user data directory,
    // whatever --user-data-dir says, and reads Chrome's place for every user
    // on Linux and only Chrome's places on macOS.
    {"brave",
     F::chromium,
     E::source,
     {"$XDG/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
     {kChromeSystem},
     "",
     {"$XDG/BraveSoftware/Brave-Browser"},
     {"brave-browser", "brave"},
     {kChromeMacUser},
     kChromeMacSystem,
     "",
     "~/Library/Application Support/BraveSoftware/Brave-Browser",
     kChromiumKeys,
     "%LOCALAPPDATA%/BraveSoftware/Brave-Browser/User Data",
     kBravePolicy,
     "Policies/BraveSoftware/Brave",
     false,
     "com.brave.Browser",
     "brave"},
    // Vivaldi falls back to Chrome's per-user file, under a .config that
    // ignores $XDG_CONFIG_HOME.
    {"vivaldi",
     F::chromium,
     E::source,
     {"$CONFIG/vivaldi/NativeMessagingHosts"},
     {kChromiumSystem},
     "~/.config/google-chrome/NativeMessagingHosts",
     {"$CONFIG/vivaldi"},
     {"vivaldi", "vivaldi-stable"},
     {"~/Library/Application Support/Vivaldi/NativeMessagingHosts"},
     kChromiumMacSystem,
     kChromeMacUser,
     "~/Library/Application Support/Vivaldi",
     kChromiumKeys,
     "%LOCALAPPDATA%/Vivaldi/User Data",
     kChromiumPolicy,
     "Policies/Vivaldi",
     true,
     "com.vivaldi.Vivaldi",
     ""},
    // Firefox ≥147 keeps its profiles under ~/.config/mozilla but still reads
    // ~/.mozilla/native-messaging-hosts.
    {"firefox",
     F::firefox,
     E::source,
     {kMozillaUser},
     kMozillaSystem,
     "",
     {"~/.mozilla/firefox", "$XDG/mozilla/firefox"},
     {"firefox", "firefox-esr"},
     {kMozillaMacUser},
     kMozillaMacSystem,
     "",
     "~/Library/Application Support/Firefox",
     kMozillaKeys,
     "%APPDATA%/Mozilla/Firefox",
     "",
     "",
     false,
     "org.mozilla.firefox",
     "firefox"},
    // Chrome's channels differ only in the per-user place; one key serves
    // every channel of a brand on Windows.
    {"chrome-beta",
     F::chromium,
     E::source,
     {"$CONFIG/google-chrome-beta/NativeMessagingHosts"},
     {kChromeSystem},
     "",
     {"$CONFIG/google-chrome-beta"},
     {"google-chrome-beta"},
     {"~/Library/Application Support/Google/Chrome Beta/NativeMessagingHosts"},
     kChromeMacSystem,
     "",
     "~/Library/Application Support/Google/Chrome Beta",
     kChromeKeys,
     "%LOCALAPPDATA%/Google/Chrome Beta/User Data",
     kChromePolicy,
     "Policies/Google/Chrome",
     true,
     "",
     ""},
    {"chrome-dev",
     F::chromium,
     E::source,
     {"$CONFIG/google-chrome-unstable/NativeMessagingHosts"},
     {kChromeSystem},
     "",
     {"$CONFIG/google-chrome-unstable"},
     {"google-chrome-unstable"},
     {"~/Library/Application Support/Google/Chrome Dev/NativeMessagingHosts"},
     kChromeMacSystem,
     "",
     "~/Library/Application Support/Google/Chrome Dev",
     kChromeKeys,
     "%LOCALAPPDATA%/Google/Chrome Dev/User Data",
     kChromePolicy,
     "Policies/Google/Chrome",
     true,
     "",
     ""},
    {"chrome-canary",
     F::chromium,
     E::source,
     {"$CONFIG/google-chrome-canary/NativeMessagingHosts"},
     {kChromeSystem},
     "",
     {"$CONFIG/google-chrome-canary"},
     {"google-chrome-canary"},
     {"~/Library/Application Support/Google/Chrome Canary/NativeMessagingHosts"},
     kChromeMacSystem,
     "",
     "~/Library/Application Support/Google/Chrome Canary",
     kChromeKeys,
     "%LOCALAPPDATA%/Google/Chrome SxS/User Data",
     kChromePolicy,
     "Policies/Google/Chrome",
     true,
     "",
     ""},
    // Chromium-branded, so Chromium's system places, but Chrome's policies.
    {"chrome-for-testing",
     F::chromium,
     E::source,
     {"$CONFIG/google-chrome-for-testing/NativeMessagingHosts"},
     {kChromiumSystem},
     "",
     {"$CONFIG/google-chrome-for-testing"},
     {},
     {"~/Library/Application Support/Google/Chrome for Testing/NativeMessagingHosts"},
     kChromiumMacSystem,
     "",
     "~/Library/Application Support/Google/Chrome for Testing",
     kChromiumKeys,
     "%LOCALAPPDATA%/Google/Chrome for Testing/User Data",
     kChromePolicy,
     "",
     true,
     "",
     ""},
    {"ungoogled-chromium",
     F::chromium,
     E::source,
     {"$CONFIG/chromium/NativeMessagingHosts"},
     {kChromiumSystem},
     "",
     {},
     {"ungoogled-chromium"},
     {"~/Library/Application Support/Chromium/NativeMessagingHosts"},
     kChromiumMacSystem,
     "",
     "",
     kChromiumKeys,
     "",
     kChromiumPolicy,
     "Policies/Chromium",
     true,
     "io.github.ungoogled_software.ungoogled_chromium",
     ""},
    {"thorium",
     F::chromium,
     E::source,
     {"$CONFIG/thorium/NativeMessagingHosts"},
     {kChromiumSystem},
     "",
     {"$CONFIG/thorium"},
     {"thorium-browser"},
     {"~/Library/Application Support/Thorium/NativeMessagingHosts"},
     kChromiumMacSystem,
     "",
     "~/Library/Application Support/Thorium",
     kChromiumKeys,
     "%LOCALAPPDATA%/Thorium/User Data",
     kChromiumPolicy,
     "Policies/Chromium",
     true,
     "",
     ""},
    {"edge-beta",
     F::chromium,
     E::documented,
     {"$CONFIG/microsoft-edge-beta/NativeMessagingHosts"},
     {kEdgeSystem},
     "",
     {"$CONFIG/microsoft-edge-beta"},
     {"microsoft-edge-beta"},
     {"~/Library/Application Support/Microsoft Edge Beta/NativeMessagingHosts"},
     kEdgeMacSystem,
     "",
     "~/Library/Application Support/Microsoft Edge Beta",
     kEdgeKeys,
     "%LOCALAPPDATA%/Microsoft/Edge Beta/User Data",
     kEdgePolicy,
     "Policies/Microsoft/Edge",
     true,
     "",
     ""},
    {"edge-dev",
     F::chromium,
     E::documented,
     {"$CONFIG/microsoft-edge-dev/NativeMessagingHosts"},
     {kEdgeSystem},
     "",
     {"$CONFIG/microsoft-edge-dev"},
     {"microsoft-edge-dev"},
     {"~/Library/Application Support/Microsoft Edge Dev/NativeMessagingHosts"},
     kEdgeMacSystem,
     "",
     "~/Library/Application Support/Microsoft Edge Dev",
     kEdgeKeys,
     "%LOCALAPPDATA%/Microsoft/Edge Dev/User Data",
     kEdgePolicy,
     "Policies/Microsoft/Edge",
     true,
     "",
     ""},
    // No Canary on Linux.
    {"edge-canary",
     F::chromium,
     E::documented,
     {},
     {},
     "",
     {},
     {},
     {"~/Library/Application Support/Microsoft Edge Canary/NativeMessagingHosts"},
     kEdgeMacSystem,
     "",
     "~/Library/Application Support/Microsoft Edge Canary",
     kEdgeKeys,
     "%LOCALAPPDATA%/Microsoft/Edge SxS/User Data",
     "",
     "Policies/Microsoft/Edge",
     true,
     "",
     ""},
    {"brave-beta",
     F::chromium,
     E::source,
     {"$XDG/BraveSoftware/Brave-Browser-Beta/NativeMessagingHosts"},
     {kChromeSystem},
     "",
     {"$XDG/BraveSoftware/Brave-Browser-Beta"},
     {"brave-browser-beta"},
     {kChromeMacUser},
     kChromeMacSystem,
     "",
     "~/Library/Application Support/BraveSoftware/Brave-Browser-Beta",
     kChromiumKeys,
     "%LOCALAPPDATA%/BraveSoftware/Brave-Browser-Beta/User Data",
     kBravePolicy,
     "Policies/BraveSoftware/Brave",
     false,
     "",
     ""},
    {"brave-nightly",
     F::chromium,
     E::source,
     {"$XDG/BraveSoftware/Brave-Browser-Nightly/NativeMessagingHosts"},
     {kChromeSystem},
     "",
     {"$XDG/BraveSoftware/Brave-Browser-Nightly"},
     {"brave-browser-nightly"},
     {kChromeMacUser},
     kChromeMacSystem,
     "",
     "~/Library/Application Support/BraveSoftware/Brave-Browser-Nightly",
     kChromiumKeys,
     "%LOCALAPPDATA%/BraveSoftware/Brave-Browser-Nightly/User Data",
     kBravePolicy,
     "Policies/BraveSoftware/Brave",
     false,
     "",
     ""},
    {"brave-dev",
     F::chromium,
     E::source,
     {"$XDG/BraveSoftware/Brave-Browser-Dev/NativeMessagingHosts"},
     {kChromeSystem},
     "",
     {"$XDG/BraveSoftware/Brave-Browser-Dev"},
     {"brave-browser-dev"},
     {kChromeMacUser},
     kChromeMacSystem,
     "",
     "~/Library/Application Support/BraveSoftware/Brave-Browser-Dev",
     kChromiumKeys,
     "%LOCALAPPDATA%/BraveSoftware/Brave-Browser-Dev/User Data",
     kBravePolicy,
     "Policies/BraveSoftware/Brave",
     false,
     "",
     ""},
    {"brave-origin",
     F::chromium,
     E::reported,
     {"$XDG/BraveSoftware/Brave-Origin/NativeMessagingHosts"},
     {kChromeSystem},
     "",
     {"$XDG/BraveSoftware/Brave-Origin"},
     {},
     {},
     "",
     "",
     "",
     {},
     "",
     kBravePolicy,
     "",
     false,
     "",
     ""},
    {"vivaldi-snapshot",
     F::chromium,
     E::unknown,
     {"$CONFIG/vivaldi-snapshot/NativeMessagingHosts"},
     {kChromiumSystem},
     "~/.config/google-chrome/NativeMessagingHosts",
     {"$CONFIG/vivaldi-snapshot"},
     {"vivaldi-snapshot"},
     {},
     "",
     "",
     "",
     kChromiumKeys,
     "",
     kChromiumPolicy,
     "",
     true,
     "",
     ""},
    // Opera's per-user place on Linux is not known; it reads Chrome's place
    // for every user there, Chrome's per-user place on macOS and Chrome's key.
    {"opera",
     F::chromium,
     E::documented,
     {},
     {kChromeSystem},
     "",
     {"$CONFIG/opera"},
     {"opera"},
     {kChromeMacUser},
     "",
     "",
     "~/Library/Application Support/com.operasoftware.Opera",
     kChromeKeys,
     "%APPDATA%/Opera Software/Opera Stable",
     "",
     "",
     false,
     "com.opera.Opera",
     "opera"},
    // Arc (macOS) is reported to work only through Chrome's per-user place.
    {"arc",
     F::chromium,
     E::reported,
     {},
     {},
     "",
     {},
     {},
     {kChromeMacUser},
     "",
     "",
     "~/Library/Application Support/Arc",
     {},
     "",
     "",
     "",
     false,
     "",
     ""},
    // Thunderbird shares Firefox's places but on macOS reads ~/Library/Mozilla.
    {"thunderbird",
     F::firefox,
     E::source,
     {kMozillaUser},
     kMozillaSystem,
     "",
     {"~/.thunderbird"},
     {"thunderbird"},
     {"~/Library/Mozilla/NativeMessagingHosts"},
     kMozillaMacSystem,
     "",
     "~/Library/Thunderbird",
     kMozillaKeys,
     "%APPDATA%/Thunderbird",
     "",
     "",
     false,
     "org.mozilla.Thunderbird",
     "thunderbird"},
    // LibreWolf reads its own directories, not Mozilla's (Windows: Mozilla's key).
    {"librewolf",
     F::firefox,
     E::reported,
     {"~/.librewolf/native-messaging-hosts"},
     {"/usr/lib/librewolf/native-messaging-hosts"},
     "",
     {"~/.librewolf"},
     {"librewolf"},
     {"~/Library/Application Support/LibreWolf/NativeMessagingHosts"},
     "/Library/Application Support/LibreWolf/NativeMessagingHosts",
     "",
     "~/Library/Application Support/librewolf",
     kMozillaKeys,
     "%APPDATA%/librewolf",
     "",
     "",
     false,
     "io.gitlab.librewolf-community",
     ""},
    // Waterfox's replace of "Waterfox" by "Mozilla" catches only the macOS
    // paths, so it reads its own on Linux.
    {"waterfox",
     F::firefox,
     E::source,
     {"~/.waterfox/native-messaging-hosts"},
     {"/usr/lib/waterfox/native-messaging-hosts", "/usr/lib64/waterfox/native-messaging-hosts"},
     "",
     {"~/.waterfox"},
     {"waterfox"},
     {kMozillaMacUser},
     kMozillaMacSystem,
     "",
     "~/Library/Application Support/Waterfox",
     kMozillaKeys,
     "%APPDATA%/Waterfox",
     "",
     "",
     false,
     "net.waterfox.waterfox",
     ""},
    // Reports disagree on Floorp's per-user place: both are written.
    {"floorp",
     F::firefox,
     E::reported,
     {"~/.floorp/native-messaging-hosts", kMozillaUser},
     kMozillaSystem,
     "",
     {"~/.floorp"},
     {"floorp"},
     {"~/Library/Application Support/Floorp/NativeMessagingHosts", kMozillaMacUser},
     "",
     "",
     "~/Library/Application Support/Floorp",
     kMozillaKeys,
     "%APPDATA%/Floorp",
     "",
     "",
     false,
     "one.ablaze.floorp",
     ""},
    {"zen",
     F::firefox,
     E::reported,
     {kMozillaUser},
     kMozillaSystem,
     "",
     {"~/.zen"},
     {"zen", "zen-browser"},
     {},
     "",
     "",
     "~/Library/Application Support/zen",
     kMozillaKeys,
     "%APPDATA%/zen",
     "",
     "",
     false,
     "app.zen_browser.zen",
     ""},
};

constexpr size_t kRowCount = std::size(kRows);

// Turns each row index into its Browser value. The array is value-initialised first because a
// constexpr function in older language standards may not leave it uninitialised.
constexpr std::array<Browser, kRowCount> make_all() {
  std::array<Browser, kRowCount> all{};
  for (size_t i = 0; i < kRowCount; ++i) all[i] = static_cast<Browser>(i);
  return all;
}
// In table order, which the searches below depend on: key_owner and dir_owner return the first
// match, so moving a row up can change the owner of a shared key or directory.
constexpr std::array<Browser, kRowCount> kAll = make_all();

// Compares every pair of rows once, at compile time, so the quadratic cost never reaches the
// program.
constexpr bool words_are_unique() {
  for (size_t i = 0; i < kRowCount; ++i) {
    for (size_t j = i + 1; j < kRowCount; ++j) {
      if (kRows[i].word == kRows[j].word) return false;
    }
  }
  return true;
}
// browser_from_word stops at the first match, so a second row with the same word could not be
// reached by its word.
static_assert(words_are_unique(), "one row per word");

// Indexes without a range check: the value must come from kAll or otherwise be below kRowCount.
const Row& row(Browser browser) { return kRows[static_cast<size_t>(browser)]; }

char separator(Os os) { return os == Os::windows ? '\\' : '/'; }
// Windows takes either slash as a separator; elsewhere a backslash is an ordinary character of a
// file name and must not end a part.
bool is_separator(Os os, char c) { return c == '/' || (os == Os::windows && c == '\\'); }

// Only the ASCII structure of a path matters to the Windows rules, so a
// byte-wise widening is enough for them.
std::wstring widen_bytes(std::string_view text) {
  // Each byte goes through unsigned char so that, where char is signed, 0xC3 becomes 0x00C3 and
  // not a sign-extended value. The result is no proper UTF-16 for text beyond ASCII, so it serves
  // for testing a path's form, not for opening it.
  std::wstring wide;
  wide.reserve(text.size());
  for (char c : text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return wide;
}

// `base` with the '/'-separated `relative` appended in the system's form.
std::string join_relative(Os os, std::string_view base, std::string_view relative) {
  // Adds one part at a time, so every separator between parts is the system's own: on Windows
  // "C:\x" with "Google/Chrome" becomes "C:\x\Google" and then "C:\x\Google\Chrome". An empty
  // relative text returns the base unchanged.
  std::string path(base);
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    // For the last part slash is npos, and substr(0, npos) takes all that is left; the next line
    // then empties relative, which ends the loop.
    path = join(os, path, relative.substr(0, slash));
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
  }
  return path;
}

// Makes "Google/Chrome" into "Google\Chrome". A key already written with backslashes passes
// unchanged, so a key from the command line may use either form.
std::string registry_form(std::string_view key) {
  std::string text(key);
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// A Windows base may also be a variable in %NAME% form, for places listed
// for a package built elsewhere.
bool is_base(Os os, std::string_view base) {
  // More than two characters are asked for so that a bare "%%" is refused, while "%LOCALAPPDATA%"
  // passes. The variable is not expanded here: it stands as it is at the front of the resulting
  // directory.
  if (is_absolute(os, base)) return true;
  return os == Os::windows && base.size() > 2 && base.front() == '%' && base.back() == '%';
}

// A relative value counts as unset, so the caller goes on to its next choice instead of building a
// path that depends on the working directory.
std::optional<std::string> absolute_or_none(Os os, const std::optional<std::string>& path) {
  if (path && is_absolute(os, *path)) return path;
  return std::nullopt;
}

// The base a place's text starts with, and the rest of it.
struct Start {
  std::optional<std::string> base;  // nothing: the base is missing
  // A view into the text given to start_of, valid only as long as that text; the table's texts are
  // literals and last for the whole program.
  std::string_view rest;
};

// Finds which base the text names and splits it off. With home /home/u and no config variables,
// "$CONFIG/chromium" gives the base /home/u/.config and the rest "chromium". The text must not be
// empty, since the last line drops its first character; callers filter empty table slots out
// beforehand.
Start start_of(Os os, std::string_view text, const Bases& bases) {
  auto home = [&]() -> std::optional<std::string> {
    if (!is_absolute(os, bases.home)) return std::nullopt;
    return bases.home;
  };
  // Tries the variables in order of precedence and falls back to .config in the home directory.
  // Only $CONFIG looks at chrome_config_home; $XDG passes false and skips it. With an absolute XDG
  // directory the home directory is not needed at all.
  auto config = [&](bool chrome) -> std::optional<std::string> {
    if (chrome) {
      if (auto dir = absolute_or_none(os, bases.chrome_config_home)) return dir;
    }
    if (auto dir = absolute_or_none(os, bases.xdg_config_home)) return dir;
    std::optional<std::string> h = home();
    if (!h) return std::nullopt;
    return join(os, *h, ".config");
  };
  // Stricter than is_base: a base in %NAME% form is refused here, so a profile directory is not
  // resolved against an unexpanded variable.
  auto windows = [&](const std::string& dir) -> std::optional<std::string> {
    if (!is_absolute(os, dir)) return std::nullopt;
    return dir;
  };
  // No prefix is the beginning of another, so the order of this list does not affect the result.
  // The numbers only link a prefix to its case in the switch below.
  constexpr std::pair<std::string_view, int> kStarts[] = {
      {"$CONFIG/", 0}, {"$XDG/", 1}, {"~/", 2}, {"%LOCALAPPDATA%/", 3}, {"%APPDATA%/", 4}};
  for (auto [prefix, which] : kStarts) {
    if (text.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = text.substr(prefix.size());
    switch (which) {
      case 0:
        return {config(true), rest};
      case 1:
        return {config(false), rest};
      case 2:
        return {home(), rest};
      case 3:
        return {windows(bases.local_app_data), rest};
      default:
        return {windows(bases.app_data), rest};
    }
  }
  // No named base: the text is a place for every user and starts with '/'. That slash becomes the
  // base and is cut from the rest, so "/etc/chromium" is joined again as "/" with "etc" and
  // "chromium".
  return {std::string(os == Os::windows ? "" : "/"), text.substr(1)};
}

// Returns nothing only when the base is missing. Whether that is an error is up to the caller:
// places_written fails on it, while places_read and profile_dirs skip the place.
std::optional<std::string> resolve(Os os, std::string_view text, const Bases& bases) {
  Start start = start_of(os, text, bases);
  if (!start.base) return std::nullopt;
  return join_relative(os, *start.base, start.rest);
}

// Windows: our directory for the manifest a key names, one per key, so that
// each can be removed on its own; named after the first row that writes it.
std::string windows_manifest_dir(Os os, std::string_view base, std::string_view word) {
  // For the word "chrome" this is <base>\quelt\NativeMessagingHosts\chrome. made_dirs counts on
  // exactly these three levels below the base, so a change of depth here needs one there.
  return join(os, join(os, join(os, base, "quelt"), "NativeMessagingHosts"), word);
}

// "Google/Chrome" and the name "n" give Software\Google\Chrome\NativeMessagingHosts\n. The hive is
// not part of the text; it follows from the scope of the Place that carries the key.
std::string full_key(std::string_view software_key, std::string_view name) {
  return "Software\\" + registry_form(software_key) + "\\NativeMessagingHosts\\" +
         std::string(name);
}

// The first row that writes the Windows key `key`.
Browser key_owner(std::string_view key) {
  // Only the first key of each row counts, since the others are read but not written. "Chromium"
  // therefore belongs to chromium, although the Brave and Vivaldi rows write it as well.
  for (Browser b : kAll) {
    if (row(b).windows_keys[0] == key) return b;
  }
  // Row 0. Not reached for a key from the table, because each key there is the first key of some
  // row; a new key that is only read would end up here and be credited to chrome.
  return Browser{};
}

// The first row that writes the place `text` in `scope` on `os`.
Browser dir_owner(Os os, Scope scope, std::string_view text, Browser fallback) {
  // Tells which browser a shared directory is named after. On Linux, Brave's place for every user
  // is Chrome's, so the owner is chrome, found at row 0. The text must be the unresolved one from
  // the table and not empty, as an empty text would match an unused slot.
  for (Browser b : kAll) {
    const Row& r = row(b);
    // Since one branch builds a new Two, the whole expression yields a temporary copy; binding it
    // to a const reference keeps it alive until the end of this round of the loop.
    const Two& list = os == Os::macos ? (scope == Scope::user ? r.macos_user : Two{r.macos_system})
                                      : (scope == Scope::user ? r.linux_user : r.linux_system);
    if (std::find(list.begin(), list.end(), text) != list.end()) return b;
  }
  // Reached for a place that is read but in no row's written list, such as Vivaldi's fallback
  // "~/.config/google-chrome/NativeMessagingHosts": Chrome's row spells its own place with
  // $CONFIG, so the texts differ and the browser asked about is named.
  return fallback;
}

// Drops the unused slots and keeps the order, which is the order of reading. The views point at
// the table's literals and not into the list, so passing a temporary Two is fine.
template <typename List>
std::vector<std::string_view> known(const List& list) {
  std::vector<std::string_view> out;
  for (std::string_view item : list) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// The places of `browser` from its row, for Linux and macOS.
std::vector<std::string_view> table_dirs(Os os, Scope scope, Browser browser) {
  // Windows must be handled before calling this, as any system but macOS gets the Linux lists. The
  // single macOS system text is wrapped in a Two so that known drops it when it is empty.
  const Row& r = row(browser);
  if (os == Os::macos) {
    return scope == Scope::user ? known(r.macos_user) : known(Two{r.macos_system});
  }
  return scope == Scope::user ? known(r.linux_user) : known(r.linux_system);
}

}  // namespace

// Checks the user's places against the system, scope and browser, and reports the first thing that
// does not fit. It has to pass before custom_place is called, which dereferences the options
// without checking them again. places_read passes no err, as it only needs the answer.
bool custom_applies(Os os, Scope scope, Browser browser, const CustomPlaces& custom,
                    std::string* err) {
  const std::string word(browser_word(browser));
  // The system is checked before the family, so on Windows a Firefox user is told to leave the
  // option out and not to use another one.
  if (custom.user_data_dir) {
    if (os == Os::windows) {
      return fail_with(err,
                       "--user-data-dir: on Windows a browser finds its hosts through the "
                       "registry, wherever its profile is; leave it out");
    }
    if (!is_chromium_family(browser)) {
      return fail_with(
          err, "--user-data-dir is for the Chromium family; for " + word + " give --manifest-dir");
    }
    // Without this check the manifest would be written into a directory the browser does not look
    // in, and the install would seem to have worked.
    if (!row(browser).follows_user_data_dir) {
      return fail_with(err, word +
                                " reads its hosts from its default profile directory "
                                "whatever --user-data-dir says; leave it out");
    }
    if (!is_absolute(os, *custom.user_data_dir)) {
      return fail_with(err, "--user-data-dir is not an absolute path");
    }
  }
  if (custom.manifest_dir && !is_absolute(os, *custom.manifest_dir)) {
    return fail_with(err, "--manifest-dir is not an absolute path");
  }
  if (custom.registry_key && os != Os::windows) {
    return fail_with(err, "--registry-key is for Windows only");
  }
  // On Windows --manifest-dir is accepted with the system scope, because there the scope selects
  // the hive of the key that names the manifest, and the directory can be anywhere.
  if ((custom.user_data_dir || (custom.manifest_dir && os != Os::windows)) &&
      scope == Scope::system) {
    return fail_with(err, "a custom directory is the user's own: leave out --scope system");
  }
  return true;
}

namespace {

// The custom place asked for, in the table's form.
std::optional<Place> custom_place(Os os, Scope scope, Browser browser, const Bases& bases,
                                  const CustomPlaces& custom, std::string_view name) {
  // Only a directory given on the command line is the user's own; with a key
  // of one's own alone the manifest still goes to one of our directories.
  const bool own_dir = custom.manifest_dir || custom.user_data_dir;
  // Directory and key start empty and are filled in below. The browser itself is the owner unless
  // a key from the table turns out to belong to an earlier row.
  Place place{scope, "", "", View::native, browser, true, own_dir};
  if (os == Os::windows) {
    const Row& r = row(browser);
    // The user's key is taken whole, with no Software put in front: "Software\Own" and the name
    // "n" give Software\Own\NativeMessagingHosts\n. The owner stays the browser asked for.
    if (custom.registry_key) {
      place.key =
          registry_form(*custom.registry_key) + "\\NativeMessagingHosts\\" + std::string(name);
    } else if (!r.windows_keys[0].empty()) {
      // Only the directory was given, so the manifest is still announced under the browser's usual
      // key, and the owner is whichever row writes that key first.
      place.key = full_key(r.windows_keys[0], name);
      place.owner = key_owner(r.windows_keys[0]);
    } else {
      // The row has no Windows key, as with arc, and none was given, so there is nothing that
      // could lead a browser to the manifest; places_written then asks for --registry-key.
      return std::nullopt;
    }
    if (custom.manifest_dir) {
      place.dir = *custom.manifest_dir;
    } else {
      // A per-user manifest goes below the local application data, one for every user below
      // Program Files. With a key of one's own, Firefox gets the directory own-firefox; with the
      // table's key it gets firefox.
      const std::string& base = scope == Scope::user ? bases.local_app_data : bases.program_files;
      if (!is_base(os, base)) return std::nullopt;
      // Not the table's directory of this row, which the first release may
      // have used for a key it then named.
      place.dir = custom.registry_key
                      ? windows_manifest_dir(os, base, "own-" + std::string(browser_word(browser)))
                      : windows_manifest_dir(os, base, browser_word(place.owner));
    }
    return place;
  }
  // A manifest directory wins when both are given. Otherwise user_data_dir must be set:
  // custom_applies has already refused a registry key on this system, so it is the one option
  // left.
  place.dir = custom.manifest_dir ? *custom.manifest_dir
                                  : join(os, *custom.user_data_dir, "NativeMessagingHosts");
  return place;
}

}  // namespace

// Refers to a constant of static lifetime, so the span stays valid; the order is the table's.
std::span<const Browser> all_browsers() { return kAll; }

std::string_view browser_word(Browser browser) { return row(browser).word; }

// The match is exact, case included; an unknown word gives nothing.
std::optional<Browser> browser_from_word(std::string_view word) {
  for (Browser b : kAll) {
    if (row(b).word == word) return b;
  }
  return std::nullopt;
}

Family family(Browser browser) { return row(browser).family; }
bool is_chromium_family(Browser browser) { return family(browser) == Family::chromium; }
Evidence evidence(Browser browser) { return row(browser).evidence; }

std::string_view evidence_words(Evidence e) {
  // There is no default label, so a compiler can warn when a value is added to Evidence without
  // words for it; the empty text after the switch is for values outside the enum.
  switch (e) {
    case Evidence::source:
      return "verified in its source";
    case Evidence::documented:
      return "documented by its maker";
    case Evidence::reported:
      return "reported by its users, not verified";
    case Evidence::unknown:
      return "not verified";
  }
  return "";
}

std::string manifest_file_name(std::string_view name) { return std::string(name) + ".json"; }

// Needs a place with a directory. On Windows places_read leaves the directory of table keys empty,
// and for those this would give a bare file name.
std::string manifest_path(Os os, const Place& place, std::string_view name) {
  return join(os, place.dir, manifest_file_name(name));
}

// Adds a separator only where one is missing, so "/" and "etc" give "/etc" and not "//etc". An
// empty directory gives the name alone, a relative path; the separators already in dir are left as
// they are.
std::string join(Os os, std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && !is_separator(os, path.back())) path += separator(os);
  path += name;
  return path;
}

bool is_absolute(Os os, std::string_view path) {
  if (os == Os::windows) return windows_paths::is_absolute(widen_bytes(path));
  return !path.empty() && path.front() == '/';
}

// Has three outcomes that callers must tell apart: no value with err set is a failure, an empty
// list means the table knows no place for this browser and scope (arc on Linux), and otherwise all
// the places listed are to be written.
std::optional<std::vector<Place>> places_written(Os os, Scope scope, Browser browser,
                                                 const Bases& bases, const CustomPlaces& custom,
                                                 std::string_view name, std::string* err) {
  const std::string word(browser_word(browser));
  // A custom place replaces the table's places rather than adding to them, so exactly one is
  // returned.
  if (custom.any()) {
    if (!custom_applies(os, scope, browser, custom, err)) return std::nullopt;
    std::optional<Place> place = custom_place(os, scope, browser, bases, custom, name);
    if (!place) {
      return fail_with(err, "no place for the " + word + " manifest: " +
                                (os == Os::windows ? "give --registry-key" : "check HOME"));
    }
    return std::vector<Place>{*place};
  }
  std::vector<Place> places;
  if (os == Os::windows) {
    const Row& r = row(browser);
    // Not an error: the browser has no known key on Windows, and the caller gets an empty list.
    if (r.windows_keys[0].empty()) return places;
    const std::string& base = scope == Scope::user ? bases.local_app_data : bases.program_files;
    if (!is_base(os, base)) {
      return fail_with(err, std::string(scope == Scope::user ? "LOCALAPPDATA" : "ProgramFiles") +
                                " is not an absolute path");
    }
    // Browsers that write the same key must also share one manifest directory, since the key can
    // name only one file. For brave the key is Software\Chromium\NativeMessagingHosts\<name> and
    // the directory ends in chromium, the same as an install for chromium gives.
    const Browser owner = key_owner(r.windows_keys[0]);
    places.push_back({scope, windows_manifest_dir(os, base, browser_word(owner)),
                      full_key(r.windows_keys[0], name), View::native, owner, true});
    return places;
  }
  for (std::string_view text : table_dirs(os, scope, browser)) {
    std::optional<std::string> dir = resolve(os, text, bases);
    // One place that cannot be resolved fails the whole call, so a browser with two places is not
    // left with half an install. Places for every user start with '/' and do not depend on HOME.
    if (!dir) return fail_with(err, "HOME is not an absolute path");
    places.push_back({scope, *dir, "", View::native, dir_owner(os, scope, text, browser), true});
  }
  return places;
}

// Lists the places a browser consults, in the order it does so, which lets a caller see which
// manifest wins. Unlike places_written it never fails: what cannot be resolved, or a custom place
// that does not apply, is passed over.
std::vector<Place> places_read(Os os, Browser browser, const Bases& bases,
                               const CustomPlaces& custom, std::string_view name, bool user_level) {
  std::vector<Place> read;
  const Row& r = row(browser);
  // Keeps the first of equal places, since only the earliest position matters to the order of
  // reading. If a user's --manifest-dir is Chrome's per-user directory, Vivaldi on macOS has it
  // once, not again as its last place. Owner and flags are not compared.
  auto add = [&](Place place) {
    for (const Place& p : read) {
      if (p.scope == place.scope && p.dir == place.dir && p.key == place.key &&
          p.view == place.view) {
        return;
      }
    }
    read.push_back(std::move(place));
  };
  std::optional<Place> mine;
  // Checked as a per-user place whatever was installed, because a custom directory is refused for
  // the system scope. If it does not apply, mine stays empty and the table's places are used.
  if (custom.any() && custom_applies(os, Scope::user, browser, custom, nullptr)) {
    mine = custom_place(os, Scope::user, browser, bases, custom, name);
  }
  if (os == Os::windows) {
    // HKCU\Software is one key in both views; HKLM's 32-bit view is read
    // before its 64-bit one, each key of the row in order.
    if (user_level) {
      // Only a key of one's own changes where a Windows browser looks. With just --manifest-dir
      // the usual keys are read as before, as they are what leads to the directory.
      if (mine && custom.registry_key) {
        add(*mine);
      } else {
        for (std::string_view key : known(r.windows_keys)) {
          // The directory is left empty because the key's value says where the manifest is. The
          // last flag is true for the row's first key alone, the one an install writes.
          add({Scope::user, "", full_key(key, name), View::native, key_owner(key),
               key == r.windows_keys[0]});
        }
      }
    }
    // The view is the outer loop, so all keys are read in the 32-bit view before any in the 64-bit
    // one: for edge that is Edge, Chromium, Chrome, and then the same three again.
    for (View view : {View::wow32, View::wow64}) {
      // A key given on the command line is the browser's in either hive.
      if (mine && custom.registry_key) {
        add({Scope::system, "", mine->key, view, browser, view == View::wow64, true});
        continue;
      }
      for (std::string_view key : known(r.windows_keys)) {
        // Of the system entries only the first key in the 64-bit view is flagged as written; the
        // other entries are read but not produced by an install.
        add({Scope::system, "", full_key(key, name), view, key_owner(key),
             key == r.windows_keys[0] && view == View::wow64});
      }
    }
    return read;
  }
  if (user_level) {
    // The user's own directory takes the place of all per-user directories from the table; those
    // for every user still follow below.
    if (mine) {
      add(*mine);
    } else {
      for (std::string_view text : table_dirs(os, Scope::user, browser)) {
        // A missing base skips this one place, so the places for every user are still listed when
        // HOME is not set.
        if (std::optional<std::string> dir = resolve(os, text, bases)) {
          add({Scope::user, *dir, "", View::native, dir_owner(os, Scope::user, text, browser),
               true});
        }
      }
    }
  }
  for (std::string_view text : table_dirs(os, Scope::system, browser)) {
    if (std::optional<std::string> dir = resolve(os, text, bases)) {
      add({Scope::system, *dir, "", View::native, dir_owner(os, Scope::system, text, browser),
           true});
    }
  }
  // The fallback comes after even the places for every user. Vivaldi on Linux reads its own
  // directory, then /etc/chromium/native-messaging-hosts, and then Chrome's under ~/.config. It is
  // listed with the user scope, as both fallbacks in the table are in the home directory, and
  // flagged as not written.
  std::string_view last = os == Os::macos ? r.macos_last : r.linux_last;
  if (!last.empty()) {
    if (std::optional<std::string> dir = resolve(os, last, bases)) {
      add({Scope::user, *dir, "", View::native, dir_owner(os, Scope::user, last, browser), false});
    }
  }
  return read;
}

std::vector<Place> stale_places(Os os, Scope scope, const Bases& bases, std::string_view name) {
  // The first release wrote Brave's and Vivaldi's own keys on Windows, two
  // Vivaldi directories for every user on Linux and Brave's own directory on
  // macOS: none of them is read by any browser.
  std::vector<Place> stale;
  // Both words must stay in the table: the results are dereferenced unchecked, and a renamed row
  // would make that undefined behaviour.
  const Browser brave = *browser_from_word("brave");
  const Browser vivaldi = *browser_from_word("vivaldi");
  if (os == Os::windows) {
    const std::string& base = scope == Scope::user ? bases.local_app_data : bases.program_files;
    // An unexpanded %NAME% base, which is_base would accept, gives an empty list: it names no
    // directory on this machine that could be cleaned up.
    if (!is_absolute(os, base)) return stale;
    // Named by the browser's own word, unlike what places_written gives now: both browsers write
    // the Chromium key today, so their current directory ends in chromium and is not touched by
    // removing these.
    stale.push_back({scope, windows_manifest_dir(os, base, "brave"),
                     full_key("BraveSoftware/Brave-Browser", name), View::native, brave, false});
    stale.push_back({scope, windows_manifest_dir(os, base, "vivaldi"), full_key("Vivaldi", name),
                     View::native, vivaldi, false});
  } else if (os == Os::linux_os && scope == Scope::system) {
    for (std::string_view dir :
         {"/etc/opt/vivaldi/native-messaging-hosts", "/etc/vivaldi/native-messaging-hosts"}) {
      stale.push_back({scope, std::string(dir), "", View::native, vivaldi, false});
    }
  } else if (os == Os::macos && scope == Scope::user) {
    if (std::optional<std::string> dir = resolve(
            os, "~/Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts",
            bases)) {
      stale.push_back({scope, *dir, "", View::native, brave, false});
    }
  }
  return stale;
}

// Lists the directories an uninstall may remove if they are empty, deepest first, so that each
// comes before its parent. With home /home/u, the place
// /home/u/.config/BraveSoftware/Brave-Browser/NativeMessagingHosts gives itself, Brave-Browser and
// BraveSoftware, and stops at .config.
std::vector<std::string> made_dirs(Os os, const Place& place, const Bases& bases) {
  std::vector<std::string> dirs;
  // Places read through a Windows key carry no directory, so there is nothing to list for them.
  if (place.dir.empty()) return dirs;
  // The directory and those above it up to what it is relative to (a base,
  // or a system directory that holds others' files): install made any that
  // were missing, a vendor's (BraveSoftware, Google) as much as a browser's
  // own. On Windows <base>\quelt\NativeMessagingHosts\<word>. A place given
  // on the command line is the user's own: only it.
  const size_t levels = place.custom ? 1 : os == Os::windows ? 3 : SIZE_MAX;
  // The climb stops at any of these without listing it. Bases that are empty are ignored in the
  // comparison below, and an empty home makes entries such as ".config", which no absolute
  // directory can equal.
  std::vector<std::string> bases_kept = {
      bases.home,
      bases.local_app_data,
      bases.program_files,
      join(os, bases.home, ".config"),
      join(os, bases.home, "Library"),
      join(os, join(os, bases.home, "Library"), "Application Support"),
      "/etc/opt",
      "/usr/lib",
      "/usr/lib64",
      "/usr/local/lib",
      "/Library/Application Support"};
  // Kept besides ~/.config, because these variables may point to a directory somewhere else that
  // holds other programs' files.
  for (const auto& b : {bases.xdg_config_home, bases.chrome_config_home}) {
    if (b) bases_kept.push_back(*b);
  }
  std::string dir = place.dir;
  // Each round shortens dir by at least one character, so the loop ends even with no limit on the
  // levels.
  for (size_t level = 0; level < levels; ++level) {
    while (dir.size() > 1 && is_separator(os, dir.back())) dir.pop_back();
    for (const std::string& kept : bases_kept) {
      // Trailing separators are taken off a copy, as they were from dir, so a base given as "/x/"
      // still matches "/x".
      std::string k = kept;
      while (k.size() > 1 && is_separator(os, k.back())) k.pop_back();
      if (!k.empty() && k == dir) return dirs;
    }
    // Never a top-level directory such as /etc or /usr.
    size_t cut = dir.find_last_of(os == Os::windows ? "/\\" : "/");
    // The last slash at position 0 means a directory directly under the root. For
    // /etc/chromium/native-messaging-hosts the list gets that directory and /etc/chromium, and the
    // climb ends at /etc without adding it.
    if (cut == std::string::npos || cut == 0) return dirs;
    dirs.push_back(dir);
    dir.resize(cut);
  }
  return dirs;
}

// Lists the parents of a key that may have been created with it, deepest first and without the key
// itself. Software\Google\Chrome\NativeMessagingHosts\n gives the keys ending in
// NativeMessagingHosts, Chrome and Google.
std::vector<std::string> made_keys(std::string_view key) {
  std::vector<std::string> keys;
  std::string k(key);
  for (;;) {
    size_t cut = k.rfind('\\');
    // Taken only for a key with no backslash at all, which has no parents to list; longer keys
    // leave through the check after the cut.
    if (cut == std::string::npos) return keys;
    k.resize(cut);
    if (k.find('\\') == std::string::npos) return keys;  // Software itself stays
    keys.push_back(k);
  }
}

// The table's policy directories are absolute and the same for every user, so no Bases are needed.
// Nothing is returned where none is listed, as for firefox or opera.
std::optional<std::string> linux_policy_dir(Browser browser) {
  std::string_view dir = row(browser).linux_policy;
  if (dir.empty()) return std::nullopt;
  return std::string(dir);
}

// For chrome this gives Software\Policies\Google\Chrome. As with full_key, the caller has to
// choose the hive.
std::optional<std::string> windows_policy_key(Browser browser) {
  std::string_view key = row(browser).windows_policy;
  if (key.empty()) return std::nullopt;
  return "Software\\" + registry_form(key);
}

// Candidates only: nothing here checks that a directory exists. Firefox on Linux gives two,
// ~/.mozilla/firefox and mozilla/firefox under the XDG config home.
std::vector<std::string> profile_dirs(Os os, Browser browser, const Bases& bases) {
  const Row& r = row(browser);
  std::vector<std::string_view> texts;
  switch (os) {
    case Os::linux_os:
      texts = known(r.linux_profile);
      break;
    case Os::macos:
      texts = known(Two{r.macos_profile});
      break;
    case Os::windows:
      texts = known(Two{r.windows_profile});
      break;
  }
  std::vector<std::string> dirs;
  for (std::string_view text : texts) {
    // Candidates whose base is missing are left out silently, so an empty list can mean either
    // that none is known or that none could be resolved.
    if (std::optional<std::string> dir = resolve(os, text, bases)) dirs.push_back(*dir);
  }
  return dirs;
}

// In the table's order; empty for a browser with no listed program, such as chrome-for-testing.
std::vector<std::string_view> linux_programs(Browser browser) {
  return known(row(browser).linux_programs);
}

// One entry per package, not per browser: firefox, listed for both systems, appears twice, once
// with each Sandbox value.
std::vector<SandboxedBrowser> sandboxed_browsers() {
  std::vector<SandboxedBrowser> found;
  for (Browser b : kAll) {
    if (!row(b).flatpak.empty()) found.push_back({row(b).flatpak, Sandbox::flatpak, b});
  }
  // A second pass keeps all Flatpak entries ahead of all Snap ones, each group in table order.
  for (Browser b : kAll) {
    if (!row(b).snap.empty()) found.push_back({row(b).snap, Sandbox::snap, b});
  }
  return found;
}

}  // namespace quelt::reg
