// UTF-8 helpers shared by the JSON reader and the GUI link.
#ifndef QUELT_JSON_TEXT_H_
#define QUELT_JSON_TEXT_H_

#include <cstddef>
#include <string_view>

namespace quelt {

// Removes the characters of the Unicode White_Space property from both ends of `valid_utf8`
// (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000). U+FEFF is not white space. Invalid input is never read out of bounds;
// trimming simply stops at a byte that does not decode.
std::string_view trim_white_space(std::string_view valid_utf8);

// True when `bytes` is valid UTF-8 as RFC 3629 defines it: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF, no stray or missing continuation bytes.
bool is_valid_utf8(std::string_view bytes);

namespace text_detail {

// Length (2 to 4) of the valid UTF-8 sequence that starts with the non-ASCII byte at `p`, or 0
// when the sequence is invalid or cut short by `end`.
inline size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  unsigned c = p[0];
  size_t avail = static_cast<size_t>(end - p);
  if (c < 0xC2) return 0;  // continuation byte, or lead of an overlong two-byte form
  if (c < 0xE0) return (avail >= 2 && (p[1] & 0xC0) == 0x80) ? 2 : 0;
  if (c < 0xF0) {
    if (avail < 3) return 0;
    // E0 needs A0..BF (no overlong forms), ED needs 80..9F (no surrogates).
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = c == 0xED ? 0x9F : 0xBF;
    if (p[1] < lo || p[1] > hi || (p[2] & 0xC0) != 0x80) return 0;
    return 3;
  }
  if (c < 0xF5) {
    if (avail < 4) return 0;
    // F0 needs 90..BF (no overlong forms), F4 needs 80..8F (nothing above U+10FFFF).
    unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    return 4;
  }
  return 0;
}

}  // namespace text_detail

}  // namespace quelt

#endif  // QUELT_JSON_TEXT_H_
