// Every allocation of a host session made to fail, one run per allocation, as
// SQLite tests itself: a dynamically linked build of the host's objects runs
// with the allocation-failure shim preloaded, first to count the session's
// allocations, then once with each of them failing, until a run makes fewer
// allocations than the number chosen to fail.
//
// A run is sound when the host exits 0 once its standard input ends, writes
// nothing to standard error, crashes and hangs on nothing, answers each
// message with exactly one whole frame holding the right reply or one of its
// own error replies, and sends the GUI no line but the right one. More: one
// failed allocation costs at most the one message in whose handling it
// happened; every other message gets its right reply.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "alloc_fail_state.h"
#include "child.h"
#include "frame_bytes.h"
#include "replies.h"
#include "scripted_gui.h"
#include "temp_dir.h"

namespace quelt::test {
using namespace quelt::test_support;
using namespace std::chrono_literals;
namespace {

// Long enough to be held apart from its value, as the GUI's tokens are.
const std::string kToken = "alloc-fail-token-0123456789abcdef";
constexpr uint32_t kWsPort = 4321;
// Bounds on a run that went wrong, far beyond what a sound one takes.
constexpr auto kReplyWait = 60s;
constexpr auto kExitWait = 60s;

std::string env_or_fail(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << name << " is not set";
    return {};
  }
  return value;
}

struct Message {
  std::string payload;  // as the browser sends it
  std::string line;     // what the GUI must receive for it, line feed included
  std::string reply;    // the right reply
};

struct Session {
  std::string name;
  std::string gui_reply;  // the GUI's answer to every line, line feed included
  std::vector<Message> messages;
};

std::string token_json() { return json_string(kToken); }

// The request line of an object whose members sort around "token" as given.
std::string line_for(const std::string& before, const std::string& after) {
  return "{" + before + "\"token\":" + token_json() + after + "}\n";
}

Session small_session() {
  const std::string gui = R"({"ok":true,"from":"gui"})";
  const std::string ping_line = line_for("", R"(,"type":"ping")");
  return {"small messages",
          gui + "\n",
          {
              {R"({"type":"ping"})", ping_line, gui},
              {R"({"type":"note","text":"hello"})",
               line_for(R"("text":"hello",)", R"(,"type":"note")"), gui},
              {R"({"type":"ws-token","extra":[1,2]})", ping_line,
               "{\"ok\":true,\"token\":" + token_json() +
                   ",\"ws_port\":" + std::to_string(kWsPort) + "}"},
              {R"({"type":"note","n":2})", line_for(R"("n":2,)", R"(,"type":"note")"), gui},
          }};
}

// A message and a reply of several MiB: enough for the host to map the
// message's body and its compact text on their own, and to read a whole
// reply line that is then too large for the browser.
Session large_session() {
  const std::string text(9u << 20, 'x');
  const std::string reply = R"({"ok":true,"text":")" + text + "\"}";
  const std::string too_large = R"({"ok":false,"error":"reply too large"})";
  return {"several MiB",
          reply + "\n",
          {
              {R"({"type":"note","text":")" + text + "\"}",
               line_for(R"("text":")" + text + "\",", R"(,"type":"note")"), too_large},
              {R"({"type":"ping"})", line_for("", R"(,"type":"ping")"), too_large},
          }};
}

bool is_error_reply(const std::string& reply) {
  return reply == kBadJsonReply || reply == kNotRunningReply || reply == kStartingReply ||
         reply == kNoWebSocketReply;
}

struct RunResult {
  uint64_t allocations = 0;
  uint64_t failed = 0;  // the allocation that was failed; 0: none (the run had fewer)
  std::string unsound;  // why the run was not sound; empty when it was
};

class Harness {
 public:
  Harness() {
    host_ = env_or_fail("QUELT_TEST_DYNAMIC_HOST");
    shim_ = env_or_fail("QUELT_TEST_ALLOC_SHIM");
    std::filesystem::create_directory(empty_path_.path() / "bin");
    gui_.publish(profile_.path(), kToken, kWsPort);
  }

  // Runs the session with allocation `fail_at` failing (0: none).
  RunResult run(const Session& session, uint64_t fail_at) {
    RunResult result;
    write_state(AllocState{0, fail_at, 0});
    gui_.set_fallback(GuiStep::reply(session.gui_reply));
    gui_.take_line_texts();
    ChildOptions options;
    options.argv = {host_};
    options.env = {"LD_PRELOAD=" + shim_, "QUELT_ALLOC_STATE=" + state_path(),
                   "QUELT_CONFIG=" + profile_.path().string(),
                   // No GUI to start: the launch step fails at once.
                   "PATH=" + (empty_path_.path() / "bin").string()};
    options.unset_env = {"QUELT_GUI_BIN"};
    std::optional<Child> child = spawn_child(options);
    if (!child) {
      result.unsound = "cannot start the host";
      return result;
    }
    size_t errors = 0;
    for (size_t i = 0; i < session.messages.size() && result.unsound.empty(); ++i) {
      const Message& message = session.messages[i];
      if (!write_all(*child, frame(message.payload))) {
        result.unsound = "the host left before message " + std::to_string(i + 1);
        break;
      }
      std::optional<std::string> reply = read_reply(*child, kReplyWait);
      if (!reply) {
        result.unsound = "no reply to message " + std::to_string(i + 1);
      } else if (*reply != message.reply) {
        if (is_error_reply(*reply)) {
          ++errors;
        } else {
          result.unsound =
              "wrong reply to message " + std::to_string(i + 1) + ": " + reply->substr(0, 120);
        }
      }
    }
    close_input(*child);
    std::optional<int> status = wait_exit(*child, kExitWait);
    if (result.unsound.empty()) {
      if (!status) {
        result.unsound = "no exit after the end of input";
      } else if (*status != 0) {
        result.unsound = "exit status " + std::to_string(*status);
      } else if (!err_text(*child).empty()) {
        result.unsound = "standard error: " + err_text(*child).substr(0, 200);
      } else if (!drain_output(*child).empty()) {
        result.unsound = "bytes beyond the replies";
      } else if (errors > 1) {
        result.unsound = std::to_string(errors) + " error replies for one failed allocation";
      }
    }
    if (result.unsound.empty()) result.unsound = check_lines(session, gui_.take_line_texts());
    const AllocState state = read_state();
    result.allocations = state.count;
    result.failed = state.failed;
    return result;
  }

 private:
  // The lines of one run, in order: each message's own line, once per
  // attempt (at most two), and nothing else.
  static std::string check_lines(const Session& session, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const Message& message : session.messages) {
      for (int attempt = 0; attempt < 2 && at < lines.size() && lines[at] == message.line;
           ++attempt) {
        ++at;
      }
    }
    if (at == lines.size()) return {};
    return "a line the GUI should not have had: " + lines[at].substr(0, 120);
  }

  std::string state_path() const { return state_dir_.file("state").string(); }

  void write_state(const AllocState& state) {
    std::ofstream out(state_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&state), sizeof state);
  }

  AllocState read_state() const {
    AllocState state;
    std::ifstream in(state_path(), std::ios::binary);
    in.read(reinterpret_cast<char*>(&state), sizeof state);
    return state;
  }

  std::string host_;
  std::string shim_;
  TempDir profile_;
  TempDir state_dir_;
  TempDir empty_path_;
  ScriptedGui gui_;
};

TEST(AllocationFailure, TheShimCountsAndFailsEveryFormOfAllocation) {
  const std::string forms = env_or_fail("QUELT_TEST_ALLOC_FORMS");
  const std::string shim = env_or_fail("QUELT_TEST_ALLOC_SHIM");
  TempDir dir;
  {
    AllocState state;
    std::ofstream out(dir.file("state"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&state), sizeof state);
  }
  ChildOptions options;
  options.argv = {forms};
  options.env = {"LD_PRELOAD=" + shim, "QUELT_ALLOC_STATE=" + dir.file("state").string()};
  options.in = ChildStream::null_device;
  options.out = ChildStream::file;
  std::optional<Child> child = spawn_child(options);
  ASSERT_TRUE(child.has_value());
  std::optional<int> status = wait_exit(*child, kExitWait);
  std::printf("%s", out_text(*child).c_str());
  EXPECT_EQ(status, 0) << out_text(*child) << err_text(*child);
}

TEST(AllocationFailure, EveryAllocationOfASessionFailingOnceLeavesTheHostSound) {
  for (const Session& session : {small_session(), large_session()}) {
    SCOPED_TRACE(session.name);
    Harness harness;
    RunResult counted = harness.run(session, 0);
    ASSERT_EQ(counted.unsound, "") << "the session fails without any failed allocation";
    ASSERT_GT(counted.allocations, 0u) << "the shim counted nothing: is it preloaded?";
    size_t runs = 0;
    size_t unsound = 0;
    for (uint64_t fail_at = 1;; ++fail_at) {
      RunResult run = harness.run(session, fail_at);
      if (std::getenv("QUELT_ALLOC_TRACE") != nullptr) {
        std::fprintf(stderr, "%llu/%llu: %s\n", static_cast<unsigned long long>(fail_at),
                     static_cast<unsigned long long>(run.allocations), run.unsound.c_str());
      }
      if (run.failed == 0) break;  // fewer allocations than that: every one has had its turn
      ++runs;
      if (!run.unsound.empty()) {
        ++unsound;
        ADD_FAILURE() << "allocation " << fail_at << " of " << run.allocations
                      << " failing: " << run.unsound;
      }
    }
    std::printf("%s: %llu allocations, %zu runs with one failing, %zu sound\n",
                session.name.c_str(), static_cast<unsigned long long>(counted.allocations), runs,
                runs - unsound);
    EXPECT_EQ(unsound, 0u);
  }
}

// One run of a tool with allocation `fail_at` failing (0: none): its exit
// status, what it wrote to standard error, and the shim's counters.
struct ToolRun {
  std::optional<int> status;
  std::string err;
  AllocState state;
};

ToolRun run_tool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const TempDir& dir, uint64_t fail_at) {
  // Every run starts from nothing: no record, no manifest of an earlier one.
  for (const char* scratch : {"profile", "home"}) {
    std::filesystem::remove_all(dir.file(scratch));
    std::filesystem::create_directory(dir.file(scratch));
    std::filesystem::permissions(dir.file(scratch), std::filesystem::perms::owner_all);
  }
  const std::string state_path = dir.file("state").string();
  {
    const AllocState state{0, fail_at, 0};
    std::ofstream out(state_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&state), sizeof state);
  }
  ChildOptions options;
  options.argv = argv;
  options.env = env;
  options.env.push_back("LD_PRELOAD=" + env_or_fail("QUELT_TEST_ALLOC_SHIM"));
  options.env.push_back("QUELT_ALLOC_STATE=" + state_path);
  options.in = ChildStream::null_device;
  options.out = ChildStream::null_device;
  ToolRun run;
  std::optional<Child> child = spawn_child(options);
  if (!child) return run;
  run.status = wait_exit(*child, kExitWait);
  run.err = err_text(*child);
  std::ifstream in(state_path, std::ios::binary);
  in.read(reinterpret_cast<char*>(&run.state), sizeof run.state);
  return run;
}

// quelt-peer and quelt-register may fail for want of memory, but only with
// their own lines on standard error and the status of a failure: never an
// abort, never a signal.
TEST(AllocationFailure, ToolsShortOfMemoryFailWithAMessageNeverAnAbort) {
  TempDir dir;
  struct Tool {
    std::string prefix;  // of each line on standard error
    std::vector<std::string> argv;
    std::vector<std::string> env;
  };
  const std::vector<Tool> tools = {
      {"quelt-peer: ",
       {env_or_fail("QUELT_TEST_PEER"), "--config", dir.file("profile").string(), "--ws-port",
        "4321", "--exit-after-ms", "50", "--quiet"},
       {}},
      {"quelt-register: ",
       // The browsers named: with none, install takes those found on this
       // machine, which may be none.
       {env_or_fail("QUELT_TEST_REGISTER"), "install", "--browser", "chromium", "--browser",
        "firefox", "--host", env_or_fail("QUELT_TEST_DYNAMIC_HOST"), "--origin",
        "chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "--firefox-id",
        "quelt@example.org"},
       {"HOME=" + dir.file("home").string()}},
  };
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.argv[0]);
    const ToolRun counted = run_tool(tool.argv, tool.env, dir, 0);
    ASSERT_EQ(counted.status, 0) << counted.err;
    size_t runs = 0;
    size_t unsound = 0;
    for (uint64_t fail_at = 1;; ++fail_at) {
      const ToolRun run = run_tool(tool.argv, tool.env, dir, fail_at);
      if (run.state.failed == 0) break;
      ++runs;
      std::string why;
      if (!run.status) {
        why = "no exit";
      } else if (*run.status != 0 && *run.status != 1) {
        why = "exit status " + std::to_string(*run.status);
      } else if (*run.status == 1 && run.err.empty()) {
        why = "a failure without a word";
      } else {
        for (size_t at = 0; at < run.err.size(); at = run.err.find('\n', at) + 1) {
          if (run.err.compare(at, tool.prefix.size(), tool.prefix) != 0) {
            why = "standard error: " + run.err.substr(0, 200);
            break;
          }
          if (run.err.find('\n', at) == std::string::npos) break;
        }
      }
      if (!why.empty()) {
        ++unsound;
        ADD_FAILURE() << "allocation " << fail_at << " of " << run.state.count
                      << " failing: " << why;
      }
    }
    std::printf("%s: %llu allocations, %zu runs with one failing, %zu sound\n",
                tool.argv[0].c_str(), static_cast<unsigned long long>(counted.state.count), runs,
                runs - unsound);
    EXPECT_EQ(unsound, 0u);
  }
}

}  // namespace
}  // namespace quelt::test
