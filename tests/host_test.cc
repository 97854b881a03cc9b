/*
 * Feeds framed messages from memory to run_loop and compares what the handler received and which
 * bytes were written back. The run helper supplies both stream callbacks and a handler with one
 * fixed answer, and returns once the loop has ended by itself, at the end of the input or at a
 * refused header. The last test needs no loop: it pins the exact wording and JSON form of the
 * error replies.
 */
#include "host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_bytes.h"
#include "message_handler.h"

namespace quelt {
namespace {

using test_support::frame;

// Runs the loop over `input` with a handler that records what it is given
// and answers with `answer`.
struct LoopRun {
  std::vector<std::string> seen;  // each message as the handler got it
  std::string output;
};

// Each message gets the same answer. With output_works false every write reports failure and
// output stays empty, but the handler still records what it sees.
LoopRun run(const std::string& input, std::string answer = "{\"ok\":true}",
            bool output_works = true) {
  LoopRun result;
  size_t pos = 0;
  ByteStreams io{[&](char* out, size_t n) {
                   // Once the input is used up this is 0, and a read of 0 bytes tells the loop
                   // that the input has ended.
                   size_t k = std::min(n, input.size() - pos);
                   std::copy_n(input.data() + pos, k, out);
                   pos += k;
                   return k;
                 },
                 [&](const char* data, size_t n) {
                   if (output_works) result.output.append(data, n);
                   return output_works;
                 }};
  run_loop(io, [&](const CompactObject& message) {
    result.seen.emplace_back(message.text());
    return answer;
  });
  return result;
}

TEST(RunLoop, NonObjectsGetBadJsonAndNeverReachTheHandler) {
  // A form feed is not JSON white space, so "\f{}" is refused, as are a trailing comma, a leading
  // byte-order mark and a second value after the object.
  const std::vector<std::string> payloads = {
      "\"s\"",       "1",           "null",           "true", "[]", "[{}]",
      "{\"a\":1} x", "{\"a\":1}{}", "\xEF\xBB\xBF{}", " ",    "{",  "{\"a\":\"\xFF\"}",
      "{\"a\":1,}",  "\f{}",
  };
  for (const std::string& payload : payloads) {
    SCOPED_TRACE(payload);
    LoopRun r = run(frame(payload));
    EXPECT_TRUE(r.seen.empty());
    EXPECT_EQ(r.output, frame(R"({"ok":false,"error":"bad json"})"));
  }
}

TEST(RunLoop, ObjectsReachTheHandlerParsed) {
  LoopRun r = run(frame(" \t{\"b\":1,\"a\":2,\"b\":3}\r\n") + frame("{}"));
  // The handler gets compacted text: of the two b members only the last, 3, remains, and the outer
  // blanks are gone.
  EXPECT_EQ(r.seen, (std::vector<std::string>{R"({"a":2,"b":3})", "{}"}));
  EXPECT_EQ(r.output, frame("{\"ok\":true}") + frame("{\"ok\":true}"));
}

TEST(RunLoop, ReplyHeaderCountsBytesNotCharacters) {
  const std::string reply = "{\"t\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}";  // 3 chars, 9 bytes
  LoopRun r = run(frame("{}"), reply);
  ASSERT_EQ(r.output.size(), 4 + reply.size());
  // The reply has 6 + 9 + 2 = 17 bytes, few enough for the first header byte to hold the whole
  // length. Counting characters would give 11.
  EXPECT_EQ(static_cast<unsigned char>(r.output[0]), reply.size());
}

TEST(RunLoop, FailedWritesDoNotStopTheLoop) {
  LoopRun r = run(frame("{}") + frame("[]") + frame("{\"n\":1}"), "{}", false);
  // The array is answered without the handler, so two of the three frames reach it, the second of
  // them after two failed writes.
  EXPECT_EQ(r.seen.size(), 2u);
}

TEST(RunLoop, StopsAtTheFirstRefusedHeader) {
  // Four zero bytes form a header that announces an empty message. It is refused, and the
  // well-formed frame behind it is never read.
  std::string zero(4, '\0');
  LoopRun r = run(frame("{}") + zero + frame("{\"after\":1}"));
  EXPECT_EQ(r.seen, std::vector<std::string>{"{}"});
}

TEST(ErrorReply, FixedTextsAndSizes) {
  struct Case {
    std::string_view text;  // as the handler passes it
    std::string_view words;
    std::string_view reply;
  };
  const Case cases[] = {
      {kBadJson, "bad json", R"({"ok":false,"error":"bad json"})"},
      {kNotRunning, "quelt is not running", R"({"ok":false,"error":"quelt is not running"})"},
      {kStarting, "quelt is starting", R"({"ok":false,"error":"quelt is starting"})"},
      {kNoWebSocket, "quelt has no websocket port",
       R"({"ok":false,"error":"quelt has no websocket port"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, c.words);
    EXPECT_EQ(error_reply(c.words), c.reply);
  }
  // The reply the loop sends when it has no memory to build one.
  EXPECT_EQ(kNotRunningReply, error_reply(kNotRunning));
}

}  // namespace
}  // namespace quelt
