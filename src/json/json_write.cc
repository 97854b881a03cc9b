// JSON writer: compact text, members in key order, raw UTF-8, shortest round-trip doubles.
#include <bit>
#include <cstring>
#include <string>

#include "json/json.h"
#include "json/number_write.h"
#include "json/words.h"

namespace quelt {
namespace json_detail {

namespace {

// Flags (bit 7) the first byte of `w` that must be escaped: quotation mark, reverse solidus
// or a control byte. Bytes after it may be flagged spuriously.
inline uint64_t escape_mask(uint64_t w) {
  uint64_t quote = w ^ (kOnes * '"');
  uint64_t backslash = w ^ (kOnes * '\\');
  return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
          ((w - kOnes * 0x20) & ~w)) &
         kHighBits;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr char kHexDigits[] = "0123456789abcdef";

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
// output string would fill it with zeros first.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out), p_(buf_), end_(buf_ + sizeof buf_) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { flush(); }

  void value(const JsonValue& v) {
    switch (v.head_.tag) {
      case kNull:
        literal("null", 4);
        break;
      case kFalse:
        literal("false", 5);
        break;
      case kTrue:
        literal("true", 4);
        break;
      case kUnsigned:
        reserve(20);
        unsigned_number(v.scalar_.bits);
        break;
      case kNegative:
        reserve(21);
        *p_++ = '-';
        unsigned_number(0 - v.scalar_.bits);
        break;
      case kDouble: {
        double d;
        std::memcpy(&d, &v.scalar_.bits, sizeof d);
        reserve(kDoubleTextRoom);
        p_ = write_double(p_, d);
        break;
      }
      case kShortString:
        string(v.short_.data, v.short_.size);
        break;
      case kKeyString:
      case kLongString: {
        std::string_view s = v.string_view_unchecked();
        string(s.data(), s.size());
        break;
      }
      case kArray:
        array(v.array_);
        break;
      case kObject:
        object(v.object_);
        break;
    }
  }

 private:
  static constexpr size_t kBufferSize = 4096;
  // Strings up to this size are reserved for at once; longer ones go in pieces of it. Either
  // way an escape's top-up fits in an empty buffer.
  static constexpr size_t kPiece = kBufferSize / 8;

  // `n` is at most kBufferSize.
  void reserve(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) flush();
  }

  void flush() {
    out_.append(buf_, static_cast<size_t>(p_ - buf_));
    p_ = buf_;
  }

  void literal(const char* text, size_t n) {
    reserve(n);
    std::memcpy(p_, text, n);
    p_ += n;
  }

  void unsigned_number(uint64_t u) {
    char buf[20];
    char* first = format_unsigned_backwards(u, buf + sizeof buf);
    size_t n = static_cast<size_t>(buf + sizeof buf - first);
    std::memcpy(p_, first, n);
    p_ += n;
  }

  void string(const char* data, size_t n) {
    auto* q = reinterpret_cast<const unsigned char*>(data);
    if (n <= kPiece) {
      // Room for every byte plainly and both quotation marks; each escape tops it up.
      reserve(n + 2);
      *p_++ = '"';
      content(q, q + n);
      *p_++ = '"';
      return;
    }
    reserve(1);
    *p_++ = '"';
    for (size_t i = 0; i < n; i += kPiece) {
      size_t m = n - i < kPiece ? n - i : kPiece;
      reserve(m + 1);
      content(q + i, q + i + m);
    }
    reserve(1);
    *p_++ = '"';
  }

  // Writes the bytes from q to e, escaped, into room reserved for them plainly plus one byte.
  void content(const unsigned char* q, const unsigned char* e) {
    for (;;) {
      // Copy eight bytes at a time, ahead of the check: the room is already there.
      while (e - q >= 8) {
        std::memcpy(p_, q, 8);
        uint64_t m = escape_mask(load_le(q));
        if (m != 0) {
          size_t k = static_cast<size_t>(std::countr_zero(m) >> 3);
          p_ += k;
          q += k;
          break;
        }
        p_ += 8;
        q += 8;
      }
      while (q < e && *q != '"' && *q != '\\' && *q >= 0x20) *p_++ = static_cast<char>(*q++);
      if (q == e) break;
      reserve(static_cast<size_t>(e - q) + 7);
      escape(*q++);
    }
  }

  void escape(unsigned char c) {
    *p_++ = '\\';
    switch (c) {
      case '"':
        *p_++ = '"';
        return;
      case '\\':
        *p_++ = '\\';
        return;
      case 0x08:
        *p_++ = 'b';
        return;
      case 0x09:
        *p_++ = 't';
        return;
      case 0x0A:
        *p_++ = 'n';
        return;
      case 0x0C:
        *p_++ = 'f';
        return;
      case 0x0D:
        *p_++ = 'r';
        return;
      default:
        std::memcpy(p_, "u00", 3);
        p_[3] = kHexDigits[c >> 4];
        p_[4] = kHexDigits[c & 0xF];
        p_ += 5;
        return;
    }
  }

  void array(const JsonArray& a) {
    reserve(2);
    *p_++ = '[';
    bool first = true;
    for (const JsonValue& element : a) {
      if (!first) {
        reserve(1);
        *p_++ = ',';
      }
      first = false;
      value(element);
    }
    reserve(1);
    *p_++ = ']';
  }

  void object(const JsonObject& o) {
    reserve(2);
    *p_++ = '{';
    bool first = true;
    for (const JsonMember& member : o) {
      if (!first) {
        reserve(1);
        *p_++ = ',';
      }
      first = false;
      const JsonValue& key = member.key_;
      if (key.head_.tag == kShortString) {
        string(key.short_.data, key.short_.size);
      } else {
        std::string_view s = key.string_view_unchecked();
        string(s.data(), s.size());
      }
      reserve(1);
      *p_++ = ':';
      value(member.value_);
    }
    reserve(1);
    *p_++ = '}';
  }

  std::string& out_;
  char* p_;
  char* end_;
  char buf_[kBufferSize];
};

}  // namespace json_detail

void write_json(const JsonValue& v, std::string& out) {
  json_detail::Writer writer(out);
  writer.value(v);
}

std::string write_json(const JsonValue& v) {
  std::string out;
  write_json(v, out);
  return out;
}

}  // namespace quelt
