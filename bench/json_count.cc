// One parse or one write of one benchmark document by one library (and, for quelt, one message
// compacted and one reply checked), for instruction counts under callgrind, which are steady
// where timings on a shared machine are not:
//
//   valgrind --tool=callgrind --toggle-collect='*measured_run*' json_count write quelt canada
//
// The operation runs once unmeasured first, so pools and caches are warm as in the benchmark.
// bench/json_counts.sh runs every case and prints the ratios.
#include <boost/json.hpp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "json/check.h"
#include "json/compact.h"
#include "json/json.h"
#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"
#include "simdjson.h"

namespace {

struct Documents {
  std::string text;
  quelt::JsonValue quelt;
  rapidjson::Document rapidjson;
  boost::json::value boost;
  simdjson::padded_string padded;
  simdjson::dom::parser simdjson_parser;
  simdjson::dom::element simdjson;
};

// Returns a size so that the work cannot be optimised away.
size_t run(Documents& d, const std::string& op, const std::string& lib) {
  if (op == "parse") {
    if (lib == "quelt") return quelt::parse_json_bytes(d.text) ? 1 : 0;
    if (lib == "rapidjson") {
      rapidjson::Document doc;
      doc.Parse(d.text.data(), d.text.size());
      return doc.HasParseError() ? 0 : 1;
    }
    if (lib == "boost.json") {
      boost::json::error_code ec;
      boost::json::value v = boost::json::parse(d.text, ec);
      return ec ? 0 : 1;
    }
    if (lib == "simdjson") {
      simdjson::dom::element root;
      return d.simdjson_parser.parse(d.padded).get(root) == simdjson::SUCCESS ? 1 : 0;
    }
  } else if (op == "parse-text" && lib == "quelt") {
    // Text known to be UTF-8, as a GUI's reply line was read before it was only checked.
    return quelt::parse_json_text(d.text) ? 1 : 0;
  } else if (op == "compact" && lib == "quelt") {
    // A message to its request line, as the host relays it.
    auto compact = quelt::compact_object(d.text, "token", "type");
    return compact ? compact->size : 0;
  } else if (op == "check" && lib == "quelt") {
    // A GUI's reply line checked.
    return quelt::is_json_object(d.text) ? 1 : 0;
  } else if (op == "write") {
    if (lib == "quelt") return quelt::write_json(d.quelt).size();
    if (lib == "rapidjson") {
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      d.rapidjson.Accept(writer);
      return buffer.GetSize();
    }
    if (lib == "boost.json") return boost::json::serialize(d.boost).size();
    if (lib == "simdjson") return simdjson::to_string(d.simdjson).size();
  }
  return 0;
}

// The one call that callgrind counts.
[[gnu::noinline]] size_t measured_run(Documents& d, const std::string& op, const std::string& lib) {
  return run(d, op, lib);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: json_count parse|parse-text|write|compact|check "
                 "quelt|rapidjson|boost.json|simdjson doc\n");
    return 2;
  }
  std::string op = argv[1], lib = argv[2];
  std::ifstream in(std::string(QUELT_BENCH_DATA_DIR) + "/" + argv[3] + ".json", std::ios::binary);
  static Documents d;
  d.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  auto parsed = quelt::parse_json_bytes(d.text);
  if (d.text.empty() || !parsed) return 1;
  d.quelt = std::move(*parsed);
  d.rapidjson.Parse(d.text.data(), d.text.size());
  d.boost = boost::json::parse(d.text);
  d.padded = simdjson::padded_string(d.text);
  if (d.rapidjson.HasParseError() || d.simdjson_parser.parse(d.padded).get(d.simdjson)) return 1;
  if (run(d, op, lib) == 0) return 1;  // warm-up, and a check of the arguments
  size_t result = measured_run(d, op, lib);
  std::printf("%zu\n", result);
  return result == 0 ? 1 : 0;
}
