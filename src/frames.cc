#include "frames.h"

#include <algorithm>
#include <cstring>

namespace quelt {
namespace {

// Copies up to `size` bytes from what the reader already holds.
size_t take_buffered(FrameReader& reader, char* out, size_t size) {
  size_t n = reader.end - reader.begin;
  if (n > size) n = size;
  std::memcpy(out, reader.buffer + reader.begin, n);
  reader.begin += n;
  return n;
}

bool fill(FrameReader& reader, const ByteStreams& io) {
  reader.begin = 0;
  reader.end = io.read(reader.buffer, FrameReader::kBufferSize);
  return reader.end > 0;
}

}  // namespace

std::optional<Payload> read_frame(FrameReader& reader, const ByteStreams& io) {
  unsigned char header[4];
  size_t have = 0;
  while (have < 4) {
    if (reader.begin == reader.end && !fill(reader, io)) return std::nullopt;
    have += take_buffered(reader, reinterpret_cast<char*>(header) + have, 4 - have);
  }
  uint32_t length = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                    static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
  // Judged on the header alone: no body byte is awaited and nothing is
  // allocated for a length we refuse.
  if (length == 0 || length > kMaxFrameSize) return std::nullopt;

  Payload payload;
  payload.block = platform::allocate_bytes(length);
  if (payload.block.data == nullptr) {
    // The length is known, so the body is read away and the frames after it
    // stay in step: this message fails alone.
    payload.dropped = true;
    size_t left = length;
    while (left > 0) {
      if (reader.begin == reader.end && !fill(reader, io)) return std::nullopt;
      const size_t n = std::min(left, reader.end - reader.begin);
      reader.begin += n;
      left -= n;
    }
    return payload;
  }
  payload.size = length;
  char* body = payload.block.data;
  size_t got = take_buffered(reader, body, length);
  if (io.expect && length - got >= kLargeBody) io.expect(length - got);
  // The rest goes straight into the body: no second copy, and no byte of the
  // next frame is taken here.
  while (got < length) {
    size_t n = io.read(body + got, length - got);
    if (n == 0) return std::nullopt;
    got += n;
  }
  return payload;
}

void write_frame(const ByteStreams& io, std::string_view payload) {
  const size_t size = payload.size();
  // A length the header cannot hold would be cut and the browser's stream
  // torn; such a reply is never written.
  if (size > 0xFFFFFFFFu) return;
  char header[4] = {static_cast<char>(size & 0xff), static_cast<char>((size >> 8) & 0xff),
                    static_cast<char>((size >> 16) & 0xff), static_cast<char>((size >> 24) & 0xff)};
  // Small replies leave in a single write, so the reader gets the whole
  // frame at once; large ones skip the copy. A failed step is ignored.
  constexpr size_t kJoinLimit = 16 * 1024;
  if (size <= kJoinLimit) {
    char joined[4 + kJoinLimit];
    std::memcpy(joined, header, 4);
    std::memcpy(joined + 4, payload.data(), size);
    io.write(joined, 4 + size);
    return;
  }
  io.write(header, 4);
  io.write(payload.data(), size);
}

}  // namespace quelt
