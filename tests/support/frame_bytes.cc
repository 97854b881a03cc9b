/*
 * Converts between a length and its four bytes by shifting, independent of the machine's byte
 * order.
 */
#include "frame_bytes.h"

namespace quelt::test_support {

std::string frame_header(uint32_t length) {
  std::string header(4, '\0');
  for (size_t i = 0; i < 4; ++i) header[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return header;
}

std::string frame(std::string_view payload) {
  return frame_header(static_cast<uint32_t>(payload.size())).append(payload);
}

std::optional<uint32_t> frame_length(std::string_view header) {
  if (header.size() != 4) return std::nullopt;
  uint32_t length = 0;
  for (size_t i = 0; i < 4; ++i) {
    // Without the unsigned char step, a byte from 0x80 up could sign-extend over the higher ones.
    length |= static_cast<uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
  }
  return length;
}

}  // namespace quelt::test_support
