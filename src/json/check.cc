// The checking sink: the grammar's verdict and nothing else.
#include "json/check.h"

#include "json/grammar.h"

namespace quelt {
namespace json_detail {
namespace {

// Each callback that can refuse input returns true and none keeps anything, so the sink never
// turns a text down and is_json_object's answer is the scanner's own.
struct CheckSink {
  static constexpr bool kConvertsEveryNumber = false;
  static constexpr bool kTakesEscapesAsWritten = true;
  struct Frame {};

  static bool literal(Literal) { return true; }
  static bool number(const NumberRead&, const unsigned char*) { return true; }
  static bool integer_text(const unsigned char*, const unsigned char*) { return true; }
  static bool escape(const unsigned char*, const unsigned char*, uint32_t, bool, bool) {
    return true;
  }
  static bool string(const unsigned char*, const unsigned char*, bool) { return true; }
  // Keys are not remembered, so a repeated one as in {"a":1,"a":2} gets no objection here.
  static bool key(Frame&, const unsigned char*, const unsigned char*, bool) { return true; }
  static bool integer_run(const unsigned char*, const unsigned char*) { return true; }
  static bool array_begin(Frame&) { return true; }
  static void array_next(Frame&) {}
  static bool array_end(Frame&) { return true; }
  static bool object_begin(Frame&) { return true; }
  static void object_next(Frame&) {}
  static bool object_end(Frame&) { return true; }
};

}  // namespace
}  // namespace json_detail

bool is_json_object(std::string_view utf8_text) {
  json_detail::CheckSink sink;
  // Utf8::trusted rests on the caller's promise of valid UTF-8, where compact_object passes
  // Utf8::check for its input. TopValue::object is what makes [1] false although it is valid JSON.
  return json_detail::scan_json(utf8_text, json_detail::Utf8::trusted,
                                json_detail::TopValue::object, sink);
}

}  // namespace quelt
