// Feeds arbitrary bytes to the main loop, in pieces whose sizes the input
// also chooses, and checks what came out: every reply is a whole frame, and
// exactly one frame is answered for each complete acceptable frame read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "host.h"

namespace {

uint32_t le32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// How many frames the loop must answer: complete frames with an accepted
// length, up to the first refused or cut one.
size_t expected_replies(std::string_view in) {
  size_t count = 0;
  size_t pos = 0;
  while (in.size() - pos >= 4) {
    uint32_t n = le32(reinterpret_cast<const unsigned char*>(in.data() + pos));
    if (n == 0 || n > quelt::kMaxFrameSize || in.size() - pos - 4 < n) break;
    pos += 4 + n;
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the piece size of the reads: 1 to 256 bytes.
  const size_t piece = static_cast<size_t>(data[0]) + 1;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t pos = 0;
  std::string output;
  quelt::ByteStreams io{[&](char* out, size_t n) {
                          size_t k = std::min({n, piece, input.size() - pos});
                          std::memcpy(out, input.data() + pos, k);
                          pos += k;
                          return k;
                        },
                        [&](const char* bytes, size_t n) {
                          output.append(bytes, n);
                          return true;
                        }};
  size_t handled = 0;
  quelt::run_loop(io, [&](const quelt::CompactObject& message) {
    ++handled;
    return std::string(message.text());
  });

  size_t replies = 0;
  for (size_t at = 0; at < output.size(); ++replies) {
    if (output.size() - at < 4) abort();
    uint32_t n = le32(reinterpret_cast<const unsigned char*>(output.data() + at));
    if (n == 0 || output.size() - at - 4 < n) abort();
    at += 4 + n;
  }
  if (replies != expected_replies(input) || handled > replies) abort();
  return 0;
}
