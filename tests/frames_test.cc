#include "frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_bytes.h"

namespace quelt {
namespace {

// The largest length the host accepts: 64 MiB.
constexpr uint32_t kLargest = 67'108'864;

using test_support::frame_header;

// Input served in pieces of at most `piece` bytes; counts every read.
struct ScriptedInput {
  std::string bytes;
  size_t piece = SIZE_MAX;
  size_t pos = 0;
  int reads = 0;
  ByteStreams streams() {
    return {[this](char* out, size_t n) {
              ++reads;
              size_t k = std::min({n, piece, bytes.size() - pos});
              std::copy_n(bytes.data() + pos, k, out);
              pos += k;
              return k;
            },
            [](const char*, size_t) { return true; }};
  }
};

TEST(ReadFrame, SplitsAndJoinsPiecesIntoFrames) {
  for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, SIZE_MAX}) {
    SCOPED_TRACE(piece);
    ScriptedInput in{frame_header(3) + "abc" + frame_header(1) + "x" + frame_header(2), piece};
    ByteStreams io = in.streams();
    FrameReader reader;
    std::optional<Payload> first = read_frame(reader, io);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->view(), "abc");
    std::optional<Payload> second = read_frame(reader, io);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->view(), "x");
    // The third frame is cut short: its header promises 2 bytes that never come.
    EXPECT_FALSE(read_frame(reader, io));
  }
}

TEST(ReadFrame, RefusedLengthsEndWithoutTouchingTheBody) {
  for (uint32_t length : {0u, kLargest + 1, 0xffffffffu}) {
    SCOPED_TRACE(length);
    // One read delivers the header; any further read would be a wait for a body.
    ScriptedInput in{frame_header(length) + "{}", 4};
    ByteStreams io = in.streams();
    FrameReader reader;
    EXPECT_FALSE(read_frame(reader, io));
    EXPECT_EQ(in.reads, 1);
  }
}

TEST(ReadFrame, LargestLengthIsAccepted) {
  std::string body(kLargest, 'x');
  ScriptedInput in{frame_header(kLargest) + body};
  ByteStreams io = in.streams();
  FrameReader reader;
  std::optional<Payload> payload = read_frame(reader, io);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->size, kLargest);
  EXPECT_TRUE(payload->view() == body);
}

// A large body is announced before it is read, with what is still to come past the buffered
// bytes; a small one is not.
TEST(ReadFrame, AnnouncesOnlyALargeBodyStillToCome) {
  struct Case {
    uint32_t length;
    size_t piece;  // the first read's bytes: the header and the start of the body
    std::vector<size_t> announced;
  };
  const Case kCases[] = {
      {1024, SIZE_MAX, {}},
      {kLargeBody + 100, 4, {kLargeBody + 100}},
      {kLargeBody + 100, 4 + 100, {kLargeBody}},
      {kLargeBody + 100, 4 + 101, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    ScriptedInput in{frame_header(c.length) + std::string(c.length, 'x'), c.piece};
    ByteStreams io = in.streams();
    std::vector<size_t> announced;
    io.expect = [&announced](size_t bytes) { announced.push_back(bytes); };
    // The first read fills the reader's buffer with at most `piece` bytes; later ones go
    // straight into the body.
    FrameReader reader;
    std::optional<Payload> payload = read_frame(reader, io);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->size, c.length);
    EXPECT_EQ(announced, c.announced);
  }
}

TEST(ReadFrame, PartialHeaderOrBodyIsEnd) {
  for (std::string bytes :
       {std::string(), frame_header(5).substr(0, 2), frame_header(5) + "abcd"}) {
    ScriptedInput in{bytes};
    ByteStreams io = in.streams();
    FrameReader reader;
    EXPECT_FALSE(read_frame(reader, io));
  }
}

TEST(WriteFrame, HeaderCountsBytesAndFailuresAreIgnored) {
  for (size_t size : {size_t{2}, size_t{100000}}) {
    std::string payload = "\xC3\xA9";  // one character, two bytes
    payload.resize(size, 'y');
    std::string out;
    int calls = 0;
    ByteStreams io{nullptr, [&](const char* data, size_t n) {
                     ++calls;
                     out.append(data, n);
                     return true;
                   }};
    write_frame(io, payload);
    EXPECT_EQ(out, frame_header(static_cast<uint32_t>(size)) + payload);

    // A sink that refuses every byte still gets each step tried, and the
    // failure goes no further.
    int refused = 0;
    ByteStreams broken{nullptr, [&](const char*, size_t) {
                         ++refused;
                         return false;
                       }};
    write_frame(broken, payload);
    EXPECT_EQ(refused, calls);
  }
}

// A header holds 32 bits: a longer payload would be announced with a cut
// length and then sent whole, tearing the browser's stream. Nothing is written.
TEST(WriteFrame, PayloadLongerThanAHeaderCanAnnounceIsNotWritten) {
  // Never read: the writer must refuse on the length alone.
  static const char kNeverRead[1] = {'x'};
  for (uint64_t size : {uint64_t{0x100000000}, uint64_t{0x100000001}}) {
    SCOPED_TRACE(size);
    std::vector<size_t> writes;
    ByteStreams io{nullptr, [&](const char*, size_t n) {
                     writes.push_back(n);
                     return true;
                   }};
    write_frame(io, std::string_view(kNeverRead, static_cast<size_t>(size)));
    EXPECT_TRUE(writes.empty());
  }
}

}  // namespace
}  // namespace quelt
