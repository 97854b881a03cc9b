#include "json/text.h"

#include <cstdint>

#include "json/kernels.h"
#include "json/utf8_check.h"

namespace quelt {

namespace {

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
  // A large text (a GUI's reply) in the process's form; a short one character by character.
  if (bytes.size() >= 64) return json_detail::kernels().utf8_run_is_valid(p, end, end);
  return json_detail::utf8_run_is_valid_portable(p, end);
}

}  // namespace quelt
