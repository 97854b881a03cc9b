// Drives the built host as the browser does: frames on a pipe in, frames on
// a pipe out, and the exit status and standard error checked at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "child.h"
#include "frame_bytes.h"
#include "host_under_test.h"
#include "replies.h"

namespace quelt::test {
using namespace quelt::test_support;
using namespace std::chrono_literals;
namespace {

// Each test spawns a fresh host, feeds it frames or raw bytes, reads the replies in order and then
// checks how the process ends. Usually the input is closed first, since that is what lets a
// healthy host exit; the tests that leave it open require the host to stop on its own. Draining
// the output comes after the exit, so that a surplus reply cannot arrive unnoticed.
constexpr auto kExitWait = 30s;

Child start_host(ChildOptions options = {}) {
  // Replaces whatever argv the caller set; only the other options, such as closed streams, take
  // effect.
  options.argv = host_command();
  std::optional<Child> child = spawn_child(options);
  if (!child) ADD_FAILURE() << "cannot start " << options.argv.back();
  return std::move(*child);
}

// The member pointer picks the stream to close, so closed(&ChildOptions::in) changes that one and
// leaves the others at their defaults.
ChildOptions closed(ChildStream ChildOptions::*which) {
  ChildOptions options;
  options.*which = ChildStream::closed;
  return options;
}

// The host must end by itself with status 0 and must not have said anything
// on standard error.
void expect_clean_exit(Child& host) {
  // The caller must already have given the host a reason to end, or this waits the full kExitWait.
  // The ASSERT below leaves only this helper; the calling test goes on.
  std::optional<int> status = wait_exit(host, kExitWait);
  ASSERT_TRUE(status.has_value()) << "host did not exit";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(err_text(host), "");
}

TEST(HostEndToEnd, AnswersObjectsAndBadJsonInOrder) {
  struct Case {
    std::string payload;
    std::string_view reply;
  };
  // An object gets past parsing, even with whitespace around it, and meets the missing GUI. Other
  // JSON values, trailing text, a byte order mark and invalid UTF-8 (a lone FF, the overlong C0
  // 80) are bad JSON.
  const std::vector<Case> cases = {
      {R"("text")", kBadJsonReply},
      {"42", kBadJsonReply},
      {"null", kBadJsonReply},
      {"true", kBadJsonReply},
      {"[]", kBadJsonReply},
      {"{}", kNotRunningReply},
      {" {\"a\":1}\r\n", kNotRunningReply},
      {"{\"a\":1} x", kBadJsonReply},
      {"\xEF\xBB\xBF{}", kBadJsonReply},
      {"{\"a\":\"\xFF\"}", kBadJsonReply},
      {"{\"a\":\"\xC0\x80\"}", kBadJsonReply},
      {"{\"type\":\"\xC3\xA9t\xC3\xA9\"}", kNotRunningReply},
  };
  // One host serves all the cases, so a rejected message must neither end the session nor shift
  // later replies.
  Child host = start_host();
  for (const Case& c : cases) {
    ASSERT_TRUE(write_all(host, frame(c.payload)));
    std::optional<std::string> reply = read_reply(host);
    ASSERT_TRUE(reply.has_value()) << c.payload;
    EXPECT_EQ(*reply, c.reply) << c.payload;
  }
  close_input(host);
  expect_clean_exit(host);
  EXPECT_EQ(drain_output(host), "");
}

TEST(HostEndToEnd, EndsWithoutReplyOnEveryEndCondition) {
  struct Case {
    const char* name;
    std::string input;
    bool keep_input_open;  // the host must end without waiting for more
  };
  // The cut body announces 10 bytes and delivers 5. The good frame after the zero length must stay
  // unanswered.
  const std::vector<Case> cases = {
      {"nothing at all", "", false},
      {"half a header", frame_header(2).substr(0, 2), false},
      {"cut body", frame_header(10) + "{\"a\":", false},
      {"zero length before a good frame", frame_header(0) + frame("{}"), true},
      {"one byte over the limit, no body", frame_header(64u * 1024 * 1024 + 1), true},
      {"largest length field", frame_header(0xffffffffu), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child host = start_host();
    ASSERT_TRUE(write_all(host, c.input));
    // With the input still open, an exit can only come from the length field, not from end of
    // input.
    if (!c.keep_input_open) close_input(host);
    expect_clean_exit(host);
    EXPECT_EQ(drain_output(host), "");
  }
}

TEST(HostEndToEnd, ClosedBetweenFramesEndsAfterTheLastReply) {
  Child host = start_host();
  ASSERT_TRUE(write_all(host, frame("{}") + frame("[1]")));
  EXPECT_EQ(read_reply(host), kNotRunningReply);
  EXPECT_EQ(read_reply(host), kBadJsonReply);
  close_input(host);
  expect_clean_exit(host);
  EXPECT_EQ(drain_output(host), "");
}

TEST(HostEndToEnd, FrameDeliveredByteByByteIsAnsweredOnce) {
  Child host = start_host();
  const std::string bytes = frame(R"({"type":"x"})");
  for (char c : bytes) ASSERT_TRUE(write_all(host, std::string_view(&c, 1)));
  EXPECT_EQ(read_reply(host), kNotRunningReply);
  close_input(host);
  expect_clean_exit(host);
  EXPECT_EQ(drain_output(host), "");
}

TEST(HostEndToEnd, LargestFrameIsReadAndAnswered) {
  constexpr size_t kLimit = 64u * 1024 * 1024;
  std::string payload = "{\"a\":\"";
  // The opening takes 6 bytes and the closing 2, so 67108864 - 8 = 67108856 fill bytes land
  // exactly on the limit.
  payload.append(kLimit - payload.size() - 2, 'x');
  payload += "\"}";
  ASSERT_EQ(payload.size(), kLimit);
  Child host = start_host();
  ASSERT_TRUE(write_all(host, frame(payload), 120s));
  EXPECT_EQ(read_reply(host, 120s), kNotRunningReply);
  close_input(host);
  expect_clean_exit(host);
}

TEST(HostEndToEnd, KeepsGoingAfterTheBrowserStopsReading) {
  Child host = start_host();
  close_output(host);
  // Replies are lost without harm; the host ends only with its input.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(write_all(host, frame("{}")));
  // An empty status means still running; this must come before close_input, after which an exit is
  // expected.
  EXPECT_FALSE(wait_exit(host, 500ms).has_value());
  close_input(host);
  expect_clean_exit(host);
}

TEST(HostEndToEnd, ClosedStandardDescriptorsAtStart) {
  if (host_runs_under_wine()) GTEST_SKIP() << "descriptor slots are a POSIX matter";
  {
    SCOPED_TRACE("no standard input: ends at once");
    Child host = start_host(closed(&ChildOptions::in));
    expect_clean_exit(host);
    EXPECT_EQ(drain_output(host), "");
  }
  {
    SCOPED_TRACE("no standard output: replies vanish, input still served");
    Child host = start_host(closed(&ChildOptions::out));
    ASSERT_TRUE(write_all(host, frame("{}") + frame("[]")));
    close_input(host);
    expect_clean_exit(host);
  }
  {
    SCOPED_TRACE("no standard error: still answers");
    Child host = start_host(closed(&ChildOptions::err));
    ASSERT_TRUE(write_all(host, frame("{}")));
    EXPECT_EQ(read_reply(host), kNotRunningReply);
    close_input(host);
    // Checks the status alone, because expect_clean_exit also reads standard error, which is
    // closed here. A timeout fails too: an empty optional never equals 0.
    EXPECT_EQ(wait_exit(host, kExitWait), 0);
  }
}

}  // namespace
}  // namespace quelt::test
