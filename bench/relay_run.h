// One run of a relay as the browser makes it for a one-shot message: a fresh
// process, one frame in, one reply frame out, timed from before the spawn to
// the reply and to the exit, with the process's peak memory. And the GUI
// such runs talk to. Shared by the start-up and large-frame benchmarks.
// Every failure ends the benchmark with a message: a figure taken from a run
// that went wrong would mean nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace quelt::bench {

inline constexpr std::string_view kOkReply = R"({"ok":true})";

// A GUI on 127.0.0.1 that answers every request line with {"ok":true}, or
// with the reply set last. The runs come one at a time, so one thread serves
// one connection after the other, reading in large blocks. It counts what it
// was sent.
class OkGui {
 public:
  OkGui();
  ~OkGui();
  OkGui(const OkGui&) = delete;
  OkGui& operator=(const OkGui&) = delete;

  uint16_t port() const { return listener_.port; }

  // The reply line (without its line feed) for the requests of the next runs.
  void set_reply(std::string_view reply);

  // Final for a line once its reply has been read: the reply leaves only
  // after the whole line was counted.
  uint64_t lines() const { return lines_; }
  uint64_t bytes() const { return bytes_; }
  // The last complete line's length without its line feed, and its first
  // kHeadSize bytes.
  uint64_t last_line_size() const { return last_line_size_; }
  std::string last_line_head() const;

  static constexpr size_t kHeadSize = 4096;

 private:
  void serve();
  void serve_connection(const platform::Socket& connection);

  platform::Listener listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<intptr_t> current_{-1};
  std::atomic<uint64_t> lines_{0};
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> last_line_size_{0};
  mutable std::mutex head_mutex_;
  std::string last_head_;
  std::mutex reply_mutex_;
  std::shared_ptr<const std::string> reply_;
  std::thread thread_;
};

// Writes `dir`/ipc.json naming `port` and `token`, readable by us alone, in a
// directory only we may write to: a record the host trusts.
void write_record(const std::filesystem::path& dir, uint16_t port, std::string_view token);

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
