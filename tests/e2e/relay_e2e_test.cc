// The relay between the browser and the GUI, end to end: the built host (or
// the .exe under Wine) with a scripted GUI on 127.0.0.1 that publishes its
// record in a directory named by QUELT_CONFIG.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "child.h"
#include "frame_bytes.h"
#include "host_under_test.h"
#include "platform/clock.h"
#include "replies.h"
#include "scripted_gui.h"
#include "temp_dir.h"

namespace quelt::test {
using namespace quelt::test_support;
using namespace std::chrono_literals;
namespace {

// Needs escaping in JSON and holds non-ASCII text, so that the token is seen
// to pass through the writer.
const std::string kToken = "tk\"\\/\xC3\xA9-1";
const std::string kTokenJson = "\"tk\\\"\\\\/\xC3\xA9-1\"";
constexpr auto kExitWait = 30s;
const std::string kNotRunning(kNotRunningReply);
const std::string kNoWebSocket(kNoWebSocketReply);
const std::string kBadJson(kBadJsonReply);

// One host run whose profile directory is `dir`.
struct Host {
  Child child;

  explicit Host(const TempDir& dir) : child(start(dir)) {}

  static Child start(const TempDir& dir) {
    ChildOptions options;
    options.argv = host_command();
    options.env = {"QUELT_CONFIG=" + host_path(dir.path())};
    std::optional<Child> started = spawn_child(options);
    if (!started) throw std::runtime_error("cannot start " + options.argv.back());
    return std::move(*started);
  }

  std::string ask(std::string_view payload, Clock::duration within = 30s) {
    if (!write_all(child, frame(payload))) return "(host gone)";
    return read_reply(child, within).value_or("(no reply)");
  }

  // Ends the run as the browser does; the host must leave quietly.
  void finish() {
    close_input(child);
    std::optional<int> status = wait_exit(child, kExitWait);
    ASSERT_TRUE(status.has_value()) << "host did not exit";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(err_text(child), "");
    EXPECT_EQ(drain_output(child), "");
  }
};

// A scripted GUI that has published its record with kToken, and a host run
// whose profile directory holds that record. The host reads the record only
// when asked something, so scripts may still be set after the start.
struct Relay {
  TempDir dir;
  ScriptedGui gui;
  Host host{dir};

  Relay() { gui.publish(dir.path(), kToken); }
};

std::string line_with_token(std::string_view before, std::string_view after) {
  return std::string(before) + "\"token\":" + kTokenJson + std::string(after) + "\n";
}

TEST(RelayEndToEnd, OneConnectionCarriesEveryMessageAsACompactSortedLineWithTheToken) {
  struct Case {
    std::string message;
    std::string line;  // what the GUI must receive
  };
  const std::string big(1 << 20, 'x');
  const std::vector<Case> cases = {
      {R"({"type":"x"})", line_with_token("{", R"(,"type":"x"})")},
      {R"({"token":"forged","type":"x"})", line_with_token("{", R"(,"type":"x"})")},
      {R"({"token":5})", line_with_token("{", "}")},
      {R"({"a":1,"token":null})", line_with_token(R"({"a":1,)", "}")},
      {R"({"token":{"x":[1]}})", line_with_token("{", "}")},
      {R"({"token":[],"token":true})", line_with_token("{", "}")},
      {R"({"type":"ping","x":[1,{}]})", line_with_token("{", R"(,"type":"ping","x":[1,{}]})")},
      // Keys in byte order: capitals before small letters, UTF-8 last.
      {"{ \"z\" : 1 ,\n\"B\":2, \"\xC3\xA9\":3, \"a\":{\"d\":1,\"c\":2}, \"token0\":0, \"tok\":0 }",
       line_with_token(R"({"B":2,"a":{"c":2,"d":1},"tok":0,)",
                       ",\"token0\":0,\"z\":1,\"\xC3\xA9\":3}")},
      // A line feed inside a string must not end the line early.
      {R"({"s":"a\nb\/c\u00e9\u0001"})",
       line_with_token("{\"s\":\"a\\nb/c\xC3\xA9\\u0001\",", "}")},
      {R"({"k":-0,"m":1e2,"n":1.0,"u":18446744073709551615})",
       line_with_token(R"({"k":-0.0,"m":100.0,"n":1.0,)", R"(,"u":18446744073709551615})")},
      // The last of two "type" members decides, and only it is sent.
      {R"({"type":"ws-token","type":"y"})", line_with_token("{", R"(,"type":"y"})")},
      {"{\"big\":\"" + big + "\"}", line_with_token("{\"big\":\"" + big + "\",", "}")},
  };
  Relay r;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 80));
    EXPECT_EQ(r.host.ask(c.message), R"({"ok":true})");
  }
  std::vector<ReceivedLine> lines = r.gui.lines();
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].message.substr(0, 80));
    EXPECT_EQ(lines[i].line, cases[i].line);
    EXPECT_EQ(lines[i].connection, 0u);
  }
  EXPECT_EQ(r.gui.connections(), 1u);
  r.host.finish();
  EXPECT_TRUE(r.gui.wait_closed_by_peer(0, 10000)) << "the host's exit closes its connection";
}

TEST(RelayEndToEnd, RepliesAreTrimmedAndOtherwisePassedOnAsWritten) {
  struct Case {
    std::string reply;  // as the GUI sends it
    std::string payload;
  };
  const std::string long_reply = "{\"pad\":\"" + std::string(3 * 8192 + 5, 'p') + "\"}";
  const std::vector<Case> cases = {
      {"{\"ok\":true}\n", R"({"ok":true})"},
      {"  {\"b\":1,\"a\":2}\r\n", R"({"b":1,"a":2})"},
      {"\t{\"a\" : [1, 2.50, \"\\u00e9\\/\"]} \n", R"({"a" : [1, 2.50, "\u00e9\/"]})"},
      // Unicode white space goes too: no-break space, ideographic space.
      {"\xC2\xA0{\"a\":1}\xE3\x80\x80\n", R"({"a":1})"},
      {long_reply + "\n", long_reply},
      // Two lines in one send: the second is lost with the rest of the
      // receive, and the next request gets the next reply.
      {"{\"n\":1}\n{\"n\":2}\n", R"({"n":1})"},
      {"{\"n\":3}\n", R"({"n":3})"},
  };
  Relay r;
  for (const Case& c : cases) r.gui.script({GuiStep::reply(c.reply)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 80));
    EXPECT_EQ(r.host.ask(R"({"type":"x"})"), c.payload);
  }
  EXPECT_EQ(r.gui.connections(), 1u);
  r.host.finish();
}

TEST(RelayEndToEnd, BrokenExchangeIsTriedOnceMoreOnANewConnection) {
  struct Exchange {
    std::string message;
    std::string payload;
  };
  struct Case {
    const char* name;
    std::vector<GuiStep> steps;
    std::vector<Exchange> exchanges;
    size_t connections;
    size_t lines;  // request lines the GUI got
  };
  const std::string ping = R"({"type":"ping"})";
  const std::string ok = R"({"ok":true})";
  const std::vector<Case> cases = {
      {"reply without line feed, then close: accepted; the next request finds the "
       "connection closed and reconnects",
       {GuiStep::reply_and_close("{\"c\":3}")},
       {{ping, R"({"c":3})"}, {ping, ok}},
       2,
       2},
      {"closed without a reply", {GuiStep::close_without_reply()}, {{ping, ok}}, 2, 2},
      {"reply that is not UTF-8: broken, so the port stays usable",
       {GuiStep::reply("{\"a\":\"\xFF\"}\n")},
       {{ping, ok}, {ping, ok}},
       2,
       3},
      {"both attempts broken: no third, and the GUI is tried again next time",
       {GuiStep::close_without_reply(), GuiStep::close_without_reply()},
       {{ping, kNotRunning}, {ping, ok}},
       3,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Relay r;
    r.gui.script(c.steps);
    for (const Exchange& e : c.exchanges) EXPECT_EQ(r.host.ask(e.message), e.payload);
    EXPECT_EQ(r.gui.connections(), c.connections);
    std::vector<std::string> lines = r.gui.line_texts();
    EXPECT_EQ(lines.size(), c.lines);
    for (const std::string& line : lines) {
      EXPECT_EQ(line, line_with_token("{", R"(,"type":"ping"})"));
    }
    r.host.finish();
  }
}

TEST(RelayEndToEnd, GuiThatAnswersNoObjectIsNotContactedAgainWhileTheRecordNamesItsPort) {
  const std::vector<std::string> replies = {"[]\n", "\n", "not json\n", "{\"a\":1} x\n",
                                            "{\"a\":1}\xEF\xBB\xBF\n"};
  const std::string ping = R"({"type":"ping"})";
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply);
    TempDir dir;
    ScriptedGui dead;
    dead.set_fallback(GuiStep::reply(reply));
    dead.publish(dir.path(), kToken);
    Host host(dir);
    EXPECT_EQ(host.ask(ping), kNotRunning);
    EXPECT_EQ(host.ask(ping), kNotRunning);
    EXPECT_EQ(dead.connections(), 1u) << "the second attempt and later requests stay away";
    EXPECT_TRUE(dead.wait_closed_by_peer(0, 10000));

    ScriptedGui next;
    next.publish(dir.path(), "other");
    EXPECT_EQ(host.ask(ping), R"({"ok":true})");
    EXPECT_EQ(next.line_texts(),
              std::vector<std::string>{"{\"token\":\"other\",\"type\":\"ping\"}\n"});

    // The old port is still dead when a record names it again.
    dead.publish(dir.path(), kToken);
    EXPECT_EQ(host.ask(R"({"type":"x"})"), R"({"ok":true})");  // `next` is still connected
    EXPECT_EQ(next.connections(), 1u);
    EXPECT_EQ(dead.connections(), 1u);
    host.finish();
  }
}

TEST(RelayEndToEnd, SilentGuiTimesOutOnceAndIsThenAvoided) {
  Relay r;
  r.gui.set_fallback(GuiStep::never_reply());
  const auto start = platform::Clock::now();
  EXPECT_EQ(r.host.ask(R"({"type":"ping"})", 90s), kNotRunning);
  const auto waited = platform::Clock::now() - start;
  // The receive time-out is 15 s; a dead port means no second wait.
  EXPECT_GE(waited, std::chrono::milliseconds(14500));
  EXPECT_LT(waited, std::chrono::seconds(29));
  EXPECT_EQ(r.host.ask(R"({"type":"ping"})", 10s), kNotRunning);
  EXPECT_EQ(r.gui.connections(), 1u);
  EXPECT_EQ(r.gui.lines().size(), 1u);
  EXPECT_TRUE(r.gui.wait_closed_by_peer(0, 10000));
  r.host.finish();
}

TEST(RelayEndToEnd, WsTokenPingsTheGuiAndAnswersFromTheRecordReadAfterwards) {
  const std::string ws = R"({"type":"ws-token"})";
  const std::string answer = "{\"ok\":true,\"token\":" + kTokenJson + ",\"ws_port\":";
  struct Case {
    const char* name;
    std::string record;  // empty: no record at all
    std::string reply;
    std::string message;
    std::string payload;
  };
  const std::vector<Case> cases = {
      {"positive, port 9000", record_text(1, kToken, 9000), "{\"ok\":true}\n", ws,
       answer + "9000}"},
      {"JSON white space around the answer", record_text(1, kToken, 0), " {\"ok\":true}\r\n", ws,
       answer + "0}"},
      {"largest port", record_text(1, kToken, 65535), "{\"b\":0,\"ok\":true}\n", ws,
       answer + "65535}"},
      {"no ws_port", record_text(1, kToken), "{\"ok\":true}\n", ws, kNoWebSocket},
      {"ws_port too large", record_text(1, kToken, 70000), "{\"ok\":true}\n", ws, kNoWebSocket},
      {"ws_port as a string", R"({"port":1,"token":"t","ws_port":"9000"})", "{\"ok\":true}\n", ws,
       kNoWebSocket},
      {"ok a string", record_text(1, kToken, 9000), "{\"ok\":\"true\"}\n", ws, kNotRunning},
      {"ok a number", record_text(1, kToken, 9000), "{\"ok\":1}\n", ws, kNotRunning},
      {"ok false", record_text(1, kToken, 9000), "{\"ok\":false}\n", ws, kNotRunning},
      {"no ok", record_text(1, kToken, 9000), "{}\n", ws, kNotRunning},
      {"no-break space after the brace", record_text(1, kToken, 9000), "{\"ok\":true}\xC2\xA0\n",
       ws, kNotRunning},
      {"positive, but the record is gone", "", "{\"ok\":true}\n", ws, kNotRunning},
      {"positive, but the record is invalid", R"({"port":1})", "{\"ok\":true}\n", ws, kNotRunning},
      {"further members are not sent", record_text(1, kToken, 7), "{\"ok\":true}\n",
       R"({"type":"ws-token","token":"x","extra":[1],"a":{}})", answer + "7}"},
      {"the last type member decides", record_text(1, kToken, 8), "{\"ok\":true}\n",
       R"({"type":"x","type":"ws-token"})", answer + "8}"},
      {"a new token in the record is answered, though the line keeps the old one",
       record_text(1, "fresh", 9001), "{\"ok\":true}\n", ws,
       R"({"ok":true,"token":"fresh","ws_port":9001})"},
  };
  Relay r;
  // Opens the connection; from then on the record is read only by ws-token.
  ASSERT_EQ(r.host.ask(R"({"type":"ping"})"), R"({"ok":true})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r.gui.script({GuiStep::reply(c.reply)});
    if (c.record.empty()) {
      std::filesystem::remove(r.dir.file("ipc.json"));
    } else {
      write_record(r.dir.path(), c.record);
    }
    EXPECT_EQ(r.host.ask(c.message), c.payload);
  }
  const std::string ping_line = line_with_token("{", R"(,"type":"ping"})");
  EXPECT_EQ(r.gui.line_texts(), std::vector<std::string>(cases.size() + 1, ping_line));
  EXPECT_EQ(r.gui.connections(), 1u);
  r.host.finish();
}

TEST(RelayEndToEnd, WithoutAReachableGuiTheAnswerIsNotRunning) {
  struct Case {
    const char* name;
    std::string record;  // empty: none
  };
  const std::vector<Case> cases = {
      {"no record", ""},
      {"nobody listens on the port", record_text(unused_port(), kToken, 9000)},
      {"port out of range", record_text(65536, kToken, 9000)},
      {"record not an object", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.record.empty()) write_record(dir.path(), c.record);
    Host host(dir);
    EXPECT_EQ(host.ask(R"({"type":"ping"})"), kNotRunning);
    EXPECT_EQ(host.ask(R"({"type":"ws-token"})"), kNotRunning);
    EXPECT_EQ(host.ask("[]"), kBadJson);
    host.finish();
  }
}

TEST(RelayEndToEnd, RecordOthersCouldHaveWrittenIsIgnored) {
  if (host_runs_under_wine()) GTEST_SKIP() << "file ownership is checked on POSIX only";
  struct Case {
    const char* name;
    int mode;
    bool other_owner;
  };
  const std::vector<Case> cases = {
      {"writable by everybody", 0666, false},
      {"writable by the group", 0620, false},
      {"owned by another user", 0600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.other_owner && geteuid() != 0) continue;  // only root can give a file away
    TempDir dir;
    ScriptedGui gui;
    gui.publish(dir.path(), kToken, 9000);
    const std::string record = dir.file("ipc.json").string();
    ASSERT_EQ(chmod(record.c_str(), static_cast<mode_t>(c.mode)), 0);
    if (c.other_owner) {
      ASSERT_EQ(chown(record.c_str(), 65534, 65534), 0);
    }
    Host host(dir);
    EXPECT_EQ(host.ask(R"({"type":"ping"})"), kNotRunning);
    EXPECT_EQ(gui.connections(), 0u);
    // The same content written properly is believed.
    gui.publish(dir.path(), kToken, 9000);
    EXPECT_EQ(host.ask(R"({"type":"ping"})"), R"({"ok":true})");
    host.finish();
  }
}

}  // namespace
}  // namespace quelt::test
