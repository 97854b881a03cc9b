// Eight bytes at a time: the word loads of the reader, the writer and member sorting, and the
// masks the reader and the writer share to skip plain runs of string content.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace quelt::json_detail {

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Eight input bytes with the first one in the lowest byte, whatever the machine's byte order.
inline uint64_t load_le(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) {
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r |= ((w >> (8 * (7 - i))) & 0xFF) << (8 * i);
    w = r;
  }
  return w;
}

// Eight bytes with the first one in the highest byte: words compare like the bytes they hold.
inline uint64_t load_be(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r |= ((w >> (8 * i)) & 0xFF) << (8 * (7 - i));
    w = r;
  }
  return w;
}

inline bool is_white_space(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Past the JSON white space at `p`. Indentation runs are skipped eight spaces at a time.
inline const unsigned char* skip_white_space(const unsigned char* p, const unsigned char* end) {
  if (p == end || *p > ' ') return p;
  while (p < end) {
    if (end - p >= 8 && load_le(p) == kOnes * ' ') {
      p += 8;
      continue;
    }
    if (!is_white_space(*p)) break;
    ++p;
  }
  return p;
}

}  // namespace quelt::json_detail
