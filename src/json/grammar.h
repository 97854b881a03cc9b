// The JSON grammar of the host, written once: a scanner that checks its input by the reading
// rules (values, arrays, objects, strings with their escapes and UTF-8, numbers, the nesting
// limit, nothing before or after the one value but white space) and hands what it reads to a
// sink. The sinks decide what becomes of it: a tree of values (json_read.cc), the compact text of
// a message (compact.cc), or nothing at all, only whether the text holds an object (check.cc).
//
// A sink is a plain class with these members, all called in document order; each that returns
// bool may refuse (a limit of the sink), which fails the scan. A sink that runs out of memory
// throws std::bad_alloc instead, so that its caller can tell that apart from text that is no
// JSON; the scanner holds nothing that needs releasing:
//
//   struct Frame                   what the sink keeps of one open array or object
//   static constexpr bool kConvertsEveryNumber
//                                  false: an integer of up to 18 digits comes as its text alone,
//                                  and a run of such integers in an array as one text, through
//   bool integer_run(const unsigned char* begin, const unsigned char* end)
//                                  elements with the comma after each, in place of their
//                                  integer_text and array_next calls
//   static constexpr bool kTakesEscapesAsWritten
//                                  true: in a string that is no key, an escape the writer spells
//                                  the same way (\" \\ \b \f \n \r \t) comes as part of the
//                                  content, not through escape()
//   bool literal(Literal)
//   bool number(const NumberRead& n, const unsigned char* text)      text up to n.end
//   bool integer_text(const unsigned char* text, const unsigned char* end)
//   bool escape(const unsigned char* run, const unsigned char* at, uint32_t code_point,
//               bool first, bool key)
//                                  a string's content before an escape (from `run` to `at`)
//                                  and what the escape stands for; `first` for its first escape
//   bool string(const unsigned char* run, const unsigned char* close, bool escaped)
//   bool key(Frame&, const unsigned char* run, const unsigned char* close, bool escaped)
//                                  the end of a string or key: the content after its last escape
//                                  (all of it when `escaped` is false) up to the closing quote;
//                                  a key comes once its colon is read
//   bool array_begin(Frame&)   void array_next(Frame&)   bool array_end(Frame&)
//   bool object_begin(Frame&)  void object_next(Frame&)  bool object_end(Frame&)
//                                  *_next: a comma, another element or member follows
//
// Every call comes after the scanner has read the bytes it speaks of, and the scanner never looks
// behind its position again: a sink may write its output over the input it has been handed, as
// long as the output stays behind the input (compact.cc does).
//
// The scanner allocates nothing: it holds one pointer and the nesting budget, and recurses at
// most 127 levels deep.
#ifndef QUELT_JSON_GRAMMAR_H_
#define QUELT_JSON_GRAMMAR_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "json/byte_masks.h"
#include "json/kernels.h"
#include "json/number_read.h"
#include "json/string_escapes.h"
#include "json/words.h"

namespace quelt::json_detail {

// Nesting budget: each [ or { takes one, and the scan fails when it reaches zero, so at most 127
// arrays and objects are open at once.
inline constexpr int kDepthBudget = 128;

enum class Literal : uint8_t { null, false_value, true_value };

// Whether the bytes of strings are checked as UTF-8: bytes from outside are; text known to be
// valid UTF-8 already is not checked again.
enum class Utf8 { check, trusted };

// What the one value of the input must be.
enum class TopValue { any, object };

// `Masks` is the form of the 16-byte string masks (byte_masks.h) that goes with `kernels`. A
// sink's file holds a scanner for each form, so what each scanner calls is no longer called once
// in that file, which was how the compiler came to inline it: the functions it inlined then (the
// sink's busiest calls, read_number, number() and array()) say so with gnu::always_inline.
template <class Sink, class Masks>
class Scanner {
 public:
  Scanner(std::string_view input, Utf8 utf8, const Kernels& kernels, Sink& sink)
      : p_(reinterpret_cast<const unsigned char*>(input.data())),
        end_(p_ + input.size()),
        utf8_run_is_valid_(utf8 == Utf8::check ? kernels.utf8_run_is_valid : nullptr),
        integer_run_end_(kernels.integer_run_end),
        sink_(sink) {}

  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // The whole input: white space, one value, white space.
  bool run(TopValue top) {
    skip_white_space();
    if (p_ == end_ || (top == TopValue::object && *p_ != '{') || !value()) return false;
    skip_white_space();
    return p_ == end_;
  }

 private:
  // Works on a local pointer: p_ is reached through byte reads that may alias it, which would
  // force a store per byte. Indentation runs are skipped eight spaces at a time.
  void skip_white_space() { p_ = json_detail::skip_white_space(p_, end_); }

  // The value that starts at p_ (p_ < end_).
  bool value() {
    switch (*p_) {
      case '{':
        return object();
      case '[':
        return array();
      case '"':
        return string<false>(nullptr);
      case 't':
        return literal("true", 4, Literal::true_value);
      case 'f':
        return literal("false", 5, Literal::false_value);
      case 'n':
        return literal("null", 4, Literal::null);
      default:
        return number();
    }
  }

  bool literal(const char* word, size_t n, Literal which) {
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return sink_.literal(which);
  }

  [[gnu::always_inline]] bool number() {
    const unsigned char* text = p_;
    if constexpr (!Sink::kConvertsEveryNumber) {
      if (const unsigned char* e = short_integer_end(text, end_)) {
        p_ = e;
        return sink_.integer_text(text, e);
      }
    }
    if (*text != '-' && !is_digit(*text)) return false;
    const NumberRead number = read_number(text, end_);
    if (number.end == nullptr) return false;
    p_ = number.end;
    return sink_.number(number, text);
  }

  [[gnu::always_inline]] bool array() {
    if (--depth_budget_ == 0) return false;
    typename Sink::Frame frame;
    if (!sink_.array_begin(frame)) return false;
    ++p_;
    skip_white_space();
    if (p_ == end_) return false;
    if (*p_ != ']') {
      // Elements to read one by one before a run of integers is looked for again, after a look
      // that found none (an array of fractions, say).
      unsigned run_pause = 0;
      for (;;) {
        if constexpr (!Sink::kConvertsEveryNumber) {
          // A file sent as an array of byte values is millions of such elements.
          if (run_pause != 0) {
            --run_pause;
          } else if (is_digit(*p_)) {
            const unsigned char* run_end = integer_run_end_(p_, end_);
            if (run_end == p_) {
              run_pause = 16;
            } else {
              if (!sink_.integer_run(p_, run_end)) return false;
              p_ = run_end;
              skip_white_space();
              if (p_ == end_) return false;
            }
          }
        }
        if (!value()) return false;
        skip_white_space();
        if (p_ == end_) return false;
        if (*p_ != ',') break;
        ++p_;
        sink_.array_next(frame);
        skip_white_space();
        if (p_ == end_) return false;
      }
      if (*p_ != ']') return false;
    }
    ++p_;
    ++depth_budget_;
    return sink_.array_end(frame);
  }

  bool object() {
    if (--depth_budget_ == 0) return false;
    typename Sink::Frame frame;
    if (!sink_.object_begin(frame)) return false;
    ++p_;
    skip_white_space();
    if (p_ == end_) return false;
    if (*p_ != '}') {
      for (;;) {
        StringEnd key;
        if (p_ == end_ || *p_ != '"' || !string<true>(&key)) return false;
        skip_white_space();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        // Handed over once the colon is read: a sink may write over every byte read so far.
        if (!sink_.key(frame, key.run, key.close, key.escaped)) return false;
        skip_white_space();
        if (p_ == end_ || !value()) return false;
        skip_white_space();
        if (p_ == end_) return false;
        if (*p_ != ',') break;
        ++p_;
        sink_.object_next(frame);
        skip_white_space();
      }
      if (*p_ != '}') return false;
    }
    ++p_;
    ++depth_budget_;
    return sink_.object_end(frame);
  }

  // The end of a key: the content after its last escape, the closing quote, whether it had any.
  struct StringEnd {
    const unsigned char* run;
    const unsigned char* close;
    bool escaped;
  };

  // The string at p_, sixteen bytes at a time: masks find the closing quote, the escapes and the
  // bytes that may not stand raw, so that only escapes the sink decodes stop the scan; the others
  // (those it takes as written) stay in the run of content. The raw bytes between two decoded
  // escapes are checked as UTF-8 before the sink is handed them (it may write over them), and
  // only when one of them is 0x80 or above: escapes always make whole characters, so checking
  // each raw run on its own is the same as checking the finished string.
  template <bool kKey>
  bool string(StringEnd* key_end) {
    constexpr bool kAsWritten = Sink::kTakesEscapesAsWritten && !kKey;
    const unsigned char* run = p_ + 1;
    const unsigned char* block = run;
    bool escaped = false;
    bool high = false;
    unsigned carry = 0;  // bit 0: the block's first byte is escaped by the byte before it
    for (;;) {
      const unsigned char* bytes = block;
      unsigned char last[16];
      if (end_ - block < 16) {
        // Control bytes after the input's end: they end the scan as a raw control byte would.
        std::memset(last, 0, sizeof last);
        std::memcpy(last, block, static_cast<size_t>(end_ - block));
        bytes = last;
      }
      prefetch_ahead(block);
      const StringMasks m = Masks::string16(bytes);
      unsigned stops = m.quotes | m.controls;
      unsigned escapes = 0;
      if ((m.backslashes | carry) != 0) {
        escapes = escaped_bytes16(m.backslashes, carry);
        carry = escapes >> 16;
        escapes &= 0xFFFF;
        const unsigned decoded = kAsWritten ? escapes & ~Masks::written_escapes16(bytes) : escapes;
        stops = (m.quotes & ~escapes) | m.controls | decoded;
      }
      if (stops == 0) {
        high |= m.high != 0;
        block += 16;
        // Long content (a file as text): the blocks after it are looked at only for their stops.
        if (carry == 0) block = skip_plain_blocks<Masks>(block, end_, high);
        continue;
      }
      const int at = std::countr_zero(stops);
      high |= (m.high & ((1u << at) - 1)) != 0;
      const unsigned char* stop = block + at;
      if ((escapes >> at & 1) == 0) {
        if (bytes[at] != '"') return false;  // a raw control byte, or the end of the input
        if (high && !raw_run_is_valid(run, stop)) return false;
        p_ = stop + 1;
        if constexpr (kKey) {
          *key_end = StringEnd{run, stop, escaped};
          return true;
        } else {
          return sink_.string(run, stop, escaped);
        }
      }
      // An escape the sink decodes, or none at all (read_escape refuses it).
      const unsigned char* backslash = stop - 1;
      const unsigned char* next = backslash;
      uint32_t code_point;
      if (!read_escape(next, end_, code_point)) return false;
      if (high && !raw_run_is_valid(run, backslash)) return false;
      if (!sink_.escape(run, backslash, code_point, !escaped, kKey)) return false;
      escaped = true;
      high = false;
      run = next;
      block = next;
      carry = 0;
    }
  }

  bool raw_run_is_valid(const unsigned char* run, const unsigned char* end) const {
    return utf8_run_is_valid_ == nullptr || utf8_run_is_valid_(run, end, end_);
  }

  const unsigned char* p_;
  const unsigned char* const end_;
  // The kernels' functions, held here: one load from the scanner rather than two. No UTF-8
  // check for trusted text.
  bool (*const utf8_run_is_valid_)(const unsigned char*, const unsigned char*,
                                   const unsigned char*);
  const unsigned char* (*const integer_run_end_)(const unsigned char*, const unsigned char*);
  int depth_budget_ = kDepthBudget;
  Sink& sink_;
};

// Scans `input` into `sink`; true when it is one value by the reading rules (of the kind `top`
// asks for) and the sink took all of it.
template <class Sink>
bool scan_json(std::string_view input, Utf8 utf8, TopValue top, Sink& sink) {
  const Kernels& kernels = json_detail::kernels();
#if defined(QUELT_X86_64)
  if (kernels.form != KernelForm::portable) {
    return Scanner<Sink, Sse2Masks>(input, utf8, kernels, sink).run(top);
  }
#endif
  return Scanner<Sink, PortableMasks>(input, utf8, kernels, sink).run(top);
}

}  // namespace quelt::json_detail

#endif  // QUELT_JSON_GRAMMAR_H_
