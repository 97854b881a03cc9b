// Runs the built quelt-register ($QUELT_TEST_REGISTER) with HOME set to a
// fresh directory and checks what it leaves there: the manifest files of each
// browser, their content and modes, and that refused or failed runs leave
// nothing behind. Every wait for the tool is bounded.
#include <sys/stat.h>

#include <gtest/gtest.h>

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

// Where each browser looks, under HOME, as its documentation gives it.
const std::map<std::string, std::string> kManifestDirs = {
    {"chrome", ".config/google-chrome/NativeMessagingHosts"},
    {"chromium", ".config/chromium/NativeMessagingHosts"},
    {"edge", ".config/microsoft-edge/NativeMessagingHosts"},
    {"brave", ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
    {"vivaldi", ".config/vivaldi/NativeMessagingHosts"},
    {"firefox", ".mozilla/native-messaging-hosts"},
};
const std::set<std::string> kChromiumFamily = {"chrome", "chromium", "edge", "brave", "vivaldi"};
const std::set<std::string> kEveryBrowser = {"chrome", "chromium", "edge",
                                             "brave",  "vivaldi",  "firefox"};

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

struct ToolRun {
  int exit_code = -1;  // 128 + signal when killed
  std::string out;
  std::string err;
};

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
  options.out = ChildStream::file;
  // A umask that would take even the owner's write and search bits: the modes
  // must not depend on it.
  options.umask = 0277;
  ToolRun run;
  std::optional<Child> tool = spawn_child(options);
  if (!tool) {
    run.err = "cannot start " + program;
    return run;
  }
  std::optional<int> status = wait_exit(*tool, kToolDeadline);
  if (!status) {
    send_signal(*tool, StopSignal::kill);
    status = wait_exit(*tool, kToolDeadline);
  }
  run.exit_code = status.value_or(-1);
  run.out = out_text(*tool);
  run.err = err_text(*tool);
  return run;
}

// Every entry below `dir`, relative to it.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> entries;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    entries.insert(fs::relative(e.path(), dir).string());
  }
  return entries;
}

class RegisterTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tool_program().empty()) << "QUELT_TEST_REGISTER is not set";
    home = temp.file("home");
    fs::create_directories(home);
    fs::create_directories(temp.file("bin"));
    host = temp.file("bin") / "quelt-host";
    write_text(host, "#!/bin/sh\n",
               fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                   fs::perms::others_read | fs::perms::others_exec);
  }

  ToolRun run(const std::vector<std::string>& args) {
    return run_tool(tool_program(), args, home.string());
  }

  fs::path manifest(const std::string& browser, const std::string& name = "com.quelt.host") {
    return home / kManifestDirs.at(browser) / (name + ".json");
  }

  // The manifest of `browser` holds exactly what an install with these
  // values must write.
  void expect_manifest(const std::string& browser, const std::string& name,
                       const std::string& host_path, const std::vector<std::string>& allowed) {
    fs::path path = manifest(browser, name);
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
    bool chromium = kChromiumFamily.count(browser) != 0;
    const JsonValue* list = m->get(chromium ? "allowed_origins" : "allowed_extensions");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->as_array(), nullptr);
    std::vector<std::string> got;
    for (const JsonValue& v : *list->as_array()) got.emplace_back(v.as_string().value_or("?"));
    EXPECT_EQ(got, allowed);
  }

  std::set<std::string> browsers_with_manifest(const std::string& name = "com.quelt.host") {
    std::set<std::string> found;
    for (const auto& [browser, dir] : kManifestDirs) {
      if (fs::exists(fs::symlink_status(manifest(browser, name)))) found.insert(browser);
    }
    return found;
  }

  TempDir temp;
  fs::path home;
  fs::path host;
};

TEST_F(RegisterTool, InstallsForEveryBrowserThenRemoves) {
  ToolRun installed = run({"install", "--host", host.string(), "--origin", kOriginA, "--origin",
                           kOriginB, "--firefox-id", kFirefoxId});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(installed.err, "");
  for (const std::string& b : kEveryBrowser) {
    bool chromium = kChromiumFamily.count(b) != 0;
    expect_manifest(b, "com.quelt.host", host.string(),
                    chromium ? std::vector<std::string>{kOriginA, kOriginB}
                             : std::vector<std::string>{kFirefoxId});
  }
  // One line for each file, naming the browser and where it went.
  std::vector<std::string> lines = lines_of(installed.out);
  ASSERT_EQ(lines.size(), kEveryBrowser.size()) << installed.out;
  std::set<std::string> expected_lines;
  for (const std::string& b : kEveryBrowser) {
    expected_lines.insert("wrote " + b + " manifest " + manifest(b).string());
  }
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected_lines);

  // What a package ships is what install writes, byte for byte.
  for (const std::string& b : kEveryBrowser) {
    ToolRun printed = run({"manifest", "--browser", b, "--host", host.string(), "--origin",
                           kOriginA, "--origin", kOriginB, "--firefox-id", kFirefoxId});
    ASSERT_EQ(printed.exit_code, 0) << printed.err;
    EXPECT_EQ(printed.out, read_text(manifest(b))) << b;
  }

  // Only the manifests were added, in directories private to the user.
  std::set<std::string> expected_tree;
  for (const auto& [browser, dir] : kManifestDirs) {
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
      expected_tree.insert(p.string());
      struct stat st;
      ASSERT_EQ(stat((home / p).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u) << p;
    }
    expected_tree.insert((fs::path(dir) / "com.quelt.host.json").string());
  }
  EXPECT_EQ(tree(home), expected_tree);

  ToolRun removed = run({"uninstall"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(browsers_with_manifest(), std::set<std::string>{});
  lines = lines_of(removed.out);
  expected_lines.clear();
  for (const std::string& b : kEveryBrowser) {
    expected_lines.insert("removed " + b + " manifest " + manifest(b).string());
  }
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected_lines) << removed.out;

  // Removing what is not there is no failure, and says so.
  ToolRun again = run({"uninstall"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  lines = lines_of(again.out);
  ASSERT_EQ(lines.size(), kEveryBrowser.size()) << again.out;
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("no ", 0), 0u) << line;
}

TEST_F(RegisterTool, ChoosesBrowsers) {
  struct Case {
    std::vector<std::string> install;
    std::set<std::string> written;
    std::vector<std::string> uninstall;
    std::set<std::string> left;
  };
  const Case cases[] = {
      {{"--origin", kOriginA}, kChromiumFamily, {"--browser", "firefox"}, kChromiumFamily},
      {{"--firefox-id", kFirefoxId}, {"firefox"}, {"--browser", "chrome"}, {"firefox"}},
      {{"--origin", kOriginA, "--firefox-id", kFirefoxId, "--browser", "chromium"},
       {"chromium"},
       {"--browser", "chromium"},
       {}},
      {{"--origin", kOriginA, "--firefox-id", kFirefoxId, "--browser", "edge", "--browser",
        "firefox"},
       {"edge", "firefox"},
       {"--browser", "edge"},
       {"firefox"}},
      {{"--origin", kOriginA, "--firefox-id", kFirefoxId},
       kEveryBrowser,
       {"--browser", "chrome", "--browser", "firefox"},
       {"chromium", "edge", "brave", "vivaldi"}},
      // For one user on Linux, Brave and Vivaldi read only their own directories.
      {{"--origin", kOriginA, "--browser", "vivaldi", "--browser", "brave"},
       {"brave", "vivaldi"},
       {"--browser", "brave"},
       {"vivaldi"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(home);
    fs::create_directories(home);
    std::vector<std::string> args = {"install", "--host", host.string()};
    args.insert(args.end(), c.install.begin(), c.install.end());
    ToolRun installed = run(args);
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    EXPECT_EQ(browsers_with_manifest(), c.written) << installed.out;
    EXPECT_EQ(lines_of(installed.out).size(), c.written.size()) << installed.out;
    args = {"uninstall"};
    args.insert(args.end(), c.uninstall.begin(), c.uninstall.end());
    ToolRun removed = run(args);
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(browsers_with_manifest(), c.left) << removed.out;
  }
}

TEST_F(RegisterTool, OtherNameAndReplacement) {
  ToolRun first = run({"install", "--host", host.string(), "--name", "org.example.q_1", "--origin",
                       kOriginA, "--firefox-id", kFirefoxId});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(browsers_with_manifest("org.example.q_1"), kEveryBrowser);
  EXPECT_EQ(browsers_with_manifest(), std::set<std::string>{});

  // A second install replaces the file: new content, no temporary left over.
  fs::path other_host = temp.path() / "bin" / "other host \"q\"";
  fs::copy_file(host, other_host);
  ToolRun second = run({"install", "--host", other_host.string(), "--name", "org.example.q_1",
                        "--origin", kOriginB, "--browser", "chrome"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  expect_manifest("chrome", "org.example.q_1", other_host.string(), {kOriginB});
  expect_manifest("edge", "org.example.q_1", host.string(), {kOriginA});
  EXPECT_EQ(tree(home / kManifestDirs.at("chrome")), std::set<std::string>{"org.example.q_1.json"});

  // The default name is untouched by removing the other.
  ToolRun removed = run({"uninstall", "--name", "org.example.q_1"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(browsers_with_manifest("org.example.q_1"), std::set<std::string>{});
}

TEST_F(RegisterTool, LinkInPlaceOfManifestIsReplacedNotFollowed) {
  fs::create_directories(home / kManifestDirs.at("chrome"));
  fs::path victim = temp.path() / "victim";
  write_text(victim, "keep", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(victim, manifest("chrome"));
  ToolRun installed =
      run({"install", "--host", host.string(), "--origin", kOriginA, "--browser", "chrome"});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(read_text(victim), "keep");
  expect_manifest("chrome", "com.quelt.host", host.string(), {kOriginA});

  fs::create_directories(home / kManifestDirs.at("edge"));
  fs::create_symlink(victim, manifest("edge"));
  ToolRun removed = run({"uninstall", "--browser", "edge"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(manifest("edge"))));
  EXPECT_EQ(read_text(victim), "keep");

  // A link to a directory is removed as a link; the directory stays.
  fs::path victim_dir = temp.path() / "victim-dir";
  fs::create_directories(victim_dir / "inside");
  fs::create_directories(home / kManifestDirs.at("chromium"));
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
  ToolRun refused = run_tool(tool_copy.string(), {"install", "--origin", kOriginA}, home.string());
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(refused.err.find("does not exist"), std::string::npos) << refused.err;
  EXPECT_EQ(tree(home), std::set<std::string>{});

  fs::copy_file(host, app / "quelt-host");
  ToolRun installed =
      run_tool(tool_copy.string(), {"install", "--origin", kOriginA}, home.string());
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
  ToolRun installed = run_tool(
      tool_copy.string(), {"install", "--origin", kOriginA, "--browser", "edge"}, home.string());
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  expect_manifest("edge", "com.quelt.host", (prefix / "lib" / "quelt" / "quelt-host").string(),
                  {kOriginA});
  // One beside the tool comes first.
  fs::copy_file(host, prefix / "bin" / "quelt-host");
  installed = run_tool(tool_copy.string(), {"install", "--origin", kOriginA, "--browser", "edge"},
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
      {{"install", "--host", "bin/quelt-host", "--origin", kOriginA}, "not absolute"},
      {{"install", "--host", "", "--origin", kOriginA}, "empty"},
      {{"install", "--host", missing, "--origin", kOriginA}, "does not exist"},
      {{"install", "--host", dir, "--origin", kOriginA}, "does not name a file"},
      {{"install", "--host", not_executable.string(), "--origin", kOriginA}, "not executable"},
      {{"install", "--host", host.string() + "\n", "--origin", kOriginA}, "control character"},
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
}

TEST_F(RegisterTool, FailsWithoutUsableHome) {
  std::vector<std::string> args = {"install", "--host", host.string(), "--origin", kOriginA};
  ToolRun unset = run_tool(tool_program(), args, std::nullopt);
  EXPECT_EQ(unset.exit_code, 1);
  EXPECT_NE(unset.err.find("HOME"), std::string::npos) << unset.err;
  for (const std::string& bad : {std::string(), std::string("home")}) {
    ToolRun r = run_tool(tool_program(), args, bad);
    EXPECT_EQ(r.exit_code, 1) << "HOME=" << bad;
    EXPECT_NE(r.err.find("HOME"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(temp.path() / "home" / ".config"));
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
  ToolRun installed = run({"install", "--host", host.string(), "--firefox-id", kFirefoxId});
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
    ToolRun installed =
        run({"install", "--host", host.string(), "--origin", kOriginA, "--firefox-id", kFirefoxId});
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
  }

  ToolRun doctor(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"doctor", "--origin", kOriginA, "--firefox-id", kFirefoxId};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tool(tool_program(), args, home.string(), {"QUELT_CONFIG=" + profile.string()},
                    {"QUELT_GUI_BIN", "APPDATA"});
  }

  static std::vector<std::string> lines_starting(const std::string& out, std::string_view mark) {
    std::vector<std::string> found;
    for (const std::string& line : lines_of(out)) {
      if (line.starts_with(mark)) found.push_back(line);
    }
    return found;
  }

  fs::path profile;
  ScriptedGui gui;
};

TEST_F(Doctor, HealthySetupPassesEveryCheck) {
  ToolRun r = doctor();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(lines_starting(r.out, kCross), std::vector<std::string>{}) << r.out;
  // Per browser: the manifest, its host, its ids; then the record, the ping
  // and the GUI program.
  std::vector<std::string> ticks = lines_starting(r.out, kTick);
  EXPECT_EQ(ticks.size(), kEveryBrowser.size() * 3 + 3) << r.out;
  EXPECT_EQ(lines_of(r.out).size(), ticks.size()) << r.out;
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
      {"no manifest", [this] { fs::remove(manifest("chrome")); }, {}, "no chrome manifest at", 1},
      {"manifest not JSON",
       [this] { write_text(manifest("edge"), "{\"name\":", fs::perms::owner_all); },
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
       1},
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
  ToolRun r = run_tool(tool_program(), {"doctor"}, home.string(),
                       {"QUELT_CONFIG=" + profile.string()}, {"QUELT_GUI_BIN", "APPDATA"});
  EXPECT_EQ(r.exit_code, 1);
  std::vector<std::string> crosses = lines_starting(r.out, kCross);
  ASSERT_FALSE(crosses.empty()) << r.out;
  EXPECT_NE(crosses[0].find("no browser manifest"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quelt::test
