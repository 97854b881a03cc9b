// Runs the built quelt-register ($QUELT_TEST_REGISTER) with HOME set to a
// fresh directory (and PATH to one the test fills, so that only the browsers
// it plants are found) and checks what it leaves there: the manifest files of
// each browser, their content and modes, the directories it made, what
// places and doctor say, and that refused or failed runs leave nothing
// behind. Every wait for the tool is bounded.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "json/json.h"
#include "scripted_gui.h"
#include "temp_dir.h"

namespace quelt::test {
namespace {

namespace fs = std::filesystem;
using namespace quelt::test_support;

constexpr auto kToolDeadline = std::chrono::seconds(60);

const std::string kOriginA = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
const std::string kOriginB = "chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/";
const std::string kFirefoxId = "@quelt-extension";

// Where each browser reads for one user on Linux, under HOME with no
// XDG_CONFIG_HOME or CHROME_CONFIG_HOME, as the browsers' sources, their
// makers or their users give it (Floorp's place is disputed: both are
// written). Edge Canary, Opera and Arc have none known there.
const std::map<std::string, std::vector<std::string>> kManifestDirs = {
    {"chrome", {".config/google-chrome/NativeMessagingHosts"}},
    {"chrome-beta", {".config/google-chrome-beta/NativeMessagingHosts"}},
    {"chrome-dev", {".config/google-chrome-unstable/NativeMessagingHosts"}},
    {"chrome-canary", {".config/google-chrome-canary/NativeMessagingHosts"}},
    {"chrome-for-testing", {".config/google-chrome-for-testing/NativeMessagingHosts"}},
    {"chromium", {".config/chromium/NativeMessagingHosts"}},
    {"ungoogled-chromium", {".config/chromium/NativeMessagingHosts"}},
    {"thorium", {".config/thorium/NativeMessagingHosts"}},
    {"edge", {".config/microsoft-edge/NativeMessagingHosts"}},
    {"edge-beta", {".config/microsoft-edge-beta/NativeMessagingHosts"}},
    {"edge-dev", {".config/microsoft-edge-dev/NativeMessagingHosts"}},
    {"brave", {".config/BraveSoftware/Brave-Browser/NativeMessagingHosts"}},
    {"brave-beta", {".config/BraveSoftware/Brave-Browser-Beta/NativeMessagingHosts"}},
    {"brave-nightly", {".config/BraveSoftware/Brave-Browser-Nightly/NativeMessagingHosts"}},
    {"brave-dev", {".config/BraveSoftware/Brave-Browser-Dev/NativeMessagingHosts"}},
    {"brave-origin", {".config/BraveSoftware/Brave-Origin/NativeMessagingHosts"}},
    {"vivaldi", {".config/vivaldi/NativeMessagingHosts"}},
    {"vivaldi-snapshot", {".config/vivaldi-snapshot/NativeMessagingHosts"}},
    {"firefox", {".mozilla/native-messaging-hosts"}},
    {"thunderbird", {".mozilla/native-messaging-hosts"}},
    {"zen", {".mozilla/native-messaging-hosts"}},
    {"librewolf", {".librewolf/native-messaging-hosts"}},
    {"waterfox", {".waterfox/native-messaging-hosts"}},
    {"floorp", {".floorp/native-messaging-hosts", ".mozilla/native-messaging-hosts"}},
};
const std::set<std::string> kWithoutPlace = {"edge-canary", "opera", "arc"};
const std::set<std::string> kFirefoxFamily = {"firefox",  "thunderbird", "librewolf",
                                              "waterfox", "floorp",      "zen"};

std::set<std::string> words_where(bool (*keep)(const std::string&)) {
  std::set<std::string> words;
  for (const auto& [word, dirs] : kManifestDirs) {
    if (keep(word)) words.insert(word);
  }
  return words;
}
bool is_firefox_family(const std::string& word) { return kFirefoxFamily.count(word) != 0; }
const std::set<std::string> kChromiumFamily =
    words_where([](const std::string& w) { return !is_firefox_family(w); });
const std::set<std::string> kEveryBrowser = words_where([](const std::string&) { return true; });

// The directories, relative to HOME, that hold the manifests of `words`.
std::set<std::string> dirs_of(const std::set<std::string>& words) {
  std::set<std::string> dirs;
  for (const std::string& w : words) {
    for (const std::string& d : kManifestDirs.at(w)) dirs.insert(d);
  }
  return dirs;
}

// The browsers that read the manifests in `dir`.
std::set<std::string> readers_of(const std::string& dir) {
  std::set<std::string> words;
  for (const auto& [word, dirs] : kManifestDirs) {
    if (std::find(dirs.begin(), dirs.end(), dir) != dirs.end()) words.insert(word);
  }
  return words;
}

std::string tool_program() {
  const char* path = std::getenv("QUELT_TEST_REGISTER");
  return path != nullptr ? path : "";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using ToolRun = Finished;  // exit_code is 128 + the signal when killed

// Runs `program` with `args`, HOME replaced by `home` (removed when nothing),
// and `env` (NAME=value) added, `unset` left out.
ToolRun run_tool(const std::string& program, const std::vector<std::string>& args,
                 const std::optional<std::string>& home, const std::vector<std::string>& env = {},
                 const std::vector<std::string>& unset = {}) {
  ChildOptions options;
  options.argv = {program};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = env;
  options.unset_env = unset;
  if (home) {
    options.env.push_back("HOME=" + *home);
  } else {
    options.unset_env.push_back("HOME");
  }
  options.in = ChildStream::null_device;
  // A umask that would take even the owner's write and search bits: the modes
  // must not depend on it.
  options.umask = 0277;
  return run_to_end(std::move(options), kToolDeadline);
}

// Every entry below `dir`, relative to it.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> entries;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    entries.insert(fs::relative(e.path(), dir).string());
  }
  return entries;
}

// What a "wrote", "removed" or "no" line names: every browser it is for (the
// first, then those it is also for) and the manifest's path.
struct Named {
  std::set<std::string> words;
  std::string path;
};

std::optional<Named> named_in(const std::string& line, const std::string& verb,
                              const std::string& before_path) {
  if (!line.starts_with(verb + " ")) return std::nullopt;
  const size_t start = verb.size() + 1;
  const size_t at = line.find(before_path, start);
  if (at == std::string::npos) return std::nullopt;
  Named named;
  named.path = line.substr(at + before_path.size());
  const std::string who = line.substr(start, at - start);
  const std::string also = " (also for ";
  const size_t open = who.find(also);
  named.words.insert(who.substr(0, open));
  if (open == std::string::npos) return named;
  if (who.back() != ')') return std::nullopt;
  const std::string rest = who.substr(open + also.size(), who.size() - open - also.size() - 1);
  for (size_t from = 0;;) {
    const size_t comma = rest.find(", ", from);
    named.words.insert(rest.substr(from, comma - from));
    if (comma == std::string::npos) break;
    from = comma + 2;
  }
  return named;
}

class RegisterTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tool_program().empty()) << "QUELT_TEST_REGISTER is not set";
    home = temp.file("home");
    fs::create_directories(home);
    fs::create_directories(temp.file("bin"));
    // PATH holds only what a test puts there, so that the browsers of this
    // machine are not found.
    path_dir = temp.file("path");
    fs::create_directories(path_dir);
    host = temp.file("bin") / "quelt-host";
    write_text(host, "#!/bin/sh\n",
               fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                   fs::perms::others_read | fs::perms::others_exec);
  }

  // `program` with PATH as above and neither variable that moves a
  // browser's places, unless `env` sets them.
  ToolRun run_with(const std::string& program, const std::vector<std::string>& args,
                   const std::optional<std::string>& home_text, std::vector<std::string> env = {},
                   std::vector<std::string> unset = {}) {
    auto sets = [&](const std::string& name) {
      return std::any_of(env.begin(), env.end(),
                         [&](const std::string& e) { return e.starts_with(name + "="); });
    };
    if (!sets("PATH")) env.push_back("PATH=" + path_dir.string());
    for (const std::string name : {"XDG_CONFIG_HOME", "CHROME_CONFIG_HOME"}) {
      if (!sets(name)) unset.push_back(name);
    }
    return run_tool(program, args, home_text, env, unset);
  }

  ToolRun run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return run_with(tool_program(), args, home.string(), env);
  }

  fs::path manifest(const std::string& browser, const std::string& name = "com.quelt.host") {
    return home / kManifestDirs.at(browser).front() / (name + ".json");
  }

  // The manifest at `path` holds exactly what an install with these values
  // must write for a browser of that family.
  void expect_manifest_at(const fs::path& path, bool chromium, const std::string& name,
                          const std::string& host_path, const std::vector<std::string>& allowed) {
    SCOPED_TRACE(path.string());
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    std::optional<JsonValue> parsed = parse_json_bytes(read_text(path));
    ASSERT_TRUE(parsed);
    const JsonObject* m = parsed->as_object();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->size(), 5u);
    ASSERT_NE(m->get("name"), nullptr);
    EXPECT_EQ(m->get("name")->as_string(), name);
    ASSERT_NE(m->get("description"), nullptr);
    EXPECT_TRUE(m->get("description")->as_string());
    ASSERT_NE(m->get("path"), nullptr);
    EXPECT_EQ(m->get("path")->as_string(), host_path);
    ASSERT_NE(m->get("type"), nullptr);
    EXPECT_EQ(m->get("type")->as_string(), "stdio");
    const JsonValue* list = m->get(chromium ? "allowed_origins" : "allowed_extensions");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->as_array(), nullptr);
    std::vector<std::string> got;
    for (const JsonValue& v : *list->as_array()) got.emplace_back(v.as_string().value_or("?"));
    EXPECT_EQ(got, allowed);
  }

  void expect_manifest(const std::string& browser, const std::string& name,
                       const std::string& host_path, const std::vector<std::string>& allowed) {
    for (const std::string& dir : kManifestDirs.at(browser)) {
      expect_manifest_at(home / dir / (name + ".json"), !is_firefox_family(browser), name,
                         host_path, allowed);
    }
  }

  // The directories, relative to HOME, that hold a manifest named `name`.
  std::set<std::string> dirs_with_manifest(const std::string& name = "com.quelt.host") {
    std::set<std::string> found;
    for (const std::string& dir : dirs_of(kEveryBrowser)) {
      if (fs::exists(fs::symlink_status(home / dir / (name + ".json")))) found.insert(dir);
    }
    return found;
  }

  // A browser's profile directory as one that ran leaves it.
  void make_profile(const std::string& dir) {
    fs::create_directories(home / dir);
    write_text(home / dir / "Local State", "{}", fs::perms::owner_read | fs::perms::owner_write);
  }

  void reset_home() {
    fs::remove_all(home);
    fs::create_directories(home);
  }

  std::set<std::string> manifest_paths(const std::set<std::string>& dirs,
                                       const std::string& name = "com.quelt.host") {
    std::set<std::string> paths;
    for (const std::string& d : dirs) paths.insert((home / d / (name + ".json")).string());
    return paths;
  }

  // Checks that the lines of `out` starting with `verb` name each manifest
  // of `dirs` once, with every browser of `chosen` that reads it; the paths
  // named.
  std::set<std::string> expect_lines_name(const std::string& out, const std::string& verb,
                                          const std::string& before_path,
                                          const std::set<std::string>& dirs,
                                          const std::set<std::string>& chosen = kEveryBrowser) {
    std::set<std::string> paths;
    for (const std::string& line : lines_of(out)) {
      if (!line.starts_with(verb + " ")) continue;
      std::optional<Named> named = named_in(line, verb, before_path);
      if (!named) {
        ADD_FAILURE() << line;
        continue;
      }
      EXPECT_TRUE(paths.insert(named->path).second) << "named twice: " << line;
      const std::string dir = fs::relative(fs::path(named->path).parent_path(), home).string();
      std::set<std::string> want;
      for (const std::string& w : readers_of(dir)) {
        if (chosen.count(w) != 0) want.insert(w);
      }
      EXPECT_EQ(named->words, want) << line;
    }
    EXPECT_EQ(paths, manifest_paths(dirs)) << out;
    return paths;
  }

  TempDir temp;
  fs::path home;
  fs::path path_dir;
  fs::path host;
};

TEST_F(RegisterTool, InstallsForEveryBrowserThenRemoves) {
  ToolRun installed = run({"install", "--browser", "all", "--host", host.string(), "--origin",
                           kOriginA, "--origin", kOriginB, "--firefox-id", kFirefoxId});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(installed.err, "");
  for (const std::string& b : kEveryBrowser) {
    expect_manifest(b, "com.quelt.host", host.string(),
                    is_firefox_family(b) ? std::vector<std::string>{kFirefoxId}
                                         : std::vector<std::string>{kOriginA, kOriginB});
  }
  // One line for each file, naming every browser that reads it and where it
  // went, and nothing else: "all" passes over the browsers with no place here.
  expect_lines_name(installed.out, "wrote", " manifest ", dirs_of(kEveryBrowser));
  for (const std::string& line : lines_of(installed.out)) {
    EXPECT_TRUE(line.starts_with("wrote ")) << line;
  }
  // Named on its own, such a browser is a request that cannot be met here.
  for (const std::string& b : kWithoutPlace) {
    ToolRun alone = run({"install", "--browser", b, "--origin", kOriginA, "--host", host.string()});
    EXPECT_EQ(alone.exit_code, 1) << b;
    EXPECT_NE(alone.err.find(b + " reads no per-user place known on this system: register it "
                                 "for every user (--scope system, as root)"),
              std::string::npos)
        << alone.err;
    EXPECT_EQ(alone.out, "") << b;
  }

  // What a package ships is what install writes, byte for byte.
  for (const std::string& b : kEveryBrowser) {
    ToolRun printed = run({"manifest", "--browser", b, "--host", host.string(), "--origin",
                           kOriginA, "--origin", kOriginB, "--firefox-id", kFirefoxId});
    ASSERT_EQ(printed.exit_code, 0) << printed.err;
    EXPECT_EQ(printed.out, read_text(manifest(b))) << b;
  }

  // Only the manifests were added, in directories private to the user.
  std::set<std::string> expected_tree;
  for (const std::string& dir : dirs_of(kEveryBrowser)) {
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
      expected_tree.insert(p.string());
      struct stat st;
      ASSERT_EQ(stat((home / p).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u) << p;
    }
    expected_tree.insert((fs::path(dir) / "com.quelt.host.json").string());
  }
  EXPECT_EQ(tree(home), expected_tree);

  // With no browser named uninstall takes every one: their manifests go, and
  // the directories made for them (~/.config/BraveSoftware too), not HOME's
  // .config.
  ToolRun removed = run({"uninstall"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(dirs_with_manifest(), std::set<std::string>{});
  expect_lines_name(removed.out, "removed", " manifest ", dirs_of(kEveryBrowser));
  EXPECT_EQ(lines_of(removed.out).size(), dirs_of(kEveryBrowser).size()) << removed.out;
  EXPECT_EQ(tree(home), std::set<std::string>{".config"});

  // Removing what is not there is no failure: only what was there is worth
  // a line, unless the browsers were named.
  ToolRun again = run({"uninstall"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "");
  ToolRun named = run({"uninstall", "--browser", "all"});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  expect_lines_name(named.out, "no", " manifest at ", dirs_of(kEveryBrowser));
  EXPECT_EQ(lines_of(named.out).size(), dirs_of(kEveryBrowser).size()) << named.out;
  EXPECT_EQ(tree(home), std::set<std::string>{".config"});
}

TEST_F(RegisterTool, ChoosesBrowsers) {
  using Dirs = std::set<std::string>;
  auto without = [](Dirs dirs, const Dirs& gone) {
    for (const std::string& d : gone) dirs.erase(d);
    return dirs;
  };
  const std::string chromium_dir = kManifestDirs.at("chromium").front();
  struct Case {
    std::vector<std::string> profiles;
    std::vector<std::string> install;
    std::set<std::string> chosen;  // the browsers installed for
    std::vector<std::string> uninstall;
    Dirs left;
  };
  const Case cases[] = {
      {{},
       {"--origin", kOriginA, "--browser", "all"},
       kChromiumFamily,
       {"--browser", "firefox"},
       dirs_of(kChromiumFamily)},
      {{},
       {"--firefox-id", kFirefoxId, "--browser", "all"},
       kFirefoxFamily,
       {"--browser", "chrome"},
       dirs_of(kFirefoxFamily)},
      {{},
       {"--origin", kOriginA, "--firefox-id", kFirefoxId, "--browser", "chromium"},
       {"chromium"},
       {"--browser", "chromium"},
       {}},
      // ungoogled-chromium reads Chromium's directory: one file serves both.
      {{},
       {"--origin", kOriginA, "--browser", "ungoogled-chromium"},
       {"ungoogled-chromium"},
       {"--browser", "chromium"},
       {}},
      {{},
       {"--origin", kOriginA, "--firefox-id", kFirefoxId, "--browser", "edge", "--browser",
        "firefox"},
       {"edge", "firefox"},
       {"--browser", "edge"},
       dirs_of({"firefox"})},
      {{},
       {"--origin", kOriginA, "--firefox-id", kFirefoxId, "--browser", "all"},
       kEveryBrowser,
       {"--browser", "chrome", "--browser", "firefox"},
       without(dirs_of(kEveryBrowser), dirs_of({"chrome", "firefox"}))},
      // For one user on Linux, Brave and Vivaldi read only their own directories.
      {{},
       {"--origin", kOriginA, "--browser", "vivaldi", "--browser", "brave"},
       {"brave", "vivaldi"},
       {"--browser", "brave"},
       dirs_of({"vivaldi"})},
      // Floorp's two places; Firefox's is the second.
      {{},
       {"--firefox-id", kFirefoxId, "--browser", "floorp"},
       {"floorp"},
       {"--browser", "firefox"},
       {".floorp/native-messaging-hosts"}},
      // None named: the browsers with a profile here, of the families given ids.
      {{".config/google-chrome", ".mozilla/firefox"},
       {"--origin", kOriginA, "--firefox-id", kFirefoxId},
       {"chrome", "firefox"},
       {},
       {}},
      {{".config/google-chrome", ".mozilla/firefox"}, {"--origin", kOriginA}, {"chrome"}, {}, {}},
      {{".config/BraveSoftware/Brave-Browser-Beta", ".thunderbird", ".librewolf"},
       {"--origin", kOriginA, "--firefox-id", kFirefoxId},
       {"brave-beta", "thunderbird", "librewolf"},
       {"--browser", "librewolf"},
       dirs_of({"brave-beta", "thunderbird"})},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.install) shown += a + " ";
    SCOPED_TRACE(shown);
    reset_home();
    for (const std::string& p : c.profiles) make_profile(p);
    std::vector<std::string> args = {"install", "--host", host.string()};
    args.insert(args.end(), c.install.begin(), c.install.end());
    ToolRun installed = run(args);
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    EXPECT_EQ(dirs_with_manifest(), dirs_of(c.chosen)) << installed.out;
    expect_lines_name(installed.out, "wrote", " manifest ", dirs_of(c.chosen), c.chosen);
    args = {"uninstall"};
    args.insert(args.end(), c.uninstall.begin(), c.uninstall.end());
    ToolRun removed = run(args);
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(dirs_with_manifest(), c.left) << removed.out;
  }
}

// install with no --browser registers, for one user, the browsers found
// here: by a profile directory or a program on PATH, never by the
// directories install itself made.
TEST_F(RegisterTool, InstallsForTheBrowsersFoundHere) {
  const std::vector<std::string> install = {"install", "--host",       host.string(), "--origin",
                                            kOriginA,  "--firefox-id", kFirefoxId};
  auto found_lines = [](const std::string& out) {
    std::set<std::string> found;
    for (const std::string& line : lines_of(out)) {
      if (line.starts_with("found ")) found.insert(line);
    }
    return found;
  };
  ToolRun none = run(install);
  EXPECT_EQ(none.exit_code, 1) << none.out;
  EXPECT_NE(none.err.find("no browser with ids given is installed for this user"),
            std::string::npos)
      << none.err;
  EXPECT_NE(none.err.find("--browser all"), std::string::npos) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(tree(home), std::set<std::string>{});

  std::vector<std::string> everywhere = install;
  everywhere.insert(everywhere.end(), {"--browser", "all"});
  ASSERT_EQ(run(everywhere).exit_code, 0);
  ToolRun still_none = run(install);
  EXPECT_EQ(still_none.exit_code, 1) << still_none.out;
  EXPECT_EQ(found_lines(still_none.out), std::set<std::string>{});
  ASSERT_EQ(run({"uninstall"}).exit_code, 0);
  EXPECT_EQ(tree(home), std::set<std::string>{".config"});

  make_profile(".config/google-chrome");
  make_profile(".config/BraveSoftware/Brave-Browser");
  make_profile(".thunderbird");
  write_text(path_dir / "chromium", "#!/bin/sh\n", fs::perms::owner_all);
  // Neither a file that may not be run nor a directory is a program.
  write_text(path_dir / "vivaldi", "", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(path_dir / "microsoft-edge");
  ToolRun found = run(install);
  ASSERT_EQ(found.exit_code, 0) << found.err;
  EXPECT_EQ(found_lines(found.out),
            (std::set<std::string>{
                "found chrome: profile " + (home / ".config/google-chrome").string(),
                "found chromium: program " + (path_dir / "chromium").string(),
                "found brave: profile " + (home / ".config/BraveSoftware/Brave-Browser").string(),
                "found thunderbird: profile " + (home / ".thunderbird").string()}))
      << found.out;
  EXPECT_EQ(dirs_with_manifest(), dirs_of({"chrome", "chromium", "brave", "thunderbird"}));
  expect_lines_name(found.out, "wrote", " manifest ",
                    dirs_of({"chrome", "chromium", "brave", "thunderbird"}),
                    {"chrome", "chromium", "brave", "thunderbird"});

  // Ids of one family only: the other family's browsers are left alone.
  ASSERT_EQ(run({"uninstall"}).exit_code, 0);
  ToolRun chromium_only = run({"install", "--host", host.string(), "--origin", kOriginA});
  ASSERT_EQ(chromium_only.exit_code, 0) << chromium_only.err;
  EXPECT_EQ(dirs_with_manifest(), dirs_of({"chrome", "chromium", "brave"}));
  EXPECT_EQ(found_lines(chromium_only.out).size(), 3u) << chromium_only.out;
}

// uninstall removes the directories install made and nothing a browser or
// another host keeps there.
TEST_F(RegisterTool, UninstallRemovesOnlyWhatItMade) {
  make_profile(".config/google-chrome");
  const fs::path other = home / ".config/chromium/NativeMessagingHosts/org.other.host.json";
  fs::create_directories(other.parent_path());
  write_text(other, "{}", fs::perms::owner_read | fs::perms::owner_write);
  const std::vector<std::string> browsers = {"--browser", "chrome",   "--browser", "chromium",
                                             "--browser", "brave",    "--browser", "firefox",
                                             "--browser", "librewolf"};
  std::vector<std::string> args = {"install", "--host",       host.string(), "--origin",
                                   kOriginA,  "--firefox-id", kFirefoxId};
  args.insert(args.end(), browsers.begin(), browsers.end());
  ToolRun installed = run(args);
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  args = {"uninstall"};
  args.insert(args.end(), browsers.begin(), browsers.end());
  ToolRun removed = run(args);
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(tree(home), (std::set<std::string>{
                            ".config", ".config/google-chrome", ".config/google-chrome/Local State",
                            ".config/chromium", ".config/chromium/NativeMessagingHosts",
                            ".config/chromium/NativeMessagingHosts/"
                            "org.other.host.json"}))
      << removed.out;
}

// With the variables set, their directories are bases: kept, while what
// install made inside them goes.
TEST_F(RegisterTool, UninstallKeepsTheConfigHomes) {
  const fs::path xdg = temp.file("xdg");
  const fs::path chrome_config = temp.file("chrome-config");
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + xdg.string(),
                                        "CHROME_CONFIG_HOME=" + chrome_config.string()};
  ToolRun installed = run({"install", "--host", host.string(), "--origin", kOriginA, "--browser",
                           "chrome", "--browser", "brave"},
                          env);
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_TRUE(fs::is_regular_file(chrome_config / "google-chrome/NativeMessagingHosts" /
                                  "com.quelt.host.json"));
  EXPECT_TRUE(fs::is_regular_file(xdg / "BraveSoftware/Brave-Browser/NativeMessagingHosts" /
                                  "com.quelt.host.json"));
  EXPECT_EQ(tree(home), std::set<std::string>{});
  ToolRun removed = run({"uninstall", "--browser", "chrome", "--browser", "brave"}, env);
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  ASSERT_TRUE(fs::is_directory(xdg));
  ASSERT_TRUE(fs::is_directory(chrome_config));
  EXPECT_EQ(tree(xdg), std::set<std::string>{});
  EXPECT_EQ(tree(chrome_config), std::set<std::string>{});
}

// A browser started with --user-data-dir, or one whose manifests live in a
// directory of its own: install writes there and nothing under HOME, doctor
// with the same option finds it, uninstall takes it away.
TEST_F(RegisterTool, PlacesOfOnesOwn) {
  // Not the packages' name, whose registrations for every user doctor would
  // also read.
  const std::string name = "org.example.quelt_own_places_test";
  const std::string file = name + ".json";
  const fs::path data = temp.file("user-data");
  const fs::path dir = temp.file("manifests");
  struct Case {
    std::string browser;
    std::string option;
    fs::path value;
    fs::path manifest;
    bool value_kept;  // the directory given stays after uninstall
  };
  const Case cases[] = {
      {"chromium", "--user-data-dir", data, data / "NativeMessagingHosts" / file, true},
      {"vivaldi", "--user-data-dir", data, data / "NativeMessagingHosts" / file, true},
      {"librewolf", "--manifest-dir", dir, dir / file, false},
      // Opera has no place known here; one of its own gives it one.
      {"opera", "--manifest-dir", dir, dir / file, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.browser + " " + c.option);
    reset_home();
    fs::remove_all(data);
    fs::remove_all(dir);
    // The browser's own profile, which stays.
    fs::create_directories(data);
    write_text(data / "Local State", "{}", fs::perms::owner_read | fs::perms::owner_write);
    const bool chromium = !is_firefox_family(c.browser);
    const std::vector<std::string> ids = {chromium ? "--origin" : "--firefox-id",
                                          chromium ? kOriginA : kFirefoxId};
    std::vector<std::string> args = {"install", "--name",      name,
                                     "--host",  host.string(), "--browser",
                                     c.browser, c.option,      c.value.string()};
    args.insert(args.end(), ids.begin(), ids.end());
    ToolRun installed = run(args);
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    EXPECT_EQ(installed.out, "wrote " + c.browser + " manifest " + c.manifest.string() + "\n");
    expect_manifest_at(c.manifest, chromium, name, host.string(),
                       {chromium ? kOriginA : kFirefoxId});
    EXPECT_EQ(tree(home), std::set<std::string>{});

    args = {"doctor", "--name", name, "--browser", c.browser, c.option, c.value.string()};
    args.insert(args.end(), ids.begin(), ids.end());
    ToolRun checked = run(args);
    const std::vector<std::string> lines = lines_of(checked.out);
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "\xE2\x9C\x93 " + c.browser + " uses your registration " + c.manifest.string()),
        lines.end())
        << checked.out;
    for (const std::string& line : lines) {
      if (line.starts_with("\xE2\x9C\x97")) {
        EXPECT_EQ(line.find(c.browser + " "), std::string::npos) << line;
      }
    }
    // Without the option doctor looks in the table's places, and finds nothing.
    if (c.option == "--user-data-dir") {
      ToolRun elsewhere =
          run({"doctor", "--name", name, "--browser", c.browser, "--origin", kOriginA});
      EXPECT_NE(elsewhere.out.find("no " + c.browser + " manifest at " +
                                   manifest(c.browser, name).string()),
                std::string::npos)
          << elsewhere.out;
    }

    ToolRun removed =
        run({"uninstall", "--name", name, "--browser", c.browser, c.option, c.value.string()});
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(removed.out, "removed " + c.browser + " manifest " + c.manifest.string() + "\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.manifest)));
    EXPECT_FALSE(fs::exists(c.manifest.parent_path()));
    EXPECT_EQ(fs::exists(c.value), c.value_kept);
  }

  // Where such a place does not apply: refused, nothing written.
  struct Refused {
    std::vector<std::string> args;
    std::string message_part;
  };
  const Refused refused[] = {
      {{"--browser", "brave", "--user-data-dir", data.string(), "--origin", kOriginA},
       "default profile directory"},
      {{"--browser", "firefox", "--user-data-dir", data.string(), "--firefox-id", kFirefoxId},
       "for the Chromium family"},
      {{"--browser", "chrome", "--user-data-dir", "user-data", "--origin", kOriginA},
       "not an absolute path"},
      {{"--browser", "zen", "--manifest-dir", "manifests", "--firefox-id", kFirefoxId},
       "not an absolute path"},
      {{"--browser", "chrome", "--registry-key", "Software\\Vendor", "--origin", kOriginA},
       "for Windows only"},
  };
  // Input to change, as every command that takes the places says (status 2).
  for (const Refused& r : refused) {
    for (const std::string command : {"install", "uninstall", "doctor"}) {
      reset_home();
      fs::remove_all(data);
      std::vector<std::string> args = {command};
      for (size_t i = 0; i < r.args.size(); i += 2) {
        const bool takes =
            command != "uninstall" || (r.args[i] != "--origin" && r.args[i] != "--firefox-id");
        if (takes) args.insert(args.end(), {r.args[i], r.args[i + 1]});
      }
      if (command == "install") args.insert(args.end(), {"--host", host.string()});
      ToolRun run_result = run(args);
      EXPECT_EQ(run_result.exit_code, 2) << command << ": " << r.message_part;
      EXPECT_NE(run_result.err.find(r.message_part), std::string::npos)
          << command << ": " << run_result.err;
      EXPECT_EQ(run_result.out, "") << command;
      EXPECT_EQ(tree(home), std::set<std::string>{}) << command;
      EXPECT_FALSE(fs::exists(data)) << command;
    }
  }
}

// places lists what install writes, one "<browser>\t<manifest>" a line (on
// Windows "<browser>\t<key>\t<manifest>"), the browser being the first that
// reads the place.
TEST_F(RegisterTool, PlacesListsWhatInstallWrites) {
  auto fields = [](const std::string& line) {
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
      const size_t tab = line.find('\t', from);
      parts.push_back(line.substr(from, tab - from));
      if (tab == std::string::npos) return parts;
      from = tab + 1;
    }
  };
  ToolRun listed = run({"places", "--browser", "all"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  std::set<std::string> paths;
  for (const std::string& line : lines_of(listed.out)) {
    const std::vector<std::string> parts = fields(line);
    ASSERT_EQ(parts.size(), 2u) << line;
    EXPECT_TRUE(paths.insert(parts[1]).second) << "twice: " << line;
    const std::string dir = fs::relative(fs::path(parts[1]).parent_path(), home).string();
    EXPECT_EQ(readers_of(dir).count(parts[0]), 1u) << line;
  }
  EXPECT_EQ(paths, manifest_paths(dirs_of(kEveryBrowser)));
  EXPECT_EQ(tree(home), std::set<std::string>{}) << "places writes nothing";
  // Every browser when none is named; another name, other files.
  ToolRun every = run({"places"});
  ASSERT_EQ(every.exit_code, 0) << every.err;
  EXPECT_EQ(every.out, listed.out);
  ToolRun named = run({"places", "--browser", "brave", "--name", "org.example.q"});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  EXPECT_EQ(named.out, "brave\t" +
                           (home / ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts/"
                                   "org.example.q.json")
                               .string() +
                           "\n");
  // What it lists is what install writes.
  ASSERT_EQ(run({"install", "--browser", "all", "--host", host.string(), "--origin", kOriginA,
                 "--firefox-id", kFirefoxId})
                .exit_code,
            0);
  for (const std::string& path : paths) EXPECT_TRUE(fs::is_regular_file(path)) << path;

  // The variables that move a browser's places, as each browser reads them.
  const fs::path xdg = temp.file("xdg");
  const fs::path chrome_config = temp.file("chrome-config");
  ToolRun moved =
      run({"places", "--browser", "chrome", "--browser", "brave", "--browser", "vivaldi",
           "--browser", "firefox"},
          {"XDG_CONFIG_HOME=" + xdg.string(), "CHROME_CONFIG_HOME=" + chrome_config.string()});
  ASSERT_EQ(moved.exit_code, 0) << moved.err;
  const std::vector<std::string> moved_lines = lines_of(moved.out);
  EXPECT_EQ(
      std::set<std::string>(moved_lines.begin(), moved_lines.end()),
      (std::set<std::string>{
          "chrome\t" +
              (chrome_config / "google-chrome/NativeMessagingHosts/com.quelt.host.json").string(),
          "brave\t" + (xdg / "BraveSoftware/Brave-Browser/NativeMessagingHosts/com.quelt.host.json")
                          .string(),
          "vivaldi\t" +
              (chrome_config / "vivaldi/NativeMessagingHosts/com.quelt.host.json").string(),
          "firefox\t" + (home / ".mozilla/native-messaging-hosts/com.quelt.host.json").string()}))
      << moved.out;
  ToolRun relative =
      run({"places", "--browser", "brave"}, {"XDG_CONFIG_HOME=xdg", "CHROME_CONFIG_HOME=cc"});
  ASSERT_EQ(relative.exit_code, 0) << relative.err;
  EXPECT_EQ(relative.out, "brave\t" + manifest("brave").string() + "\n");

  // Every user's places, on this system and the others.
  struct Listing {
    std::vector<std::string> args;
    std::set<std::string> lines;
  };
  const std::string nmh = "NativeMessagingHosts\\org.example.q";
  const std::string pf = "%ProgramFiles%\\quelt\\NativeMessagingHosts\\";
  const Listing listings[] = {
      {{"--scope", "system"},
       {"chrome\t/etc/opt/chrome/native-messaging-hosts/org.example.q.json",
        "chromium\t/etc/chromium/native-messaging-hosts/org.example.q.json",
        "edge\t/etc/opt/edge/native-messaging-hosts/org.example.q.json",
        "firefox\t/usr/lib/mozilla/native-messaging-hosts/org.example.q.json",
        "firefox\t/usr/lib64/mozilla/native-messaging-hosts/org.example.q.json",
        "librewolf\t/usr/lib/librewolf/native-messaging-hosts/org.example.q.json",
        "waterfox\t/usr/lib/waterfox/native-messaging-hosts/org.example.q.json",
        "waterfox\t/usr/lib64/waterfox/native-messaging-hosts/org.example.q.json"}},
      {{"--scope", "system", "--os", "macos"},
       {"chrome\t/Library/Google/Chrome/NativeMessagingHosts/org.example.q.json",
        "chromium\t/Library/Application Support/Chromium/NativeMessagingHosts/org.example.q.json",
        "edge\t/Library/Microsoft/Edge/NativeMessagingHosts/org.example.q.json",
        "firefox\t/Library/Application Support/Mozilla/NativeMessagingHosts/org.example.q.json",
        "librewolf\t/Library/Application "
        "Support/LibreWolf/NativeMessagingHosts/org.example.q.json"}},
      {{"--scope", "system", "--os", "windows"},
       {"chrome\tSoftware\\Google\\Chrome\\" + nmh + "\t" + pf + "chrome\\org.example.q.json",
        "chromium\tSoftware\\Chromium\\" + nmh + "\t" + pf + "chromium\\org.example.q.json",
        "edge\tSoftware\\Microsoft\\Edge\\" + nmh + "\t" + pf + "edge\\org.example.q.json",
        "firefox\tSoftware\\Mozilla\\" + nmh + "\t" + pf + "firefox\\org.example.q.json"}},
  };
  for (const Listing& l : listings) {
    std::vector<std::string> args = {"places", "--name", "org.example.q"};
    args.insert(args.end(), l.args.begin(), l.args.end());
    ToolRun r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    EXPECT_EQ(lines.size(), l.lines.size()) << r.out;
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), l.lines) << r.out;
  }
  ToolRun other_user = run({"places", "--os", "windows"});
  EXPECT_EQ(other_user.exit_code, 2);
  EXPECT_NE(other_user.err.find("this system's places only"), std::string::npos) << other_user.err;
}

TEST_F(RegisterTool, OtherNameAndReplacement) {
  ToolRun first = run({"install", "--browser", "all", "--host", host.string(), "--name",
                       "org.example.q_1", "--origin", kOriginA, "--firefox-id", kFirefoxId});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(dirs_with_manifest("org.example.q_1"), dirs_of(kEveryBrowser));
  EXPECT_EQ(dirs_with_manifest(), std::set<std::string>{});

  // A second install replaces the file: new content, no temporary left over.
  fs::path other_host = temp.path() / "bin" / "other host \"q\"";
  fs::copy_file(host, other_host);
  ToolRun second = run({"install", "--host", other_host.string(), "--name", "org.example.q_1",
                        "--origin", kOriginB, "--browser", "chrome"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  expect_manifest("chrome", "org.example.q_1", other_host.string(), {kOriginB});
  expect_manifest("edge", "org.example.q_1", host.string(), {kOriginA});
  EXPECT_EQ(tree(manifest("chrome").parent_path()), std::set<std::string>{"org.example.q_1.json"});

  // The default name is untouched by removing the other.
  ToolRun removed = run({"uninstall", "--name", "org.example.q_1"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(dirs_with_manifest("org.example.q_1"), std::set<std::string>{});
}

TEST_F(RegisterTool, LinkInPlaceOfManifestIsReplacedNotFollowed) {
  fs::create_directories(manifest("chrome").parent_path());
  fs::path victim = temp.path() / "victim";
  write_text(victim, "keep", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(victim, manifest("chrome"));
  ToolRun installed =
      run({"install", "--host", host.string(), "--origin", kOriginA, "--browser", "chrome"});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(read_text(victim), "keep");
  expect_manifest("chrome", "com.quelt.host", host.string(), {kOriginA});

  fs::create_directories(manifest("edge").parent_path());
  fs::create_symlink(victim, manifest("edge"));
  ToolRun removed = run({"uninstall", "--browser", "edge"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(manifest("edge"))));
  EXPECT_EQ(read_text(victim), "keep");

  // A link to a directory is removed as a link; the directory stays.
  fs::path victim_dir = temp.path() / "victim-dir";
  fs::create_directories(victim_dir / "inside");
  fs::create_directories(manifest("chromium").parent_path());
  fs::create_symlink(victim_dir, manifest("chromium"));
  ToolRun unlinked = run({"uninstall", "--browser", "chromium"});
  ASSERT_EQ(unlinked.exit_code, 0) << unlinked.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(manifest("chromium"))));
  EXPECT_TRUE(fs::is_directory(victim_dir / "inside"));
}

TEST_F(RegisterTool, DefaultHostIsBesideTheTool) {
  fs::path app = temp.path() / "app";
  fs::create_directories(app);
  fs::path tool_copy = app / "quelt-register";
  fs::copy_file(tool_program(), tool_copy);
  fs::permissions(tool_copy, fs::perms::owner_all);

  // Nothing beside it yet: refused, nothing written.
  ToolRun refused = run_with(tool_copy.string(),
                             {"install", "--browser", "all", "--origin", kOriginA}, home.string());
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("does not exist"), std::string::npos) << refused.err;
  EXPECT_EQ(tree(home), std::set<std::string>{});

  fs::copy_file(host, app / "quelt-host");
  ToolRun installed = run_with(
      tool_copy.string(), {"install", "--browser", "all", "--origin", kOriginA}, home.string());
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  for (const std::string& b : kChromiumFamily) {
    expect_manifest(b, "com.quelt.host", (app / "quelt-host").string(), {kOriginA});
  }
}

TEST_F(RegisterTool, DefaultHostInThePackagesLayout) {
  // A package puts the tool in <prefix>/bin and the host, which people do
  // not run, in <prefix>/lib/quelt.
  fs::path prefix = temp.path() / "usr";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "lib" / "quelt");
  fs::path tool_copy = prefix / "bin" / "quelt-register";
  fs::copy_file(tool_program(), tool_copy);
  fs::permissions(tool_copy, fs::perms::owner_all);
  fs::copy_file(host, prefix / "lib" / "quelt" / "quelt-host");
  ToolRun installed = run_with(
      tool_copy.string(), {"install", "--origin", kOriginA, "--browser", "edge"}, home.string());
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  expect_manifest("edge", "com.quelt.host", (prefix / "lib" / "quelt" / "quelt-host").string(),
                  {kOriginA});
  // One beside the tool comes first.
  fs::copy_file(host, prefix / "bin" / "quelt-host");
  installed = run_with(tool_copy.string(), {"install", "--origin", kOriginA, "--browser", "edge"},
                       home.string());
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  expect_manifest("edge", "com.quelt.host", (prefix / "bin" / "quelt-host").string(), {kOriginA});
}

TEST_F(RegisterTool, RefusesUnsafeInputAndWritesNothing) {
  fs::path not_executable = temp.path() / "bin" / "plain";
  write_text(not_executable, "x", fs::perms::owner_read | fs::perms::owner_write);
  const std::string missing = (temp.path() / "bin" / "missing").string();
  const std::string dir = (temp.path() / "bin").string();
  struct Case {
    std::vector<std::string> args;
    std::string message_part;
  };
  const Case cases[] = {
      {{}, "no command"},
      {{"frobnicate"}, "unknown command"},
      {{"install", "--host", host.string()}, "nothing to allow"},
      {{"install", "--browser", "chrome", "--host", "bin/quelt-host", "--origin", kOriginA},
       "not absolute"},
      {{"install", "--browser", "chrome", "--host", "", "--origin", kOriginA}, "empty"},
      {{"install", "--browser", "chrome", "--host", missing, "--origin", kOriginA},
       "does not exist"},
      {{"install", "--browser", "chrome", "--host", dir, "--origin", kOriginA},
       "does not name a file"},
      {{"install", "--browser", "chrome", "--host", not_executable.string(), "--origin", kOriginA},
       "not executable"},
      {{"install", "--browser", "chrome", "--host", host.string() + "\n", "--origin", kOriginA},
       "control character"},
      {{"install", "--host", host.string(), "--origin", kOriginA, "--name", "../../x"},
       "invalid host name"},
      {{"install", "--host", host.string(), "--origin", kOriginA, "--name", "a/b"},
       "invalid host name"},
      {{"install", "--host", host.string(), "--origin", "chrome-extension://x/"}, "invalid origin"},
      {{"install", "--host", host.string(), "--firefox-id", "a\"@b"}, "invalid Firefox"},
      {{"install", "--host", host.string(), "--firefox-id", "a@b\x01"}, "invalid Firefox"},
      {{"install", "--host", host.string(), "--origin", kOriginA, "--browser", "firefox"},
       "firefox needs"},
      {{"uninstall", "--name", "x/../../y"}, "invalid host name"},
      {{"install", "--host", host.string(), "--origin", kOriginA, "--user-data-dir",
        temp.file("d").string()},
       "exactly one --browser"},
      {{"uninstall", "--browser", "chrome", "--registry-key", "\\Software"},
       "invalid registry key"},
      {{"places", "--host", host.string()}, "unexpected argument"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    ToolRun r = run(c.args);
    EXPECT_EQ(r.exit_code, 2) << shown << r.err;
    EXPECT_NE(r.err.find(c.message_part), std::string::npos) << shown << r.err;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(tree(home), std::set<std::string>{}) << shown;
  }
  ToolRun help = run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("quelt-register install"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("quelt-register places"), std::string::npos) << help.out;
  for (const std::string& b : kEveryBrowser) {
    EXPECT_NE(help.out.find(b), std::string::npos) << b << " missing from " << help.out;
  }
}

TEST_F(RegisterTool, FailsWithoutUsableHome) {
  std::vector<std::string> args = {"install",     "--browser", "all",   "--host",
                                   host.string(), "--origin",  kOriginA};
  ToolRun unset = run_with(tool_program(), args, std::nullopt);
  EXPECT_EQ(unset.exit_code, 1);
  EXPECT_NE(unset.err.find("HOME"), std::string::npos) << unset.err;
  for (const std::string& bad : {std::string(), std::string("home")}) {
    ToolRun r = run_with(tool_program(), args, bad);
    EXPECT_EQ(r.exit_code, 1) << "HOME=" << bad;
    EXPECT_NE(r.err.find("HOME"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(temp.path() / "home" / ".config"));
  // Without HOME no browser shows installed for this user.
  ToolRun found = run_with(
      tool_program(), {"install", "--host", host.string(), "--origin", kOriginA}, std::nullopt);
  EXPECT_EQ(found.exit_code, 1);
  EXPECT_NE(found.err.find("no browser"), std::string::npos) << found.err;
}

TEST_F(RegisterTool, ReportsWhatCouldNotBeWrittenOrRemoved) {
  // A file where the browser's directory should be.
  write_text(home / ".config", "", fs::perms::owner_read | fs::perms::owner_write);
  ToolRun blocked = run({"install", "--host", host.string(), "--origin", kOriginA, "--firefox-id",
                         kFirefoxId, "--browser", "chrome"});
  EXPECT_EQ(blocked.exit_code, 1);
  EXPECT_NE(blocked.err.find("not a directory"), std::string::npos) << blocked.err;
  EXPECT_EQ(blocked.out, "");

  // A directory where a manifest should be is not removed; the rest still are.
  fs::remove(home / ".config");
  ToolRun installed =
      run({"install", "--browser", "all", "--host", host.string(), "--firefox-id", kFirefoxId});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  fs::create_directories(manifest("edge"));
  ToolRun removed = run({"uninstall"});
  EXPECT_EQ(removed.exit_code, 1);
  EXPECT_NE(removed.err.find("edge"), std::string::npos) << removed.err;
  EXPECT_TRUE(fs::is_directory(manifest("edge")));
  EXPECT_FALSE(fs::exists(manifest("firefox")));
}

constexpr std::string_view kTick = "\xE2\x9C\x93 ";
constexpr std::string_view kCross = "\xE2\x9C\x97 ";

// A home with quelt-register's own manifests, a host with the GUI beside it,
// a profile directory (QUELT_CONFIG) and a GUI stand-in that published its
// record there.
class Doctor : public RegisterTool {
 protected:
  void SetUp() override {
    RegisterTool::SetUp();
    write_text(temp.file("bin") / "quelt-gui", "#!/bin/sh\n", fs::perms::owner_all);
    profile = temp.file("profile");
    fs::create_directories(profile);
    fs::permissions(profile, fs::perms::owner_all);
    gui.publish(profile, "secret-token");
    ASSERT_EQ(install({"--browser", "all"}).exit_code, 0);
  }

  // install with the ids and the host of these tests, under their name.
  ToolRun install(const std::vector<std::string>& browsers) {
    std::vector<std::string> args = {"install",  "--name", name,           "--host",  host.string(),
                                     "--origin", kOriginA, "--firefox-id", kFirefoxId};
    args.insert(args.end(), browsers.begin(), browsers.end());
    ToolRun installed = run(args);
    EXPECT_EQ(installed.exit_code, 0) << installed.err;
    return installed;
  }

  // doctor for the ids and the name of these tests, unless `extra` names another.
  ToolRun doctor(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"doctor", "--origin", kOriginA, "--firefox-id", kFirefoxId};
    if (std::find(extra.begin(), extra.end(), "--name") == extra.end()) {
      args.insert(args.end(), {"--name", name});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return run_with(tool_program(), args, home.string(), {"QUELT_CONFIG=" + profile.string()},
                    {"QUELT_GUI_BIN", "APPDATA"});
  }

  static std::vector<std::string> lines_starting(const std::string& out, std::string_view mark) {
    std::vector<std::string> found;
    for (const std::string& line : lines_of(out)) {
      if (line.starts_with(mark)) found.push_back(line);
    }
    return found;
  }

  // Not the packages' name: a package installed on this machine registers
  // that one for every user, in places outside HOME that doctor reads too.
  const std::string name = "org.example.quelt_doctor_test";
  fs::path profile;
  ScriptedGui gui;
};

TEST_F(Doctor, HealthySetupPassesEveryCheck) {
  ToolRun r = doctor();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(lines_starting(r.out, kCross), std::vector<std::string>{}) << r.out;
  // Per browser: the registration it uses, its manifest, its host, its ids;
  // then the record, the ping and the GUI program. Every other line is a
  // note (how sure the table is, what a registration shadows).
  std::vector<std::string> ticks = lines_starting(r.out, kTick);
  EXPECT_EQ(ticks.size(), kEveryBrowser.size() * 4 + 3) << r.out;
  EXPECT_EQ(lines_of(r.out).size(), ticks.size() + lines_starting(r.out, "  ").size()) << r.out;
  for (const std::string& b : kEveryBrowser) {
    const std::string used =
        std::string(kTick) + b + " uses your registration " + manifest(b, name).string();
    EXPECT_EQ(lines_starting(r.out, used).size(), 1u) << used << "\n" << r.out;
  }
  EXPECT_NE(r.out.find((profile / "ipc.json").string()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find((temp.file("bin") / "quelt-gui").string()), std::string::npos) << r.out;
  // The GUI was pinged, with the record's token.
  std::vector<std::string> sent = gui.line_texts();
  ASSERT_EQ(sent.size(), 1u);
  std::optional<JsonValue> ping = parse_json_text(sent[0]);
  ASSERT_TRUE(ping && ping->as_object());
  EXPECT_EQ(ping->as_object()->get("type")->as_string(), "ping");
  EXPECT_EQ(ping->as_object()->get("token")->as_string(), "secret-token");
}

TEST_F(Doctor, NamesEachFaultOnItsOwn) {
  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::vector<std::string> extra_args;
    std::string cross_part;
    size_t crosses;
  };
  const Case cases[] = {
      // Chrome is checked as it is installed here, its manifest gone.
      {"no manifest",
       [this] {
         make_profile(".config/google-chrome");
         fs::remove(manifest("chrome", name));
       },
       {},
       "no chrome manifest at",
       1},
      {"manifest not JSON",
       [this] { write_text(manifest("edge", name), "{\"name\":", fs::perms::owner_all); },
       {},
       "is unusable: it is not JSON",
       1},
      {"host not executable",
       [this] { fs::permissions(host, fs::perms::owner_read | fs::perms::owner_write); },
       {},
       "not executable",
       kEveryBrowser.size()},
      {"origin not allowed",
       [] {},
       {"--origin", kOriginB},
       "allowed_origins lacks \"" + kOriginB,
       kChromiumFamily.size()},
      {"add-on not allowed",
       [] {},
       {"--firefox-id", "other@quelt"},
       "allowed_extensions lacks \"other@quelt\"",
       kFirefoxFamily.size()},
      {"no record", [this] { fs::remove(profile / "ipc.json"); }, {}, "no discovery record at", 1},
      {"record in a directory others may write",
       [this] { fs::permissions(profile, fs::perms::all); },
       {},
       "is not trusted",
       1},
      {"record not valid",
       [this] { write_record(profile, "{\"port\":"); },
       {},
       "is not a valid record",
       1},
      {"nothing listening",
       [this] { write_record(profile, record_text(unused_port(), "secret-token")); },
       {},
       "no GUI answers",
       1},
      {"GUI answers not ok",
       [this] { gui.set_fallback(GuiStep::reply("{\"ok\":false}\n")); },
       {},
       "answered a ping",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    temp = TempDir();
    gui.set_fallback(GuiStep::reply("{\"ok\":true}\n"));
    SetUp();
    c.spoil();
    const size_t connections_before = gui.connections();
    ToolRun r = doctor(c.extra_args);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    std::vector<std::string> crosses = lines_starting(r.out, kCross);
    EXPECT_EQ(crosses.size(), c.crosses) << r.out;
    for (const std::string& line : crosses) {
      EXPECT_NE(line.find(c.cross_part), std::string::npos) << line;
      // Each cross says what to do.
      EXPECT_NE(line.find("\xE2\x80\x94 "), std::string::npos) << line;
    }
    if (c.name == "record in a directory others may write") {
      // An untrusted record never leads to the GUI, let alone its token.
      EXPECT_EQ(gui.connections(), connections_before);
    }
  }
}

TEST_F(Doctor, SaysWhatASandboxedBrowserCanReach) {
  // A Flatpak Chromium cannot start the host at all; a Flatpak Firefox only
  // through the desktop's proxy, which this machine may or may not have.
  fs::create_directories(home / ".var" / "app" / "org.chromium.Chromium");
  fs::create_directories(home / ".var" / "app" / "org.mozilla.firefox");
  ToolRun r = doctor();
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::string chromium_line = std::string(kCross) + "chromium is installed as a Flatpak (" +
                                    (home / ".var/app/org.chromium.Chromium").string() + ")";
  std::vector<std::string> crosses = lines_starting(r.out, chromium_line);
  ASSERT_EQ(crosses.size(), 1u) << r.out;
  EXPECT_NE(crosses[0].find("cannot start a host"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("firefox is installed as a Flatpak"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("xdg-native-messaging-proxy"), std::string::npos) << r.out;
}

TEST_F(Doctor, FindsNoManifestInAnEmptyHome) {
  fs::remove_all(home);
  fs::create_directories(home);
  ToolRun r = run_with(tool_program(), {"doctor", "--name", name}, home.string(),
                       {"QUELT_CONFIG=" + profile.string()}, {"QUELT_GUI_BIN", "APPDATA"});
  EXPECT_EQ(r.exit_code, 1);
  std::vector<std::string> crosses = lines_starting(r.out, kCross);
  ASSERT_FALSE(crosses.empty()) << r.out;
  EXPECT_NE(crosses[0].find("no browser found installed or registered \xE2\x80\x94 run "
                            "quelt-register install"),
            std::string::npos)
      << r.out;
}

// A registration a browser reads first shadows every later one: doctor names
// the one used, what it shadows, and when it fails, how to remove it.
TEST_F(Doctor, NamesTheRegistrationThatShadowsAnother) {
  const std::string file = name + ".json";
  const std::string vivaldi = (home / ".config/vivaldi/NativeMessagingHosts" / file).string();
  const std::string chrome = manifest("chrome", name).string();
  const std::string floorp = (home / ".floorp/native-messaging-hosts" / file).string();
  const std::string mozilla = manifest("firefox", name).string();
  struct Case {
    std::string name;
    std::string install;  // the browser whose place holds a good registration
    std::string browser;  // the browser checked
    std::string planted;  // what is put in its own place first; nothing: none
    std::string used;
    std::string shadowed;    // nothing: none
    std::string cross_part;  // nothing: the browser's checks pass
  };
  const std::string missing_host = (temp.path() / "gone" / "quelt-host").string();
  const Case cases[] = {
      // Vivaldi falls back to Chrome's per-user file, after its own.
      {"broken Vivaldi manifest before Chrome's", "chrome", "vivaldi", "{\"name\":", vivaldi,
       chrome, "the vivaldi manifest " + vivaldi + " is unusable: it is not JSON"},
      {"Chrome's manifest used by Vivaldi", "chrome", "vivaldi", "", chrome, "", ""},
      // Floorp reads its own directory, then Firefox's.
      {"Floorp manifest naming a missing host before Firefox's", "firefox", "floorp",
       "{\"name\":\"" + name + "\",\"description\":\"x\",\"path\":\"" + missing_host +
           "\",\"type\":\"stdio\",\"allowed_extensions\":[\"" + kFirefoxId + "\"]}",
       floorp, mozilla, "the floorp manifest's host: the program does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_home();
    ASSERT_EQ(install({"--browser", c.install}).exit_code, 0);
    if (!c.planted.empty()) {
      fs::create_directories(fs::path(c.used).parent_path());
      write_text(c.used, c.planted, fs::perms::owner_read | fs::perms::owner_write);
    }
    ToolRun r = doctor({"--browser", c.browser});
    EXPECT_EQ(
        lines_starting(r.out, std::string(kTick) + c.browser + " uses your registration " + c.used),
        std::vector<std::string>{std::string(kTick) + c.browser + " uses your registration " +
                                 c.used})
        << r.out;
    const std::vector<std::string> notes = lines_starting(r.out, "  " + c.browser + " reads ");
    if (c.shadowed.empty()) {
      EXPECT_EQ(notes, std::vector<std::string>{}) << r.out;
    } else {
      EXPECT_EQ(notes, std::vector<std::string>{"  " + c.browser + " reads " + c.used + " before " +
                                                c.shadowed + ", which it therefore never uses"})
          << r.out;
    }
    std::vector<std::string> crosses;
    for (const std::string& line : lines_starting(r.out, kCross)) {
      if (line.find(c.browser) != std::string::npos) crosses.push_back(line);
    }
    if (c.cross_part.empty()) {
      EXPECT_EQ(crosses, std::vector<std::string>{}) << r.out;
      continue;
    }
    ASSERT_EQ(crosses.size(), 1u) << r.out;
    EXPECT_NE(crosses[0].find(c.cross_part), std::string::npos) << crosses[0];
    EXPECT_NE(crosses[0].find("remove the registration " + c.used + " (rm \"" + c.used + "\")"),
              std::string::npos)
        << crosses[0];
    EXPECT_NE(crosses[0].find("quelt-register install --browser " + c.browser), std::string::npos)
        << crosses[0];
  }
}

// With no browser named doctor checks those registered in a place of their
// own: Chrome's file, which Vivaldi falls back to, makes only Chrome checked.
TEST_F(Doctor, ChecksTheBrowsersRegisteredInTheirOwnPlace) {
  reset_home();
  ASSERT_EQ(install({"--browser", "chrome", "--browser", "librewolf"}).exit_code, 0);
  ToolRun r = doctor();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> used;
  for (const std::string& line : lines_starting(r.out, kTick)) {
    if (line.find(" uses your registration ") != std::string::npos) used.push_back(line);
  }
  EXPECT_EQ(used,
            (std::vector<std::string>{std::string(kTick) + "chrome uses your registration " +
                                          manifest("chrome", name).string(),
                                      std::string(kTick) + "librewolf uses your registration " +
                                          manifest("librewolf", name).string()}))
      << r.out;
  // LibreWolf's place is only reported: the doctor says how sure it is.
  EXPECT_EQ(lines_starting(r.out, "  where librewolf reads its hosts is reported").size(), 1u)
      << r.out;
}

// Which browsers are installed here: one with a profile and no registration
// gets a cross with the command that registers it, and that command works.
TEST_F(Doctor, InventoryGivesTheCommandForEachBrowserNotRegistered) {
  reset_home();
  make_profile(".config/chromium");
  make_profile(".mozilla/firefox");
  ASSERT_EQ(install({"--browser", "firefox"}).exit_code, 0);
  const std::string chromium_profile = (home / ".config/chromium").string();
  const std::string firefox_profile = (home / ".mozilla/firefox").string();

  // Chromium is not checked: the inventory names it.
  ToolRun r = doctor({"--browser", "firefox"});
  EXPECT_EQ(r.exit_code, 1);
  std::vector<std::string> crosses = lines_starting(r.out, std::string(kCross) + "chromium");
  EXPECT_EQ(crosses,
            std::vector<std::string>{std::string(kCross) + "chromium is installed (profile " +
                                     chromium_profile +
                                     ") but not registered (the browser says \"Specified native "
                                     "messaging host not found\") \xE2\x80\x94 run "
                                     "quelt-register install --browser chromium --name " +
                                     name + " --origin " + kOriginA})
      << r.out;
  // Firefox is, and the inventory does not name it again.
  EXPECT_EQ(lines_starting(r.out, std::string(kTick) + "firefox is installed").size(), 0u);
  ToolRun other = doctor({"--browser", "chromium"});
  EXPECT_EQ(lines_starting(other.out, std::string(kTick) + "firefox is installed (profile " +
                                          firefox_profile + ") and registered")
                .size(),
            1u)
      << other.out;

  // Checked when none is named, as it is installed: the same command.
  ToolRun all = doctor();
  EXPECT_EQ(
      lines_starting(all.out, "  chromium is installed for you (profile " + chromium_profile + ")")
          .size(),
      1u)
      << all.out;
  EXPECT_EQ(lines_starting(all.out, std::string(kCross) + "no chromium manifest at " +
                                        manifest("chromium", name).string() +
                                        " (the browser says \"Specified native messaging host "
                                        "not found\") \xE2\x80\x94 run quelt-register install "
                                        "--browser chromium --name " +
                                        name + " --origin " + kOriginA)
                .size(),
            1u)
      << all.out;

  // With another name and host the command carries them; run as given, it
  // registers the browser.
  ToolRun named =
      doctor({"--browser", "firefox", "--name", "org.example.q", "--host", host.string()});
  crosses = lines_starting(named.out, std::string(kCross) + "chromium");
  ASSERT_EQ(crosses.size(), 1u) << named.out;
  const std::string run_marker = "\xE2\x80\x94 run quelt-register ";
  const size_t at = crosses[0].find(run_marker);
  ASSERT_NE(at, std::string::npos) << crosses[0];
  const std::string command = crosses[0].substr(at + run_marker.size());
  EXPECT_EQ(command, "install --browser chromium --name org.example.q --host \"" + host.string() +
                         "\" --origin " + kOriginA);
  std::vector<std::string> args;
  std::istringstream words(command);
  for (std::string w; words >> w;) {
    if (w.size() >= 2 && w.front() == '"' && w.back() == '"') w = w.substr(1, w.size() - 2);
    args.push_back(w);
  }
  ToolRun registered = run(args);
  ASSERT_EQ(registered.exit_code, 0) << registered.err;
  expect_manifest_at(home / ".config/chromium/NativeMessagingHosts/org.example.q.json", true,
                     "org.example.q", host.string(), {kOriginA});
  ToolRun after = doctor({"--browser", "firefox", "--name", "org.example.q"});
  EXPECT_EQ(lines_starting(after.out, std::string(kTick) + "chromium is installed (profile " +
                                          chromium_profile + ") and registered")
                .size(),
            1u)
      << after.out;
}

}  // namespace
}  // namespace quelt::test
