// Child processes with pipes, for the programs that drive the host as a
// browser does (the tests, the benchmarks, quelt-client): start a program,
// write to its standard input and read its standard output with deadlines,
// wait for its exit with a deadline, and end a process through its id. POSIX
// only (Linux's /proc tells a running process from an ended one): nothing
// built for Windows starts a child this way.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/system.h"

namespace quelt::test_support {

using platform::IoStatus;
using platform::Path;
using platform::Received;

using Deadline = platform::Clock::time_point;

// What one of the child's standard streams is connected to.
enum class ChildStream {
  pipe,         // a pipe to us
  file,         // `file` of the setup, created or truncated, for writing
  null_device,  // the null device
  closed,       // nothing: the slot starts closed
};

struct ChildStreamSetup {
  ChildStream kind = ChildStream::pipe;
  Path file;  // for ChildStream::file
};

struct ChildSetup {
  // The program and its arguments; a program without a separator is looked
  // for along PATH.
  std::vector<Path> argv;
  // NAME=value entries that replace or add to our own environment, and names
  // to leave out of it.
  std::vector<Path> set_env;
  std::vector<Path> unset_env;
  ChildStreamSetup in;
  ChildStreamSetup out;
  ChildStreamSetup err{ChildStream::null_device, {}};
  // The file-mode mask the child starts with; ours when not given.
  std::optional<uint32_t> umask;
};

// Our end of a pipe to a child, closed by its destructor.
struct ChildPipe {
  intptr_t handle = -1;

  ChildPipe() = default;
  explicit ChildPipe(intptr_t h) : handle(h) {}
  ChildPipe(ChildPipe&& other) noexcept : handle(other.handle) { other.handle = -1; }
  ChildPipe& operator=(ChildPipe&& other) noexcept;
  ChildPipe(const ChildPipe&) = delete;
  ChildPipe& operator=(const ChildPipe&) = delete;
  ~ChildPipe();
};

void close_pipe(ChildPipe& pipe);

// A started child. Its destructor ends a child that still runs, through its
// id, and collects its exit, so no child outlives its owner.
struct ChildProcess {
  int64_t id = -1;
  ChildPipe input;   // the child's standard input, when it is a pipe
  ChildPipe output;  // the child's standard output, when it is a pipe
  // Once collected: the exit code, or 128 + the signal's number when a
  // signal ended it.
  std::optional<int> exit_code;

  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();
};

// Starts the child with the signals' default actions and nothing blocked,
// and no descriptor of ours beyond its three standard streams. Failures
// follow platform/error.h.
std::optional<ChildProcess> start_child(const ChildSetup& setup, std::string* err);

// Writes all of `bytes` unless the deadline passes or the reader is gone.
// Never raises a signal for a vanished reader.
IoStatus write_to_child(ChildPipe& pipe, std::string_view bytes, Deadline deadline);

// Some bytes once there are any, the end once every writer has closed the
// pipe, or timed_out at the deadline.
Received read_from_child(ChildPipe& pipe, char* buffer, size_t capacity, Deadline deadline);

// Collects the child's exit; nothing when it still runs at the deadline.
std::optional<int> wait_child(ChildProcess& child, Deadline deadline);

enum class StopSignal { terminate, interrupt, hangup, kill };

// Sends the signal to the process with this id.
bool signal_process(int64_t id, StopSignal signal);

// True while the process with this id runs (a process that has ended but
// has not been collected yet does not count).
bool process_running(int64_t id);

}  // namespace quelt::test_support
