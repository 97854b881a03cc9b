// The request exchange of the GUI link against a scripted GUI in the same
// process: one line out with the token, one reply line back, the retry, the
// dead port and the launch step. A short io_timeout keeps the time-out paths
// fast.
#include "gui_link/client.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "gui_link/connection.h"
#include "json/compact.h"
#include "scripted_gui.h"
#include "temp_dir.h"

namespace quelt {
namespace {

using namespace quelt::test_support;
using platform::Clock;

// The silent cases further down assert a wait of at least 290 ms, so a value below that makes them
// fail, and a larger one lengthens each of them.
constexpr std::chrono::milliseconds kShortTimeout{300};
const std::string kToken = "secret";

// A message as the host hands it to request: compacted with "token" left out.
CompactObject message_of(std::string_view text) {
  std::optional<CompactObject> message = compact_object(text, kTokenKey, "type");
  // Inside ask this throws on the async thread; the future stores the exception and get() rethrows
  // it in the test.
  if (!message) throw std::runtime_error("bad test JSON");
  return std::move(*message);
}

// The reply, or a failure spelled out, so that one comparison shows both.
std::string outcome(const std::variant<std::string, RequestFailure>& result) {
  // get_if gives null when the variant holds the reply, so the std::get below is reached only with
  // a string in it.
  if (const RequestFailure* failure = std::get_if<RequestFailure>(&result)) {
    return failure->starting ? "failure(starting)" : "failure";
  }
  return std::get<std::string>(result);
}

// A client whose record is looked for in a directory of its own, with a
// short io_timeout, and a scripted GUI that publish() names in the record.
struct Link {
  // Members are destroyed in reverse order: the client drops its connection first, then the GUI
  // goes, and the directory with the record goes last.
  TempDir dir;
  ScriptedGui gui;
  GuiClient client;
  // A plain int is enough although the hook runs on ask's thread: the test reads it after get()
  // has returned, which orders the two accesses.
  int launches = 0;

  // No record is written here, so until publish() runs the client finds none. The launch tests
  // depend on that.
  Link() {
    client.ipc_path = dir.file("ipc.json");
    client.io_timeout = kShortTimeout;
  }

  void publish() { gui.publish(dir.path(), kToken); }

  // Bounded: a request stuck on a GUI that never answers is freed by cutting
  // the GUI's connections, and counts as a failed test. The message lives and
  // dies on the requesting thread, as in the host.
  std::string ask(std::string_view message = R"({"type":"x"})",
                  StartPolicy policy = StartPolicy::never_start) {
    // std::launch::async is needed: a deferred task would make wait_for return at once with a
    // status other than ready and fail the test. The captures by reference hold because ask does
    // not return before get() does.
    std::future<std::string> result = std::async(
        std::launch::async, [&] { return outcome(request(client, message_of(message), policy)); });
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "request did not return";
      // The cut has to come before get(), which would otherwise block on the same stuck request
      // without limit.
      ScriptedGui::disconnect_everywhere();
    }
    return result.get();
  }

  // A launch step that counts its calls and answers with `result`.
  void launch_gives(std::function<LaunchResult(const GuiClient&)> result) {
    // The hook keeps `this`, so a Link must stay where it was built once this has been called.
    // `result` is copied because the parameter ends with the call.
    client.launch = [this, result](const GuiClient& c) {
      ++launches;
      return result(c);
    };
  }
};

// The form in which a request must reach the GUI: token first, then the message's own members,
// then a line feed. For "x" that is {"token":"secret","type":"x"} and the line feed.
std::string token_line(std::string_view type = "x") {
  return "{\"token\":\"" + kToken + "\",\"type\":\"" + std::string(type) + "\"}\n";
}

TEST(Request, OneConnectionServesEveryRequestAndTheTokenReplacesTheMessages) {
  Link link;
  link.publish();
  // Leading blanks, the carriage return and the order of b before a must all survive, which shows
  // that the reply is checked but not rebuilt.
  const std::string reply = "  {\"b\":1,\"a\":2}\r\n";
  link.gui.set_fallback(GuiStep::reply(reply));
  for (std::string_view message :
       {R"({"type":"x"})", R"({"token":7,"type":"x"})", R"({"type":"x","token":"old"})"}) {
    SCOPED_TRACE(message);
    EXPECT_EQ(outcome(request(link.client, message_of(message), StartPolicy::never_start)), reply)
        << "returned untrimmed";
  }
  // The number 7 and the trailing "old" are both gone, and the record's token stands in front each
  // time, so the three lines are identical.
  EXPECT_EQ(link.gui.line_texts(), std::vector<std::string>(3, token_line()));
  EXPECT_EQ(link.gui.connections(), 1u);
  EXPECT_TRUE(link.client.connection.has_value());
}

TEST(Request, AcceptedReplyLinesAreReturnedUpToTheirLineFeed) {
  // The text around the filler takes 6 bytes before it and 3 after it, so padded(8191) holds 8182
  // letters. A line_size below 9 would wrap around.
  auto padded = [](size_t line_size) {
    // A JSON object of exactly line_size bytes with its line feed.
    return "{\"p\":\"" + std::string(line_size - 9, 'p') + "\"}\n";
  };
  struct Case {
    std::string sent;
    std::string returned;
  };
  // White space outside ASCII around the object (C2 A0, E2 80 83) is accepted and kept. The long
  // lines end just below, at and just above 8192 bytes, and just above twice that, where a line
  // feed could be missed between receives. The last case proves the drop before it: had {"n":2}
  // been kept, it would answer this request in place of {"n":3}.
  const std::vector<Case> cases = {
      {"{\"ok\":true}\n", "{\"ok\":true}\n"},
      {"{}\xC2\xA0\n", "{}\xC2\xA0\n"},
      {"\xE2\x80\x83{}\r\n", "\xE2\x80\x83{}\r\n"},
      {padded(8191), padded(8191)},
      {padded(8192), padded(8192)},
      {padded(8193), padded(8193)},
      {padded(16385), padded(16385)},
      {padded(200000), padded(200000)},
      // The second line came in the same receive and is dropped.
      {"{\"n\":1}\n{\"n\":2}\n", "{\"n\":1}\n"},
      {"{\"n\":3}\n", "{\"n\":3}\n"},
  };
  Link link;
  link.publish();
  for (const Case& c : cases) link.gui.script({GuiStep::reply(c.sent)});
  for (const Case& c : cases) {
    // The cut keeps the trace readable, as one case is 200000 bytes long.
    SCOPED_TRACE(c.sent.substr(0, 40));
    EXPECT_EQ(link.ask(), c.returned);
  }
  EXPECT_EQ(link.gui.connections(), 1u);
  EXPECT_FALSE(link.client.dead_port);
}

TEST(Request, BytesArrivingAfterAnExchangeBeginTheNextReply) {
  Link link;
  link.publish();
  // The second request gets nothing from the script, so only the pushed line can answer it. Were
  // that line discarded, the ask would time out and the port would be marked dead.
  link.gui.script(
      {GuiStep::reply("{\"n\":1}\n"), GuiStep::never_reply(), GuiStep::reply("{\"n\":3}\n")});
  EXPECT_EQ(link.ask(), "{\"n\":1}\n");
  // The push must wait until the first ask has returned: a line that came in the same receive as
  // the first reply would be dropped with it.
  ASSERT_TRUE(link.gui.push("{\"late\":true}\n"));
  // The late line already waits in the socket: it is not cleared away before
  // the next request, and answers it.
  EXPECT_EQ(link.ask(), "{\"late\":true}\n");
  EXPECT_EQ(link.ask(), "{\"n\":3}\n");
  EXPECT_EQ(link.gui.connections(), 1u);
  // The second request was still sent, although its answer was waiting before it went out.
  EXPECT_EQ(link.gui.lines().size(), 3u);
}

TEST(Request, ReplyEndedByCloseIsAcceptedAndTheNextRequestReconnects) {
  Link link;
  link.publish();
  // There is no line feed here: the close ends the reply, and what came before it counts as the
  // whole line.
  link.gui.script({GuiStep::reply_and_close("{\"a\":1}")});
  EXPECT_EQ(link.ask(), "{\"a\":1}");
  EXPECT_TRUE(link.client.connection.has_value()) << "kept until an exchange fails";
  // The kept connection is already closed at the far end, so the first attempt breaks and the
  // retry connects anew. The script is used up by then, and the GUI's fallback reply answers.
  EXPECT_EQ(link.ask(), "{\"ok\":true}\n");
  EXPECT_EQ(link.gui.connections(), 2u);
  EXPECT_FALSE(link.client.dead_port);
}

TEST(Request, BrokenExchangeIsRetriedOnceOnANewConnection) {
  struct Case {
    const char* name;
    GuiStep first;
  };
  // FF never occurs in UTF-8, ED A0 80 encodes a surrogate and C0 can only start an overlong form.
  // The encoding is judged before the JSON: "{}" followed by C0 is a broken exchange and is
  // retried, while a valid UTF-8 line that is no object condemns the port.
  const std::vector<Case> cases = {
      {"closed without a reply", GuiStep::close_without_reply()},
      {"not UTF-8", GuiStep::reply("{\"a\":\"\xFF\"}\n")},
      {"not UTF-8, ended by close", GuiStep::reply_and_close("{\"a\":\"\xED\xA0\x80\"}")},
      {"not UTF-8 though trimmed it would be JSON", GuiStep::reply("{}\xC0\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    link.publish();
    link.gui.script({c.first});
    EXPECT_EQ(link.ask(), "{\"ok\":true}\n");
    EXPECT_EQ(link.gui.connections(), 2u);
    // The retry sends the whole line again, so a GUI that acted on the first one before closing
    // sees the request twice.
    EXPECT_EQ(link.gui.line_texts(), std::vector<std::string>(2, token_line()));
    EXPECT_FALSE(link.client.dead_port) << "a broken exchange does not kill the port";
    // Where the script did not close the first connection, the client must do so itself before or
    // while it retries.
    EXPECT_TRUE(c.first.close_after || link.gui.wait_closed_by_peer(0, 5000));
  }
}

TEST(Request, TwoBrokenExchangesFailWithoutLaunchingWhileTheGuiAccepts) {
  Link link;
  link.publish();
  link.gui.script({GuiStep::close_without_reply(), GuiStep::close_without_reply()});
  // The hook would answer "starting", so had it run, the outcome below would read
  // "failure(starting)" as well as the count being 1.
  link.launch_gives([](const GuiClient&) { return RequestFailure{true}; });
  // Both attempts get a connection and lose it. Starting is permitted, but it is reserved for an
  // attempt that cannot connect.
  EXPECT_EQ(link.ask(R"({"type":"x"})", StartPolicy::may_start), "failure");
  EXPECT_EQ(link.launches, 0);
  EXPECT_EQ(link.gui.connections(), 2u);
  EXPECT_FALSE(link.client.connection);
  EXPECT_FALSE(link.client.dead_port);
}

TEST(Request, UnresponsiveGuiHasItsPortMarkedDead) {
  struct Case {
    const char* name;
    GuiStep step;
  };
  // What these share is a GUI that accepts and then answers with something other than one object,
  // or not in time. A byte-order mark is not trimmed as white space is. A lone FF ends here and
  // not among the broken exchanges, because without a line feed or a close there is no complete
  // line to judge.
  const std::vector<Case> cases = {
      {"empty line", GuiStep::reply("\n")},
      {"white space only", GuiStep::reply(" \r\n")},
      {"array", GuiStep::reply("[]\n")},
      {"string", GuiStep::reply("\"s\"\n")},
      {"not JSON", GuiStep::reply("not json\n")},
      {"text after the object", GuiStep::reply("{\"a\":1} x\n")},
      {"two objects", GuiStep::reply("{}{}\n")},
      {"byte-order mark after the object", GuiStep::reply("{}\xEF\xBB\xBF\n")},
      {"not an object, ended by close", GuiStep::reply_and_close("[1]")},
      {"no reply within the time-out", GuiStep::never_reply()},
      {"half a line, then silence", GuiStep::reply("{\"a\":")},
      {"a byte that is not UTF-8, then silence", GuiStep::reply("\xFF")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    link.publish();
    link.gui.script({c.step});
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(link.ask(), "failure");
    // With neither a line feed nor a close the reply never ends, so only the time-out can stop the
    // wait. The bound leaves 10 ms of slack under the 300 ms set.
    if (!c.step.close_after && c.step.bytes.find('\n') == std::string::npos) {
      EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(290)) << "waited the time-out";
    }
    EXPECT_EQ(link.client.dead_port, link.gui.port());
    EXPECT_FALSE(link.client.connection);
    EXPECT_EQ(link.gui.connections(), 1u) << "no second connection to a dead port";
    EXPECT_TRUE(c.step.close_after || link.gui.wait_closed_by_peer(0, 5000));
    // The record still names the dead port, so this request fails without connecting and the count
    // stays at 1.
    EXPECT_EQ(link.ask(), "failure") << "later requests stay away too";
    EXPECT_EQ(link.gui.connections(), 1u);
  }
}

TEST(Request, DeadPortIsAvoidedOnlyWhileTheRecordNamesIt) {
  Link link;
  ScriptedGui other;
  // The mark is set by hand, so no exchange with this GUI is needed first and its connection count
  // can stay 0 to the end.
  link.client.dead_port = link.gui.port();
  link.publish();
  EXPECT_EQ(link.ask(), "failure");
  // This replaces the record in the same directory. The next request reads it afresh, finds a port
  // other than the dead one and connects.
  other.publish(link.dir.path(), kToken);
  EXPECT_EQ(link.ask(), "{\"ok\":true}\n");
  EXPECT_EQ(link.client.dead_port, link.gui.port()) << "success leaves it as it is";
  EXPECT_EQ(link.gui.connections(), 0u);
  EXPECT_EQ(other.connections(), 1u);
}

TEST(Request, LaunchStepRunsOnlyWhenAllowedAndNoConnectionCanBeMade) {
  struct Case {
    const char* name;
    StartPolicy policy;
    bool hook;
    RequestFailure launched;
    std::string result;
    int launches;
  };
  // publish() is not called in this test, so there is no record and each attempt fails to connect.
  // In the first row the hook's "starting" must not show, since it may not run; in the second and
  // third its answer is passed on unchanged.
  const std::vector<Case> cases = {
      {"not allowed", StartPolicy::never_start, true, RequestFailure{true}, "failure", 0},
      {"started, not up in time", StartPolicy::may_start, true, RequestFailure{true},
       "failure(starting)", 1},
      {"nothing to start", StartPolicy::may_start, true, RequestFailure{false}, "failure", 1},
      {"no launch step at all", StartPolicy::may_start, false, RequestFailure{true}, "failure", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    if (c.hook) {
      link.launch_gives([&](const GuiClient&) { return c.launched; });
    }
    EXPECT_EQ(link.ask(R"({"type":"x"})", c.policy), c.result);
    EXPECT_EQ(link.launches, c.launches);
  }
}

TEST(Request, ConnectionFromTheLaunchStepCarriesTheRequest) {
  Link link;
  link.launch_gives([&](const GuiClient& client) -> LaunchResult {
    EXPECT_EQ(client.ipc_path, link.dir.file("ipc.json").native());
    // The GUI "comes up": it writes its record and accepts.
    link.publish();
    // The hook connects with the client's own path, dead port and time-out, then hands the open
    // connection back for request to send on.
    std::optional<GuiConnection> connection =
        connect_gui(client.ipc_path, client.dead_port, client.io_timeout);
    if (!connection) return RequestFailure{true};
    return std::move(*connection);
  });
  EXPECT_EQ(link.ask(R"({"type":"x"})", StartPolicy::may_start), "{\"ok\":true}\n");
  EXPECT_EQ(link.launches, 1);
  EXPECT_TRUE(link.client.connection.has_value()) << "kept for the next request";
  // The kept connection serves this request, so the hook is not called again although the policy
  // would allow it.
  EXPECT_EQ(link.ask(R"({"type":"x"})", StartPolicy::may_start), "{\"ok\":true}\n");
  EXPECT_EQ(link.launches, 1);
  EXPECT_EQ(link.gui.line_texts(), std::vector<std::string>(2, token_line()));
  EXPECT_EQ(link.gui.connections(), 1u);
}

TEST(Request, LaunchStepCanRunInTheSecondAttempt) {
  // Broken: the old GUI's record is gone. Unresponsive: its port is dead.
  for (bool unresponsive : {false, true}) {
    SCOPED_TRACE(unresponsive ? "unresponsive" : "broken");
    Link link;
    ScriptedGui started;
    link.publish();
    // This first exchange leaves a live connection, so the next request starts on it and fails
    // there before the launch step comes into play.
    EXPECT_EQ(link.ask(), "{\"ok\":true}\n");
    link.gui.script({unresponsive ? GuiStep::reply("[]\n") : GuiStep::close_without_reply()});
    // Without this the second attempt would simply reconnect to the old GUI. In the unresponsive
    // case the record may stay, because the port it names is dead by then.
    if (!unresponsive) std::filesystem::remove(link.dir.file("ipc.json"));
    std::optional<uint16_t> dead_seen;
    link.launch_gives([&](const GuiClient& client) -> LaunchResult {
      // The mark must be set before the hook runs, or connect_gui could go back to the
      // unresponsive GUI.
      dead_seen = client.dead_port;
      // A different token shows that the line is built anew for the second attempt with the new
      // connection's token, not repeated with "secret".
      started.publish(link.dir.path(), "new");
      std::optional<GuiConnection> connection =
          connect_gui(client.ipc_path, client.dead_port, client.io_timeout);
      if (!connection) return RequestFailure{true};
      return std::move(*connection);
    });
    EXPECT_EQ(link.ask(R"({"type":"x"})", StartPolicy::may_start), "{\"ok\":true}\n");
    EXPECT_EQ(link.launches, 1);
    EXPECT_EQ(dead_seen, unresponsive ? std::optional<uint16_t>(link.gui.port()) : std::nullopt);
    // The old GUI saw just the connection from the first ask: the failed attempt reused it, and
    // the second attempt never reached this GUI.
    EXPECT_EQ(link.gui.connections(), 1u);
    EXPECT_EQ(started.line_texts(),
              std::vector<std::string>{"{\"token\":\"new\",\"type\":\"x\"}\n"});
  }
}

}  // namespace
}  // namespace quelt
