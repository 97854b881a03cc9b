// The user's trace, end to end: the built host (or the .exe under Wine) with
// and without the marker beside its discovery record, against a scripted
// GUI. Off it writes nothing; on it writes one line per event and never a
// message's content, the token or a reply; the file is bounded and rotated;
// a marker the host could not trust is ignored.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "child.h"
#include "frame_bytes.h"
#include "host_under_test.h"
#include "replies.h"
#include "scripted_gui.h"
#include "temp_dir.h"

namespace quelt::test {
using namespace quelt::test_support;
namespace fs = std::filesystem;
namespace {

constexpr uint64_t kTraceLimit = 1024 * 1024;
const std::string kMarker = "host-trace.on";
const std::string kTraceFile = "host-trace.log";
const std::string kOlderFile = "host-trace.log.1";
const std::string kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
const std::string kPing = R"({"type":"ping"})";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, std::string_view text, mode_t mode = 0600) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path.string());
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// One test's places: a private profile directory, which is where the host
// looks for the record, the marker and the trace, and nothing else for it
// to find.
struct Place {
  TempDir dir;
  fs::path profile = dir.file("profile");

  Place() { fs::create_directory(profile); }

  std::vector<std::string> env() const {
    std::vector<std::string> env = {"QUELT_CONFIG=" + host_path(profile),
                                    "QUELT_GUI_BIN=" + host_path(dir.file("no-gui"))};
    if (!host_runs_under_wine()) {
      for (const char* name : {"APPDATA", "XDG_RUNTIME_DIR"}) env.emplace_back(name);
      env.push_back("TMPDIR=" + dir.file("tmp").string());
    }
    return env;
  }

  void switch_on() const { write_text(profile / kMarker, "on\n"); }
  std::string trace() const { return read_text(profile / kTraceFile); }
};

struct Session {
  std::vector<std::string> replies;
  std::string err;
};

// Starts the host with `args` after its program, sends each message, reads
// each reply, closes its input and waits for its clean end.
Session run_session(const Place& place, const std::vector<std::string>& args,
                    const std::vector<std::string>& messages, std::optional<uint32_t> umask = {}) {
  ChildOptions options;
  options.argv = host_command();
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  for (std::string& entry : place.env()) {
    (entry.find('=') == std::string::npos ? options.unset_env : options.env)
        .push_back(std::move(entry));
  }
  options.umask = umask;
  std::optional<Child> host = spawn_child(options);
  if (!host) throw std::runtime_error("cannot start the host");
  Session session;
  for (const std::string& message : messages) {
    if (!write_all(*host, frame(message))) break;
    session.replies.push_back(read_reply(*host, std::chrono::seconds(60)).value_or("(no reply)"));
  }
  close_input(*host);
  std::optional<int> status = wait_exit(*host, std::chrono::seconds(60));
  EXPECT_EQ(status, std::optional<int>(0)) << "the host did not end cleanly";
  session.err = err_text(*host);
  EXPECT_EQ(session.err, "") << "the host wrote to standard error";
  return session;
}

// Whether `text` holds each of `pieces`, in this order, each on a line of
// its own after the time and the process.
::testing::AssertionResult has_lines_in_order(const std::string& text,
                                              const std::vector<std::string>& pieces) {
  size_t from = 0;
  for (const std::string& piece : pieces) {
    const size_t at = text.find("] " + piece, from);
    if (at == std::string::npos) {
      return ::testing::AssertionFailure()
             << "no line \"" << piece << "\" after offset " << from << " in:\n"
             << text;
    }
    const size_t end = text.find('\n', at);
    from = end == std::string::npos ? text.size() : end;
  }
  return ::testing::AssertionSuccess();
}

TEST(TraceEndToEnd, OffTheHostWritesNothingAnywhere) {
  Place place;
  ScriptedGui gui;
  gui.publish(place.profile, "off-token", 9000);
  const std::set<std::string> before = names_in(place.dir.path());
  Session s = run_session(place, {kOrigin, "--parent-window=0"},
                          {kPing, R"({"type":"hi"})", R"({"type":"ws-token"})", "[1]"});
  EXPECT_EQ(s.replies[0], R"({"ok":true})");
  EXPECT_EQ(s.replies[3], kBadJsonReply);
  EXPECT_EQ(names_in(place.profile), std::set<std::string>{"ipc.json"});
  EXPECT_EQ(names_in(place.dir.path()), before);
}

TEST(TraceEndToEnd, OnTheHostAppendsALinePerEventOfEachRun) {
  Place place;
  place.switch_on();
  {
    ScriptedGui gui;
    gui.publish(place.profile, "t", 9000);
    Session s =
        run_session(place, {kOrigin, "--parent-window=0"},
                    {kPing, R"({"type":"ws-token"})", "[1]", R"({"type":"hi"})", R"({"type":5})"});
    EXPECT_EQ(s.replies[1], R"({"ok":true,"token":"t","ws_port":9000})");
    const std::string port = std::to_string(gui.port());
    EXPECT_TRUE(has_lines_in_order(
        place.trace(),
        {"start version=", "record path=", "connect port=" + port + " outcome=connected",
         "message type=ping reply=relayed", "message type=ws-token reply=ws-token",
         R"x(message type="(not a JSON object)" reply=error error="bad json")x",
         "message type=other reply=relayed", "message type=other reply=relayed",
         "end messages=5"}));
    EXPECT_NE(place.trace().find(" start version=0.1.0 args=chromium origin=" + kOrigin +
                                 " parent-window=yes\n"),
              std::string::npos)
        << place.trace();
    EXPECT_NE(place.trace().find(" verdict=trusted\n"), std::string::npos) << place.trace();
  }
  // The GUI gone and its record with it: the host says where it looked, that
  // nothing was there, and that no GUI could be started. Firefox's shape.
  fs::remove(place.profile / "ipc.json");
  const std::string manifest = host_path(place.dir.file("com.quelt.host.json"));
  Session s = run_session(place, {manifest, "quelt@example.org"}, {R"({"type":"hi"})"});
  EXPECT_EQ(s.replies[0], kNotRunningReply);
  const std::string trace = place.trace();
  EXPECT_TRUE(has_lines_in_order(
      trace, {"end messages=5", "start version=0.1.0 args=firefox", "record path=",
              "connect outcome=no-usable-record", "gui-start outcome=no-candidate-could-be-created",
              R"(message type=other reply=error error="quelt is not running")", "end messages=1"}));
  EXPECT_NE(trace.find(" addon=quelt@example.org parent-window=no\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" verdict=absent\n"), std::string::npos) << trace;
  EXPECT_EQ(names_in(place.profile), (std::set<std::string>{kMarker, kTraceFile}));
}

// What the trace must never hold, carried by every part of a session: the
// browser's messages, the record's token (also in the host's own ws-token
// reply) and the GUI's replies.
TEST(TraceEndToEnd, TraceNeverHoldsAMessageTheTokenOrAReply) {
  const std::string password = "hunter2-P455w0rd";
  const std::string token = "tok-S3CR3T-7731";
  const std::string reply_text = "gui-reply-Q7x";
  Place place;
  place.switch_on();
  ScriptedGui gui;
  gui.publish(place.profile, token, 9000);
  gui.set_fallback(GuiStep::reply(R"({"ok":true,"said":")" + reply_text + "\"}\n"));
  Session s = run_session(
      place, {kOrigin},
      {R"({"type":"save","user":"ana","password":")" + password + "\"}",
       R"({"type":"ws-token","password":")" + password + "\"}", R"({"type":")" + password + "\"}",
       R"({"type":"x )" + password + "\"}", R"({"password":")" + password + "\"}",
       R"(["password",")" + password + "\"]", R"({"type":"ping","token":")" + password + "\"}"});
  // Every part did pass through the host.
  EXPECT_NE(s.replies[0].find(reply_text), std::string::npos) << s.replies[0];
  EXPECT_NE(s.replies[1].find(token), std::string::npos) << s.replies[1];
  bool gui_saw_password = false;
  for (const std::string& line : gui.line_texts()) {
    gui_saw_password |= line.find(password) != std::string::npos;
  }
  EXPECT_TRUE(gui_saw_password);

  const std::string trace = place.trace();
  EXPECT_TRUE(has_lines_in_order(
      trace, {"start version=", "message type=other reply=relayed", "end messages=7"}));
  for (const std::string& secret : {password, token, reply_text, std::string("S3CR3T"),
                                    std::string("hunter2"), std::string("ana")}) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " is in the trace:\n" << trace;
  }
}

// At the bound the full file becomes the older one, replacing the one
// before, and the run goes on in a new file: never more than two files.
TEST(TraceEndToEnd, FileIsRotatedAt1MiBKeepingOneOlderFile) {
  Place place;
  place.switch_on();
  ScriptedGui gui;
  gui.publish(place.profile, "t");
  for (const char fill : {'x', 'y'}) {
    SCOPED_TRACE(fill);
    const std::string full = std::string(kTraceLimit - 40, fill) + "\n";
    write_text(place.profile / kTraceFile, full);
    Session s = run_session(place, {kOrigin}, {kPing, kPing});
    EXPECT_EQ(s.replies[1], R"({"ok":true})");
    EXPECT_TRUE(read_text(place.profile / kOlderFile) == full) << "the full file was not kept";
    const std::string fresh = place.trace();
    EXPECT_TRUE(has_lines_in_order(fresh, {"start version=", "message type=ping reply=relayed",
                                           "message type=ping reply=relayed", "end messages=2"}));
    EXPECT_EQ(fresh.find(fill), fresh.find_first_of(std::string(1, fill)));
    EXPECT_EQ(fresh.find(std::string(8, fill)), std::string::npos) << "old lines in the new file";
    EXPECT_EQ(names_in(place.profile),
              (std::set<std::string>{"ipc.json", kMarker, kTraceFile, kOlderFile}));
  }
  // A file under the bound is appended to.
  const std::string before = place.trace();
  run_session(place, {kOrigin}, {kPing});
  const std::string after = place.trace();
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_TRUE(
      has_lines_in_order(after.substr(before.size()), {"start version=", "end messages=1"}));
}

#define SKIP_UNDER_WINE(why) \
  if (host_runs_under_wine()) GTEST_SKIP() << why

// The marker is believed only where the record would be, and the trace is
// written only into a file of the user's own that is no link.
TEST(TraceEndToEnd, MarkerOrTraceFileInAnUntrustedPlaceIsIgnored) {
  SKIP_UNDER_WINE("Windows keeps its own rules for the record's directory");
  const bool root = geteuid() == 0;
  struct Case {
    const char* name;
    bool needs_root;
    mode_t dir_mode = 0700;
    mode_t marker_mode = 0600;
    bool marker_as_link = false;      // the marker a link to a file of ours
    bool marker_other_owner = false;  // the marker uid 65534's
    bool trace_as_link = false;       // host-trace.log a link to a file of ours
    bool traced = false;
    bool trace_as_directory = false;  // host-trace.log cannot be written at all
  };
  const std::vector<Case> cases = {
      {"a marker of ours, umask 0", false, 0700, 0600, false, false, false, true},
      {"the directory others may write to", false, 0777},
      {"the directory its group may write to", false, 0770},
      {"the marker others may write to", false, 0700, 0606},
      {"the marker its group may write to", false, 0700, 0620},
      {"the marker a link to a file of ours", false, 0700, 0600, true},
      {"the marker another user's", true, 0700, 0600, false, true},
      {"the trace file a link to a file of ours", false, 0700, 0600, false, false, true},
      // A trace that cannot be written changes nothing else.
      {"the trace file a directory", false, 0700, 0600, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) {
      ADD_FAILURE() << "needs root to play a second user: run the suite as root";
      continue;
    }
    Place place;
    ScriptedGui gui;
    gui.publish(place.profile, "t");
    const fs::path elsewhere = place.dir.file("elsewhere");
    write_text(elsewhere, "");
    if (c.marker_as_link) {
      fs::create_symlink(elsewhere, place.profile / kMarker);
    } else {
      write_text(place.profile / kMarker, "on\n", c.marker_mode);
      if (c.marker_other_owner) {
        ASSERT_EQ(chown((place.profile / kMarker).c_str(), 65534, 65534), 0);
      }
    }
    if (c.trace_as_link) fs::create_symlink(elsewhere, place.profile / kTraceFile);
    if (c.trace_as_directory) fs::create_directory(place.profile / kTraceFile);
    ASSERT_EQ(chmod(place.profile.c_str(), c.dir_mode), 0);

    Session s = run_session(place, {kOrigin}, {kPing}, 0);
    const bool record_believed = (c.dir_mode & 022) == 0;
    EXPECT_EQ(s.replies[0], record_believed ? R"({"ok":true})" : std::string(kNotRunningReply));
    EXPECT_EQ(read_text(elsewhere), "") << "written through a link";
    if (c.trace_as_link) {
      EXPECT_TRUE(fs::is_symlink(place.profile / kTraceFile));
    }
    const fs::path trace = place.profile / kTraceFile;
    if (c.traced) {
      EXPECT_TRUE(has_lines_in_order(place.trace(), {"start version=", "end messages=1"}));
      struct stat st {};
      ASSERT_EQ(stat(trace.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << "the trace file is not the user's alone";
    } else if (c.trace_as_directory) {
      EXPECT_TRUE(fs::is_empty(trace));
    } else if (!c.trace_as_link) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(trace))) << "a trace was written";
    }
    ASSERT_EQ(chmod(place.profile.c_str(), 0700), 0);
  }
}

}  // namespace
}  // namespace quelt::test
