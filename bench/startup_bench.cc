// What one sendNativeMessage costs: the browser starts the host, hands it one
// frame, waits for the reply frame and closes the pipe. Each run here is a
// fresh process, timed from just before the spawn to the reply's last byte
// (and to its exit), against minimal-oneshot, a static C program that does
// only the I/O such a message needs, in rounds that alternate the two so
// that drift in machine load touches both alike. Prints the median over the
// rounds of each round's median and p90, and the host/minimal ratio.
//   startup_bench HOST MINIMAL_ONESHOT [ROUNDS [RUNS]]
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "frame_bytes.h"
#include "relay_run.h"
#include "scripted_gui.h"
#include "temp_dir.h"

namespace {

namespace bench = quelt::bench;
namespace support = quelt::test_support;

constexpr std::string_view kMessage = R"({"type":"note","text":"hello"})";
constexpr std::string_view kToken = "bench-token";

struct Series {
  std::vector<double> reply_median, reply_p90, exit_median;
};

void add_round(Series& series, const std::vector<bench::RunResult>& runs) {
  std::vector<double> reply, exit;
  for (const bench::RunResult& run : runs) {
    reply.push_back(run.reply_us);
    exit.push_back(run.exit_us);
  }
  series.reply_median.push_back(bench::percentile(reply, 0.5));
  series.reply_p90.push_back(bench::percentile(reply, 0.9));
  series.exit_median.push_back(bench::percentile(exit, 0.5));
}

double median(const std::vector<double>& values) { return bench::percentile(values, 0.5); }

std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (size_t i = 0; i < a.size(); ++i) out.push_back(a[i] / b[i]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: startup_bench HOST MINIMAL_ONESHOT [ROUNDS [RUNS]]\n");
    return 2;
  }
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 20;
  const int runs = argc > 4 ? std::stoi(argv[4]) : 50;

  support::ScriptedGui gui;
  gui.set_fallback(support::GuiStep::reply(std::string(bench::kOkReply) + "\n"));
  gui.keep_no_lines();
  const support::TempDir profile;
  gui.publish(profile.path(), kToken);
  // Both find the record through the same variable.
  const std::vector<std::string> env{"QUELT_CONFIG=" + profile.path().string()};
  const bench::Program host{"quelt-host", {argv[1]}, env};
  const bench::Program minimal{"minimal-oneshot", {argv[2]}, env};
  const std::string frame = support::frame(kMessage);
  const std::string token_member = std::string(R"("token":")") + std::string(kToken) + "\"";

  auto run_series = [&](const bench::Program& program, int count) {
    std::vector<bench::RunResult> results;
    for (int i = 0; i < count; ++i) {
      const uint64_t lines = gui.line_count();
      results.push_back(bench::run_once(program, frame, bench::kOkReply));
      // Only a relay that reached the GUI with the token counts.
      if (gui.line_count() != lines + 1 ||
          gui.last_line_head().find(token_member) == std::string::npos) {
        bench::fail(program.name + " did not send the message with its token");
      }
    }
    return results;
  };

  // Page cache, the GUI's thread and the first connections warm up here.
  run_series(host, 10);
  run_series(minimal, 10);

  Series host_s, minimal_s;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      add_round(host_s, run_series(host, runs));
      add_round(minimal_s, run_series(minimal, runs));
    } else {
      add_round(minimal_s, run_series(minimal, runs));
      add_round(host_s, run_series(host, runs));
    }
  }

  const std::vector<double> round_ratios = ratios(host_s.reply_median, minimal_s.reply_median);
  std::printf("one message per process, %d rounds x %d runs each, microseconds\n", rounds, runs);
  std::printf("(median over the rounds of each round's figure)\n");
  std::printf("%-18s %12s %12s %14s\n", "", "to reply p50", "to reply p90", "to exit p50");
  auto row = [](const char* name, const Series& series) {
    std::printf("%-18s %12.1f %12.1f %14.1f\n", name, median(series.reply_median),
                median(series.reply_p90), median(series.exit_median));
  };
  row("quelt-host", host_s);
  row("minimal-oneshot", minimal_s);
  std::printf("ratio quelt-host/minimal: to reply p50 %.2f, p90 %.2f, to exit p50 %.2f\n",
              median(host_s.reply_median) / median(minimal_s.reply_median),
              median(host_s.reply_p90) / median(minimal_s.reply_p90),
              median(host_s.exit_median) / median(minimal_s.exit_median));
  std::printf("per-round ratio of medians: median %.2f, lowest %.2f, highest %.2f\n",
              median(round_ratios), *std::min_element(round_ratios.begin(), round_ratios.end()),
              *std::max_element(round_ratios.begin(), round_ratios.end()));
  return 0;
}
