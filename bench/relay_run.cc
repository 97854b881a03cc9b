#include "relay_run.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "child.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace quelt::bench {
namespace {

using platform::Clock;
using platform::IoStatus;

// Far beyond any run that works; one that takes longer is stuck.
constexpr Clock::duration kRunLimit = std::chrono::minutes(5);

// Large enough that a 64 MiB line arrives in few reads.
constexpr size_t kReceiveBlock = 1 << 20;

double micros(Clock::duration span) {
  return std::chrono::duration<double, std::micro>(span).count();
}

// The peak resident memory of a running process of ours since its exec.
uint64_t peak_kib_of(int64_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

}  // namespace

void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

OkGui::OkGui() : reply_(std::make_shared<const std::string>(std::string(kOkReply) + "\n")) {
  std::string err;
  std::optional<platform::Listener> listener = platform::listen_loopback(0, &err);
  if (!listener) fail("GUI: " + err);
  listener_ = std::move(*listener);
  thread_ = std::thread([this] { serve(); });
}

OkGui::~OkGui() {
  stopping_ = true;
  // Wakes the accept; every run has ended, so no connection is open.
  shutdown(static_cast<int>(listener_.socket.handle), SHUT_RDWR);
  thread_.join();
}

void OkGui::set_reply(std::string_view reply) {
  auto line = std::make_shared<const std::string>(std::string(reply) + "\n");
  std::lock_guard lock(reply_mutex_);
  reply_ = std::move(line);
}

std::string OkGui::last_line_head() const {
  std::lock_guard lock(head_mutex_);
  return last_head_;
}

void OkGui::serve() {
  while (!stopping_) {
    std::optional<platform::Socket> connection =
        platform::accept_connection(listener_.socket, nullptr);
    if (connection) serve_connection(*connection);
  }
}

void OkGui::serve_connection(const platform::Socket& connection) {
  const std::unique_ptr<char[]> block(new char[kReceiveBlock]);
  uint64_t line_size = 0;
  std::string head;
  while (true) {
    platform::Received got = platform::receive_some(connection, block.get(), kReceiveBlock);
    if (got.status != IoStatus::ok) return;
    bytes_ += got.size;
    const char* at = block.get();
    const char* const end = at + got.size;
    while (at < end) {
      const char* newline = static_cast<const char*>(std::memchr(at, '\n', end - at));
      const size_t take = static_cast<size_t>((newline ? newline : end) - at);
      if (head.size() < kHeadSize) head.append(at, std::min(take, kHeadSize - head.size()));
      line_size += take;
      if (newline == nullptr) break;
      {
        std::lock_guard lock(head_mutex_);
        last_head_.swap(head);
      }
      head.clear();
      last_line_size_ = line_size;
      line_size = 0;
      ++lines_;
      std::shared_ptr<const std::string> reply;
      {
        std::lock_guard lock(reply_mutex_);
        reply = reply_;
      }
      if (platform::send_all(connection, *reply) != IoStatus::ok) return;
      at = newline + 1;
    }
  }
}

void write_record(const std::filesystem::path& dir, uint16_t port, std::string_view token) {
  std::error_code error;
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, error);
  if (error) fail("cannot make " + dir.string() + " private: " + error.message());
  const std::string record =
      R"({"port":)" + std::to_string(port) + R"(,"token":")" + std::string(token) + "\"}";
  std::string err;
  if (!platform::replace_file((dir / "ipc.json").string(), record, platform::FileAccess::owner_only,
                              &err)) {
    fail("cannot write the discovery record: " + err);
  }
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
  if (!test_support::write_all(child, frame, deadline - Clock::now())) {
    fail(program.name + ": cannot write the frame");
  }
  std::optional<std::string> reply = test_support::read_reply(child, deadline - Clock::now());
  if (!reply) fail(program.name + ": no complete reply frame");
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
  const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return samples[std::min(index, samples.size() - 1)];
}

}  // namespace quelt::bench
