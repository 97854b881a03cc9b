// One run of a relay as the browser makes it for a one-shot message: a fresh
// process, one frame in, one reply frame out, timed from before the spawn to
// the reply and to the exit, with the process's peak memory. Shared by the
// start-up and large-frame benchmarks, whose GUI is the scripted one.
// Every failure ends the benchmark with a message: a figure taken from a run
// that went wrong would mean nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::bench {

inline constexpr std::string_view kOkReply = R"({"ok":true})";

struct Program {
  std::string name;
  std::vector<std::string> argv;
  std::vector<std::string> env;  // NAME=value, added to ours
};

// Whether a run reads the child's peak memory after its reply. That costs a
// file read before the input is closed, so runs timed to their exit skip it;
// and only a child that waits for the end of its input can be asked.
enum class PeakMemory { skip, read };

struct RunResult {
  double reply_us = 0;  // from just before the spawn to the reply's last byte
  double exit_us = 0;   // to the end of its output, its input closed after the reply
  // The child's own peak resident memory (VmHWM, read while it still runs).
  uint64_t peak_kib = 0;
  // wait4's ru_maxrss, for comparison. It is no measure of the child alone:
  // posix_spawn starts the child in our address space, and exec keeps that
  // space's peak as the new process's starting maximum, so a small child
  // shows our own peak.
  uint64_t max_rss_kib = 0;
};

// Starts `program`, writes `frame`, reads one reply frame and checks that it
// is `expected`, closes the input, waits for the exit and collects the
// child's resource use.
RunResult run_once(const Program& program, std::string_view frame, std::string_view expected,
                   PeakMemory peak = PeakMemory::skip);

// The sample at fraction `p` (0.5 the median) of the sorted samples.
double percentile(std::vector<double> samples, double p);

[[noreturn]] void fail(const std::string& what);

}  // namespace quelt::bench
