// The pieces of string reading and writing that the reader, the writer and the compactor share:
// where a plain run of content ends (a word at a time, for the writer), what an escape stands
// for, and how a byte is escaped.
#ifndef QUELT_JSON_STRING_ESCAPES_H_
#define QUELT_JSON_STRING_ESCAPES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "json/words.h"

namespace quelt::json_detail {

// Bit 7 of a byte of the result is set for the first byte of `w` that ends a plain run of
// string content: a quotation mark, a reverse solidus or a control byte. Bytes above the first
// such byte may be flagged spuriously.
inline uint64_t string_stop_mask(uint64_t w) {
  uint64_t quote = w ^ (kOnes * '"');
  uint64_t backslash = w ^ (kOnes * '\\');
  uint64_t m =
      ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((w - kOnes * 0x20) & ~w);
  return m & kHighBits;
}

inline int hex_value(unsigned char c) {
  if (static_cast<unsigned char>(c - '0') < 10) return c - '0';
  unsigned char lower = c | 0x20;
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// Four hex digits at q as a UTF-16 code unit.
inline bool read_hex4(const unsigned char* q, const unsigned char* end, uint32_t& unit) {
  if (end - q < 4) return false;
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(q[i]);
    if (h < 0) return false;
    u = (u << 4) | static_cast<uint32_t>(h);
  }
  unit = u;
  return true;
}

// The code point of the escape at `p` (which holds the reverse solidus); moves `p` past it. A
// lead surrogate must be followed at once by an escaped trail surrogate, and a trail surrogate
// never stands alone.
inline bool read_escape(const unsigned char*& p, const unsigned char* end, uint32_t& cp) {
  if (end - p < 2) return false;
  switch (p[1]) {
    case '"':
    case '\\':
    case '/':
      cp = p[1];
      break;
    case 'b':
      cp = '\b';
      break;
    case 'f':
      cp = '\f';
      break;
    case 'n':
      cp = '\n';
      break;
    case 'r':
      cp = '\r';
      break;
    case 't':
      cp = '\t';
      break;
    case 'u': {
      uint32_t unit;
      if (!read_hex4(p + 2, end, unit)) return false;
      p += 6;
      if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        uint32_t trail;
        if (end - p < 2 || p[0] != '\\' || p[1] != 'u' || !read_hex4(p + 2, end, trail)) {
          return false;
        }
        if (trail < 0xDC00 || trail > 0xDFFF) return false;
        p += 6;
        unit = 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00);
      }
      cp = unit;
      return true;
    }
    default:
      return false;
  }
  p += 2;
  return true;
}

// Writes the UTF-8 form of `cp` (at most U+10FFFF, no surrogate) at `out`; returns its length.
inline size_t encode_utf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Whether the writer escapes byte `c` of string content.
inline bool needs_escape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// The escape of a byte that needs one (at most six bytes at `p`); returns its end.
inline char* write_escape(char* p, unsigned char c) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  *p++ = '\\';
  switch (c) {
    case '"':
      *p++ = '"';
      return p;
    case '\\':
      *p++ = '\\';
      return p;
    case 0x08:
      *p++ = 'b';
      return p;
    case 0x09:
      *p++ = 't';
      return p;
    case 0x0A:
      *p++ = 'n';
      return p;
    case 0x0C:
      *p++ = 'f';
      return p;
    case 0x0D:
      *p++ = 'r';
      return p;
    default:
      std::memcpy(p, "u00", 3);
      p[3] = kHexDigits[c >> 4];
      p[4] = kHexDigits[c & 0xF];
      return p + 5;
  }
}

}  // namespace quelt::json_detail

#endif  // QUELT_JSON_STRING_ESCAPES_H_
