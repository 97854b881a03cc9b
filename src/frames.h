// Length-prefixed frames on the browser's pipes: a 4-byte little-endian byte
// count, then that many bytes of JSON text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/memory.h"

namespace quelt {

// The largest payload the browser may send; 0 and anything above end the run.
inline constexpr uint32_t kMaxFrameSize = 64u * 1024 * 1024;

// The longest reply a browser takes from a host: Chromium and Firefox end
// the extension's port on a longer frame, and every later message with it.
inline constexpr size_t kMaxReplyToBrowser = 1024 * 1024;

// Where frames come from and go to. `read` returns the bytes it got, 0 for the
// end of input; `write` returns false once the sink refuses bytes. `expect`,
// when there is one, hears how many bytes of a large body are still to come
// before they are read.
struct ByteStreams {
  std::function<size_t(char*, size_t)> read;
  std::function<bool(const char*, size_t)> write;
  std::function<void(size_t)> expect = nullptr;
};

// A body with at least this much still to read is announced to `expect`.
inline constexpr size_t kLargeBody = 1024 * 1024;

// One frame's body, never grown, uninitialised until read into.
struct Payload {
  platform::ByteBlock block;
  size_t size = 0;
  // No memory could be had for the body: it was read and thrown away, and
  // `block` is empty. The frame is still owed its one reply.
  bool dropped = false;
  std::string_view view() const { return {block.data, size}; }
};

// Buffered standard input: bytes of the next frame that arrived with this one
// stay here for the next call. The buffer is part of the reader, so reading
// needs no memory beyond each frame's body, and a body there is no memory for
// is read away through it.
struct FrameReader {
  static constexpr size_t kBufferSize = 64 * 1024;
  // Not zero-filled: a one-shot host would fault in all sixteen pages for nothing.
  char buffer[kBufferSize];
  size_t begin = 0;
  size_t end = 0;
};

// Returns the next payload, or nothing when no complete acceptable frame can
// be read: input ended or failed, a cut frame, or a bad announced length.
std::optional<Payload> read_frame(FrameReader& reader, const ByteStreams& io);

// Writes one frame and hands it to the sink; failures are dropped here. A
// payload whose length 32 bits cannot hold is not written at all.
void write_frame(const ByteStreams& io, std::string_view payload);

}  // namespace quelt
