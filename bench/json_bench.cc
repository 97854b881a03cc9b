// Parse and write throughput of the host's JSON module next to RapidJSON's DOM reader and
// Writer, on the standard benchmark documents. Prints a ratio table after the usual output.
//
// Without arguments it runs 10 randomly interleaved repetitions of every benchmark and compares
// the fastest CPU time of each, which is the figure least disturbed by other work on a shared
// machine. Any argument replaces those defaults (ordinary Google Benchmark flags).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"
#include "rapidjson/document.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace {

const char* const kDocuments[] = {"twitter", "citm_catalog", "canada"};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void parse_quelt(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = quelt::parse_json_bytes(text);
    if (!v) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void parse_rapidjson(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    if (d.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void write_quelt(benchmark::State& state, const std::string& text) {
  auto v = quelt::parse_json_bytes(text);
  if (!v) {
    state.SkipWithError("parse failed");
    return;
  }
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
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    d.Accept(writer);
    bytes = buffer.GetSize();
    benchmark::DoNotOptimize(buffer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Console output as usual, plus the time of each run kept for the ratio table.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the fastest run is used, else the single run.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
        times[run.run_name.str()] = run.GetAdjustedCPUTime();
      } else if (run.run_type == Run::RT_Iteration && !times.count(run.run_name.str())) {
        times[run.run_name.str()] = run.GetAdjustedCPUTime();
      }
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> texts;
  for (const char* name : kDocuments) {
    texts.push_back(read_file(std::string(QUELT_BENCH_DATA_DIR) + "/" + name + ".json"));
    if (texts.back().empty()) {
      std::fprintf(stderr, "missing benchmark document %s\n", name);
      return 1;
    }
  }
  auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    std::string doc = kDocuments[i];
    benchmark::RegisterBenchmark(("parse/quelt/" + doc).c_str(), parse_quelt, text)
        ->ComputeStatistics("min", fastest);
    benchmark::RegisterBenchmark(("parse/rapidjson/" + doc).c_str(), parse_rapidjson, text)
        ->ComputeStatistics("min", fastest);
    benchmark::RegisterBenchmark(("write/quelt/" + doc).c_str(), write_quelt, text)
        ->ComputeStatistics("min", fastest);
    benchmark::RegisterBenchmark(("write/rapidjson/" + doc).c_str(), write_rapidjson, text)
        ->ComputeStatistics("min", fastest);
  }
  std::vector<char*> args(argv, argv + argc);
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
      "\nCPU time ratio quelt/rapidjson, fastest repetition (below 1.00: quelt is faster)\n");
  std::printf("%-14s %8s %8s\n", "document", "parse", "write");
  for (const char* name : kDocuments) {
    std::string doc = name;
    std::printf("%-14s", name);
    for (const char* op : {"parse", "write"}) {
      auto ours = reporter.times.find(std::string(op) + "/quelt/" + doc);
      auto theirs = reporter.times.find(std::string(op) + "/rapidjson/" + doc);
      if (ours == reporter.times.end() || theirs == reporter.times.end()) {
        std::printf(" %8s", "-");
      } else {
        std::printf(" %8.2f", ours->second / theirs->second);
      }
    }
    std::printf("\n");
  }
  return 0;
}
