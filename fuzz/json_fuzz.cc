// Fuzz target for the JSON reader and writer. Whatever the byte reader accepts must be valid
// UTF-8, read the same through the text reader, write as valid UTF-8 text that both readers
// accept, and read back to the same value. The one allowed difference: the reader's number
// conversion is not correctly rounded (the digits go through a 64-bit accumulator, a rounded
// power of ten and one or two rounded operations), so a double written with its shortest digits
// may read back a few units in the last place away; where it reads back exactly, the text is a
// fixed point. Each double's text, of those read and of every eight input bytes taken as a
// double's bits, is the one std::to_chars' shortest digits give under the writing rules. The check
// that builds nothing (is_json_object) says of valid UTF-8 what the text reader says.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/check.h"
#include "json/json.h"
#include "json/text.h"
#include "json_testing.h"

namespace {

using quelt::JsonArray;
using quelt::JsonMember;
using quelt::JsonObject;
using quelt::JsonValue;

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr int64_t kUlpTolerance = 4;

// Keys strictly ascending by unsigned bytes, at every level.
bool keys_ordered(const JsonValue& v) {
  if (const JsonArray* a = v.as_array()) {
    for (const JsonValue& e : *a) {
      if (!keys_ordered(e)) return false;
    }
  }
  if (const JsonObject* o = v.as_object()) {
    const JsonMember* previous = nullptr;
    for (const JsonMember& m : *o) {
      if (previous != nullptr && !(previous->key() < m.key())) return false;
      if (o->get(m.key()) != &m.value() || !keys_ordered(m.value())) return false;
      previous = &m;
    }
  }
  return true;
}

bool written_as_reference(double d) {
  return quelt::write_json(JsonValue::from_double(d)) ==
         quelt::json_testing::reference_double_text(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (size_t i = 0; i + sizeof(double) <= size; i += sizeof(double)) {
    double d;
    std::memcpy(&d, data + i, sizeof d);
    if (std::isfinite(d)) check(written_as_reference(d));
  }
  const std::optional<JsonValue> v = quelt::parse_json_bytes(input);
  if (quelt::is_valid_utf8(input)) {
    const std::optional<JsonValue> t = quelt::parse_json_text(input);
    check(v.has_value() == t.has_value());
    check(!v || *v == *t);
    // The check that builds nothing agrees with the reader.
    check(quelt::is_json_object(input) == (t && t->as_object() != nullptr));
  } else {
    check(!v.has_value());
  }
  if (!v) return 0;

  check(keys_ordered(*v));
  std::vector<double> doubles;
  quelt::json_testing::collect_doubles(*v, doubles);
  for (double d : doubles) check(written_as_reference(d));
  const JsonValue copy = *v;
  check(copy == *v);

  const std::string written = quelt::write_json(*v);
  check(quelt::is_valid_utf8(written));
  std::string appended = "x";
  quelt::write_json(*v, appended);
  check(appended.size() == written.size() + 1 &&
        appended.compare(1, std::string::npos, written) == 0);

  const std::optional<JsonValue> again = quelt::parse_json_bytes(written);
  const std::optional<JsonValue> again_text = quelt::parse_json_text(written);
  check(again.has_value() && again_text.has_value());
  check(*again == *again_text);
  check(quelt::json_testing::nearly_equal(*again, *v, kUlpTolerance));
  if (*again == *v) check(quelt::write_json(*again) == written);
  return 0;
}
