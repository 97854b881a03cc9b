// The pure rules of quelt-register: what is accepted, where each browser
// looks on each system, the manifest text and the command line.
#include "register_rules.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "json/json.h"

namespace quelt::reg {
namespace {

// The word must be one browser_from_word() knows, because the optional is dereferenced without a
// check. Words such as "all" or "Chrome", for which EveryRowIsInTheNotes expects no row, cannot be
// passed here; a word added to a case table below has to be spelled as in kRows.
Browser word_to_browser(std::string_view word) { return *browser_from_word(word); }

// The accepted shape is the scheme, exactly 32 letters from a to p, and one slash. This one runs
// through those sixteen letters twice, so 2 x 16 = 32; kOriginB repeats the last permitted letter.
// B sorts after A, which lets the command line case that gives B, A, B and expects B, A tell order
// of first mention from sorted order.
const std::string kOriginA = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
const std::string kOriginB = "chrome-extension://pppppppppppppppppppppppppppppppp/";

// Pins the grammar of a host name: non-empty parts of lower-case letters, digits and underscores,
// joined by single dots, 250 characters at most. The name ends up in a file name and in a registry
// key, so separators such as "/" and "\\", and parts such as "..", have to be refused here.
TEST(RegisterRules, HostNames) {
  struct Case {
    // A std::string and not a char pointer, because one case holds a NUL byte. It is built with an
    // explicit length of 9 (3 + 1 + 5); without the length the text would stop at "com", which is
    // a valid name, and the case would test something else.
    std::string name;
    bool valid;
  };
  // The two long names sit on either side of the limit: 250 letters pass and 251 do not. The
  // dotted cases put the empty part first, last and in the middle, since a check of only one end
  // would let the others through.
  const Case cases[] = {
      {"com.quelt.host", true},
      {"a", true},
      {"_", true},
      {"com.my_company.my_application", true},
      {"a1.b2.c3", true},
      {"x9_", true},
      {std::string(250, 'a'), true},
      {std::string(251, 'a'), false},
      {"", false},
      {".", false},
      {".com.quelt", false},
      {"com.quelt.", false},
      {"com..quelt", false},
      {"Com.Quelt", false},  // Firefox would take capitals; Chrome would not
      {"com-quelt", false},
      {"com quelt", false},
      {"com/quelt", false},
      {"com\\quelt", false},
      {"..", false},
      {"../etc", false},
      {"com.quelt\n", false},
      {std::string("com\0quelt", 9), false},
      {"cöm", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_host_name(c.name), c.valid) << c.name;
}

// Pins the exact form of an extension origin. The refused cases alter the length, one letter, the
// scheme or the text around an otherwise accepted origin, so a rule that only matched a prefix,
// ignored case or took a wildcard would fail here.
TEST(RegisterRules, Origins) {
  struct Case {
    std::string origin;
    bool valid;
  };
  // Both sides of each limit are present: 31 and 33 letters around the accepted 32, no slash and
  // two slashes around the accepted one, and q as the first letter beyond the permitted range. The
  // space in front and the x behind show that the whole text has to match and not just a part of
  // it.
  const Case cases[] = {
      {kOriginA, true},
      {kOriginB, true},
      {"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/", true},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop", false},    // no slash
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop//", false},  // two
      {"chrome-extension://abcdefghijklmnopabcdefghijklmno/", false},    // 31 letters
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnopa/", false},  // 33 letters
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnoq/", false},   // q is past p
      {"chrome-extension://Abcdefghijklmnopabcdefghijklmnop/", false},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmn0p/", false},
      {"chrome-extension://*/", false},
      {"Chrome-extension://abcdefghijklmnopabcdefghijklmnop/", false},
      {"moz-extension://abcdefghijklmnopabcdefghijklmnop/", false},
      {" chrome-extension://abcdefghijklmnopabcdefghijklmnop/", false},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_origin(c.origin), c.valid) << c.origin;
}

// Two forms of id are accepted. One is text around exactly one "@", where the part before it may
// be empty but the part after it may not; the other is a GUID in braces with hexadecimal digits of
// either case. The cases with a quote, a backslash, white space or a character outside ASCII apply
// to the first form.
TEST(RegisterRules, FirefoxIds) {
  struct Case {
    // The case with a NUL byte needs a string that knows its length: 8 characters, the NUL and 5
    // more make the 14 passed to the constructor. A plain literal would end after "quelt@ex" and
    // be judged as a different id.
    std::string id;
    bool valid;
  };
  // The length limit counts the "@" too: 70 + 1 + 9 = 80 passes, 70 + 1 + 10 = 81 does not. The
  // last GUID has the usual 36 characters between its braces but lacks the first hyphen and has
  // one digit too many at the end, so it shows that the hyphens' positions are checked and not
  // only the length.
  const Case cases[] = {
      {"ping_pong@example.org", true},
      {"@quelt", true},
      {"@extensionname.developername", true},
      {"quelt-ext@quelt.example", true},
      {"{daf44bf7-a45e-4450-979c-91cf07434c3d}", true},
      {"{DAF44BF7-A45E-4450-979C-91CF07434C3D}", true},
      {std::string(70, 'a') + "@" + std::string(9, 'b'), true},    // 80
      {std::string(70, 'a') + "@" + std::string(10, 'b'), false},  // 81
      {"", false},
      {"@", false},
      {"quelt@", false},
      {"quelt", false},
      {"a@b@c", false},
      {"quelt@exa mple", false},
      {"quelt\"@example", false},
      {"quelt'@example", false},
      {"quelt@example\n", false},
      {"quelt\t@example", false},
      {std::string("quelt@ex\0ample", 14), false},
      {"quelt@ex\\ample", false},
      {"quelt@exämple", false},
      {"{daf44bf7-a45e-4450-979c-91cf07434c3}", false},
      {"{daf44bf7-a45e-4450-979c-91cf07434c3g}", false},
      {"daf44bf7-a45e-4450-979c-91cf07434c3d", false},
      {"{daf44bf7a45e-4450-979c-91cf07434c3dd}", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_firefox_id(c.id), c.valid) << c.id;
}

// Checks which host paths are taken on each system, and that the reason is filled in exactly when
// the path is refused. The system is a parameter, so the rules for all three run on whichever
// machine builds the tests.
TEST(RegisterRules, HostPaths) {
  struct Case {
    Os os;
    std::string path;
    bool accepted;
  };
  // On Linux and macOS the path has to begin with "/". On Windows it needs a drive with a
  // separator after the colon, or a server and share: "C:quelt-host.exe" depends on the current
  // directory of drive C and "\\quelt" on the current drive. Device paths such as "\\\\.\\pipe"
  // look like a server path but are refused. Spaces, quotes and UTF-8 letters are accepted, while
  // control characters, DEL and bytes that are not UTF-8 are refused.
  const Case cases[] = {
      {Os::linux_os, "/usr/lib/quelt/quelt-host", true},
      {Os::linux_os, "/opt/q u\"e'lt/quelt-host", true},
      {Os::linux_os, "/home/ü/quelt-host", true},
      {Os::linux_os, "quelt-host", false},
      {Os::linux_os, "./quelt-host", false},
      {Os::linux_os, "~/quelt-host", false},
      {Os::linux_os, "", false},
      {Os::linux_os, "/usr/bin/quelt\nhost", false},
      {Os::linux_os, "/usr/bin/quelt\x7fhost", false},
      {Os::linux_os, "/usr/bin/\xff\xfe", false},
      {Os::linux_os, "C:\\quelt\\quelt-host.exe", false},
      {Os::macos, "/Applications/Quelt.app/Contents/MacOS/quelt-host", true},
      {Os::macos, "Applications/quelt-host", false},
      {Os::windows, "C:\\Program Files\\quelt\\quelt-host.exe", true},
      {Os::windows, "c:/quelt/quelt-host.exe", true},
      {Os::windows, "Z:\\tmp\\quelt-host.exe", true},
      {Os::windows, "\\\\server\\share\\quelt-host.exe", true},
      {Os::windows, "C:\\Users\\ü\\quelt-host.exe", true},
      {Os::windows, "C:quelt-host.exe", false},
      {Os::windows, "\\quelt\\quelt-host.exe", false},
      {Os::windows, "/quelt/quelt-host.exe", false},
      {Os::windows, "quelt-host.exe", false},
      {Os::windows, "..\\quelt-host.exe", false},
      {Os::windows, "\\\\.\\pipe\\quelt", false},
      {Os::windows, "//./COM1", false},
      {Os::windows, "C:\\quelt\\quelt\thost.exe", false},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that each case starts with an empty reason. With one string
    // shared by the loop, the text of an earlier refusal could remain and make a later accepted
    // path fail the check below.
    std::string reason;
    EXPECT_EQ(is_acceptable_host_path(c.os, c.path, &reason), c.accepted)
        << static_cast<int>(c.os) << " " << c.path;
    EXPECT_EQ(reason.empty(), c.accepted) << "a refusal says why: " << c.path;
  }
}

// A package for Windows may ship a manifest beside the host that names it
// relative to the manifest's folder; every other path follows the host rule.
TEST(RegisterRules, ManifestPaths) {
  struct Case {
    Os os;
    std::string path;
    bool accepted;
  };
  // The relaxation covers only paths that depend on nothing but the manifest's folder.
  // "C:quelt-host.exe" and "\\quelt-host.exe" are not absolute, yet they are not relative to that
  // folder either, as they depend on the current directory of a drive or on the current drive;
  // they stay refused. Linux and macOS get no relaxation.
  const Case cases[] = {
      {Os::windows, "quelt-host.exe", true},
      {Os::windows, "bin\\quelt-host.exe", true},
      {Os::windows, "C:\\Program Files\\quelt\\quelt-host.exe", true},
      {Os::windows, "C:quelt-host.exe", false},
      {Os::windows, "\\quelt-host.exe", false},
      {Os::windows, "/quelt-host.exe", false},
      {Os::windows, "quelt\thost.exe", false},
      {Os::windows, "", false},
      {Os::linux_os, "quelt-host", false},
      {Os::linux_os, "/usr/lib/quelt/quelt-host", true},
      {Os::macos, "quelt-host", false},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(is_acceptable_manifest_path(c.os, c.path, &reason), c.accepted)
        << static_cast<int>(c.os) << " " << c.path;
    EXPECT_EQ(reason.empty(), c.accepted) << "a refusal says why: " << c.path;
  }
}

// Where each browser reads, row by row, as the browsers' sources, their
// makers or their users give it, typed here apart from the table. One line
// per row of the table: adding a row to browsers.cc without its line here
// fails EveryRowIsInTheNotes.
namespace notes {

// Several expected values further down spell this name out instead of using the constant, among
// them the manifest's file name and the quoted registry keys. Changing it here means changing
// those too.
const std::string kName = "com.quelt.host";

// The home directory each system's cases use.
std::string L(std::string_view rest) { return "/home/u/" + std::string(rest); }
// The prefix has to equal home in macos_bases(), as the one in L() has to equal home in
// linux_bases(); otherwise each expected place built with them differs from what the rules
// compute. The argument carries no leading slash.
std::string M(std::string_view rest) { return "/Users/u/" + std::string(rest); }

// Which variable moves a row's per-user place on Linux.
enum class Moves {
  chrome_config,  // $CHROME_CONFIG_HOME, else $XDG_CONFIG_HOME, else ~/.config
  xdg,            // $XDG_CONFIG_HOME, else ~/.config (Brave)
  none,           // under HOME whatever is set (the Firefox family)
};

using Dirs = std::vector<std::string>;

// The lines of kRows fill this by position, so a new field or a changed order has to be carried
// through each line. An empty list means that the row has no such place there: places_written() is
// then expected to succeed with an empty list and not to refuse.
struct Row {
  std::string word;
  // Decides which list the manifest carries, allowed_origins or allowed_extensions, and so which
  // kind of id install needs before it accepts the row by name.
  Family family;
  Evidence evidence;
  Dirs linux_user;  // HOME=/home/u, no variable set
  // Written in full from the root. ConfigHomes expects these to stay put whichever variables are
  // set.
  Dirs linux_system;
  std::string linux_fallback;  // read after every other place, never written
  // Tells ConfigHomes which replacement for ~/.config to apply to linux_user. It matters only for
  // places that begin with that directory.
  Moves moves;
  Dirs macos_user;  // HOME=/Users/u
  Dirs macos_system;
  std::string macos_fallback;
  // The first key is the one that install writes; the others are only read. Each is a short form
  // that full_key() extends. An empty list, as for arc, means that nothing is written or read on
  // Windows unless a key is given on the command line.
  std::vector<std::string> windows_keys;  // under Software, in the order read
  // Checked for Linux and macOS in CustomPlaces, where a row with false here must be refused with
  // a message. On Windows the option is refused, so the flag is not consulted there.
  bool follows_user_data_dir;
};

// The strings and lists from here on are shared by the rows that use the same place. They have to
// stay above kRows: objects in one source file are initialised from top to bottom, so a constant
// moved below the table would be copied into it while still empty.
const std::string kChromeSys = "/etc/opt/chrome/native-messaging-hosts";
const std::string kChromiumSys = "/etc/chromium/native-messaging-hosts";
const std::string kEdgeSys = "/etc/opt/edge/native-messaging-hosts";
// Both directories are written and both are read, in this order. The comparisons are made on
// ordered lists, so swapping the two here would fail.
const Dirs kMozillaSys = {"/usr/lib/mozilla/native-messaging-hosts",
                          "/usr/lib64/mozilla/native-messaging-hosts"};
const std::string kMozillaUser = L(".mozilla/native-messaging-hosts");
const std::string kChromeMacUser =
    M("Library/Application Support/Google/Chrome/NativeMessagingHosts");
// Chrome's and Edge's directories for every user sit directly under /Library on macOS, while
// Chromium's and Mozilla's are under /Library/Application Support. The difference is intended in
// these tables and MadeDirectories depends on it, because the climb towards the base ends at a
// different directory.
const std::string kChromeMacSys = "/Library/Google/Chrome/NativeMessagingHosts";
const std::string kChromiumMacSys = "/Library/Application Support/Chromium/NativeMessagingHosts";
const std::string kEdgeMacSys = "/Library/Microsoft/Edge/NativeMessagingHosts";
const std::string kMozillaMacUser = M("Library/Application Support/Mozilla/NativeMessagingHosts");
const std::string kMozillaMacSys = "/Library/Application Support/Mozilla/NativeMessagingHosts";
// In these four lists the order is the order of reading and the first entry is the key written.
// With kEdgeKeys an Edge row writes one key but reads nine places: three keys under the user's
// hive, then the same three in the 32-bit view and again in the 64-bit view for every user.
const std::vector<std::string> kChromeKeys = {"Google\\Chrome"};
const std::vector<std::string> kChromiumKeys = {"Chromium", "Google\\Chrome"};
const std::vector<std::string> kEdgeKeys = {"Microsoft\\Edge", "Chromium", "Google\\Chrome"};
const std::vector<std::string> kMozillaKeys = {"Mozilla"};

using F = Family;
using E = Evidence;
using Mv = Moves;

// The evidence is the mark the notes give the row first (S, D, R, ?).
// clang-format off
const Row kRows[] = {
    {"chrome", F::chromium, E::source, {L(".config/google-chrome/NativeMessagingHosts")},
     {kChromeSys}, "", Mv::chrome_config, {kChromeMacUser}, {kChromeMacSys}, "", kChromeKeys,
     true},
    {"chrome-beta", F::chromium, E::source, {L(".config/google-chrome-beta/NativeMessagingHosts")},
     {kChromeSys}, "", Mv::chrome_config,
     {M("Library/Application Support/Google/Chrome Beta/NativeMessagingHosts")}, {kChromeMacSys},
     "", kChromeKeys, true},
    {"chrome-dev", F::chromium, E::source,
     {L(".config/google-chrome-unstable/NativeMessagingHosts")}, {kChromeSys}, "",
     Mv::chrome_config, {M("Library/Application Support/Google/Chrome Dev/NativeMessagingHosts")},
     {kChromeMacSys}, "", kChromeKeys, true},
    {"chrome-canary", F::chromium, E::source,
     {L(".config/google-chrome-canary/NativeMessagingHosts")}, {kChromeSys}, "",
     Mv::chrome_config,
     {M("Library/Application Support/Google/Chrome Canary/NativeMessagingHosts")},
     {kChromeMacSys}, "", kChromeKeys, true},
    // Chromium-branded: Chromium's places for every user and Chromium's key first.
    {"chrome-for-testing", F::chromium, E::source,
     {L(".config/google-chrome-for-testing/NativeMessagingHosts")}, {kChromiumSys}, "",
     Mv::chrome_config,
     {M("Library/Application Support/Google/Chrome for Testing/NativeMessagingHosts")},
     {kChromiumMacSys}, "", kChromiumKeys, true},
    {"chromium", F::chromium, E::source, {L(".config/chromium/NativeMessagingHosts")},
     {kChromiumSys}, "", Mv::chrome_config,
     {M("Library/Application Support/Chromium/NativeMessagingHosts")}, {kChromiumMacSys}, "",
     kChromiumKeys, true},
    {"ungoogled-chromium", F::chromium, E::source, {L(".config/chromium/NativeMessagingHosts")},
     {kChromiumSys}, "", Mv::chrome_config,
     {M("Library/Application Support/Chromium/NativeMessagingHosts")}, {kChromiumMacSys}, "",
     kChromiumKeys, true},
    {"thorium", F::chromium, E::source, {L(".config/thorium/NativeMessagingHosts")},
     {kChromiumSys}, "", Mv::chrome_config,
     {M("Library/Application Support/Thorium/NativeMessagingHosts")}, {kChromiumMacSys}, "",
     kChromiumKeys, true},
    {"edge", F::chromium, E::documented, {L(".config/microsoft-edge/NativeMessagingHosts")},
     {kEdgeSys}, "", Mv::chrome_config,
     {M("Library/Application Support/Microsoft Edge/NativeMessagingHosts")}, {kEdgeMacSys}, "",
     kEdgeKeys, true},
    {"edge-beta", F::chromium, E::documented,
     {L(".config/microsoft-edge-beta/NativeMessagingHosts")}, {kEdgeSys}, "", Mv::chrome_config,
     {M("Library/Application Support/Microsoft Edge Beta/NativeMessagingHosts")}, {kEdgeMacSys},
     "", kEdgeKeys, true},
    {"edge-dev", F::chromium, E::documented,
     {L(".config/microsoft-edge-dev/NativeMessagingHosts")}, {kEdgeSys}, "", Mv::chrome_config,
     {M("Library/Application Support/Microsoft Edge Dev/NativeMessagingHosts")}, {kEdgeMacSys},
     "", kEdgeKeys, true},
    // No Edge Canary on Linux.
    {"edge-canary", F::chromium, E::documented, {}, {}, "", Mv::chrome_config,
     {M("Library/Application Support/Microsoft Edge Canary/NativeMessagingHosts")},
     {kEdgeMacSys}, "", kEdgeKeys, true},
    // Brave: its own per-user place on Linux (under $XDG_CONFIG_HOME, never
    // $CHROME_CONFIG_HOME or --user-data-dir), Chrome's for every user; only
    // Chrome's places on macOS; Chromium's key, then Chrome's.
    {"brave", F::chromium, E::source,
     {L(".config/BraveSoftware/Brave-Browser/NativeMessagingHosts")}, {kChromeSys}, "", Mv::xdg,
     {kChromeMacUser}, {kChromeMacSys}, "", kChromiumKeys, false},
    {"brave-beta", F::chromium, E::source,
     {L(".config/BraveSoftware/Brave-Browser-Beta/NativeMessagingHosts")}, {kChromeSys}, "",
     Mv::xdg, {kChromeMacUser}, {kChromeMacSys}, "", kChromiumKeys, false},
    {"brave-nightly", F::chromium, E::source,
     {L(".config/BraveSoftware/Brave-Browser-Nightly/NativeMessagingHosts")}, {kChromeSys}, "",
     Mv::xdg, {kChromeMacUser}, {kChromeMacSys}, "", kChromiumKeys, false},
    {"brave-dev", F::chromium, E::source,
     {L(".config/BraveSoftware/Brave-Browser-Dev/NativeMessagingHosts")}, {kChromeSys}, "",
     Mv::xdg, {kChromeMacUser}, {kChromeMacSys}, "", kChromiumKeys, false},
    {"brave-origin", F::chromium, E::reported,
     {L(".config/BraveSoftware/Brave-Origin/NativeMessagingHosts")}, {kChromeSys}, "", Mv::xdg,
     {}, {}, "", {}, false},
    // Vivaldi: Chromium's places for every user, then Chrome's per-user file
    // under a .config that no variable moves; on macOS Chrome's per-user place.
    {"vivaldi", F::chromium, E::source, {L(".config/vivaldi/NativeMessagingHosts")},
     {kChromiumSys}, L(".config/google-chrome/NativeMessagingHosts"), Mv::chrome_config,
     {M("Library/Application Support/Vivaldi/NativeMessagingHosts")}, {kChromiumMacSys},
     kChromeMacUser, kChromiumKeys, true},
    {"vivaldi-snapshot", F::chromium, E::unknown,
     {L(".config/vivaldi-snapshot/NativeMessagingHosts")}, {kChromiumSys},
     L(".config/google-chrome/NativeMessagingHosts"), Mv::chrome_config, {}, {}, "",
     kChromiumKeys, true},
    // Opera: its per-user place on Linux is not known.
    {"opera", F::chromium, E::documented, {}, {kChromeSys}, "", Mv::chrome_config,
     {kChromeMacUser}, {}, "", kChromeKeys, false},
    {"arc", F::chromium, E::reported, {}, {}, "", Mv::chrome_config, {kChromeMacUser}, {}, "",
     {}, false},
    // Firefox ≥147 in XDG mode still reads ~/.mozilla.
    {"firefox", F::firefox, E::source, {kMozillaUser}, kMozillaSys, "", Mv::none,
     {kMozillaMacUser}, {kMozillaMacSys}, "", kMozillaKeys, false},
    {"thunderbird", F::firefox, E::source, {kMozillaUser}, kMozillaSys, "", Mv::none,
     {M("Library/Mozilla/NativeMessagingHosts")}, {kMozillaMacSys}, "", kMozillaKeys, false},
    {"librewolf", F::firefox, E::reported, {L(".librewolf/native-messaging-hosts")},
     {"/usr/lib/librewolf/native-messaging-hosts"}, "", Mv::none,
     {M("Library/Application Support/LibreWolf/NativeMessagingHosts")},
     {"/Library/Application Support/LibreWolf/NativeMessagingHosts"}, "", kMozillaKeys, false},
    {"waterfox", F::firefox, E::source, {L(".waterfox/native-messaging-hosts")},
     {"/usr/lib/waterfox/native-messaging-hosts", "/usr/lib64/waterfox/native-messaging-hosts"},
     "", Mv::none, {kMozillaMacUser}, {kMozillaMacSys}, "", kMozillaKeys, false},
    // Reports disagree on Floorp's per-user place: both are read.
    {"floorp", F::firefox, E::reported, {L(".floorp/native-messaging-hosts"), kMozillaUser},
     kMozillaSys, "", Mv::none,
     {M("Library/Application Support/Floorp/NativeMessagingHosts"), kMozillaMacUser}, {}, "",
     kMozillaKeys, false},
    {"zen", F::firefox, E::reported, {kMozillaUser}, kMozillaSys, "", Mv::none, {}, {}, "",
     kMozillaKeys, false},
};
// clang-format on

const Row& row_of(Browser b) {
  // Rows are matched by word and not by position, so kRows need not follow the order of
  // all_browsers(). The reference points into a table that lives as long as the program, so
  // callers may keep it.
  for (const Row& r : kRows) {
    if (r.word == browser_word(b)) return r;
  }
  // The function returns a value, so a fatal ASSERT cannot be used here; the failure is recorded
  // and the first row is returned to give the caller something valid. Other mismatches reported
  // after this one may come only from that substitute row.
  ADD_FAILURE() << "no line in the tests' table for " << browser_word(b);
  return kRows[0];
}

// No variable is set, which is nullopt and not an empty string. The last three members are the
// Windows folders and stay empty here; windows_bases() shows their order: Local, Roaming, then
// Program Files.
Bases linux_bases() { return Bases{"/home/u", std::nullopt, std::nullopt, "", "", ""}; }
Bases macos_bases() { return Bases{"/Users/u", std::nullopt, std::nullopt, "", "", ""}; }
// Each folder serves a different purpose in the expectations: manifests for one user go under
// Local, manifests for every user under Program Files, and Firefox's profile directory is looked
// for under Roaming. The three values differ so that a mix-up shows in the result.
Bases windows_bases() {
  return Bases{"C:\\Users\\u",
               std::nullopt,
               std::nullopt,
               "C:\\Users\\u\\AppData\\Local",
               "C:\\Users\\u\\AppData\\Roaming",
               "C:\\Program Files"};
}
// Windows is the remaining case, so a system added to Os would receive the Windows folders here
// until it is given its own branch.
Bases bases_for(Os os) {
  return os == Os::linux_os ? linux_bases() : os == Os::macos ? macos_bases() : windows_bases();
}

// The first release's directory for each key on Windows, kept so that an
// upgrade rewrites the same files.
std::string windows_dir_word(const std::string& key) {
  // The directory goes by the key and not by the row, so rows that write the same key share one
  // manifest: brave, vivaldi and thorium all write Chromium's key and therefore use the directory
  // "chromium". Only the first key of a row is passed in. A row that writes a new key needs a line
  // here, or the failure at the end is reported.
  if (key == "Google\\Chrome") return "chrome";
  if (key == "Chromium") return "chromium";
  if (key == "Microsoft\\Edge") return "edge";
  if (key == "Mozilla") return "firefox";
  ADD_FAILURE() << "no directory known for the key " << key;
  return "";
}

// Turns a short key into the one holding a single host's registration. For example "Mozilla"
// becomes "Software\\Mozilla\\NativeMessagingHosts\\com.quelt.host". The hive is not part of the
// text; a Place expresses it through its scope.
std::string full_key(const std::string& key) {
  return "Software\\" + key + "\\NativeMessagingHosts\\" + kName;
}

}  // namespace notes

using notes::L;
using notes::M;

std::string os_word(Os os) {
  return os == Os::linux_os ? "linux" : os == Os::macos ? "macos" : "windows";
}

// A place as one line, so that a list of them compares and prints whole.
std::string shown(const Place& p) {
  // The owner is not part of the line, so a comparison of shown places says nothing about it;
  // PlacesWrittenPerScope checks it on its own. When a key has no directory and a mark follows,
  // two spaces stand after the arrow, as in "(64) ->  [written]": one ends the arrow and the other
  // begins the mark. The literals in the tests depend on that spacing.
  std::string text = p.scope == Scope::user ? "user " : "system ";
  // Places on Linux and macOS have no key, so their lines hold just the scope, the directory and
  // the marks.
  if (!p.key.empty()) {
    text += p.key;
    // A key in the native view gets no suffix. That is how the user's keys appear, and the keys
    // that install writes in either scope.
    text += p.view == View::wow32 ? " (32)" : p.view == View::wow64 ? " (64)" : "";
    text += " -> ";
  }
  text += p.dir;
  if (p.written) text += " [written]";
  if (p.custom) text += " [custom]";
  return text;
}

// Keeps the order and any repeats, so that comparing two such lists checks the sequence in which
// places are tried and not just which places there are.
std::vector<std::string> shown(const std::vector<Place>& places) {
  std::vector<std::string> lines;
  for (const Place& p : places) lines.push_back(shown(p));
  return lines;
}

// Leaves the key empty, which makes shown() treat it as a place on Linux or macOS. The defaults
// describe a row's own directory; a fallback passes false for written.
Place dir_place(Scope scope, std::string dir, bool written = true, bool custom = false) {
  Place p;
  p.scope = scope;
  p.dir = std::move(dir);
  p.written = written;
  p.custom = custom;
  return p;
}

// The directory defaults to empty because ReadOrder expects the rules to return only the key for
// what is read from the registry. Expected places for writing pass the directory as well.
Place key_place(Scope scope, std::string key, View view, bool written, std::string dir = "") {
  Place p;
  p.scope = scope;
  p.key = std::move(key);
  p.view = view;
  p.written = written;
  p.dir = std::move(dir);
  return p;
}

// With none of the three options given, a row's own places apply. The tests share it wherever
// places from the command line are not the subject.
const CustomPlaces kNoCustom{};

// Ties the program's table to kRows in both directions: a row in only one of them makes the two
// sets differ. Each word also has to be unique and lead back to the browser it came from, which
// word_to_browser() and row_of() rely on.
TEST(BrowserTable, EveryRowIsInTheNotes) {
  std::set<std::string> table;
  for (Browser b : all_browsers()) {
    const std::string word(browser_word(b));
    // insert() reports false when the word is already in the set, which is how two rows with one
    // word are noticed; the set by itself would hide the repeat.
    EXPECT_TRUE(table.insert(word).second) << "two rows for " << word;
    EXPECT_EQ(browser_from_word(word), b) << word;
  }
  std::set<std::string> in_notes;
  for (const notes::Row& r : notes::kRows) in_notes.insert(r.word);
  EXPECT_EQ(table, in_notes);
  // "all" is a word of the command line and not a row, so the lookup must not know it;
  // parse_arguments() expands it. The lookup is also case-sensitive and takes no empty word.
  EXPECT_EQ(browser_from_word("all"), std::nullopt);
  EXPECT_EQ(browser_from_word("Chrome"), std::nullopt);
  EXPECT_EQ(browser_from_word(""), std::nullopt);
}

// Compares the family, the evidence and the name of the manifest's list with the notes, row by
// row. The family is asked for in two ways, by family() and by is_chromium_family(), and both have
// to agree.
TEST(BrowserTable, FamilyAndEvidence) {
  for (Browser b : all_browsers()) {
    const notes::Row& r = notes::row_of(b);
    EXPECT_EQ(family(b), r.family) << r.word;
    EXPECT_EQ(is_chromium_family(b), r.family == Family::chromium) << r.word;
    EXPECT_EQ(evidence(b), r.evidence) << r.word;
    EXPECT_EQ(allowed_member(b),
              r.family == Family::chromium ? "allowed_origins" : "allowed_extensions");
  }
  // Each mark has its own words, for the doctor's note.
  std::set<std::string_view> words;
  for (Evidence e :
       {Evidence::source, Evidence::documented, Evidence::reported, Evidence::unknown}) {
    EXPECT_FALSE(evidence_words(e).empty());
    words.insert(evidence_words(e));
  }
  // The set drops equal texts, so four entries after four insertions prove that no two kinds of
  // evidence share their wording.
  EXPECT_EQ(words.size(), 4u);
}

TEST(BrowserTable, EveryWordIsAcceptedByBrowser) {
  // Each row is parsed under both uninstall and install, because install has a further rule: it
  // refuses a named browser when no id of that browser's family was given.
  for (Browser b : all_browsers()) {
    const std::string word(browser_word(b));
    std::string error;
    std::optional<Request> r = parse_arguments({"uninstall", "--browser", word}, &error);
    ASSERT_TRUE(r) << word << ": " << error;
    EXPECT_EQ(r->browsers, std::vector<Browser>{b}) << word;
    // Both an origin and a Firefox id are passed so that the same arguments suit rows of either
    // family. With the origin alone, firefox and its relatives would be refused with "firefox
    // needs" and the like.
    r = parse_arguments({"install", "--origin", kOriginA, "--firefox-id", "@q", "--browser", word},
                        &error);
    ASSERT_TRUE(r) << word << ": " << error;
    EXPECT_EQ(r->browsers, std::vector<Browser>{b}) << word;
    EXPECT_NE(browser_words().find(word), std::string::npos) << word;
  }
  EXPECT_NE(browser_words().find("all"), std::string::npos);
}

// What install writes, per row, system and scope, with no variable set.
TEST(BrowserTable, PlacesWrittenPerScope) {
  // Builds the expected places from the notes alone and compares them with places_written() for
  // each row, system and scope. It then checks for each place which row is named as its owner, and
  // the path of its manifest.
  for (Browser b : all_browsers()) {
    const notes::Row& r = notes::row_of(b);
    for (Os os : {Os::linux_os, Os::macos, Os::windows}) {
      for (Scope scope : {Scope::user, Scope::system}) {
        SCOPED_TRACE(r.word + " " + os_word(os) + (scope == Scope::user ? " user" : " system"));
        std::vector<Place> want;
        if (os == Os::windows) {
          // Rows without a key, such as arc and brave-origin, leave the expected list empty. The
          // call still has to succeed, since having nowhere to write is different from being
          // refused.
          if (!r.windows_keys.empty()) {
            const std::string base =
                scope == Scope::user ? "C:\\Users\\u\\AppData\\Local" : "C:\\Program Files";
            // Only the first key is written, in the native view, together with a directory under
            // the base. For edge-dev and every user that is the key of Microsoft\\Edge and
            // "C:\\Program Files\\quelt\\NativeMessagingHosts\\edge".
            want.push_back(key_place(scope, notes::full_key(r.windows_keys[0]), View::native, true,
                                     base + "\\quelt\\NativeMessagingHosts\\" +
                                         notes::windows_dir_word(r.windows_keys[0])));
          }
        } else {
          const notes::Dirs& dirs = os == Os::linux_os
                                        ? (scope == Scope::user ? r.linux_user : r.linux_system)
                                        : (scope == Scope::user ? r.macos_user : r.macos_system);
          // Each directory of the list is expected to be written and not just the first. For
          // floorp on Linux that means two manifests for the user, its own and the one under
          // .mozilla.
          for (const std::string& d : dirs) want.push_back(dir_place(scope, d));
        }
        std::string error;
        std::optional<std::vector<Place>> got =
            places_written(os, scope, b, notes::bases_for(os), kNoCustom, notes::kName, &error);
        // Fatal, because the list is dereferenced right after it. An empty list passes, as the
        // optional then still holds a value.
        ASSERT_TRUE(got) << error;
        EXPECT_EQ(shown(*got), shown(want));
        for (const Place& p : *got) {
          // The owner is the first row that writes the place, and writes it.
          std::optional<std::vector<Place>> owners = places_written(
              os, scope, p.owner, notes::bases_for(os), kNoCustom, notes::kName, nullptr);
          ASSERT_TRUE(owners);
          // Set when any of the owner's places has the same directory and the same key. Both are
          // compared because a Windows place is identified by its key while its directory may be
          // shared, and elsewhere the key is empty on both sides.
          bool owner_writes = false;
          for (const Place& o : *owners) owner_writes |= o.dir == p.dir && o.key == p.key;
          EXPECT_TRUE(owner_writes) << browser_word(p.owner) << " " << shown(p);
          // Walks the rows before the owner and requires that none of them writes the place.
          // Ownership therefore depends on the order of all_browsers(): thunderbird and firefox
          // share ~/.mozilla/native-messaging-hosts on Linux, and the one listed first is the
          // owner. Reordering the table can change owners.
          for (Browser earlier : all_browsers()) {
            if (earlier == p.owner) break;
            std::optional<std::vector<Place>> theirs = places_written(
                os, scope, earlier, notes::bases_for(os), kNoCustom, notes::kName, nullptr);
            // A refusal counts as writing nothing, so value_or() turns it into an empty list and
            // the loop simply has no places to compare.
            for (const Place& o : theirs.value_or(std::vector<Place>{})) {
              EXPECT_FALSE(o.dir == p.dir && o.key == p.key)
                  << browser_word(earlier) << " writes it before " << browser_word(p.owner);
            }
          }
          EXPECT_EQ(manifest_path(os, p, notes::kName), join(os, p.dir, "com.quelt.host.json"));
        }
      }
    }
  }
}

// Chromium's rows follow $CHROME_CONFIG_HOME, then $XDG_CONFIG_HOME; Brave
// only the latter; the Firefox family neither. A variable that is not an
// absolute path is ignored, as the browsers ignore it.
TEST(BrowserTable, ConfigHomes) {
  struct Env {
    // Optional, because a variable that is unset and one that is set to an empty text are separate
    // inputs. The cases expect the same outcome for both, which is ~/.config.
    std::optional<std::string> xdg;
    std::optional<std::string> chrome;
    std::string chrome_config;  // where a Chromium row's place is then
    std::string xdg_config;     // where Brave's is
  };
  // A trailing slash is dropped, so "/x/" gives "/x". In the last case CHROME_CONFIG_HOME is the
  // relative "c" and is passed over, but XDG_CONFIG_HOME is still tried next, so a Chromium row
  // ends up in "/x" and not in ~/.config.
  const Env envs[] = {
      {std::nullopt, std::nullopt, "/home/u/.config", "/home/u/.config"},
      {"/x", std::nullopt, "/x", "/x"},
      {std::nullopt, "/c", "/c", "/home/u/.config"},
      {"/x", "/c", "/c", "/x"},
      {"/x/", "/c/y", "/c/y", "/x"},
      {"x", "c", "/home/u/.config", "/home/u/.config"},
      {"", "", "/home/u/.config", "/home/u/.config"},
      {"/x", "c", "/x", "/x"},
  };
  // Ends in a slash so that only places inside ~/.config match, and so that cutting off its length
  // leaves a relative rest such as "google-chrome/NativeMessagingHosts".
  const std::string config = "/home/u/.config/";
  for (const Env& env : envs) {
    Bases bases = notes::linux_bases();
    bases.xdg_config_home = env.xdg;
    bases.chrome_config_home = env.chrome;
    for (Browser b : all_browsers()) {
      const notes::Row& r = notes::row_of(b);
      SCOPED_TRACE(r.word + " XDG_CONFIG_HOME=" + env.xdg.value_or("(unset)") +
                   " CHROME_CONFIG_HOME=" + env.chrome.value_or("(unset)"));
      std::vector<std::string> want;
      for (const std::string& d : r.linux_user) {
        // An empty result stands for a place that no variable moves, which is the case for the
        // Firefox family.
        const std::string moved = r.moves == notes::Moves::chrome_config ? env.chrome_config
                                  : r.moves == notes::Moves::xdg         ? env.xdg_config
                                                                         : "";
        // Replaces the front of the path and keeps the rest. With CHROME_CONFIG_HOME set to "/c",
        // "/home/u/.config/google-chrome/NativeMessagingHosts" becomes "/c" + "/" +
        // "google-chrome/NativeMessagingHosts". With nothing set the replacement is
        // "/home/u/.config" itself and the path comes out unchanged.
        want.push_back(
            moved.empty() || !d.starts_with(config) ? d : moved + "/" + d.substr(config.size()));
      }
      std::string error;
      std::optional<std::vector<Place>> got =
          places_written(Os::linux_os, Scope::user, b, bases, kNoCustom, notes::kName, &error);
      ASSERT_TRUE(got) << error;
      std::vector<std::string> dirs;
      for (const Place& p : *got) dirs.push_back(p.dir);
      EXPECT_EQ(dirs, want);
      // Every user's places and Vivaldi's fallback do not move.
      std::vector<Place> read = places_read(Os::linux_os, b, bases, kNoCustom, notes::kName);
      std::vector<std::string> rest;
      // Relies on the order of reading: the user's own places come first and number as many as
      // were just expected to be written, so skipping want.size() entries leaves the places for
      // every user and any fallback. Those are compared with the notes as they stand, without any
      // replacement.
      for (size_t i = want.size(); i < read.size(); ++i) rest.push_back(read[i].dir);
      std::vector<std::string> fixed = r.linux_system;
      if (!r.linux_fallback.empty()) fixed.push_back(r.linux_fallback);
      EXPECT_EQ(rest, fixed);
    }
  }
  // Literal cases, in case the rule above and the table agree on a mistake.
  Bases both = notes::linux_bases();
  // Both variables get different values, so that each literal below shows which one its row
  // follows: "/c" for Chromium's rows, "/x" for Brave's, and neither for the Firefox family.
  both.xdg_config_home = "/x";
  both.chrome_config_home = "/c";
  struct Case {
    std::string word;
    std::string dir;
  };
  const Case cases[] = {
      {"chrome", "/c/google-chrome/NativeMessagingHosts"},
      {"chromium", "/c/chromium/NativeMessagingHosts"},
      {"brave", "/x/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
      {"brave-nightly", "/x/BraveSoftware/Brave-Browser-Nightly/NativeMessagingHosts"},
      {"firefox", "/home/u/.mozilla/native-messaging-hosts"},
      {"librewolf", "/home/u/.librewolf/native-messaging-hosts"},
  };
  for (const Case& c : cases) {
    std::optional<std::vector<Place>> got = places_written(
        Os::linux_os, Scope::user, word_to_browser(c.word), both, kNoCustom, notes::kName, nullptr);
    // Checks the size too, since front() needs an element and a second place would otherwise go
    // unnoticed.
    ASSERT_TRUE(got && got->size() == 1) << c.word;
    EXPECT_EQ(got->front().dir, c.dir) << c.word;
  }
  std::vector<Place> vivaldi =
      places_read(Os::linux_os, word_to_browser("vivaldi"), both, kNoCustom, notes::kName);
  ASSERT_FALSE(vivaldi.empty());
  // The fallback is the last place read and stays under the home directory although both variables
  // are set. It must not become "/c/google-chrome", where Chrome itself would write under this
  // environment.
  EXPECT_EQ(vivaldi.back().dir, "/home/u/.config/google-chrome/NativeMessagingHosts");
  // On macOS and Windows the variables mean nothing.
  Bases mac = notes::macos_bases();
  mac.xdg_config_home = "/x";
  mac.chrome_config_home = "/c";
  std::optional<std::vector<Place>> got = places_written(
      Os::macos, Scope::user, word_to_browser("chrome"), mac, kNoCustom, notes::kName, nullptr);
  ASSERT_TRUE(got && got->size() == 1);
  EXPECT_EQ(got->front().dir, notes::kChromeMacUser);
}

// Every place a row reads, in its order: the user's, every user's, then any
// fallback; on Windows HKCU, then HKLM's 32-bit view, then its 64-bit view,
// each key of the row in order. A policy against per-user hosts leaves out
// the user's own places (Vivaldi's fallback is tried after both lookups).
TEST(BrowserTable, ReadOrder) {
  for (Browser b : all_browsers()) {
    // The expected list is assembled in the order of reading, once with per-user hosts permitted
    // and once without. shown() keeps that order, so a right set of places in a wrong sequence
    // fails.
    const notes::Row& r = notes::row_of(b);
    for (Os os : {Os::linux_os, Os::macos, Os::windows}) {
      for (bool user_level : {true, false}) {
        SCOPED_TRACE(r.word + " " + os_word(os) + (user_level ? "" : " without per-user hosts"));
        std::vector<Place> want;
        if (os == Os::windows) {
          // user_level is part of the loop's condition, so a policy against per-user hosts drops
          // each of the row's keys in the user's hive. The written mark goes to the first key
          // alone, the one install uses.
          for (size_t i = 0; user_level && i < r.windows_keys.size(); ++i) {
            want.push_back(
                key_place(Scope::user, notes::full_key(r.windows_keys[i]), View::native, i == 0));
          }
          // The view is the outer loop: each key is tried in the 32-bit view before any is tried
          // in the 64-bit view. Swapping the loops would give the two views of one key next to
          // each other, which is a different order of precedence. Of these places only the first
          // key in the 64-bit view counts as written.
          for (View view : {View::wow32, View::wow64}) {
            for (size_t i = 0; i < r.windows_keys.size(); ++i) {
              want.push_back(key_place(Scope::system, notes::full_key(r.windows_keys[i]), view,
                                       i == 0 && view == View::wow64));
            }
          }
        } else {
          const bool on_linux = os == Os::linux_os;
          for (const std::string& d : on_linux ? r.linux_user : r.macos_user) {
            // The policy removes these user directories only. The places for every user, added
            // next, do not depend on it.
            if (user_level) want.push_back(dir_place(Scope::user, d));
          }
          for (const std::string& d : on_linux ? r.linux_system : r.macos_system) {
            want.push_back(dir_place(Scope::system, d));
          }
          const std::string& last = on_linux ? r.linux_fallback : r.macos_fallback;
          // Added whatever user_level says and never marked as written, although its scope is the
          // user's. For vivaldi on Linux this gives three places with per-user hosts and two
          // without: Chromium's directory for every user, then Chrome's per-user one.
          if (!last.empty()) want.push_back(dir_place(Scope::user, last, false));
        }
        EXPECT_EQ(
            shown(places_read(os, b, notes::bases_for(os), kNoCustom, notes::kName, user_level)),
            shown(want));
      }
    }
  }
}

// The Windows orders, written out as the notes quote them.
TEST(BrowserTable, WindowsReadOrderAsQuoted) {
  // These keys are typed out in full and do not go through full_key(), so an error in that helper
  // cannot hide one in the rules.
  const std::string chrome = "Software\\Google\\Chrome\\NativeMessagingHosts\\com.quelt.host";
  const std::string chromium = "Software\\Chromium\\NativeMessagingHosts\\com.quelt.host";
  const std::string edge = "Software\\Microsoft\\Edge\\NativeMessagingHosts\\com.quelt.host";
  const std::string mozilla = "Software\\Mozilla\\NativeMessagingHosts\\com.quelt.host";
  struct Case {
    std::string word;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"chrome",
       {"user " + chrome + " -> ", "system " + chrome + " (32) -> ",
        "system " + chrome + " (64) -> "}},
      {"brave",
       {"user " + chromium + " -> ", "user " + chrome + " -> ", "system " + chromium + " (32) -> ",
        "system " + chrome + " (32) -> ", "system " + chromium + " (64) -> ",
        "system " + chrome + " (64) -> "}},
      {"edge",
       {"user " + edge + " -> ", "user " + chromium + " -> ", "user " + chrome + " -> ",
        "system " + edge + " (32) -> ", "system " + chromium + " (32) -> ",
        "system " + chrome + " (32) -> ", "system " + edge + " (64) -> ",
        "system " + chromium + " (64) -> ", "system " + chrome + " (64) -> "}},
      {"thunderbird",
       {"user " + mozilla + " -> ", "system " + mozilla + " (32) -> ",
        "system " + mozilla + " (64) -> "}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const Place& p : places_read(Os::windows, word_to_browser(c.word), notes::windows_bases(),
                                      kNoCustom, notes::kName)) {
      std::string line = shown(p);
      // Cuts the line after the arrow, whose text is four characters long. Directory and marks are
      // dropped, so these cases judge only the scope, the key, the view and their order; ReadOrder
      // covers the rest.
      got.push_back(line.substr(0, line.find(" -> ") + 4));
    }
    EXPECT_EQ(got, c.order) << c.word;
  }
}

// Whose registrations a row also reads: for each place it reads, the first
// row that writes that place (in either scope). A stale registration of
// any of them can shadow the row's own.
TEST(BrowserTable, RegistrationsOfOtherRows) {
  using Words = std::set<std::string>;
  struct Case {
    Os os;
    std::string word;
    // A set, so two places read that lead to the same writer count once. An empty set is expected
    // for arc on Windows, which has no key and so reads nothing there.
    Words writers;
  };
  const Case cases[] = {
      {Os::linux_os, "chrome", {"chrome"}},
      {Os::linux_os, "chrome-beta", {"chrome-beta", "chrome"}},
      {Os::linux_os, "chrome-for-testing", {"chrome-for-testing", "chromium"}},
      {Os::linux_os, "ungoogled-chromium", {"chromium"}},
      {Os::linux_os, "brave", {"brave", "chrome"}},
      {Os::linux_os, "vivaldi", {"vivaldi", "chromium", "chrome"}},
      {Os::linux_os, "opera", {"chrome"}},
      {Os::linux_os, "thunderbird", {"firefox"}},
      {Os::linux_os, "floorp", {"floorp", "firefox"}},
      {Os::linux_os, "librewolf", {"librewolf"}},
      {Os::linux_os, "waterfox", {"waterfox"}},
      {Os::macos, "brave", {"chrome"}},
      {Os::macos, "arc", {"chrome"}},
      {Os::macos, "vivaldi", {"vivaldi", "chromium", "chrome"}},
      {Os::macos, "thunderbird", {"thunderbird", "firefox"}},
      {Os::macos, "waterfox", {"firefox"}},
      {Os::windows, "chrome-canary", {"chrome"}},
      {Os::windows, "brave", {"chromium", "chrome"}},
      {Os::windows, "vivaldi", {"chromium", "chrome"}},
      {Os::windows, "thorium", {"chromium", "chrome"}},
      {Os::windows, "edge-dev", {"edge", "chromium", "chrome"}},
      {Os::windows, "opera", {"chrome"}},
      {Os::windows, "zen", {"firefox"}},
      {Os::windows, "arc", {}},
  };
  // For each place a row reads, the loops look through the rows and both scopes for the first
  // writer. On Linux brave reads its own directory, written by brave, and Chrome's for every user,
  // first written by chrome; the result is those two words.
  for (const Case& c : cases) {
    const Bases bases = notes::bases_for(c.os);
    Words writers;
    for (const Place& read :
         places_read(c.os, word_to_browser(c.word), bases, kNoCustom, notes::kName)) {
      // Reset for each place read, so that only the first matching row is recorded. Later rows
      // that write the same place are ignored, which is why ungoogled-chromium shows only
      // chromium.
      bool found = false;
      for (Browser w : all_browsers()) {
        for (Scope scope : {Scope::user, Scope::system}) {
          std::optional<std::vector<Place>> written =
              places_written(c.os, scope, w, bases, kNoCustom, notes::kName, nullptr);
          for (const Place& p : written.value_or(std::vector<Place>{})) {
            // On Windows only the key is compared and not the scope or the view, because a place
            // that is read carries no directory here and one key appears in several hives and
            // views. Elsewhere the directory identifies the place, whichever scope it was written
            // in; that is how Vivaldi's fallback is traced to chrome.
            const bool same = c.os == Os::windows ? p.key == read.key : p.dir == read.dir;
            if (same && !found) {
              writers.insert(std::string(browser_word(w)));
              found = true;
            }
          }
        }
      }
    }
    EXPECT_EQ(writers, c.writers) << os_word(c.os) << " " << c.word;
  }
}

// Places given on the command line: --user-data-dir for the Chromium rows
// that follow it, --manifest-dir for any, --registry-key on Windows only.
TEST(BrowserTable, CustomPlaces) {
  struct Case {
    Os os;
    Scope scope;
    std::string word;
    // Filled by position: the user data directory, then the manifest directory, then the registry
    // key. The values udd, mdir and rkey below each set exactly one of them.
    CustomPlaces custom;
    std::vector<std::string> written;  // nothing: refused with `refusal`
    std::string refusal;
  };
  // On Windows, manifests for a key given on the command line go below these directories in a
  // folder called "own-" plus the row's word. That keeps them apart from the folders that are
  // shared by key, such as "chrome" and "chromium".
  const std::string local = "C:\\Users\\u\\AppData\\Local\\quelt\\NativeMessagingHosts\\";
  const std::string program_files = "C:\\Program Files\\quelt\\NativeMessagingHosts\\";
  const std::string vendor_key = "Software\\Vendor\\Browser\\NativeMessagingHosts\\com.quelt.host";
  const CustomPlaces udd{"/d", std::nullopt, std::nullopt};
  const CustomPlaces mdir{std::nullopt, "/m/hosts", std::nullopt};
  const CustomPlaces rkey{std::nullopt, std::nullopt, "Software\\Vendor\\Browser"};
  // The three options are used differently. A user data directory gets "NativeMessagingHosts"
  // appended, a manifest directory is taken as it is, and a registry key gets
  // "NativeMessagingHosts" and the host's name appended. The custom mark follows a directory from
  // the command line: a key alone, whose directory is still the program's own choice, is written
  // without it.
  const Case cases[] = {
      {Os::linux_os,
       Scope::user,
       "chrome",
       udd,
       {"user /d/NativeMessagingHosts [written] [custom]"},
       ""},
      {Os::linux_os,
       Scope::user,
       "chromium",
       {"/d/", std::nullopt, std::nullopt},
       {"user /d/NativeMessagingHosts [written] [custom]"},
       ""},
      {Os::linux_os,
       Scope::user,
       "vivaldi",
       udd,
       {"user /d/NativeMessagingHosts [written] [custom]"},
       ""},
      {Os::linux_os,
       Scope::user,
       "edge-dev",
       udd,
       {"user /d/NativeMessagingHosts [written] [custom]"},
       ""},
      {Os::macos,
       Scope::user,
       "chrome-canary",
       udd,
       {"user /d/NativeMessagingHosts [written] [custom]"},
       ""},
      {Os::linux_os, Scope::user, "brave", udd, {}, "default profile directory"},
      {Os::linux_os, Scope::user, "brave-beta", udd, {}, "default profile directory"},
      {Os::macos, Scope::user, "brave", udd, {}, "default profile directory"},
      {Os::linux_os, Scope::user, "firefox", udd, {}, "for the Chromium family"},
      {Os::macos, Scope::user, "librewolf", udd, {}, "for the Chromium family"},
      {Os::windows, Scope::user, "chrome", udd, {}, "on Windows"},
      {Os::linux_os, Scope::system, "chrome", udd, {}, "leave out --scope system"},
      {Os::macos, Scope::system, "chromium", udd, {}, "leave out --scope system"},
      {Os::linux_os,
       Scope::user,
       "chrome",
       {"d", std::nullopt, std::nullopt},
       {},
       "--user-data-dir is not an absolute path"},
      {Os::linux_os, Scope::user, "firefox", mdir, {"user /m/hosts [written] [custom]"}, ""},
      {Os::linux_os, Scope::user, "brave", mdir, {"user /m/hosts [written] [custom]"}, ""},
      {Os::macos, Scope::user, "arc", mdir, {"user /m/hosts [written] [custom]"}, ""},
      {Os::linux_os, Scope::system, "firefox", mdir, {}, "leave out --scope system"},
      {Os::linux_os,
       Scope::user,
       "firefox",
       {std::nullopt, "m/hosts", std::nullopt},
       {},
       "--manifest-dir is not an absolute path"},
      {Os::linux_os, Scope::user, "chrome", rkey, {}, "for Windows only"},
      {Os::macos, Scope::user, "chrome", rkey, {}, "for Windows only"},
      {Os::windows,
       Scope::user,
       "chrome",
       rkey,
       {"user " + vendor_key + " -> " + local + "own-chrome [written]"},
       ""},
      // Never the directory the first release kept Brave's manifest in,
      // which the clean-up of its stale key removes.
      {Os::windows,
       Scope::user,
       "brave",
       rkey,
       {"user " + vendor_key + " -> " + local + "own-brave [written]"},
       ""},
      {Os::windows,
       Scope::system,
       "edge-beta",
       rkey,
       {"system " + vendor_key + " -> " + program_files + "own-edge-beta [written]"},
       ""},
      {Os::windows,
       Scope::user,
       "firefox",
       {std::nullopt, "D:\\portable\\hosts", std::nullopt},
       {"user Software\\Mozilla\\NativeMessagingHosts\\com.quelt.host -> D:\\portable\\hosts "
        "[written] [custom]"},
       ""},
      {Os::windows,
       Scope::system,
       "brave",
       {std::nullopt, "D:\\hosts", std::nullopt},
       {"system Software\\Chromium\\NativeMessagingHosts\\com.quelt.host -> D:\\hosts [written] "
        "[custom]"},
       ""},
      {Os::windows,
       Scope::user,
       "arc",
       {std::nullopt, "D:\\hosts", "Software\\Arc"},
       {"user Software\\Arc\\NativeMessagingHosts\\com.quelt.host -> D:\\hosts [written] "
        "[custom]"},
       ""},
      // Arc has no key of its own to fall back on.
      {Os::windows,
       Scope::user,
       "arc",
       {std::nullopt, "D:\\hosts", std::nullopt},
       {},
       "give --registry-key"},
      {Os::windows,
       Scope::user,
       "chrome",
       {std::nullopt, "hosts", std::nullopt},
       {},
       "--manifest-dir is not an absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + " " + os_word(c.os) + (c.scope == Scope::user ? " user" : " system"));
    std::string error;
    std::optional<std::vector<Place>> got =
        places_written(c.os, c.scope, word_to_browser(c.word), notes::bases_for(c.os), c.custom,
                       notes::kName, &error);
    // An empty list in a case means a refusal, so the message is checked only then. The refusal
    // text is a fragment, which lets the rest of the message change without touching the table.
    if (c.written.empty()) {
      EXPECT_FALSE(got) << "accepted";
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    } else {
      ASSERT_TRUE(got) << error;
      EXPECT_EQ(shown(*got), c.written);
    }
  }

  // Every row: --user-data-dir is taken by the Chromium rows that follow it,
  // on Linux and macOS, and by no other.
  for (Browser b : all_browsers()) {
    const notes::Row& r = notes::row_of(b);
    for (Os os : {Os::linux_os, Os::macos}) {
      std::string error;
      std::optional<std::vector<Place>> got =
          places_written(os, Scope::user, b, notes::bases_for(os), udd, notes::kName, &error);
      // Success and an empty message have to go together, so a refusal without an explanation
      // fails, and so does a success that leaves a message behind.
      EXPECT_EQ(got.has_value(), r.follows_user_data_dir) << r.word << " " << os_word(os);
      EXPECT_EQ(error.empty(), r.follows_user_data_dir) << r.word << ": " << error;
    }
  }
}

// A custom place stands for the row's own per-user place: read first, then
// the row's places for every user and its fallback. A key of one's own on
// Windows is read in both hives, in place of the row's keys.
TEST(BrowserTable, CustomPlacesReadFirst) {
  struct Case {
    Os os;
    std::string word;
    CustomPlaces custom;
    // False stands for a policy against per-user hosts. A custom place counts as the user's own,
    // so it is then left out as well and only the places for every user remain.
    bool user_level;
    std::vector<std::string> order;
  };
  const std::string chrome_key = "Software\\Google\\Chrome\\NativeMessagingHosts\\com.quelt.host";
  const std::string chromium_key = "Software\\Chromium\\NativeMessagingHosts\\com.quelt.host";
  const std::string vendor_key = "Software\\Vendor\\Browser\\NativeMessagingHosts\\com.quelt.host";
  // With a key from the command line, the user's place carries its directory while the two places
  // for every user show an empty one, hence the two spaces before their marks. Both of these are
  // marked custom but only the 64-bit one as written. With just a manifest directory the row's own
  // keys are read and no custom mark appears.
  const Case cases[] = {
      {Os::linux_os,
       "chrome",
       {"/d", std::nullopt, std::nullopt},
       true,
       {"user /d/NativeMessagingHosts [written] [custom]",
        "system /etc/opt/chrome/native-messaging-hosts [written]"}},
      {Os::linux_os,
       "vivaldi",
       {"/d", std::nullopt, std::nullopt},
       true,
       {"user /d/NativeMessagingHosts [written] [custom]",
        "system /etc/chromium/native-messaging-hosts [written]",
        "user /home/u/.config/google-chrome/NativeMessagingHosts"}},
      {Os::linux_os,
       "firefox",
       {std::nullopt, "/m", std::nullopt},
       true,
       {"user /m [written] [custom]", "system /usr/lib/mozilla/native-messaging-hosts [written]",
        "system /usr/lib64/mozilla/native-messaging-hosts [written]"}},
      {Os::linux_os,
       "chrome",
       {"/d", std::nullopt, std::nullopt},
       false,
       {"system /etc/opt/chrome/native-messaging-hosts [written]"}},
      {Os::windows,
       "chrome",
       {std::nullopt, std::nullopt, "Software\\Vendor\\Browser"},
       true,
       {"user Software\\Vendor\\Browser\\NativeMessagingHosts\\com.quelt.host -> "
        "C:\\Users\\u\\AppData\\Local\\quelt\\NativeMessagingHosts\\own-chrome [written]",
        "system " + vendor_key + " (32) ->  [custom]",
        "system " + vendor_key + " (64) ->  [written] [custom]"}},
      {Os::windows,
       "edge",
       {std::nullopt, "D:\\hosts", "Software\\Vendor\\Browser"},
       false,
       {"system " + vendor_key + " (32) ->  [custom]",
        "system " + vendor_key + " (64) ->  [written] [custom]"}},
      // A directory of one's own keeps the row's keys.
      {Os::windows,
       "brave",
       {std::nullopt, "D:\\hosts", std::nullopt},
       true,
       {"user " + chromium_key + " ->  [written]", "user " + chrome_key + " -> ",
        "system " + chromium_key + " (32) -> ", "system " + chrome_key + " (32) -> ",
        "system " + chromium_key + " (64) ->  [written]", "system " + chrome_key + " (64) -> "}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(places_read(c.os, word_to_browser(c.word), notes::bases_for(c.os), c.custom,
                                notes::kName, c.user_level)),
              c.order)
        << os_word(c.os) << " " << c.word;
  }
}

// What the first release wrote where no browser reads.
TEST(BrowserTable, StalePlaces) {
  struct Case {
    Os os;
    Scope scope;
    // Given per case, because the answer depends on the base: with a relative or empty one the
    // list must be empty. A path built on it would depend on where the tool was started, and these
    // places are meant for removal.
    Bases bases;
    std::vector<std::string> stale;
  };
  // Spoils the base of both scopes at once, Local with a relative path and Program Files with an
  // empty one, so the two cases that use it expect nothing to be found.
  Bases relative = notes::windows_bases();
  relative.local_app_data = "AppData\\Local";
  relative.program_files = "";
  Bases no_home = notes::macos_bases();
  no_home.home = "";
  const std::string local = "C:\\Users\\u\\AppData\\Local\\quelt\\NativeMessagingHosts\\";
  const std::string program_files = "C:\\Program Files\\quelt\\NativeMessagingHosts\\";
  const std::string brave_key =
      "Software\\BraveSoftware\\Brave-Browser\\NativeMessagingHosts\\com.quelt.host";
  const std::string vivaldi_key = "Software\\Vivaldi\\NativeMessagingHosts\\com.quelt.host";
  // On Windows the leftovers are keys under the browsers' own names, each with its directory. On
  // Linux they exist only for every user, and on macOS only for the user, in Brave's own
  // directory, while the brave row reads Chrome's. None of them carries the written mark, since
  // install does not use these places now.
  const Case cases[] = {
      {Os::windows,
       Scope::user,
       notes::windows_bases(),
       {"user " + brave_key + " -> " + local + "brave",
        "user " + vivaldi_key + " -> " + local + "vivaldi"}},
      {Os::windows,
       Scope::system,
       notes::windows_bases(),
       {"system " + brave_key + " -> " + program_files + "brave",
        "system " + vivaldi_key + " -> " + program_files + "vivaldi"}},
      {Os::windows, Scope::user, relative, {}},
      {Os::windows, Scope::system, relative, {}},
      {Os::linux_os,
       Scope::system,
       notes::linux_bases(),
       {"system /etc/opt/vivaldi/native-messaging-hosts",
        "system /etc/vivaldi/native-messaging-hosts"}},
      {Os::linux_os, Scope::user, notes::linux_bases(), {}},
      {Os::macos,
       Scope::user,
       notes::macos_bases(),
       {"user /Users/u/Library/Application "
        "Support/BraveSoftware/Brave-Browser/NativeMessagingHosts"}},
      {Os::macos, Scope::user, no_home, {}},
      {Os::macos, Scope::system, notes::macos_bases(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(os_word(c.os) + (c.scope == Scope::user ? " user" : " system"));
    std::vector<Place> stale = stale_places(c.os, c.scope, c.bases, notes::kName);
    EXPECT_EQ(shown(stale), c.stale);
    // No row reads or writes any of them, so removing them loses nothing.
    for (const Place& s : stale) {
      for (Browser b : all_browsers()) {
        for (const Place& p : places_read(c.os, b, c.bases, kNoCustom, notes::kName)) {
          // Compares by key on Windows and by directory elsewhere, the same identity that
          // RegistrationsOfOtherRows uses. If a row is later given one of these places, this fails
          // and the entry has to leave the stale list, or the removal would delete a live
          // registration.
          EXPECT_FALSE(c.os == Os::windows ? p.key == s.key : p.dir == s.dir)
              << browser_word(b) << " reads " << shown(s);
        }
      }
    }
  }
}

// What uninstall may remove once empty: the place and the directories above
// it up to the one it is relative to, never a base or a system directory.
TEST(BrowserTable, MadeDirectories) {
  struct Case {
    Os os;
    Scope scope;
    std::string word;
    Bases bases;
    CustomPlaces custom;
    std::vector<std::string> made;  // for the row's first place written
  };
  // Sets both variables, so the climb has to end at "/c" for Chromium's rows and at "/x" for
  // Brave's. It serves again in the loop over the rows further down.
  Bases config = notes::linux_bases();
  config.xdg_config_home = "/x";
  config.chrome_config_home = "/c";
  // A base with a separator on its end. The edge case expects the same three directories as
  // without it, so the comparison with the base must not depend on that separator.
  Bases trailing = notes::windows_bases();
  trailing.local_app_data += "\\";
  const std::string local = "C:\\Users\\u\\AppData\\Local\\quelt";
  // The climb ends below the base the place was built on. For brave that gives three directories
  // under ~/.config and stops there; for Chrome's directory for every user it stops below
  // /etc/opt, but for Chromium's below /etc. When a directory from the command line is the home
  // directory or the root, the result is empty, so nothing is offered for removal.
  const Case cases[] = {
      {Os::linux_os,
       Scope::user,
       "chrome",
       notes::linux_bases(),
       {},
       {L(".config/google-chrome/NativeMessagingHosts"), L(".config/google-chrome")}},
      {Os::linux_os,
       Scope::user,
       "brave",
       notes::linux_bases(),
       {},
       {L(".config/BraveSoftware/Brave-Browser/NativeMessagingHosts"),
        L(".config/BraveSoftware/Brave-Browser"), L(".config/BraveSoftware")}},
      {Os::linux_os,
       Scope::user,
       "firefox",
       notes::linux_bases(),
       {},
       {L(".mozilla/native-messaging-hosts"), L(".mozilla")}},
      {Os::linux_os,
       Scope::user,
       "chrome",
       config,
       {},
       {"/c/google-chrome/NativeMessagingHosts", "/c/google-chrome"}},
      {Os::linux_os,
       Scope::user,
       "brave",
       config,
       {},
       {"/x/BraveSoftware/Brave-Browser/NativeMessagingHosts", "/x/BraveSoftware/Brave-Browser",
        "/x/BraveSoftware"}},
      {Os::linux_os,
       Scope::system,
       "chrome",
       notes::linux_bases(),
       {},
       {"/etc/opt/chrome/native-messaging-hosts", "/etc/opt/chrome"}},
      {Os::linux_os,
       Scope::system,
       "chromium",
       notes::linux_bases(),
       {},
       {"/etc/chromium/native-messaging-hosts", "/etc/chromium"}},
      {Os::linux_os,
       Scope::system,
       "firefox",
       notes::linux_bases(),
       {},
       {"/usr/lib/mozilla/native-messaging-hosts", "/usr/lib/mozilla"}},
      {Os::macos,
       Scope::user,
       "chrome",
       notes::macos_bases(),
       {},
       {notes::kChromeMacUser, M("Library/Application Support/Google/Chrome"),
        M("Library/Application Support/Google")}},
      {Os::macos,
       Scope::user,
       "thunderbird",
       notes::macos_bases(),
       {},
       {M("Library/Mozilla/NativeMessagingHosts"), M("Library/Mozilla")}},
      {Os::macos,
       Scope::system,
       "chrome",
       notes::macos_bases(),
       {},
       {notes::kChromeMacSys, "/Library/Google/Chrome", "/Library/Google"}},
      {Os::macos,
       Scope::system,
       "edge",
       notes::macos_bases(),
       {},
       {notes::kEdgeMacSys, "/Library/Microsoft/Edge", "/Library/Microsoft"}},
      {Os::macos,
       Scope::system,
       "chromium",
       notes::macos_bases(),
       {},
       {notes::kChromiumMacSys, "/Library/Application Support/Chromium"}},
      {Os::windows,
       Scope::user,
       "chrome",
       notes::windows_bases(),
       {},
       {local + "\\NativeMessagingHosts\\chrome", local + "\\NativeMessagingHosts", local}},
      {Os::windows,
       Scope::user,
       "edge",
       trailing,
       {},
       {local + "\\NativeMessagingHosts\\edge", local + "\\NativeMessagingHosts", local}},
      {Os::windows,
       Scope::system,
       "firefox",
       notes::windows_bases(),
       {},
       {"C:\\Program Files\\quelt\\NativeMessagingHosts\\firefox",
        "C:\\Program Files\\quelt\\NativeMessagingHosts", "C:\\Program Files\\quelt"}},
      // A place of one's own: only the directory that holds the manifests.
      {Os::linux_os,
       Scope::user,
       "chrome",
       notes::linux_bases(),
       {"/d/profile", std::nullopt, std::nullopt},
       {"/d/profile/NativeMessagingHosts"}},
      {Os::linux_os,
       Scope::user,
       "firefox",
       notes::linux_bases(),
       {std::nullopt, "/m/hosts", std::nullopt},
       {"/m/hosts"}},
      {Os::linux_os,
       Scope::user,
       "firefox",
       notes::linux_bases(),
       {std::nullopt, "/home/u", std::nullopt},
       {}},
      {Os::linux_os,
       Scope::user,
       "firefox",
       notes::linux_bases(),
       {std::nullopt, "/", std::nullopt},
       {}},
      {Os::windows,
       Scope::user,
       "chrome",
       notes::windows_bases(),
       {std::nullopt, "D:\\hosts", std::nullopt},
       {"D:\\hosts"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + " " + os_word(c.os) + (c.scope == Scope::user ? " user" : " system"));
    std::optional<std::vector<Place>> places = places_written(
        c.os, c.scope, word_to_browser(c.word), c.bases, c.custom, notes::kName, nullptr);
    // front() below needs a place, so a row without one in the given scope cannot be used as a
    // case here.
    ASSERT_TRUE(places && !places->empty());
    EXPECT_EQ(made_dirs(c.os, places->front(), c.bases), c.made);
  }
  // Over every row: the place first, each next its parent, never a base
  // nor a directory that holds other programs' files.
  const std::set<std::string> never = {"/",
                                       "/etc",
                                       "/etc/opt",
                                       "/usr",
                                       "/usr/lib",
                                       "/usr/lib64",
                                       "/Library",
                                       "/Library/Application Support",
                                       "/home/u",
                                       "/home/u/.config",
                                       "/Users/u",
                                       "/Users/u/Library",
                                       "/Users/u/Library/Application Support",
                                       "/x",
                                       "/c",
                                       "C:\\Users\\u",
                                       "C:\\Users\\u\\AppData\\Local",
                                       "C:\\Program Files",
                                       "C:\\Users\\u\\AppData\\Roaming"};
  for (Os os : {Os::linux_os, Os::macos, Os::windows}) {
    Bases bases = notes::bases_for(os);
    // Replaces the plain Linux folders with those that set both variables, so that "/x" and "/c"
    // in the set above are really put to the test.
    if (os == Os::linux_os) bases = config;
    for (Scope scope : {Scope::user, Scope::system}) {
      for (Browser b : all_browsers()) {
        std::optional<std::vector<Place>> places =
            places_written(os, scope, b, bases, kNoCustom, notes::kName, nullptr);
        ASSERT_TRUE(places);
        for (const Place& p : *places) {
          std::vector<std::string> made = made_dirs(os, p, bases);
          // A place in a row's own location is at least removable itself. Rows without a place
          // give an empty list of places and pass without reaching this line.
          ASSERT_FALSE(made.empty()) << shown(p);
          EXPECT_EQ(made.front(), p.dir);
          for (size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(never.count(made[i]), 0u) << made[i] << " for " << browser_word(b);
            if (i > 0) {
              // The separator is appended to the shorter path before the comparison, so that
              // "/a/bc" does not pass as lying under "/a/b". Going through the list, each
              // directory has to lie inside the next one, which is the order needed to remove them
              // from the inside out.
              EXPECT_TRUE(made[i - 1].starts_with(made[i] + (os == Os::windows ? "\\" : "/")))
                  << made[i - 1] << " under " << made[i];
            }
          }
        }
      }
    }
  }
}

// Checks the list of parent keys that may be removed once empty. Unlike made_dirs(), whose first
// entry is the place itself, made_keys() starts with the parent of the key it is given.
TEST(BrowserTable, MadeKeys) {
  struct Case {
    std::string key;
    std::vector<std::string> made;
  };
  // From "Software\\Google\\Chrome\\NativeMessagingHosts\\com.quelt.host" the last part is taken
  // off step by step until only "Software" would remain, which gives three keys. "Software\\x" has
  // Software as its parent and so gives none, and a key without a separator has no parent at all.
  const Case cases[] = {
      {"Software\\Google\\Chrome\\NativeMessagingHosts\\com.quelt.host",
       {"Software\\Google\\Chrome\\NativeMessagingHosts", "Software\\Google\\Chrome",
        "Software\\Google"}},
      {"Software\\Chromium\\NativeMessagingHosts\\com.quelt.host",
       {"Software\\Chromium\\NativeMessagingHosts", "Software\\Chromium"}},
      {"Software\\Mozilla\\NativeMessagingHosts\\a.b",
       {"Software\\Mozilla\\NativeMessagingHosts", "Software\\Mozilla"}},
      {"Software\\Vendor\\Browser\\NativeMessagingHosts\\x",
       {"Software\\Vendor\\Browser\\NativeMessagingHosts", "Software\\Vendor\\Browser",
        "Software\\Vendor"}},
      {"Software\\x", {}},
      {"x", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(made_keys(c.key), c.made) << c.key;
  // Every key any row writes or reads: never Software itself.
  for (Browser b : all_browsers()) {
    for (const Place& p :
         places_read(Os::windows, b, notes::windows_bases(), kNoCustom, notes::kName)) {
      for (const std::string& k : made_keys(p.key)) {
        EXPECT_NE(k, "Software") << browser_word(b);
        // The appended separator makes sure that the result is a whole parent and not merely a
        // text that the key happens to begin with.
        EXPECT_TRUE(p.key.starts_with(k + "\\")) << k;
      }
    }
  }
}

// Nothing is written relative to wherever the tool was started; a place
// whose base is missing is left out of what is read.
TEST(BrowserTable, MissingOrRelativeBases) {
  struct Case {
    Os os;
    Scope scope;
    std::string word;
    Bases bases;
    std::string refusal;  // empty: accepted
  };
  // Changes only the home directory and leaves both variables unset, so a Chromium row cannot get
  // around a missing home by way of them.
  auto linux_home = [](std::string home) {
    Bases b = notes::linux_bases();
    b.home = std::move(home);
    return b;
  };
  // Takes both folders so that a case can spoil one and keep the other valid; this shows that a
  // scope depends on its own folder alone.
  auto windows_with = [](std::string local, std::string program_files) {
    Bases b = notes::windows_bases();
    b.local_app_data = std::move(local);
    b.program_files = std::move(program_files);
    return b;
  };
  Bases chrome_config_only = linux_home("");
  chrome_config_only.chrome_config_home = "/c";
  Bases xdg_relative = linux_home("");
  xdg_relative.xdg_config_home = "x";
  // Expanding "~" is the shell's work; as a value it is no absolute path and would name a
  // directory below the current one.
  Bases mac_tilde = notes::macos_bases();
  mac_tilde.home = "~";
  const Case cases[] = {
      {Os::linux_os, Scope::user, "chrome", linux_home(""), "HOME"},
      {Os::linux_os, Scope::user, "firefox", linux_home("home/u"), "HOME"},
      {Os::linux_os, Scope::user, "brave", xdg_relative, "HOME"},
      {Os::linux_os, Scope::user, "firefox", chrome_config_only, "HOME"},
      {Os::linux_os, Scope::user, "chrome", chrome_config_only, ""},
      {Os::linux_os, Scope::system, "chrome", linux_home(""), ""},
      {Os::macos, Scope::user, "chrome", mac_tilde, "HOME"},
      {Os::macos, Scope::system, "chrome", mac_tilde, ""},
      {Os::windows, Scope::user, "chrome", windows_with("", "C:\\Program Files"), "LOCALAPPDATA"},
      {Os::windows, Scope::user, "chrome", windows_with("C:x", "C:\\Program Files"),
       "LOCALAPPDATA"},
      {Os::windows, Scope::user, "edge", windows_with("\\Users\\u", "C:\\Program Files"),
       "LOCALAPPDATA"},
      {Os::windows, Scope::user, "firefox", windows_with("/home/u", "C:\\Program Files"),
       "LOCALAPPDATA"},
      {Os::windows, Scope::system, "chrome", windows_with("", "Program Files"), "ProgramFiles"},
      {Os::windows, Scope::system, "chrome", windows_with("", ""), "ProgramFiles"},
      {Os::windows, Scope::system, "chrome", windows_with("", "%ProgramFiles%"), ""},
      {Os::windows, Scope::user, "chrome", windows_with("C:\\Users\\u\\AppData\\Local", ""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + " " + os_word(c.os) + (c.scope == Scope::user ? " user" : " system"));
    std::string error;
    std::optional<std::vector<Place>> got = places_written(
        c.os, c.scope, word_to_browser(c.word), c.bases, kNoCustom, notes::kName, &error);
    if (c.refusal.empty()) {
      ASSERT_TRUE(got) << error;
      for (const Place& p : *got) {
        // The second condition is needed for the case that passes "%ProgramFiles%": its directory
        // keeps that text in front and so is not absolute as it stands.
        EXPECT_TRUE(is_absolute(c.os, p.dir) || p.dir.starts_with("%ProgramFiles%")) << p.dir;
      }
    } else {
      EXPECT_FALSE(got);
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    }
  }
  // A row with no place there has nothing to refuse.
  std::optional<std::vector<Place>> none =
      places_written(Os::windows, Scope::user, word_to_browser("arc"), windows_with("", ""),
                     kNoCustom, notes::kName, nullptr);
  // arc has no key on Windows, so neither folder is needed and two empty ones are no reason to
  // refuse. The result is a present but empty list.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Read: what needs HOME is left out, every user's places stay.
  EXPECT_EQ(shown(places_read(Os::linux_os, word_to_browser("vivaldi"), linux_home("rel"),
                              kNoCustom, notes::kName)),
            std::vector<std::string>{"system /etc/chromium/native-messaging-hosts [written]"});
  // Covers an empty and a relative home directory. With XDG_CONFIG_HOME and CHROME_CONFIG_HOME
  // unset too, no row may report a profile directory.
  for (const std::string& home : {std::string(), std::string("u")}) {
    for (Browser b : all_browsers()) {
      EXPECT_TRUE(profile_dirs(Os::linux_os, b, linux_home(home)).empty()) << browser_word(b);
    }
  }
}

// A base with a separator on its end, or the root, gives the same places.
TEST(BrowserTable, BasesEndingInASeparator) {
  struct Case {
    Os os;
    Scope scope;
    std::string word;
    Bases bases;
    std::string dir;
  };
  Bases linux_slash = notes::linux_bases();
  linux_slash.home = "/home/u/";
  linux_slash.xdg_config_home = "/x/";
  // With the root as home the result has to be "/.mozilla" and not "//.mozilla". Removing the
  // trailing slash without care would leave an empty base here.
  Bases root = notes::linux_bases();
  root.home = "/";
  Bases mac_slash = notes::macos_bases();
  mac_slash.home = "/Users/u/";
  Bases windows_slash = notes::windows_bases();
  windows_slash.local_app_data = "C:\\Users\\u\\AppData\\Local\\";
  // Ends in a forward slash, which counts as a separator on Windows. The expected path keeps it,
  // "C:\\Program Files/quelt\\NativeMessagingHosts\\firefox", so no second separator is added and
  // the existing one is not rewritten.
  windows_slash.program_files = "C:\\Program Files/";
  const Case cases[] = {
      {Os::linux_os, Scope::user, "chrome", linux_slash, "/x/google-chrome/NativeMessagingHosts"},
      {Os::linux_os, Scope::user, "firefox", linux_slash,
       "/home/u/.mozilla/native-messaging-hosts"},
      {Os::linux_os, Scope::user, "firefox", root, "/.mozilla/native-messaging-hosts"},
      {Os::linux_os, Scope::user, "chromium", root, "/.config/chromium/NativeMessagingHosts"},
      {Os::macos, Scope::user, "edge", mac_slash,
       "/Users/u/Library/Application Support/Microsoft Edge/NativeMessagingHosts"},
      {Os::windows, Scope::user, "edge", windows_slash,
       "C:\\Users\\u\\AppData\\Local\\quelt\\NativeMessagingHosts\\edge"},
      {Os::windows, Scope::system, "firefox", windows_slash,
       "C:\\Program Files/quelt\\NativeMessagingHosts\\firefox"},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<std::vector<Place>> got = places_written(
        c.os, c.scope, word_to_browser(c.word), c.bases, kNoCustom, notes::kName, &error);
    // Also requires a place, because front() is used next; the cases are chosen from rows that
    // have one in their scope.
    ASSERT_TRUE(got && !got->empty()) << c.word << ": " << error;
    EXPECT_EQ(got->front().dir, c.dir) << c.word;
  }
}

// How a browser shows installed: its profile directories.
TEST(BrowserTable, ProfileDirectories) {
  Bases config = notes::linux_bases();
  config.xdg_config_home = "/x";
  config.chrome_config_home = "/c";
  struct Case {
    Os os;
    std::string word;
    Bases bases;
    std::vector<std::string> dirs;
  };
  // The profile need not lie where the manifests do. Brave on macOS reads Chrome's manifests but
  // has its own profile directory, and thunderbird reads under .mozilla on Linux but keeps its
  // profile in .thunderbird. Firefox gives two directories on Linux, the one under the home
  // directory and the one under XDG_CONFIG_HOME. An empty list, as for arc on Linux, means nothing
  // is known to look for.
  const Case cases[] = {
      {Os::linux_os, "chrome", notes::linux_bases(), {L(".config/google-chrome")}},
      {Os::linux_os, "chrome", config, {"/c/google-chrome"}},
      {Os::linux_os, "brave", config, {"/x/BraveSoftware/Brave-Browser"}},
      {Os::linux_os, "firefox", config, {L(".mozilla/firefox"), "/x/mozilla/firefox"}},
      {Os::linux_os, "thunderbird", config, {L(".thunderbird")}},
      {Os::linux_os, "arc", config, {}},
      {Os::macos, "chrome", notes::macos_bases(), {M("Library/Application Support/Google/Chrome")}},
      {Os::macos,
       "brave",
       notes::macos_bases(),
       {M("Library/Application Support/BraveSoftware/Brave-Browser")}},
      {Os::windows,
       "chrome",
       notes::windows_bases(),
       {"C:\\Users\\u\\AppData\\Local\\Google\\Chrome\\User Data"}},
      {Os::windows,
       "chrome-canary",
       notes::windows_bases(),
       {"C:\\Users\\u\\AppData\\Local\\Google\\Chrome SxS\\User Data"}},
      {Os::windows,
       "firefox",
       notes::windows_bases(),
       {"C:\\Users\\u\\AppData\\Roaming\\Mozilla\\Firefox"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(profile_dirs(c.os, word_to_browser(c.word), c.bases), c.dirs)
        << os_word(c.os) << " " << c.word;
  }
}

// Pins how a directory and a file name are put together. A separator is added only when there is
// none yet, and on Windows a forward slash at the end counts as one, so "C:\\a/" gives
// "C:\\a/c.json".
TEST(RegisterRules, ManifestPathAndRegistryKey) {
  EXPECT_EQ(manifest_file_name("com.quelt.host"), "com.quelt.host.json");
  EXPECT_EQ(join(Os::linux_os, "/a/b", "c.json"), "/a/b/c.json");
  EXPECT_EQ(join(Os::windows, "C:\\a", "c.json"), "C:\\a\\c.json");
  EXPECT_EQ(join(Os::windows, "C:\\a/", "c.json"), "C:\\a/c.json");
}

TEST(RegisterRules, ManifestText) {
  // Quotes and backslashes in the path must come back exactly.
  const std::string host = "C:\\Program Files\\\"q\"\\quelt-host.exe";
  const std::vector<std::string> origins = {kOriginA, kOriginB};
  const std::vector<std::string> ids = {"@quelt", "{daf44bf7-a45e-4450-979c-91cf07434c3d}"};
  // Each row is given both the origins and the Firefox ids, so the test also shows that the list
  // of the other family is left out and not merely that the right one is present.
  for (Browser b : all_browsers()) {
    std::string text = manifest_json(b, "com.quelt.host", host, origins, ids);
    // The text is parsed again and compared by value, so the test does not depend on spacing or on
    // the order of the members.
    std::optional<JsonValue> parsed = parse_json_bytes(text);
    ASSERT_TRUE(parsed) << text;
    const JsonObject* m = parsed->as_object();
    ASSERT_NE(m, nullptr);
    // Exactly five members: name, description, path, type and one allowed list. A sixth would mean
    // that something unplanned has entered the manifest.
    EXPECT_EQ(m->size(), 5u) << text;
    EXPECT_EQ(m->get("name")->as_string(), "com.quelt.host");
    EXPECT_EQ(m->get("description")->as_string(), kDescription);
    EXPECT_EQ(m->get("path")->as_string(), host);
    EXPECT_EQ(m->get("type")->as_string(), "stdio");
    bool chromium = is_chromium_family(b);
    EXPECT_EQ(m->get(chromium ? "allowed_extensions" : "allowed_origins"), nullptr) << text;
    const JsonValue* allowed = m->get(chromium ? "allowed_origins" : "allowed_extensions");
    ASSERT_NE(allowed, nullptr) << text;
    ASSERT_NE(allowed->as_array(), nullptr);
    const std::vector<std::string>& want = chromium ? origins : ids;
    // Fatal, because the loop below indexes the array with the positions of the expected list. The
    // ids also have to come in the order in which they were given.
    ASSERT_EQ(allowed->as_array()->size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ((*allowed->as_array())[i].as_string(), want[i]);
    }
  }
}

// Without a family it returns each row. The result follows all_browsers(), which is also the order
// in which parse_arguments() is expected to return browsers, so these lists can be compared
// directly.
std::vector<Browser> family_rows(std::optional<Family> f) {
  std::vector<Browser> rows;
  for (Browser b : all_browsers()) {
    if (!f || family(b) == *f) rows.push_back(b);
  }
  return rows;
}

// Checks complete command lines against the request they produce. Besides values it pins the
// defaults: the host name com.quelt.host, the user's scope, and no host, custom place or system
// when the option was not given.
TEST(RegisterRules, CommandLineAccepted) {
  const std::string id = "@quelt";
  const std::vector<Browser> every = family_rows(std::nullopt);
  const std::vector<Browser> chromium_rows = family_rows(Family::chromium);
  const std::vector<Browser> firefox_rows = family_rows(Family::firefox);
  struct Case {
    std::vector<std::string> args;
    Command command;
    std::string name;
    // Stays empty when --host was not given, which is not the same as an empty path.
    std::optional<std::string> host;
    std::vector<std::string> origins;
    std::vector<std::string> ids;
    // Empty when none was named: the program then chooses from what is
    // installed (install) or takes every row.
    std::vector<Browser> browsers;
    // This field and the two after it have defaults so that a case may end early. The cases are
    // filled by position, so one that sets the system also has to write out the scope and the
    // custom places before it.
    Scope scope = Scope::user;
    CustomPlaces custom = {};
    std::optional<Os> os = std::nullopt;
  };
  // Options are accepted both as two arguments and as one with "=". "all" depends on the ids for
  // install: with only an origin it stands for the Chromium rows, with only a Firefox id for the
  // Firefox rows. For uninstall, doctor and places it stands for each row, since these need no id.
  // A relative host such as "quelt-host.exe" is accepted for manifest when the system is windows.
  const Case cases[] = {
      {{"--help"}, Command::help, "com.quelt.host", {}, {}, {}, {}},
      {{"--version"}, Command::version, "com.quelt.host", {}, {}, {}, {}},
      {{"manifest", "--browser", "firefox", "--host", "/usr/lib/quelt/quelt-host", "--firefox-id",
        id},
       Command::manifest,
       "com.quelt.host",
       "/usr/lib/quelt/quelt-host",
       {},
       {id},
       {word_to_browser("firefox")}},
      {{"manifest", "--browser", "edge", "--host", "quelt-host.exe", "--origin", kOriginA, "--os",
        "windows"},
       Command::manifest,
       "com.quelt.host",
       "quelt-host.exe",
       {kOriginA},
       {},
       {word_to_browser("edge")},
       Scope::user,
       {},
       Os::windows},
      {{"install", "--scope", "system", "--origin", kOriginA, "--browser", "vivaldi"},
       Command::install,
       "com.quelt.host",
       {},
       {kOriginA},
       {},
       {word_to_browser("vivaldi")},
       Scope::system},
      {{"uninstall", "--scope=system"},
       Command::uninstall,
       "com.quelt.host",
       {},
       {},
       {},
       {},
       Scope::system},
      {{"uninstall", "--scope", "user", "--browser", "brave"},
       Command::uninstall,
       "com.quelt.host",
       {},
       {},
       {},
       {word_to_browser("brave")}},
      {{"install", "--help"}, Command::help, "com.quelt.host", {}, {}, {}, {}},
      {{"help"}, Command::help, "com.quelt.host", {}, {}, {}, {}},
      {{"install", "--origin", kOriginA},
       Command::install,
       "com.quelt.host",
       {},
       {kOriginA},
       {},
       {}},
      {{"install", "--firefox-id", id}, Command::install, "com.quelt.host", {}, {}, {id}, {}},
      {{"install", "--firefox-id=" + id, "--origin=" + kOriginA, "--host=/x/h"},
       Command::install,
       "com.quelt.host",
       "/x/h",
       {kOriginA},
       {id},
       {}},
      // "all": every row of a family whose ids were given.
      {{"install", "--browser", "all", "--origin", kOriginA},
       Command::install,
       "com.quelt.host",
       {},
       {kOriginA},
       {},
       chromium_rows},
      {{"install", "--browser", "all", "--firefox-id", id, "--scope", "system"},
       Command::install,
       "com.quelt.host",
       {},
       {},
       {id},
       firefox_rows,
       Scope::system},
      {{"install", "--browser", "chrome", "--browser=all", "--origin", kOriginA, "--firefox-id",
        id},
       Command::install,
       "com.quelt.host",
       {},
       {kOriginA},
       {id},
       every},
      {{"uninstall", "--browser", "all"}, Command::uninstall, "com.quelt.host", {}, {}, {}, every},
      {{"doctor", "--browser", "all"}, Command::doctor, "com.quelt.host", {}, {}, {}, every},
      // Repeats collapse, order of first mention is kept, browsers come in one order.
      {{"install", "--origin", kOriginB, "--origin", kOriginA, "--origin", kOriginB, "--browser",
        "edge", "--browser", "chrome", "--browser", "edge"},
       Command::install,
       "com.quelt.host",
       {},
       {kOriginB, kOriginA},
       {},
       {word_to_browser("chrome"), word_to_browser("edge")}},
      {{"install", "--name", "org.example.x", "--host", "C:\\q\\h.exe", "--origin", kOriginA,
        "--firefox-id", id, "--browser", "firefox"},
       Command::install,
       "org.example.x",
       "C:\\q\\h.exe",
       {kOriginA},
       {id},
       {word_to_browser("firefox")}},
      {{"uninstall"}, Command::uninstall, "com.quelt.host", {}, {}, {}, {}},
      {{"uninstall", "--name=a_b", "--browser", "firefox", "--browser=chromium"},
       Command::uninstall,
       "a_b",
       {},
       {},
       {},
       {word_to_browser("chromium"), word_to_browser("firefox")}},
      // doctor: no browser given leaves the choice to it, and nothing is required.
      {{"doctor"}, Command::doctor, "com.quelt.host", {}, {}, {}, {}},
      {{"doctor", "--host", "/x/h", "--origin", kOriginA, "--firefox-id", id, "--browser", "edge",
        "--name", "a.b"},
       Command::doctor,
       "a.b",
       "/x/h",
       {kOriginA},
       {id},
       {word_to_browser("edge")}},
      // A place of one's own, for one browser; where it applies is the table's to say.
      {{"install", "--browser", "chrome", "--origin", kOriginA, "--user-data-dir", "/d"},
       Command::install,
       "com.quelt.host",
       {},
       {kOriginA},
       {},
       {word_to_browser("chrome")},
       Scope::user,
       {"/d", std::nullopt, std::nullopt}},
      {{"uninstall", "--browser", "chromium", "--user-data-dir=/d"},
       Command::uninstall,
       "com.quelt.host",
       {},
       {},
       {},
       {word_to_browser("chromium")},
       Scope::user,
       {"/d", std::nullopt, std::nullopt}},
      {{"doctor", "--browser", "librewolf", "--manifest-dir", "/m"},
       Command::doctor,
       "com.quelt.host",
       {},
       {},
       {},
       {word_to_browser("librewolf")},
       Scope::user,
       {std::nullopt, "/m", std::nullopt}},
      {{"install", "--scope", "system", "--browser", "edge", "--origin", kOriginA, "--manifest-dir",
        "D:\\m", "--registry-key", "Software\\Vendor\\Edge"},
       Command::install,
       "com.quelt.host",
       {},
       {kOriginA},
       {},
       {word_to_browser("edge")},
       Scope::system,
       {std::nullopt, "D:\\m", "Software\\Vendor\\Edge"}},
      // places: what install would write, every row when none is named.
      {{"places"}, Command::places, "com.quelt.host", {}, {}, {}, {}},
      {{"places", "--scope", "system", "--os", "windows", "--browser", "all", "--name", "a.b"},
       Command::places,
       "a.b",
       {},
       {},
       {},
       every,
       Scope::system,
       {},
       Os::windows},
  };
  for (const Case& c : cases) {
    // Joins the arguments into one line for the failure messages. It hides the function of the
    // same name inside the loop, which is not needed here.
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    std::string error;
    std::optional<Request> request = parse_arguments(c.args, &error);
    ASSERT_TRUE(request) << shown << ": " << error;
    EXPECT_EQ(request->command, c.command) << shown;
    // For help and version only the command itself matters, so the other fields are not compared.
    if (c.command == Command::help || c.command == Command::version) continue;
    EXPECT_EQ(request->scope, c.scope) << shown;
    EXPECT_EQ(request->name, c.name) << shown;
    EXPECT_EQ(request->host, c.host) << shown;
    EXPECT_EQ(request->origins, c.origins) << shown;
    EXPECT_EQ(request->firefox_ids, c.ids) << shown;
    // An empty list has to stay empty here and must not be filled with each row, because the
    // program tells "none was named" apart from "all".
    EXPECT_EQ(request->browsers, c.browsers) << shown;
    EXPECT_EQ(request->custom.user_data_dir, c.custom.user_data_dir) << shown;
    EXPECT_EQ(request->custom.manifest_dir, c.custom.manifest_dir) << shown;
    EXPECT_EQ(request->custom.registry_key, c.custom.registry_key) << shown;
    EXPECT_EQ(request->os, c.os) << shown;
  }
}

// Checks that each wrong command line is refused with a message that names the trouble. Only a
// fragment of the message is compared, long enough to tell the rules apart.
TEST(RegisterRules, CommandLineRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string message_part;
  };
  // A case should break one rule only, since the fragment shows which rule answered. Naming a
  // browser without an id for its family gives "firefox needs" or "edge needs", while having no id
  // at all gives "nothing to allow", even with --browser all. Options that belong to another
  // command are "unexpected argument", but an option that no command has is "unknown option". An
  // option with a single value is refused when repeated, even with the same value.
  const Case cases[] = {
      {{}, "no command"},
      {{"register"}, "unknown command"},
      {{"install"}, "nothing to allow"},
      {{"install", "--host", "/x/h"}, "nothing to allow"},
      {{"install", "--browser", "all"}, "nothing to allow"},
      {{"install", "--origin"}, "--origin needs a value"},
      {{"install", "--origin", "chrome-extension://abc/"}, "invalid origin"},
      {{"install", "--origin=*"}, "invalid origin"},
      {{"install", "--firefox-id", "a\"b@c"}, "invalid Firefox add-on id"},
      {{"install", "--firefox-id", ""}, "invalid Firefox add-on id"},
      {{"install", "--origin", kOriginA, "--name", "../../etc/passwd"}, "invalid host name"},
      {{"install", "--origin", kOriginA, "--name", "Com.Quelt"}, "invalid host name"},
      {{"install", "--origin", kOriginA, "--name", "a", "--name", "b"}, "--name given twice"},
      {{"install", "--origin", kOriginA, "--host", "/a", "--host", "/b"}, "--host given twice"},
      {{"install", "--origin", kOriginA, "--browser", "safari"}, "unknown browser"},
      {{"install", "--origin", kOriginA, "--browser", "All"}, "unknown browser"},
      {{"uninstall", "--browser", "all", "--browser", "safari"}, "unknown browser"},
      {{"install", "--origin", kOriginA, "--browser", "firefox"}, "firefox needs"},
      {{"install", "--origin", kOriginA, "--browser", "librewolf"}, "librewolf needs"},
      {{"install", "--firefox-id", "@q", "--browser", "edge"}, "edge needs"},
      {{"install", "--firefox-id", "@q", "--browser", "opera"}, "opera needs"},
      {{"install", "--origin", kOriginA, "extra"}, "unexpected argument"},
      {{"manifest", "--browser", "edge", "--host", "h.exe", "--origin", kOriginA, "--os", "dos"},
       "unknown system \"dos\""},
      {{"manifest", "--browser", "edge", "--host", "h.exe", "--origin", kOriginA, "--os", "windows",
        "--os", "linux"},
       "--os given twice"},
      {{"install", "--origin", kOriginA, "--os", "windows"}, "unexpected argument --os"},
      {{"install", "--origin", kOriginA, "--hostx", "/a"}, "unknown option \"--hostx\""},
      {{"uninstall", "--host", "/a"}, "unexpected argument"},
      {{"uninstall", "--origin", kOriginA}, "unexpected argument"},
      {{"uninstall", "--name"}, "--name needs a value"},
      {{"uninstall", "--name", "a..b"}, "invalid host name"},
      {{"uninstall", "--browser"}, "--browser needs a value"},
      {{"doctor", "--origin", "chrome-extension://abc/"}, "invalid origin"},
      {{"doctor", "--firefox-id", ""}, "invalid Firefox add-on id"},
      {{"doctor", "--browser", "safari"}, "unknown browser"},
      {{"doctor", "extra"}, "unexpected argument"},
      {{"doctor", "--scope", "system"}, "unexpected argument"},
      {{"install", "--origin", kOriginA, "--scope", "machine"}, "unknown scope"},
      {{"install", "--origin", kOriginA, "--scope"}, "--scope needs a value"},
      {{"uninstall", "--scope", "user", "--scope", "user"}, "--scope given twice"},
      {{"--version", "install"}, "--version takes no arguments"},
      {{"manifest", "--host", "/h", "--origin", kOriginA}, "exactly one --browser"},
      {{"manifest", "--host", "/h", "--origin", kOriginA, "--browser", "chrome", "--browser",
        "edge"},
       "exactly one --browser"},
      {{"manifest", "--host", "/h", "--origin", kOriginA, "--browser", "all"},
       "exactly one --browser"},
      {{"manifest", "--origin", kOriginA, "--browser", "chrome"}, "manifest needs --host"},
      {{"manifest", "--host", "/h", "--firefox-id", "@q", "--browser", "chrome"}, "chrome needs"},
      {{"manifest", "--host", "/h", "--origin", kOriginA, "--browser", "edge", "--scope", "user"},
       "unexpected argument"},
      {{"manifest", "--host", "/h", "--origin", kOriginA, "--browser", "edge", "--user-data-dir",
        "/d"},
       "unexpected argument"},
      // A place of one's own is one browser's.
      {{"install", "--origin", kOriginA, "--user-data-dir", "/d"}, "exactly one --browser"},
      {{"install", "--origin", kOriginA, "--browser", "all", "--manifest-dir", "/m"},
       "exactly one --browser"},
      {{"install", "--origin", kOriginA, "--browser", "chrome", "--browser", "edge",
        "--user-data-dir", "/d"},
       "exactly one --browser"},
      {{"uninstall", "--registry-key", "Software\\V"}, "exactly one --browser"},
      {{"doctor", "--manifest-dir", "/m"}, "exactly one --browser"},
      {{"install", "--origin", kOriginA, "--browser", "chrome", "--user-data-dir", "/a",
        "--user-data-dir", "/b"},
       "--user-data-dir given twice"},
      {{"uninstall", "--browser", "chrome", "--manifest-dir", "/a", "--manifest-dir", "/b"},
       "--manifest-dir given twice"},
      {{"uninstall", "--browser", "chrome", "--registry-key", "Software\\A", "--registry-key",
        "Software\\B"},
       "--registry-key given twice"},
      {{"uninstall", "--browser", "chrome", "--user-data-dir"}, "--user-data-dir needs a value"},
      {{"uninstall", "--browser", "chrome", "--registry-key", ""}, "invalid registry key"},
      {{"uninstall", "--browser", "chrome", "--registry-key", "\\Software\\V"},
       "invalid registry key"},
      {{"uninstall", "--browser", "chrome", "--registry-key", "Software\\V\\"},
       "invalid registry key"},
      {{"doctor", "--browser", "chrome", "--registry-key", "Software\\\\V"},
       "invalid registry key"},
      {{"doctor", "--browser", "chrome", "--registry-key", "Software\\V\n"},
       "invalid registry key"},
      {{"places", "--host", "/h"}, "unexpected argument"},
      {{"places", "--origin", kOriginA}, "unexpected argument"},
      {{"places", "--browser", "chrome", "--user-data-dir", "/d"}, "unexpected argument"},
      {{"places", "--scope", "machine"}, "unknown scope"},
      {{"places", "--os", "beos"}, "unknown system"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    std::string error;
    EXPECT_FALSE(parse_arguments(c.args, &error)) << shown;
    EXPECT_NE(error.find(c.message_part), std::string::npos) << shown << ": " << error;
  }
  // Control characters are shown escaped, so a message cannot rewrite the terminal.
  std::string error;
  // The name holds a real escape character followed by text that a terminal would take as a
  // command. The message must not contain that byte, and the next checks look for the four visible
  // characters \x1b in its place.
  EXPECT_FALSE(parse_arguments({"install", "--name", "a\x1b[2Jb"}, &error));
  EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
  EXPECT_NE(error.find("\\x1b"), std::string::npos) << error;
  EXPECT_FALSE(
      parse_arguments({"uninstall", "--browser", "chrome", "--registry-key", "K\x1b[2J"}, &error));
  EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
}

// Pins the rule for a key given with --registry-key: non-empty parts divided by single
// backslashes, none at either end, 200 characters at most. Without this an empty part would
// survive into the key that is made by appending NativeMessagingHosts and the host's name.
TEST(RegisterRules, RegistryKeys) {
  struct Case {
    std::string key;
    bool accepted;
  };
  // The limit lies between 200, accepted, and 201, refused. The NUL case passes a length of 12,
  // which is 10 characters, the NUL and one more; without it the text would end at "Software\\V"
  // and be a valid key. A space and a letter outside ASCII are fine, but control characters, DEL
  // and bytes that are not UTF-8 are not.
  const Case cases[] = {
      {"Software\\Vendor\\Browser", true},
      {"Software", true},
      {"SOFTWARE\\Wow6432Node\\Vendor", true},
      {"Software\\Vendor Name\\Bröwser", true},
      {"Software/Vendor", true},  // '/' is a character of a key's name
      {std::string(200, 'k'), true},
      {std::string(201, 'k'), false},
      {"", false},
      {"\\", false},
      {"\\Software", false},
      {"Software\\", false},
      {"Software\\\\Vendor", false},
      {"Software\\Ven\tdor", false},
      {"Software\\Vendor\x7f", false},
      {std::string("Software\\V\0x", 12), false},
      {"Software\\\xff\xfe", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_acceptable_registry_key(c.key), c.accepted) << c.key;
}

TEST(RegisterRules, UserLevelHostsPolicy) {
  struct Case {
    std::string text;
    // Has three answers. false forbids per-user hosts, true permits them, and nullopt means that
    // the text does not decide. A caller that only asks whether there is a value, or treats
    // nullopt as false, would confuse a silent policy file with one that forbids.
    std::optional<bool> says;
  };
  // The text decides only if it is a JSON object holding this exact name with a boolean. The name
  // is case-sensitive, an array around the object is not searched, and broken or empty text is
  // treated like a file that says nothing. The second to last case lacks its closing brace.
  const Case cases[] = {
      {R"({"NativeMessagingUserLevelHosts": false})", false},
      {R"({"HomepageLocation": "x", "NativeMessagingUserLevelHosts": true})", true},
      {R"({"HomepageLocation": "x"})", std::nullopt},
      {R"({"NativeMessagingUserLevelHosts": 0})", std::nullopt},  // not a boolean: not applied
      {R"({"nativemessaginguserlevelhosts": false})", std::nullopt},
      {R"([{"NativeMessagingUserLevelHosts": false}])", std::nullopt},
      {R"({"NativeMessagingUserLevelHosts": false)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(user_level_hosts_policy(c.text), c.says) << c.text;
}

TEST(RegisterRules, SandboxedBrowsers) {
  struct Case {
    SandboxedBrowser found;
    // Whether the proxy is present on the machine. Only the Flatpak build of Firefox changes its
    // verdict with it; the Snap build works without it, and the Chromium cases fail even with it.
    bool proxy;
    bool works;
    std::string what_part;
  };
  const Case cases[] = {
      {{"firefox", Sandbox::snap, word_to_browser("firefox")}, false, true, "desktop portal"},
      {{"org.mozilla.firefox", Sandbox::flatpak, word_to_browser("firefox")},
       true,
       true,
       "through xdg-native-messaging-proxy"},
      {{"org.mozilla.firefox", Sandbox::flatpak, word_to_browser("firefox")},
       false,
       false,
       "only through xdg-native-messaging-proxy"},
      {{"org.chromium.Chromium", Sandbox::flatpak, word_to_browser("chromium")},
       true,
       false,
       "cannot start a host"},
      {{"chromium", Sandbox::snap, word_to_browser("chromium")},
       true,
       false,
       "cannot start a host"},
  };
  for (const Case& c : cases) {
    // "/where" is a recognisable text that has to come back in the explanation, which shows that
    // the place passed in reaches the message.
    SandboxVerdict v = sandbox_verdict(c.found, "/where", c.proxy);
    EXPECT_EQ(v.works, c.works) << c.found.id;
    EXPECT_NE(v.what.find(c.what_part), std::string::npos) << v.what;
    EXPECT_NE(v.what.find("/where"), std::string::npos) << v.what;
    // Advice is given exactly when the browser cannot start the host; a working one must leave it
    // empty.
    EXPECT_EQ(v.to_do.empty(), c.works) << "a failure says what to do: " << v.what;
  }
  // Every browser has at most one entry per kind of sandbox.
  for (const SandboxedBrowser& a : sandboxed_browsers()) {
    // Counts the entries with the same kind of sandbox and the same browser. The inner loop also
    // meets the entry itself, so 1 means that it is the only one, and 0 cannot occur.
    int same = 0;
    for (const SandboxedBrowser& b : sandboxed_browsers()) {
      same += a.sandbox == b.sandbox && a.browser == b.browser;
    }
    EXPECT_EQ(same, 1) << a.id;
  }
}

// The comparison works on the text alone, and nothing has to exist on disk. On Windows it ignores
// case and treats both separators as equal; on Linux case counts.
TEST(RegisterRules, SamePathText) {
  struct Case {
    Os os;
    std::string a;
    std::string b;
    bool same;
  };
  // Paths are not tidied up first. A trailing separator on Windows and a doubled one on macOS make
  // the texts differ, although both may lead to the same directory.
  const Case cases[] = {
      {Os::windows, "C:\\Users\\A\\m.json", "c:\\users\\a\\M.JSON", true},
      {Os::windows, "C:\\Users\\A\\m.json", "C:/Users/A/m.json", true},
      {Os::windows, "C:\\Users\\A\\m.json", "C:\\Users\\B\\m.json", false},
      {Os::windows, "C:\\a", "C:\\a\\", false},
      {Os::linux_os, "/home/a/m.json", "/home/a/m.json", true},
      {Os::linux_os, "/home/a/m.json", "/home/A/m.json", false},
      {Os::macos, "/a/b", "/a//b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_path_text(c.os, c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
}

// Checks read_manifest() in two ways: the text from manifest_json() has to come back with the same
// values for each row, and damaged or incomplete texts have to be refused with a fitting message.
TEST(RegisterRules, ManifestRead) {
  // What install writes reads back.
  for (Browser b : all_browsers()) {
    std::string error;
    std::optional<ManifestContent> m =
        read_manifest(b, manifest_json(b, "n.x", "/h", {kOriginA, kOriginB}, {"@q"}), &error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->name, "n.x");
    EXPECT_EQ(m->path, "/h");
    // Both kinds of ids are passed to manifest_json(), but only those of the row's family are
    // expected back, in the order given.
    const std::vector<std::string> want = is_chromium_family(b)
                                              ? std::vector<std::string>{kOriginA, kOriginB}
                                              : std::vector<std::string>{"@q"};
    EXPECT_EQ(m->allowed, want);
  }
  struct Case {
    Browser browser;
    std::string text;
    std::string message_part;
  };
  // The browser matters as much as the text: a manifest with only allowed_extensions is refused
  // for chrome, and one with only allowed_origins for firefox. Where a member is at fault the rest
  // of the text is valid, so the message has to point to that member. A list that is present but
  // not an array is reported by name, and an entry that is not text gets a message of its own.
  const Case cases[] = {
      {word_to_browser("chrome"), "", "not JSON"},
      {word_to_browser("chrome"), "{\"name\":", "not JSON"},
      {word_to_browser("chrome"), "\xff", "not JSON"},
      {word_to_browser("chrome"), "[]", "not a JSON object"},
      {word_to_browser("chrome"), R"({"path":"/h","allowed_origins":[]})", "\"name\""},
      {word_to_browser("chrome"), R"({"name":"n","path":1,"allowed_origins":[]})", "\"path\""},
      {word_to_browser("chrome"), R"({"name":"n","path":"/h","allowed_extensions":[]})",
       "allowed_origins"},
      {word_to_browser("firefox"), R"({"name":"n","path":"/h","allowed_origins":[]})",
       "allowed_extensions"},
      {word_to_browser("edge"), R"({"name":"n","path":"/h","allowed_origins":"x"})",
       "allowed_origins"},
      {word_to_browser("edge"), R"({"name":"n","path":"/h","allowed_origins":[1]})",
       "other than text"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(read_manifest(c.browser, c.text, &error)) << c.text;
    EXPECT_NE(error.find(c.message_part), std::string::npos) << c.text << ": " << error;
  }
}

}  // namespace
}  // namespace quelt::reg
