// JSON writer: compact text, members in key order, raw UTF-8, shortest round-trip doubles.
#include <bit>
#include <cstring>
#include <string>

#include "json/json.h"
#include "json/number_write.h"
#include "json/string_escapes.h"
#include "json/words.h"

namespace quelt {
namespace json_detail {

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of `u` written so that they end at `end`; returns where they begin.
inline char* format_unsigned_backwards(uint64_t u, char* end) {
  char* p = end;
  while (u >= 100) {
    unsigned pair = static_cast<unsigned>(u % 100);
    u /= 100;
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * pair, 2);
  }
  if (u >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * u, 2);
  } else {
    *--p = static_cast<char>('0' + u);
  }
  return p;
}

}  // namespace

// Text goes into a buffer of its own, appended to the output whenever it fills: growing the
// output string would fill it with zeros first. The write position travels as a local pointer
// from call to call: kept in a member, every byte stored through it could alias the member and
// force a reload.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void write(const JsonValue& v) {
    char* p = value(v, buf_);
    out_.append(buf_, static_cast<size_t>(p - buf_));
  }

  void write(const JsonObject& o) {
    char* p = object(buf_, o);
    out_.append(buf_, static_cast<size_t>(p - buf_));
  }

 private:
  static constexpr size_t kBufferSize = 4096;
  // Strings up to this size are reserved for at once; longer ones go in pieces of it. Either
  // way an escape's top-up fits in an empty buffer.
  static constexpr size_t kPiece = kBufferSize / 8;

  // Room for `n` bytes (at most kBufferSize) at the returned position.
  char* reserve(char* p, size_t n) {
    if (static_cast<size_t>(buf_ + kBufferSize - p) >= n) return p;
    out_.append(buf_, static_cast<size_t>(p - buf_));
    return buf_;
  }

  // A small dispatcher: each kind's work lies out of line, so a call for a scalar in an array
  // saves and restores few registers.
  char* value(const JsonValue& v, char* p) {
    switch (v.head_.tag) {
      case kNull:
        return literal(p, "null", 4);
      case kFalse:
        return literal(p, "false", 5);
      case kTrue:
        return literal(p, "true", 4);
      case kUnsigned:
        p = reserve(p, 20);
        return unsigned_number(p, v.scalar_.bits);
      case kNegative:
        p = reserve(p, 21);
        *p++ = '-';
        return unsigned_number(p, 0 - v.scalar_.bits);
      case kDouble: {
        double d;
        std::memcpy(&d, &v.scalar_.bits, sizeof d);
        p = reserve(p, kDoubleTextRoom);
        return write_double(p, d);
      }
      case kShortString:
        return short_string(p, v);
      case kKeyString:
      case kLongString: {
        std::string_view s = v.string_view_unchecked();
        return string(p, s.data(), s.size());
      }
      case kArray:
        return array(p, v.array_);
      case kObject:
        return object(p, v.object_);
    }
    return p;
  }

  char* literal(char* p, const char* text, size_t n) {
    p = reserve(p, n);
    std::memcpy(p, text, n);
    return p + n;
  }

  static char* unsigned_number(char* p, uint64_t u) {
    char buf[20];
    char* first = format_unsigned_backwards(u, buf + sizeof buf);
    size_t n = static_cast<size_t>(buf + sizeof buf - first);
    std::memcpy(p, first, n);
    return p + n;
  }

  // A string held in the value: its 14 bytes as two words, copied whole when the first `size`
  // of them need no escape (the zeros after them would).
  char* short_string(char* p, const JsonValue& v) {
    static_assert(kShortStringMax == 14);
    const auto* data = reinterpret_cast<const unsigned char*>(v.short_.data);
    size_t n = v.short_.size;
    uint64_t w0 = load_le(data);
    uint64_t w1 = load_le(data + 6);
    // Bytes at or past n in each word; string_stop_mask flags padding and what follows it only.
    uint64_t tail0 = n >= 8 ? 0 : ~uint64_t{0} << (8 * n);
    uint64_t tail1 = n >= 14 ? 0 : n <= 6 ? ~uint64_t{0} : ~uint64_t{0} << (8 * (n - 6));
    if (((string_stop_mask(w0) & ~tail0) | (string_stop_mask(w1) & ~tail1)) != 0) {
      return string(p, v.short_.data, n);
    }
    p = reserve(p, 16);
    *p = '"';
    std::memcpy(p + 1, data, 8);
    std::memcpy(p + 7, data + 6, 8);
    p[n + 1] = '"';
    return p + n + 2;
  }

  [[gnu::noinline]] char* string(char* p, const char* data, size_t n) {
    auto* q = reinterpret_cast<const unsigned char*>(data);
    if (n <= kPiece) {
      // Room for every byte plainly and both quotation marks; each escape tops it up.
      p = reserve(p, n + 2);
      *p++ = '"';
      p = content(p, q, q + n);
      *p++ = '"';
      return p;
    }
    p = reserve(p, 1);
    *p++ = '"';
    for (size_t i = 0; i < n; i += kPiece) {
      size_t m = n - i < kPiece ? n - i : kPiece;
      p = reserve(p, m + 1);
      p = content(p, q + i, q + i + m);
    }
    p = reserve(p, 1);
    *p++ = '"';
    return p;
  }

  // Writes the bytes from q to e, escaped, into room reserved for them plainly plus one byte.
  char* content(char* p, const unsigned char* q, const unsigned char* e) {
    const unsigned char* plain = q;  // from here to q the output is the input unchanged
    for (;;) {
      // Copy eight bytes at a time, ahead of the check: the room is already there.
      while (e - q >= 8) {
        std::memcpy(p, q, 8);
        uint64_t m = string_stop_mask(load_le(q));
        if (m != 0) {
          size_t k = static_cast<size_t>(std::countr_zero(m) >> 3);
          p += k;
          q += k;
          break;
        }
        p += 8;
        q += 8;
      }
      // A tail of fewer than eight bytes as the last eight, when the bytes before it went out
      // unchanged: rewriting them is harmless.
      size_t rest = static_cast<size_t>(e - q);
      if (rest != 0 && rest < 8 && static_cast<size_t>(q - plain) >= 8 - rest) {
        uint64_t m = string_stop_mask(load_le(e - 8)) & (~uint64_t{0} << (8 * (8 - rest)));
        if (m == 0) {
          std::memcpy(p - (8 - rest), e - 8, 8);
          return p + rest;
        }
      }
      while (q < e && !needs_escape(*q)) *p++ = static_cast<char>(*q++);
      if (q == e) return p;
      p = reserve(p, static_cast<size_t>(e - q) + 7);
      p = write_escape(p, *q++);
      plain = q;
    }
  }

  [[gnu::noinline]] char* array(char* p, const JsonArray& a) {
    p = reserve(p, 2);
    *p++ = '[';
    bool first = true;
    for (const JsonValue& element : a) {
      if (!first) {
        p = reserve(p, 1);
        *p++ = ',';
      }
      first = false;
      p = value(element, p);
    }
    p = reserve(p, 1);
    *p++ = ']';
    return p;
  }

  [[gnu::noinline]] char* object(char* p, const JsonObject& o) {
    p = reserve(p, 2);
    *p++ = '{';
    bool first = true;
    for (const JsonMember& member : o) {
      if (!first) {
        p = reserve(p, 1);
        *p++ = ',';
      }
      first = false;
      const JsonValue& key = member.key_;
      if (key.head_.tag == kShortString) {
        p = short_string(p, key);
      } else {
        std::string_view s = key.string_view_unchecked();
        p = string(p, s.data(), s.size());
      }
      p = reserve(p, 1);
      *p++ = ':';
      p = value(member.value_, p);
    }
    p = reserve(p, 1);
    *p++ = '}';
    return p;
  }

  std::string& out_;
  char buf_[kBufferSize];
};

}  // namespace json_detail

void write_json(const JsonValue& v, std::string& out) {
  json_detail::Writer writer(out);
  writer.write(v);
}

std::string write_json(const JsonObject& o) {
  std::string out;
  json_detail::Writer writer(out);
  writer.write(o);
  return out;
}

std::string write_json(const JsonValue& v) {
  std::string out;
  write_json(v, out);
  return out;
}

}  // namespace quelt
