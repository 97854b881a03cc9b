// Helpers shared by the JSON tests and the fuzz target.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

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

}  // namespace json_testing
}  // namespace quelt
