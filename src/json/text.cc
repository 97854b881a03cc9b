#include "json/text.h"

#include <cstdint>
#include <cstring>

#include "json/utf8_check.h"
#include "platform/cpu.h"

namespace quelt {

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

bool is_white_space_code_point(uint32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  if (cp <= 0x00A0) return cp == 0x85 || cp == 0xA0;
  if (cp == 0x1680) return true;
  if (cp >= 0x2000 && cp <= 0x200A) return true;
  return cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Decodes the character of `n` bytes at `p` (n already checked by utf8_sequence_length).
uint32_t decode(const unsigned char* p, size_t n) {
  switch (n) {
    case 1:
      return p[0];
    case 2:
      return (uint32_t{p[0] & 0x1Fu} << 6) | (p[1] & 0x3Fu);
    case 3:
      return (uint32_t{p[0] & 0x0Fu} << 12) | (uint32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu);
    default:
      return (uint32_t{p[0] & 0x07u} << 18) | (uint32_t{p[1] & 0x3Fu} << 12) |
             (uint32_t{p[2] & 0x3Fu} << 6) | (p[3] & 0x3Fu);
  }
}

size_t char_length(const unsigned char* p, const unsigned char* end) {
  return p[0] < 0x80 ? 1 : text_detail::utf8_sequence_length(p, end);
}

}  // namespace

std::string_view trim_white_space(std::string_view valid_utf8) {
  auto* begin = reinterpret_cast<const unsigned char*>(valid_utf8.data());
  auto* end = begin + valid_utf8.size();
  while (begin < end) {
    size_t n = char_length(begin, end);
    if (n == 0 || !is_white_space_code_point(decode(begin, n))) break;
    begin += n;
  }
  while (end > begin) {
    // Step back over up to three continuation bytes to the start of the last character.
    const unsigned char* start = end - 1;
    while (start > begin && end - start < 4 && (*start & 0xC0) == 0x80) --start;
    size_t n = char_length(start, end);
    if (n == 0 || start + n != end || !is_white_space_code_point(decode(start, n))) break;
    end = start;
  }
  return {reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin)};
}

bool is_valid_utf8(std::string_view bytes) {
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* end = p + bytes.size();
  // A large text (a GUI's reply) sixteen bytes at a time where the processor allows.
  if (bytes.size() >= 64 && platform::cpu_has_ssse3()) {
    return json_detail::utf8_run_is_valid_ssse3(p, end, end);
  }
  return json_detail::utf8_run_is_valid_portable(p, end);
}

namespace json_detail {

bool utf8_run_is_valid_portable(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    // ASCII runs are the common case: skip them 16 bytes at a time.
    while (end - p >= 16) {
      uint64_t a;
      uint64_t b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + 8, 8);
      if (((a | b) & kHighBits) != 0) break;
      p += 16;
    }
    while (p < end && *p < 0x80) ++p;
    if (p == end) break;
    size_t n = text_detail::utf8_sequence_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

}  // namespace json_detail

}  // namespace quelt
