/*
 * Runs one relay process per call under a single time limit, and supplies the percentile and exit
 * helpers. The path in run_once is strictly ordered: spawn, frame, reply, optional memory reading,
 * closing the input, end of output, exit code. Both times count from the same start, so exit_us
 * includes reply_us. Any step that goes wrong ends the whole process through fail, so a returned
 * result comes from a complete run.
 */
#include "relay_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "child.h"
#include "platform/clock.h"

namespace quelt::bench {
namespace {

using platform::Clock;
using platform::IoStatus;

// Far beyond any run that works; one that takes longer is stuck.
constexpr Clock::duration kRunLimit = std::chrono::minutes(5);

double micros(Clock::duration span) {
  return std::chrono::duration<double, std::micro>(span).count();
}

// The peak resident memory of a running process of ours since its exec.
uint64_t peak_kib_of(int64_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The number follows the six characters of the label; strtoull skips the blanks before it and
    // stops at the unit. Without such a line the result is 0, which run_once treats as a failure.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

}  // namespace

void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

RunResult run_once(const Program& program, std::string_view frame, std::string_view expected,
                   PeakMemory peak) {
  test_support::ChildOptions options;
  options.argv = program.argv;
  options.env = program.env;
  options.err = test_support::ChildStream::null_device;
  RunResult result;

  const Clock::time_point start = Clock::now();
  std::string err;
  std::optional<test_support::Child> started = test_support::spawn_child(options, &err);
  if (!started) fail(program.name + ": " + err);
  test_support::Child& child = *started;
  const Clock::time_point deadline = start + kRunLimit;
  // Each wait gets only what is left until the shared deadline, so the limit covers the steps
  // together.
  if (!test_support::write_all(child, frame, deadline - Clock::now())) {
    fail(program.name + ": cannot write the frame");
  }
  std::optional<std::string> reply = test_support::read_reply(child, deadline - Clock::now());
  if (!reply) fail(program.name + ": no complete reply frame");
  // Taken before the comparison, so that checking the reply adds nothing to the figure.
  result.reply_us = micros(Clock::now() - start);
  if (*reply != expected) fail(program.name + ": unexpected reply " + reply->substr(0, 200));
  if (peak == PeakMemory::read) {
    result.peak_kib = peak_kib_of(test_support::pid(child));
    if (result.peak_kib == 0) fail(program.name + ": cannot read its peak memory");
  }

  // The browser closes the pipe once a one-shot message is answered.
  test_support::close_input(child);
  if (!test_support::output_ends(child, deadline - Clock::now())) {
    fail(program.name + ": wrote more or did not end after its input ended");
  }
  result.exit_us = micros(Clock::now() - start);

  std::optional<platform::ChildExit> exit = test_support::collect_exit(child);
  if (!exit) fail(program.name + ": cannot collect the exit");
  if (exit->code != 0) fail(program.name + ": exit code " + std::to_string(exit->code));
  result.max_rss_kib = exit->max_rss_kib;
  return result;
}

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // Nearest rank.
  const double rank = std::ceil(p * static_cast<double>(samples.size()));
  // Ranks count from 1: the median of 4 samples has rank 2, index 1, the lower middle one, with no
  // averaging.
  const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return samples[std::min(index, samples.size() - 1)];
}

}  // namespace quelt::bench
