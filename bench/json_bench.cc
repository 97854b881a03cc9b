// Parse and write throughput of the host's JSON module next to RapidJSON (DOM reader and
// Writer), Boost.JSON (parse and serialize) and simdjson (DOM parser and to_string), on the
// standard benchmark documents. Prints ratio tables after the usual output.
//
// Without arguments it runs 10 randomly interleaved repetitions of every benchmark and compares
// the median CPU time of each (the fastest in brackets): on a shared machine the median of
// interleaved rounds is the steadiest figure. Any argument replaces those defaults (ordinary
// Google Benchmark flags).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "json/compact.h"
#include "json/json.h"
#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"
#include "simdjson.h"

namespace {

// Times several JSON libraries on the same documents held in memory, then compares their CPU
// times. main loads the documents, registers one benchmark per operation, library and document
// under a slash-separated name, and hands the run to a reporter that remembers times by that name.
// After the run, main rebuilds the same names to look those times up and prints the quotients. The
// names are thus the link between registration and tables, and a change to their form must be made
// in both places.
const char* const kDocuments[] = {"twitter", "citm_catalog", "canada"};
// These spellings must match the names in main's entries table, since the ratio table builds its
// lookup keys from them. A peer missing there would show a dash in its column.
const char* const kPeers[] = {"rapidjson", "boost.json", "simdjson"};

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, which main treats as a missing document.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void parse_quelt(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // The result lives for one iteration, so the time includes destroying it as well as building
    // it.
    auto v = quelt::parse_json_bytes(text);
    if (!v) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// A message to its request line, as the host does it (compacted straight from the bytes) and as
// it did before (read into a tree, then written).
void relay_compact(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto compact = quelt::compact_object(text, "token", "type");
    if (!compact) state.SkipWithError("compacting failed");
    benchmark::DoNotOptimize(compact);
  }
  // Counted in bytes of the incoming message, not of the compacted line, so that the rate has the
  // same base as in relay_tree.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void relay_tree(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = quelt::parse_json_bytes(text);
    if (!v) state.SkipWithError("parse failed");
    std::string line = quelt::write_json(*v);
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void parse_rapidjson(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // A fresh document per iteration makes its allocations and their release part of the measured
    // time.
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    if (d.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void parse_boost(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    boost::json::error_code ec;
    boost::json::value v = boost::json::parse(text, ec);
    if (ec) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The parser is kept across iterations, as simdjson intends: its document lives in the parser.
void parse_simdjson(benchmark::State& state, const std::string& text) {
  // simdjson may read a little past the end of its input, so it needs a padded copy. Making the
  // copy before the loop keeps it out of the timing.
  simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    // The element is a light handle into the parser's document, and the next parse with the same
    // parser invalidates it.
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void write_quelt(benchmark::State& state, const std::string& text) {
  // The tree is built once, before the timed loop, so that writing alone is measured.
  auto v = quelt::parse_json_bytes(text);
  if (!v) {
    state.SkipWithError("parse failed");
    return;
  }
  // The write benchmarks count bytes of output, whose length can differ between libraries for the
  // same document. The closing tables therefore compare CPU times and not bytes per second.
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    quelt::write_json(*v, out);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void write_rapidjson(benchmark::State& state, const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.data(), text.size());
  if (d.HasParseError()) {
    state.SkipWithError("parse failed");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    // A new buffer per iteration charges its growth to the write, as the new output string does in
    // the other write benchmarks.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // The document walks its own tree and sends each value to the writer as an event.
    d.Accept(writer);
    bytes = buffer.GetSize();
    benchmark::DoNotOptimize(buffer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void write_boost(benchmark::State& state, const std::string& text) {
  boost::json::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec) {
    state.SkipWithError("parse failed");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = boost::json::serialize(v);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void write_simdjson(benchmark::State& state, const std::string& text) {
  simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  // root points into the parser's document, so the parser must outlive the loop and must not parse
  // anything else before it ends.
  simdjson::dom::element root;
  if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
    state.SkipWithError("parse failed");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = simdjson::to_string(root);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Console output as usual, plus the median and the fastest time of each benchmark.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The override replaces the console output unless the base class is called too.
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the aggregates are used, else the single run for both.
    for (const Run& run : runs) {
      // A failed run has no usable time. Leaving its name out of the maps lets the tables detect
      // the gap.
      if (run.error_occurred) continue;
      // The run name carries no aggregate suffix, so the median and the minimum of one benchmark
      // share a key. Settings made on a registered benchmark, such as a minimum time, would be
      // appended to this name and break the lookups in main; settings given as flags are not.
      std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate) {
        // Assignment overwrites a time stored earlier from an individual run, so the aggregate
        // wins when both are reported.
        if (run.aggregate_name == "median") median[name] = run.GetAdjustedCPUTime();
        if (run.aggregate_name == "min") fastest[name] = run.GetAdjustedCPUTime();
      } else if (!median.count(name)) {
        median[name] = run.GetAdjustedCPUTime();
        fastest[name] = run.GetAdjustedCPUTime();
      }
    }
  }
  std::map<std::string, double> median;
  std::map<std::string, double> fastest;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> texts;
  // Texts are stored in the order of kDocuments, because the registration loop pairs the two by
  // index.
  for (const char* name : kDocuments) {
    texts.push_back(read_file(std::string(QUELT_BENCH_DATA_DIR) + "/" + name + ".json"));
    if (texts.back().empty()) {
      std::fprintf(stderr, "missing benchmark document %s\n", name);
      return 1;
    }
  }
  // The library computes a median by itself but no minimum. This supplies the "min" aggregate, and
  // the reporter looks for exactly that name.
  auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  using Function = void (*)(benchmark::State&, const std::string&);
  struct Entry {
    const char* name;
    Function parse;
    Function write;
  };
  const Entry entries[] = {{"quelt", parse_quelt, write_quelt},
                           {"rapidjson", parse_rapidjson, write_rapidjson},
                           {"boost.json", parse_boost, write_boost},
                           {"simdjson", parse_simdjson, write_simdjson}};
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    std::string doc = kDocuments[i];
    benchmark::RegisterBenchmark(("relay/compact/" + doc).c_str(), relay_compact, text)
        ->ComputeStatistics("min", fastest);
    benchmark::RegisterBenchmark(("relay/tree/" + doc).c_str(), relay_tree, text)
        ->ComputeStatistics("min", fastest);
    for (const Entry& e : entries) {
      // Gives names such as "parse/rapidjson/canada", the form the ratio table asks for.
      benchmark::RegisterBenchmark(("parse/" + std::string(e.name) + "/" + doc).c_str(), e.parse,
                                   text)
          ->ComputeStatistics("min", fastest);
      benchmark::RegisterBenchmark(("write/" + std::string(e.name) + "/" + doc).c_str(), e.write,
                                   text)
          ->ComputeStatistics("min", fastest);
    }
  }
  std::vector<char*> args(argv, argv + argc);
  // Held as strings because the library takes mutable char pointers; they must stay alive while
  // Initialize reads them. Three documents with ten benchmarks each, repeated 10 times for at
  // least 0.1 s, make about 30 s of measuring at the least.
  std::string defaults[] = {"--benchmark_repetitions=10",
                            "--benchmark_enable_random_interleaving=true",
                            "--benchmark_min_time=0.1", "--benchmark_report_aggregates_only=true"};
  if (argc == 1) {
    for (std::string& d : defaults) args.push_back(d.data());
  }
  int arg_count = static_cast<int>(args.size());
  benchmark::Initialize(&arg_count, args.data());
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf(
      "\nCPU time ratio quelt/peer: median of the repetitions, fastest repetition in brackets\n"
      "(below 1.00: quelt is faster; simdjson writes with to_string of its DOM)\n");
  for (const char* op : {"parse", "write"}) {
    std::printf("\n%-6s %-14s", op, "document");
    for (const char* peer : kPeers) std::printf(" %16s", peer);
    std::printf("\n");
    for (const char* name : kDocuments) {
      std::string doc = name;
      std::printf("%-6s %-14s", "", name);
      std::string ours = std::string(op) + "/quelt/" + doc;
      for (const char* peer : kPeers) {
        std::string theirs = std::string(op) + "/" + peer + "/" + doc;
        // A filter flag or a failed run can leave either name without a time. Testing with count
        // first matters, since operator[] would insert a zero and the quotient would be
        // meaningless.
        if (!reporter.median.count(ours) || !reporter.median.count(theirs)) {
          std::printf(" %16s", "-");
          continue;
        }
        char cell[32];
        // With medians of 2 ms for quelt and 4 ms for the peer the cell starts with 0.50. The
        // bracket divides the two minima, which may come from different rounds.
        std::snprintf(cell, sizeof cell, "%.2f (%.2f)",
                      reporter.median[ours] / reporter.median[theirs],
                      reporter.fastest[ours] / reporter.fastest[theirs]);
        std::printf(" %16s", cell);
      }
      std::printf("\n");
    }
  }
  std::printf("\nmessage to request line, CPU time compacted/tree (read, then written)\n");
  for (const char* name : kDocuments) {
    const std::string compact = std::string("relay/compact/") + name;
    const std::string tree = std::string("relay/tree/") + name;
    // A document lacking either time is left out of this table altogether, with no dash in its
    // place.
    if (!reporter.median.count(compact) || !reporter.median.count(tree)) continue;
    std::printf("       %-14s %.2f (%.2f)\n", name,
                reporter.median[compact] / reporter.median[tree],
                reporter.fastest[compact] / reporter.fastest[tree]);
  }
  return 0;
}
