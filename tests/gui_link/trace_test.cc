// The user's trace: how a line is written, what the browser's arguments look
// like in it, when a file is rotated, and the file work itself in a private
// directory.
#include "gui_link/trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gui_link/discovery.h"
#include "platform/fs.h"
#include "temp_dir.h"

namespace quelt {
namespace {

using namespace quelt::test_support;

// A value stays bare unless it is empty or holds a space, an equals sign, a quote, a reverse
// solidus, a control byte or a byte above ASCII. Inside the quotes, a quote and a reverse solidus
// take a reverse solidus before them, and the other escaped bytes become \x with two lowercase hex
// digits. A newline thus becomes \x0a and cannot split one event over two lines.
TEST(TraceLine, FieldsAreWrittenPlainOrQuotedWithEveryOddByteEscaped) {
  struct Case {
    std::string value;
    std::string written;
  };
  // Each expected text begins with a space, so that fields can be joined with no separator. The
  // value with a zero byte needs its length of 8, as a plain literal would end at "nul".
  const std::vector<Case> cases = {
      {"ping", " k=ping"},
      {"chrome-extension://abc/", " k=chrome-extension://abc/"},
      {"", R"( k="")"},
      {"two words", R"( k="two words")"},
      {"a=b", R"( k="a=b")"},
      {R"(say "hi")", R"( k="say \"hi\"")"},
      {R"(C:\Users\u)", R"( k="C:\\Users\\u")"},
      {"line\nbreak\r\t", R"( k="line\x0abreak\x0d\x09")"},
      {"caf\xC3\xA9", R"( k="caf\xc3\xa9")"},
      {std::string("nul\0byte", 8), R"( k="nul\x00byte")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(trace_field("k", c.value), c.written);
  }
}

TEST(TraceLine, StartsWithTheUtcTimeInMillisecondsAndTheProcessId) {
  using namespace std::chrono;
  struct Case {
    sys_days day;
    milliseconds into_day;
    std::string time;
  };
  // Leading zeros in every part, the epoch itself, and the last millisecond of a leap day.
  const std::vector<Case> cases = {
      {sys_days{year{2027} / January / 4}, hours{8} + minutes{12} + seconds{9} + milliseconds{7},
       "2027-01-04T08:12:09.007Z"},
      {sys_days{year{1970} / January / 1}, milliseconds{0}, "1970-01-01T00:00:00.000Z"},
      {sys_days{year{2024} / February / 29},
       hours{23} + minutes{59} + seconds{59} + milliseconds{999}, "2024-02-29T23:59:59.999Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    // The extra 400 microseconds must be dropped: 9.0074 seconds is written as 09.007. Rounding up
    // would carry the leap day case into 1 March.
    const system_clock::time_point when = c.day + c.into_day + microseconds{400};
    EXPECT_EQ(trace_line(when, 4242, "start", trace_field("version", "0.1.0")),
              c.time + " quelt-host[4242] start version=0.1.0\n");
  }
  // With no fields, the newline follows the event directly, since the space belongs to the field
  // and not to the event.
  EXPECT_EQ(trace_line(system_clock::time_point{}, 1, "end", ""),
            "1970-01-01T00:00:00.000Z quelt-host[1] end\n");
}

TEST(TraceLine, ArgumentShapeNamesTheBrowserFamilyAndQuotesOnlyWhatEachPasses) {
  struct Case {
    std::vector<std::string> args;
    std::string shape;
  };
  const std::string origin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
  // Only the presence of a parent window is told: the values 0 and 1234 both give "yes". An
  // argument beyond the known ones adds to a count, and two arguments alone do not make a Firefox
  // shape, as "a" with "--b" shows.
  const std::vector<Case> cases = {
      {{}, " args=none parent-window=no"},
      {{origin}, " args=chromium origin=" + origin + " parent-window=no"},
      {{origin, "--parent-window=0"}, " args=chromium origin=" + origin + " parent-window=yes"},
      {{origin, "--parent-window=1234", "--extra"},
       " args=chromium origin=" + origin + " parent-window=yes other-args=1"},
      {{"/home/ana/.mozilla/native-messaging-hosts/com.quelt.host.json", "quelt@example.org"},
       " args=firefox manifest=/home/ana/.mozilla/native-messaging-hosts/com.quelt.host.json "
       "addon=quelt@example.org parent-window=no"},
      {{R"(C:\Program Files\quelt\com.quelt.host.json)", "{a1b2}"},
       R"( args=firefox manifest="C:\\Program Files\\quelt\\com.quelt.host.json" addon={a1b2})"
       " parent-window=no"},
      // Anything else is counted: its text could be anything at all.
      {{"--some-secret=hunter2"}, " args=other count=1 parent-window=no"},
      {{"a", "b", "c"}, " args=other count=3 parent-window=no"},
      {{"a", "--b"}, " args=other count=2 parent-window=no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    EXPECT_EQ(argument_shape(c.args), c.shape);
  }
}

// Any other type is the message's own text, and could be a secret.
TEST(TraceLine, TypeIsWrittenOnlyAsTheClassOfTheMessage) {
  struct Case {
    std::string written;  // the member's value as compact JSON; empty: absent
    std::string_view shown;
  };
  // The input keeps its JSON quotes, and the match is exact: "Ping" differs by case, "ws_token" by
  // one character, and an object that merely contains a known type is still "other".
  const std::vector<Case> cases = {
      {R"("ping")", "ping"},
      {R"("ws-token")", "ws-token"},
      {R"("save")", "other"},
      {R"("Ping")", "other"},
      {R"("ws_token")", "other"},
      {R"("hunter2")", "other"},
      {"", "other"},
      {"5", "other"},
      {"null", "other"},
      {R"({"type":"ping"})", "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(type_for_trace(c.written), c.shown);
  }
}

TEST(TraceRotation, RotatesOnlyAFileWithContentThatTheLineWouldTakePastTheBound) {
  struct Case {
    uint64_t size;
    size_t line;
    bool rotates;
  };
  // A line may fill the file exactly: limit - 100 plus 100 stays, limit - 99 plus 100 is one byte
  // over. A size already past the limit must rotate too, where an unsigned "limit - size" would
  // wrap round to a huge number.
  const std::vector<Case> cases = {
      {0, 100, false},
      {kTraceFileLimit - 100, 100, false},
      {kTraceFileLimit - 99, 100, true},
      {kTraceFileLimit, 1, true},
      {kTraceFileLimit + 5, 1, true},
      // A line longer than the bound on its own goes into an empty file.
      {0, kTraceFileLimit + 1, false},
      {1, kTraceFileLimit + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " + " + std::to_string(c.line));
    EXPECT_EQ(trace_needs_rotation(c.size, c.line), c.rotates);
  }
}

// Reads bytes unchanged, without newline translation. A file that cannot be opened gives an empty
// string, so its absence shows up as a failed expectation.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

platform::Path native(const std::filesystem::path& path) { return path.native(); }

// Replaces whatever the file held. The stream is a temporary, so the text is flushed and closed
// before the next statement opens the file.
void touch(const std::filesystem::path& path, const std::string& text = "") {
  std::ofstream(path, std::ios::binary) << text;
}

// The file work: off without the marker, on with it, appending across runs,
// and rotation that keeps exactly one older file.
TEST(TraceFile, OffWithoutTheMarkerAppendsWithItAndRotatesKeepingOneOlderFile) {
  TempDir dir;
  // This file is never created: its path only tells open_trace which directory to look in.
  const platform::Path ipc = native(dir.file("ipc.json"));
  EXPECT_EQ(open_trace(ipc), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "off, the trace made a file";

  touch(dir.file(std::string(kTraceMarkerName)));
  {
    std::unique_ptr<Trace> trace = open_trace(ipc);
    ASSERT_NE(trace, nullptr);
    trace_event(*trace, "start", trace_field("n", "1"));
  }
  {
    // The first trace was closed at the end of its block, so this one stands for a second run and
    // must keep the line already there.
    std::unique_ptr<Trace> trace = open_trace(ipc);
    ASSERT_NE(trace, nullptr);
    trace_event(*trace, "start", trace_field("n", "2"));
  }
  const std::string two = read_text(dir.file(std::string(kTraceFileName)));
  EXPECT_NE(two.find("start n=1\n"), std::string::npos) << two;
  EXPECT_NE(two.find("start n=2\n"), std::string::npos) << two;

  // Just under the bound: the next line goes into a new file, the full one
  // becomes the older file, replacing any older one.
  const std::string full(kTraceFileLimit - 10, 'x');
  touch(dir.file(std::string(kOlderTraceFileName)), "oldest");
  // Ten bytes are left below the limit, fewer than the 24 characters of a line's time, so the next
  // event has to rotate.
  touch(dir.file(std::string(kTraceFileName)), full);
  std::unique_ptr<Trace> trace = open_trace(ipc);
  ASSERT_NE(trace, nullptr);
  trace_event(*trace, "message", trace_field("type", "ping"));
  // This line must join the one before it in the new file. A second rotation would push "full" out
  // of the older file.
  trace_event(*trace, "end", "");
  // The trace is still open here, so its lines must reach the file without waiting for it to be
  // closed.
  EXPECT_EQ(read_text(dir.file(std::string(kOlderTraceFileName))), full);
  const std::string fresh = read_text(dir.file(std::string(kTraceFileName)));
  EXPECT_NE(fresh.find("message type=ping\n"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("] end\n"), std::string::npos) << fresh;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            3)
      << "the marker, the trace and one older file";
}

}  // namespace
}  // namespace quelt
