// Helpers shared by the JSON tests and the fuzz target.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/compact.h"
#include "json/json.h"

namespace quelt {

// Failure messages show values as their JSON text.
inline void PrintTo(const JsonValue& v, std::ostream* os) { *os << write_json(v); }

namespace json_testing {

inline std::string read_binary(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The keys of `o` in the order it holds them.
inline std::vector<std::string> keys_of(const JsonObject& o) {
  std::vector<std::string> keys;
  for (const JsonMember& m : o) keys.emplace_back(m.key());
  return keys;
}

// Equal, except that doubles may differ by up to `ulps` units in the last
// place (same sign): the reader's fixed conversion is not correctly rounded,
// so shortest digits may read back a few units away.
inline bool nearly_equal(const JsonValue& a, const JsonValue& b, int64_t ulps) {
  if (std::optional<double> x = a.as_double()) {
    std::optional<double> y = b.as_double();
    if (!y || std::signbit(*x) != std::signbit(*y)) return false;
    int64_t i;
    int64_t j;
    std::memcpy(&i, &*x, sizeof i);
    std::memcpy(&j, &*y, sizeof j);
    return i - j <= ulps && j - i <= ulps;
  }
  if (const JsonArray* x = a.as_array()) {
    const JsonArray* y = b.as_array();
    if (!y || x->size() != y->size()) return false;
    for (size_t i = 0; i < x->size(); ++i) {
      if (!nearly_equal((*x)[i], (*y)[i], ulps)) return false;
    }
    return true;
  }
  if (const JsonObject* x = a.as_object()) {
    const JsonObject* y = b.as_object();
    if (!y || x->size() != y->size()) return false;
    const JsonMember* m = y->begin();
    for (const JsonMember& member : *x) {
      if (member.key() != m->key() || !nearly_equal(member.value(), m->value(), ulps)) {
        return false;
      }
      ++m;
    }
    return true;
  }
  return a == b;
}

// The writer's text of a finite double, built independently of it: the shortest round-trip
// digits from std::to_chars, laid out by the writing rules (plain notation for decimal exponents
// -5 to 15 with at least one fraction digit, else d[.ddd]e<sign><digits>).
inline std::string reference_double_text(double d) {
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  std::string out = d < 0 ? "-" : "";
  char buf[32];
  const char* last =
      std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific).ptr;
  const char* e_at = std::find(static_cast<const char*>(buf), last, 'e');
  std::string digits(1, buf[0]);
  if (buf[1] == '.') digits.append(buf + 2, static_cast<size_t>(e_at - (buf + 2)));
  const int n = static_cast<int>(digits.size());
  const int e = std::stoi(std::string(e_at + 1, last));
  if (e >= -5 && e <= 15) {
    if (e < 0) return out + "0." + std::string(-e - 1, '0') + digits;
    if (n <= e + 1) return out + digits + std::string(e + 1 - n, '0') + ".0";
    return out + digits.substr(0, e + 1) + "." + digits.substr(e + 1);
  }
  out += digits.substr(0, 1);
  if (n >= 2) out += "." + digits.substr(1);
  return out + (e < 0 ? "e-" : "e+") + std::to_string(e < 0 ? -e : e);
}

// Every double in `v`, in document order.
inline void collect_doubles(const JsonValue& v, std::vector<double>& out) {
  if (std::optional<double> d = v.as_double()) out.push_back(*d);
  if (const JsonArray* a = v.as_array()) {
    for (const JsonValue& e : *a) collect_doubles(e, out);
  }
  if (const JsonObject* o = v.as_object()) {
    for (const JsonMember& m : *o) collect_doubles(m.value(), out);
  }
}

// The two ways from message bytes to the text sent on: the tree (read, set the member, write)
// and the compactor (with the member put in its gap). Both texts are empty where the bytes are
// refused; `looked_up` is the text of the value under `look_up`, empty when absent.
struct CompactedBothWays {
  std::string tree;
  std::string tree_looked_up;
  std::string compacted;
  std::string compacted_looked_up;
};

inline CompactedBothWays compact_both_ways(std::string_view bytes, std::string_view key,
                                           std::string_view value, std::string_view look_up) {
  CompactedBothWays both;
  std::optional<JsonValue> tree = parse_json_bytes(bytes);
  if (tree && tree->as_object() != nullptr) {
    JsonObject& object = *tree->as_object();
    if (const JsonValue* v = object.get(look_up)) both.tree_looked_up = write_json(*v);
    std::optional<JsonValue> member_value = parse_json_text(value);
    if (member_value) object.insert(key, std::move(*member_value));
    both.tree = write_json(*tree);
  }
  if (std::optional<CompactObject> compacted = compact_object(bytes, key, look_up)) {
    FilledGap filled = fill_gap(*compacted, key, value);
    both.compacted.append(filled.head).append(filled.member).append(filled.tail);
    both.compacted_looked_up = compacted->looked_up();
  }
  return both;
}

}  // namespace json_testing
}  // namespace quelt
