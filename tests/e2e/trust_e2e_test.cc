// What another user of the machine, a GUI gone wrong or a planted file can do
// to the host, end to end: the built host (or the .exe under Wine) against
// scripted GUIs. Cases that need a second user run as root and play that user
// as uid 65534 (nobody); everything they make lies in the test's own
// temporary directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "child.h"
#include "frame_bytes.h"
#include "host_under_test.h"
#include "scripted_gui.h"
#include "temp_dir.h"

namespace quelt::test {
using namespace quelt::test_support;
namespace {

constexpr uid_t kNobody = 65534;
const std::string kToken = "secret-token";
const std::string kNotRunning = R"({"ok":false,"error":"quelt is not running"})";
const std::string kPing = R"({"type":"ping"})";

std::string in(const TempDir& dir, std::string_view name) { return dir.file(name).string(); }

void make_mode(const std::string& path, mode_t mode) {
  if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("chmod " + path);
}

void make_dir(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    throw std::runtime_error("mkdir " + path);
  }
  make_mode(path, mode);
}

void write_text(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Settings for one host run. Where the record is looked for is pinned down:
// nothing from the test's own environment leaks into the choice.
std::vector<std::string> isolated_env(const TempDir& dir) {
  // Wine keeps its own server's files under TMPDIR, and gives the Windows
  // host an APPDATA of its own prefix whatever ours is.
  if (host_runs_under_wine())
    return {"QUELT_CONFIG", "QUELT_GUI_BIN=" + host_path(in(dir, "no-gui"))};
  return {"QUELT_CONFIG", "APPDATA", "XDG_RUNTIME_DIR", "TMPDIR=" + in(dir, "tmp"),
          "QUELT_GUI_BIN=" + host_path(in(dir, "no-gui"))};
}

struct Host {
  Child child;

  explicit Host(std::vector<std::string> env, std::vector<std::string> argv = host_command())
      : child(start(std::move(env), std::move(argv))) {}

  // Settings are NAME=value, or a bare NAME for a variable left out.
  static Child start(std::vector<std::string> env, std::vector<std::string> argv) {
    ChildOptions options;
    options.argv = std::move(argv);
    for (std::string& entry : env) {
      (entry.find('=') == std::string::npos ? options.unset_env : options.env)
          .push_back(std::move(entry));
    }
    std::optional<Child> started = spawn_child(options);
    if (!started) throw std::runtime_error("cannot start the host");
    return std::move(*started);
  }

  std::string ask(std::string_view payload) {
    if (!write_all(child, frame(payload))) return "(host gone)";
    return read_reply(child, std::chrono::seconds(60)).value_or("(no reply)");
  }

  void finish() {
    close_input(child);
    std::optional<int> status = wait_exit(child, std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << "host did not exit";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(err_text(child), "");
  }
};

bool running_as_root() { return geteuid() == 0; }

#define SKIP_UNLESS_ROOT()                                          \
  if (!running_as_root())                                           \
  GTEST_SKIP() << "needs root, to play a second user as uid 65534 " \
                  "(nobody); run the suite as root to cover this case"

#define SKIP_UNDER_WINE(why) \
  if (host_runs_under_wine()) GTEST_SKIP() << why

// A listener of uid 65534's own on 127.0.0.1 that answers every line as a GUI
// would and counts what reached it: scripted-gui, copied where that user may
// run it and started through setpriv. Ended through its pid.
struct ForeignListener {
  Child child;
  uint16_t port = 0;

  explicit ForeignListener(const TempDir& dir) : child(start(dir)) {
    std::string line = read_line();
    for (char c : line) {
      if (c < '0' || c > '9') throw std::runtime_error("no listener: " + err_text(child));
      port = static_cast<uint16_t>(port * 10 + (c - '0'));
    }
    if (line.empty()) throw std::runtime_error("no listener: " + err_text(child));
  }

  // Connections accepted and bytes received, once the listener is told to stop.
  std::pair<long, long> stop() {
    long counts[2] = {-1, -1};
    if (send_signal(child, StopSignal::terminate) &&
        std::sscanf(read_line().c_str(), "%ld %ld", &counts[0], &counts[1]) != 2) {
      counts[0] = counts[1] = -1;
    }
    if (wait_exit(child, std::chrono::seconds(30)) != 0) counts[0] = counts[1] = -1;
    return {counts[0], counts[1]};
  }

 private:
  static Child start(const TempDir& dir) {
    const char* program = std::getenv("QUELT_TEST_SCRIPTED_GUI");
    if (program == nullptr) throw std::runtime_error("QUELT_TEST_SCRIPTED_GUI is not set");
    // The user needs a way into the test's directory and a program of its own there.
    make_dir(dir.path().string(), 0711);
    make_dir(in(dir, "foreign"), 0755);
    const std::string copy = in(dir, "foreign/scripted-gui");
    {
      std::ifstream from(program, std::ios::binary);
      std::ofstream to(copy, std::ios::binary);
      to << from.rdbuf();
      if (!to) throw std::runtime_error("cannot copy scripted-gui");
    }
    make_mode(copy, 0755);
    ChildOptions options;
    options.argv = {"setpriv",
                    "--reuid=" + std::to_string(kNobody),
                    "--regid=" + std::to_string(kNobody),
                    "--clear-groups",
                    "--",
                    copy,
                    "--report",
                    "--reply",
                    R"({"ok":true,"forged":true})"};
    options.in = ChildStream::null_device;
    std::optional<Child> started = spawn_child(options);
    if (!started) throw std::runtime_error("cannot start scripted-gui");
    return std::move(*started);
  }

  std::string read_line() {
    std::string line;
    while (std::optional<std::string> c = read_exact(child, 1, std::chrono::seconds(30))) {
      if (*c == "\n") return line;
      line += *c;
    }
    return {};
  }
};

// ---- Where the record may come from (Linux) ----

// A directory that others may write to is no place for a record, however
// correct the file in it.
TEST(TrustEndToEnd, RecordDirectoryThatOthersMayWriteToIsNotBelieved) {
  SKIP_UNDER_WINE("Windows keeps its own rules for the record's directory");
  struct Case {
    mode_t mode;
    bool believed;
  };
  for (const Case& c : {Case{0700, true}, Case{0755, true}, Case{0770, false}, Case{0777, false},
                        Case{01777, false}}) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    make_dir(in(dir, "tmp"), 0700);
    make_dir(in(dir, "tmp/quelt"), 0700);
    ScriptedGui gui;
    gui.publish(in(dir, "tmp/quelt"), kToken);
    make_dir(in(dir, "tmp/quelt"), c.mode);
    Host host(isolated_env(dir));
    EXPECT_EQ(host.ask(kPing), c.believed ? R"({"ok":true})" : kNotRunning);
    EXPECT_EQ(gui.connections(), c.believed ? 1u : 0u);
    host.finish();
  }
}

// Another user made /tmp/quelt first and planted ipc.json as a link to a file
// of ours whose content they chose (a download will do).
TEST(TrustEndToEnd, RecordInADirectoryOfAnotherUserIsNotBelieved) {
  SKIP_UNDER_WINE("Windows keeps its own rules for the record's directory");
  SKIP_UNLESS_ROOT();
  TempDir dir;
  make_dir(in(dir, "tmp"), 0755);
  make_dir(in(dir, "downloads"), 0700);
  ScriptedGui gui;
  gui.publish(in(dir, "downloads"), kToken);
  make_dir(in(dir, "tmp/quelt"), 0777);
  ASSERT_EQ(chown(in(dir, "tmp/quelt").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(symlink(in(dir, "downloads/ipc.json").c_str(), in(dir, "tmp/quelt/ipc.json").c_str()),
            0);
  ASSERT_EQ(lchown(in(dir, "tmp/quelt/ipc.json").c_str(), kNobody, kNobody), 0);

  Host host(isolated_env(dir));
  EXPECT_EQ(host.ask(kPing), kNotRunning);
  EXPECT_EQ(host.ask(R"({"type":"ws-token"})"), kNotRunning);
  EXPECT_EQ(host.ask(R"({"type":"hi","password":"hunter2"})"), kNotRunning);
  EXPECT_EQ(gui.connections(), 0u);
  host.finish();
}

// /tmp/quelt as a link to a directory of ours: followed when the link is ours
// (a user's own symlinked profile), refused when another user planted it.
TEST(TrustEndToEnd, RecordDirectoryReachedThroughALinkCountsOnlyWhenTheLinkIsOurs) {
  SKIP_UNDER_WINE("Windows keeps its own rules for the record's directory");
  SKIP_UNLESS_ROOT();
  for (uid_t link_owner : {kNobody, geteuid()}) {
    SCOPED_TRACE(link_owner);
    TempDir dir;
    make_dir(in(dir, "tmp"), 0755);
    make_dir(in(dir, "mine"), 0700);
    ScriptedGui gui;
    gui.publish(in(dir, "mine"), kToken);
    ASSERT_EQ(symlink(in(dir, "mine").c_str(), in(dir, "tmp/quelt").c_str()), 0);
    ASSERT_EQ(lchown(in(dir, "tmp/quelt").c_str(), link_owner, link_owner), 0);

    const bool ours = link_owner == geteuid();
    Host host(isolated_env(dir));
    EXPECT_EQ(host.ask(kPing), ours ? R"({"ok":true})" : kNotRunning);
    EXPECT_EQ(gui.connections(), ours ? 1u : 0u);
    host.finish();
  }
}

// ---- The per-user runtime directory (Linux) ----

TEST(TrustEndToEnd, RuntimeDirectoryComesAfterProfileAndAppdataAndBeforeTmp) {
  SKIP_UNDER_WINE("Windows has no per-user runtime directory");
  TempDir dir;
  for (const char* sub :
       {"tmp", "tmp/quelt", "run", "run/quelt", "appdata", "appdata/quelt", "profile"}) {
    make_dir(in(dir, sub), 0700);
  }
  ScriptedGui in_tmp;
  ScriptedGui in_run;
  ScriptedGui in_appdata;
  ScriptedGui in_profile;
  in_tmp.publish(in(dir, "tmp/quelt"), kToken);
  in_run.publish(in(dir, "run/quelt"), kToken);
  in_appdata.publish(in(dir, "appdata/quelt"), kToken);
  in_profile.publish(in(dir, "profile"), kToken);

  struct Case {
    const char* name;
    std::vector<std::string> env;
    ScriptedGui* expected;
  };
  const std::string run = "XDG_RUNTIME_DIR=" + in(dir, "run");
  const std::vector<Case> cases = {
      {"runtime dir set", {"APPDATA", run}, &in_run},
      {"runtime dir relative", {"APPDATA", "XDG_RUNTIME_DIR=run"}, &in_tmp},
      {"runtime dir empty", {"APPDATA", "XDG_RUNTIME_DIR="}, &in_tmp},
      {"runtime dir unset", {"APPDATA", "XDG_RUNTIME_DIR"}, &in_tmp},
      {"APPDATA first", {"APPDATA=" + in(dir, "appdata"), run}, &in_appdata},
      {"profile first", {run, "QUELT_CONFIG=" + in(dir, "profile")}, &in_profile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = isolated_env(dir);
    env.insert(env.end(), c.env.begin(), c.env.end());
    const size_t before = c.expected->connections();
    Host host(env);
    EXPECT_EQ(host.ask(kPing), R"({"ok":true})");
    EXPECT_EQ(c.expected->connections(), before + 1);
    host.finish();
  }
}

// ---- A port taken over by another user (Linux) ----

// The GUI died and left its record; another user now listens on its port.
// The host must not hand it the message or the token, and must not take the
// port for dead either: once our own GUI listens there again it is used.
TEST(TrustEndToEnd, PortHeldByAnotherUserGetsNoByteAndIsNotRememberedAsDead) {
  SKIP_UNDER_WINE("the owner of a loopback port is checked on Linux only");
  SKIP_UNLESS_ROOT();
  TempDir dir;
  make_dir(in(dir, "profile"), 0700);
  std::optional<ForeignListener> foreign(std::in_place, dir);
  write_record(in(dir, "profile"), record_text(foreign->port, kToken));

  std::vector<std::string> env = isolated_env(dir);
  env.push_back("QUELT_CONFIG=" + in(dir, "profile"));
  Host host(env);
  EXPECT_EQ(host.ask(kPing), kNotRunning);
  EXPECT_EQ(host.ask(R"({"type":"ws-token"})"), kNotRunning);
  EXPECT_EQ(host.ask(R"({"type":"hi","password":"hunter2"})"), kNotRunning);
  const uint16_t port = foreign->port;
  auto [connections, bytes] = foreign->stop();
  foreign.reset();
  EXPECT_GE(connections, 1) << "the host never tried the port";
  EXPECT_EQ(bytes, 0) << "bytes reached another user's listener";

  ScriptedGui ours(port);
  EXPECT_EQ(host.ask(kPing), R"({"ok":true})");
  EXPECT_EQ(ours.connections(), 1u);
  host.finish();
}

// ---- Bounds ----

// A GUI that streams without a line feed: past 64 MiB the exchange is broken,
// the connection closed, and the second attempt is served as usual.
TEST(TrustEndToEnd, ReplyLineOver64MiBBreaksTheExchangeAndTheNextAttemptIsServed) {
  TempDir dir;
  ScriptedGui gui;
  gui.publish(dir.path().string(), kToken);
  gui.script({GuiStep::reply(std::string(64u * 1024 * 1024 + 1, 'x')),
              GuiStep::reply("{\"ok\":true,\"second\":1}\n")});
  std::vector<std::string> env = isolated_env(dir);
  env.push_back("QUELT_CONFIG=" + host_path(dir.path().string()));
  Host host(env);
  EXPECT_EQ(host.ask(kPing), R"({"ok":true,"second":1})");
  EXPECT_EQ(gui.connections(), 2u);
  EXPECT_TRUE(gui.wait_closed_by_peer(0, 30000));
  host.finish();
}

// A line of up to 64 MiB is read whole, so the connection stays in step, but
// a reply the browser would end the port for (over 1 MiB once trimmed) is
// answered "reply too large" in its place; one byte more than 64 MiB breaks
// the exchange.
TEST(TrustEndToEnd, ReplyLineOfExactly64MiBIsReadWholeAndAnsweredTooLarge) {
  SKIP_UNDER_WINE("the edge is the same code; once natively is enough for 64 MiB");
  constexpr size_t kBound = 64u * 1024 * 1024;
  const std::string head = R"({"ok":true,"pad":")";
  const std::string tail = "\"}";
  std::string line = head + std::string(kBound - head.size() - tail.size() - 1, 'x') + tail;
  std::string over = head + std::string(kBound - head.size() - tail.size(), 'x') + tail;
  TempDir dir;
  ScriptedGui gui;
  gui.publish(dir.path().string(), kToken);
  gui.script({GuiStep::reply(line + "\n"), GuiStep::reply("{\"ok\":true,\"next\":1}\n"),
              GuiStep::reply(over + "\n"), GuiStep::reply("{\"ok\":true,\"after\":1}\n")});
  std::vector<std::string> env = isolated_env(dir);
  env.push_back("QUELT_CONFIG=" + dir.path().string());
  Host host(env);
  EXPECT_EQ(host.ask(kPing), R"({"ok":false,"error":"reply too large"})");
  EXPECT_EQ(host.ask(kPing), R"({"ok":true,"next":1})");
  EXPECT_EQ(gui.connections(), 1u) << "a reply too large for the browser costs no connection";
  EXPECT_EQ(host.ask(kPing), R"({"ok":true,"after":1})");
  EXPECT_EQ(gui.connections(), 2u);
  host.finish();
}

// The browser's limit is on the trimmed reply: white space around it does
// not count, one byte of content past 1 MiB does, and the connection carries
// the next message either way.
TEST(TrustEndToEnd, RepliesOverOneMiBAreAnsweredTooLargeOnTheSameConnection) {
  constexpr size_t kLimit = 1024 * 1024;
  const std::string head = R"({"ok":true,"pad":")";
  const std::string tail = "\"}";
  auto reply_of = [&](size_t size) {
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  struct Case {
    std::string name;
    std::string line;  // as the GUI sends it, line feed included
    bool relayed;
  };
  const std::string exact = reply_of(kLimit);
  const Case cases[] = {
      {"exactly 1 MiB", exact + "\n", true},
      {"1 MiB with white space around it", "  \t" + exact + " \r\n", true},
      {"1 MiB with Unicode white space after it", exact + "\xE3\x80\x80\n", true},
      {"one byte over 1 MiB", reply_of(kLimit + 1) + "\n", false},
      {"two MiB", reply_of(2 * kLimit) + "\n", false},
  };
  std::vector<GuiStep> steps;
  for (const Case& c : cases) {
    steps.push_back(GuiStep::reply(c.line));
    steps.push_back(GuiStep::reply("{\"ok\":true,\"then\":1}\n"));
  }
  TempDir dir;
  ScriptedGui gui;
  gui.publish(dir.path().string(), kToken);
  gui.script(steps);
  std::vector<std::string> env = isolated_env(dir);
  env.push_back("QUELT_CONFIG=" + host_path(dir.path().string()));
  Host host(env);
  for (const Case& c : cases) {
    const std::string reply = host.ask(kPing);
    if (c.relayed) {
      EXPECT_TRUE(reply == exact) << c.name << ": not relayed unchanged";
    } else {
      EXPECT_EQ(reply, R"({"ok":false,"error":"reply too large"})") << c.name;
    }
    EXPECT_EQ(host.ask(kPing), R"({"ok":true,"then":1})") << c.name;
  }
  EXPECT_EQ(gui.connections(), 1u);
  host.finish();
}

// The host's own address-space peak after answering a ping, in KiB.
long host_footprint_kib() {
  TempDir probe_dir;
  Host probe(isolated_env(probe_dir));
  EXPECT_EQ(probe.ask(kPing), kNotRunning);
  long peak_kib = 0;
  std::ifstream status("/proc/" + std::to_string(pid(probe.child)) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmPeak:", 0) == 0) peak_kib = std::stol(line.substr(7));
  }
  probe.finish();
  return peak_kib;
}

// The host started under an address-space limit of `limit_kib`.
std::vector<std::string> host_limited_to(long limit_kib) {
  return {"/bin/sh", "-c", "ulimit -v " + std::to_string(limit_kib) + " && exec \"$0\"",
          host_command().back()};
}

#define SKIP_UNLESS_LIMITS_APPLY()                                                         \
  SKIP_UNDER_WINE("the address-space limit is set through the Linux shell");               \
  if (kSanitized) {                                                                        \
    GTEST_SKIP() << "a sanitized host needs far more address space than the limit allows"; \
  }

#if defined(QUELT_TEST_SANITIZED)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Out of memory while a reply grows: that message fails alone, nothing
// reaches standard error, and the host goes on.
TEST(TrustEndToEnd, AllocationFailureFailsOneExchangeWithoutEndingTheHost) {
  SKIP_UNLESS_LIMITS_APPLY();
  // The host's own footprint, then room for a 16 MiB line but not for its
  // next doubling to 32 MiB beside it.
  const long baseline_kib = host_footprint_kib();
  ASSERT_GT(baseline_kib, 0);
  const long limit_kib = baseline_kib + 40 * 1024;

  TempDir dir;
  ScriptedGui gui;
  gui.publish(dir.path().string(), kToken);
  gui.script({GuiStep::reply_and_close(std::string(40u * 1024 * 1024, 'x')),
              GuiStep::reply("{\"ok\":true,\"second\":1}\n")});
  std::vector<std::string> env = isolated_env(dir);
  env.push_back("QUELT_CONFIG=" + dir.path().string());
  Host host(env, host_limited_to(limit_kib));
  EXPECT_EQ(host.ask(kPing), R"({"ok":true,"second":1})");
  EXPECT_EQ(host.ask(kPing), R"({"ok":true})");
  host.finish();
}

// Short of memory for a message, its body or a reply it must check, the host
// fails that message alone as a lost GUI would: it never calls a valid message
// bad, never drops a message unanswered, and never takes a healthy GUI for a
// dead one. The next message reaches the GUI.
TEST(TrustEndToEnd, ShortOfMemoryTheHostFailsOneMessageAndTheGuiStaysInUse) {
  SKIP_UNLESS_LIMITS_APPLY();
  const long baseline_kib = host_footprint_kib();
  ASSERT_GT(baseline_kib, 0);
  constexpr size_t kMiB = 1024 * 1024;
  const std::string big_message = R"({"type":"x","pad":")" + std::string(40 * kMiB, 'p') + "\"}";
  // Small numbers: a few bytes of text each, far more as a parsed tree.
  std::string numbers = R"({"ok":true,"items":[)";
  numbers.reserve(30 * kMiB + 64);
  while (numbers.size() < 30 * kMiB) numbers += "0,";
  numbers += "0]}";
  struct Case {
    const char* name;
    long room_mib;                     // address space beyond the host's own
    std::string message;               // the first message
    std::string first_reply;           // the GUI's first answer, when not its usual {"ok":true}
    std::vector<std::string> replies;  // the first message's acceptable replies
  };
  const std::vector<Case> cases = {
      {"no room for the body", 20, big_message, "", {kNotRunning}},
      // The compact text is written over the body: room for the body is room for the message.
      {"room for the body, none for a second copy of it", 64, big_message, "", {R"({"ok":true})"}},
      // A reply line far larger than the room a tree of it would take. The
      // check builds nothing, so the line is taken for a JSON object (and,
      // being over the browser's limit, answered as too large); should
      // holding it fail, that exchange is broken and the second attempt
      // takes the GUI's next reply.
      {"room for the reply line, none for a tree of it",
       100,
       kPing,
       numbers + "\n",
       {R"({"ok":true})", R"({"ok":false,"error":"reply too large"})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScriptedGui gui;
    gui.publish(dir.path().string(), kToken);
    if (!c.first_reply.empty()) gui.script({GuiStep::reply(c.first_reply)});
    std::vector<std::string> env = isolated_env(dir);
    env.push_back("QUELT_CONFIG=" + dir.path().string());
    Host host(env, host_limited_to(baseline_kib + c.room_mib * 1024));
    const std::string first = host.ask(c.message);
    EXPECT_TRUE(std::find(c.replies.begin(), c.replies.end(), first) != c.replies.end())
        << first.substr(0, 80);
    EXPECT_EQ(host.ask(kPing), R"({"ok":true})");
    host.finish();
  }
}

// A copy of the host with a pointer file beside it.
std::vector<std::string> host_with_pointer(const TempDir& dir, const std::string& pointer_target,
                                           bool as_link) {
  make_dir(in(dir, "bin"), 0700);
  const std::string original = host_command().back();
  const std::string copy = in(dir, "bin/" + original.substr(original.rfind('/') + 1));
  {
    std::ifstream in(original, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
    if (!out) throw std::runtime_error("cannot copy the host");
  }
  chmod(copy.c_str(), 0755);
  if (as_link) {
    if (symlink(pointer_target.c_str(), in(dir, "bin/quelt-profile").c_str()) != 0) {
      throw std::runtime_error("symlink");
    }
  }
  std::vector<std::string> argv = host_command();
  argv.back() = copy;
  return argv;
}

// The pointer file is read only when it is a regular file of at most 1 MiB: a
// larger one, or one that never ends, names no profile.
TEST(TrustEndToEnd, PointerFileOver1MiBOrNotARegularFileNamesNoProfile) {
  struct Case {
    const char* name;
    size_t size;  // the path, then spaces up to this size; 0: a link to /dev/zero
    bool believed;
  };
  const std::vector<Case> cases = {
      {"a path and a line feed", 1, true},
      {"exactly 1 MiB", 1024 * 1024, true},
      {"one byte over 1 MiB", 1024 * 1024 + 1, false},
      {"link to /dev/zero", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.size == 0 && host_runs_under_wine()) continue;
    TempDir dir;
    make_dir(in(dir, "profile"), 0700);
    ScriptedGui gui;
    gui.publish(in(dir, "profile"), kToken);
    std::vector<std::string> argv = host_with_pointer(dir, "/dev/zero", c.size == 0);
    if (c.size != 0) {
      std::string content = host_path(in(dir, "profile")) + "\n";
      content.append(std::max(content.size(), c.size) - content.size(), ' ');
      write_text(in(dir, "bin/quelt-profile"), content);
    }
    std::vector<std::string> env = isolated_env(dir);
    Host host(env, argv);
    EXPECT_EQ(host.ask(kPing), c.believed ? R"({"ok":true})" : kNotRunning);
    EXPECT_EQ(gui.connections(), c.believed ? 1u : 0u);
    host.finish();
  }
}

// The record too: a valid record padded past 1 MiB is no record.
TEST(TrustEndToEnd, RecordOver1MiBIsNotBelieved) {
  for (const bool over : {false, true}) {
    SCOPED_TRACE(over);
    TempDir dir;
    ScriptedGui gui;
    std::string record = record_text(gui.port(), kToken);
    record.append(1024 * 1024 - record.size() + (over ? 1 : 0), '\n');
    write_record(dir.path().string(), record);
    std::vector<std::string> env = isolated_env(dir);
    env.push_back("QUELT_CONFIG=" + host_path(dir.path().string()));
    Host host(env);
    EXPECT_EQ(host.ask(kPing), over ? kNotRunning : R"({"ok":true})");
    EXPECT_EQ(host.ask(R"({"type":"ws-token"})"),
              over ? kNotRunning : R"({"ok":false,"error":"quelt has no websocket port"})");
    EXPECT_EQ(gui.connections(), over ? 0u : 1u);
    host.finish();
  }
}

}  // namespace
}  // namespace quelt::test
