// The host starting a GUI for real: the native host with native test
// programs, or the Windows host under Wine with their .exe builds. A GUI
// outlives the host by design; each one writes its pid file into the profile
// directory, and the test ends exactly those processes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "frame_bytes.h"
#include "host_under_test.h"
#include "json/json.h"
#include "platform/clock.h"
#include "replies.h"
#include "temp_dir.h"

namespace quelt::test {
namespace {

using namespace quelt::test_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What each stand-in GUI leaves in its profile directory while it runs.
const char* const kPidFiles[] = {"test-gui.pid", "quelt-peer.pid"};

std::string env_or_empty(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

std::vector<JsonValue> read_log(const fs::path& log) {
  std::vector<JsonValue> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::optional<JsonValue> v = parse_json_text(line);
    if (v) lines.push_back(std::move(*v));
  }
  return lines;
}

// Waits until the log holds `count` lines (the GUI writes it as it starts).
std::vector<JsonValue> wait_for_log(const fs::path& log, size_t count) {
  const Clock::time_point deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    std::vector<JsonValue> lines = read_log(log);
    if (lines.size() >= count) return lines;
    std::this_thread::sleep_for(50ms);
  }
  return read_log(log);
}

std::vector<std::string> args_of(const JsonValue& report) {
  std::vector<std::string> args;
  for (const JsonValue& a : *report.as_object()->get("args")->as_array()) {
    args.emplace_back(*a.as_string());
  }
  return args;
}

Child start(std::vector<std::string> argv, std::vector<std::string> env) {
  ChildOptions options;
  options.argv = std::move(argv);
  options.env = std::move(env);
  std::optional<Child> child = spawn_child(options);
  if (!child) ADD_FAILURE() << "cannot start the host";
  return std::move(*child);
}

void finish(Child& host) {
  close_input(host);
  std::optional<int> status = wait_exit(host, 30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(err_text(host), "");
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = env_or_empty("QUELT_TEST_GUI");
    peer_ = env_or_empty("QUELT_TEST_PEER");
    ASSERT_FALSE(gui_.empty());
    ASSERT_FALSE(peer_.empty());
    // A profile directory with a space, named with a trailing separator.
    profile_ = scratch_.path() / "my profile";
    fs::create_directories(profile_);
    log_ = scratch_.path() / "gui.log";
  }

  void TearDown() override { stop_guis(); }

  // Ends every GUI that wrote its pid file into the profile directory. Its
  // record and pid file go too: a GUI that was missed stops by itself once
  // they are gone.
  void stop_guis() {
    for (const char* name : kPidFiles) {
      const fs::path pid_file = profile_ / name;
      if (std::optional<int64_t> pid = read_pid_file(pid_file)) {
        EXPECT_TRUE(end_host_started_process(*pid)) << name << " " << *pid;
      }
      std::error_code ignored;
      fs::remove(pid_file, ignored);
    }
    std::error_code ignored;
    fs::remove(profile_ / "ipc.json", ignored);
  }

  std::string profile_arg() const {
    return host_path(profile_) + (host_runs_under_wine() ? "\\" : "/");
  }

  std::vector<std::string> base_env() const {
    return {"QUELT_CONFIG=" + profile_arg(), "QUELT_TEST_GUI_LOG=" + host_path(log_)};
  }

  TempDir scratch_;
  std::string gui_;
  std::string peer_;
  fs::path profile_;
  fs::path log_;
};

TEST_F(Launch, StartedGuiGetsTheMessageInTheSameRequest) {
  std::vector<std::string> env = base_env();
  env.push_back("QUELT_GUI_BIN=" + host_path(gui_));
  env.push_back("QUELT_TEST_GUI_THEN=" + host_path(peer_));
  Child host = start(host_command(), env);
  ASSERT_TRUE(write_all(host, frame(R"({"type":"open","n":1})")));
  EXPECT_EQ(read_reply(host, 60s), R"({"ok":true,"echo":{"n":1,"type":"open"}})");
  // The GUI now runs: a ping goes through the same connection.
  ASSERT_TRUE(write_all(host, frame(R"({"type":"ping"})")));
  EXPECT_EQ(read_reply(host, 30s), R"({"ok":true})");

  std::vector<JsonValue> starts = wait_for_log(log_, 1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(args_of(starts[0]),
            (std::vector<std::string>{"--minimized", "--config", profile_arg()}));
  EXPECT_EQ(starts[0].as_object()->get("null_streams")->as_bool(), true);
  EXPECT_EQ(starts[0].as_object()->get("fds")->as_array()->size(), 0u) << "inherited descriptors";

  // The GUI keeps running after the host ends, without holding the
  // browser's pipe: the output reaches its end.
  finish(host);
  EXPECT_TRUE(output_ends(host, 10s));
}

// With the user's trace on, the start is written down: the record not
// there, the program created, the wait that connected, the message relayed.
TEST_F(Launch, TraceNotesTheGuiStartedAndTheWaitThatConnected) {
  std::ofstream(profile_ / "host-trace.on") << "on\n";
  std::vector<std::string> env = base_env();
  env.push_back("QUELT_GUI_BIN=" + host_path(gui_));
  env.push_back("QUELT_TEST_GUI_THEN=" + host_path(peer_));
  Child host = start(host_command(), env);
  ASSERT_TRUE(write_all(host, frame(R"({"type":"open","n":1})")));
  EXPECT_EQ(read_reply(host, 60s), R"({"ok":true,"echo":{"n":1,"type":"open"}})");
  finish(host);
  std::ifstream in(profile_ / "host-trace.log", std::ios::binary);
  const std::string trace{std::istreambuf_iterator<char>(in), {}};
  size_t from = 0;
  const std::vector<std::string> pieces = {"] connect outcome=no-usable-record\n",
                                           "] gui-start program=",
                                           " outcome=created\n",
                                           "] gui-wait polls=",
                                           " outcome=connected\n",
                                           "] message type=other reply=relayed\n",
                                           "] end messages=1\n"};
  for (const std::string& piece : pieces) {
    const size_t at = trace.find(piece, from);
    ASSERT_NE(at, std::string::npos) << piece << " missing after offset " << from << " in:\n"
                                     << trace;
    from = at + piece.size();
  }
  // A path with a backslash (Windows) is quoted, its backslashes doubled.
  std::string program;
  for (char c : host_path(gui_)) program += c == '\\' ? std::string("\\\\") : std::string(1, c);
  if (program != host_path(gui_)) program = '"' + program + '"';
  EXPECT_NE(trace.find("gui-start program=" + program + " "), std::string::npos) << trace;
}

TEST_F(Launch, PingAndWsTokenNeverStartTheGui) {
  std::vector<std::string> env = base_env();
  env.push_back("QUELT_GUI_BIN=" + host_path(gui_));
  Child host = start(host_command(), env);
  for (const char* message : {R"({"type":"ping"})", R"({"type":"ws-token"})"}) {
    ASSERT_TRUE(write_all(host, frame(message)));
    EXPECT_EQ(read_reply(host), kNotRunningReply) << message;
  }
  finish(host);
  EXPECT_TRUE(read_log(log_).empty());
}

// The GUI beside the host, and the GUI found by search, from a copy of the
// host in a directory of its own.
TEST_F(Launch, CandidatesBesideTheHostAndBySearch) {
  const fs::path host_dir = scratch_.path() / "host dir";
  const fs::path search_dir = scratch_.path() / "on path";
  fs::create_directories(host_dir);
  fs::create_directories(search_dir);
  std::vector<std::string> argv = host_command();
  const fs::path host_copy = host_dir / fs::path(argv.back()).filename();
  fs::copy_file(argv.back(), host_copy);
  argv.back() = host_copy.string();
  const std::string gui_name = exe_name("quelt-gui");

  struct Case {
    const char* name;
    std::vector<std::string> env;
    fs::path gui_at;  // where a working GUI is put; empty: none
    bool directory_in_the_way;
    std::string_view reply;
  };
  const std::string search_path =
      host_runs_under_wine() ? "WINEPATH=" + host_path(search_dir) : "PATH=" + search_dir.string();
  const std::string echo = R"({"ok":true,"echo":{}})";
  const Case cases[] = {
      {"beside the host", {}, host_dir / gui_name, false, echo},
      {"beside, variable empty", {"QUELT_GUI_BIN="}, host_dir / gui_name, false, echo},
      {"beside, variable names nothing",
       {"QUELT_GUI_BIN=" + host_path(scratch_.path() / "missing")},
       host_dir / gui_name,
       false,
       echo},
      {"by search", {search_path}, search_dir / gui_name, false, echo},
      {"a directory in the way", {search_path}, search_dir / gui_name, true, kNotRunningReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(host_dir / gui_name, ignored);
    fs::remove_all(search_dir / gui_name, ignored);
    fs::remove(profile_ / "ipc.json", ignored);
    // The beside-the-host slot blocks the search when it is a directory.
    if (c.directory_in_the_way) fs::create_directories(host_dir / gui_name);
    fs::copy_file(peer_, c.gui_at);
    std::vector<std::string> env = base_env();
    env.insert(env.end(), c.env.begin(), c.env.end());
    Child host = start(argv, env);
    ASSERT_TRUE(write_all(host, frame("{}")));
    EXPECT_EQ(read_reply(host, 60s), c.reply);
    finish(host);
    stop_guis();
  }
}

TEST_F(Launch, GuiThatNeverComesUpGivesStartingAfterTheWait) {
  std::vector<std::string> env = base_env();
  env.push_back("QUELT_GUI_BIN=" + host_path(gui_));
  env.push_back("QUELT_TEST_GUI_STAY_MS=120000");
  Child host = start(host_command(), env);
  const auto begin = platform::Clock::now();
  ASSERT_TRUE(write_all(host, frame(R"({"type":"open"})")));
  EXPECT_EQ(read_reply(host, 90s), kStartingReply);
  const auto waited = platform::Clock::now() - begin;
  EXPECT_GE(waited, std::chrono::seconds(19));  // the 20 s wait, with a margin
  EXPECT_EQ(wait_for_log(log_, 1).size(), 1u);
  // The GUI is still there; the browser's pipe must not be held by it.
  finish(host);
  EXPECT_TRUE(output_ends(host, 10s));
}

TEST_F(Launch, JobWithoutBreakawayFallsBackToAPlainStart) {
  const std::string job_launcher = env_or_empty("QUELT_TEST_JOB_LAUNCHER");
  if (job_launcher.empty()) GTEST_SKIP() << "job objects are a Windows matter";
  std::vector<std::string> env = base_env();
  env.push_back("QUELT_GUI_BIN=" + host_path(gui_));
  env.push_back("QUELT_TEST_GUI_THEN=" + host_path(peer_));
  std::vector<std::string> argv = host_command();
  std::string host = argv.back();
  argv.back() = job_launcher;
  argv.push_back(host_path(host));
  Child launcher = start(argv, env);
  ASSERT_TRUE(write_all(launcher, frame(R"({"type":"x"})")));
  EXPECT_EQ(read_reply(launcher, 60s), R"({"ok":true,"echo":{"type":"x"}})");
  EXPECT_EQ(wait_for_log(log_, 1).size(), 1u) << "exactly one GUI process";
  finish(launcher);
}

}  // namespace
}  // namespace quelt::test
