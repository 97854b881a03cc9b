// A child process that we keep, with the standard streams we choose: pipes
// to us, files, the null device or nothing. Writing to it and reading from
// it have deadlines, and so has waiting for its exit. This is how a browser
// drives a native-messaging host, and how the tests, the benchmarks and
// quelt-client drive the programs here. (create_process in process.h starts
// the detached ones.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/owned.h"
#include "platform/system.h"

namespace quelt::platform {

// What one of the child's standard streams is connected to.
enum class ChildStream {
  pipe,         // a pipe to us
  file,         // a file: read as the input, else created or truncated and written
  null_device,  // the null device
  closed,       // nothing: the slot starts closed
};

struct ChildStreamSetup {
  ChildStream kind = ChildStream::pipe;
  Path file;  // for ChildStream::file
};

struct ChildSetup {
  // The program and its arguments; a program without a separator is looked
  // for along PATH (on Windows, where create_process looks for one).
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
  // The directory the child starts in; ours when not given. Browsers start
  // a host in the host's own directory.
  std::optional<Path> directory;

  // Windows only (a start that sets them fails elsewhere):
  // The command line the child gets, as it stands, in place of argv quoted;
  // argv[0] is still the program started. Chromium hands cmd.exe a line of
  // its own making, with redirections.
  std::optional<Path> raw_command_line;
  // Chromium's start through cmd.exe: two named pipes,
  // \\.\pipe\chrome.nativeMessaging.in.<16 hex digits> (read by the child)
  // and ...out.<the same digits> (written by it), whose names take the place
  // of the literal <in> and <out> in raw_command_line, which it needs. The
  // child is started hidden, without a console window, with the null device
  // as its standard input and output (its error follows `err`); `input` and
  // `output` become our ends of the pipes once the child has opened both,
  // which start_child waits for until `browser_pipes_within` has passed or
  // the child has ended. `in` and `out` must be left as pipes.
  bool browser_named_pipes = false;
  Duration browser_pipes_within = std::chrono::seconds(30);
};

struct PipeTraits {
  using Handle = intptr_t;
  static Handle none() { return -1; }
  static bool close(Handle pipe);
};
// Our end of a pipe to a child.
using Pipe = Owned<PipeTraits>;

// The system's handle of a child, where it has one (Windows): while it is
// held the child's id cannot pass to another process. POSIX holds none.
struct ProcessHandleTraits {
  using Handle = intptr_t;
  static Handle none() { return 0; }
  static bool close(Handle process);
};
using ProcessHandle = Owned<ProcessHandleTraits>;

// A started child. Its destructor ends a child that still runs and
// collects its exit, so no child outlives its owner. (On Windows that is
// the child itself: what cmd.exe started ends when its pipes close.)
struct ChildProcess {
  int64_t id = -1;
  ProcessHandle handle;
  Pipe input;   // the child's standard input, when it is a pipe
  Pipe output;  // the child's standard output, when it is a pipe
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
// and no descriptor or handle of ours beyond its three standard streams.
// Failures follow platform/error.h.
std::optional<ChildProcess> start_child(const ChildSetup& setup, std::string* err);

// Writes all of `bytes` unless the deadline passes or the reader is gone.
// Never raises a signal for a vanished reader.
IoStatus write_to_pipe(const Pipe& pipe, std::string_view bytes, Clock::time_point deadline);

// Some bytes once there are any, the end once every writer has closed the
// pipe, or timed_out at the deadline.
Received read_from_pipe(const Pipe& pipe, char* buffer, size_t capacity,
                        Clock::time_point deadline);

// Collects the child's exit; nothing when it still runs at the deadline.
std::optional<int> wait_child(ChildProcess& child, Clock::time_point deadline);

// The child's exit as its resource use tells it: the exit code and the peak
// resident memory the system counted for it. Waits for as long as it runs.
struct ChildExit {
  int code = 0;
  uint64_t max_rss_kib = 0;
};
std::optional<ChildExit> collect_child(ChildProcess& child);

enum class StopSignal { terminate, interrupt, hangup, kill };

// Sends the signal to the process with this id. Windows has signals for
// none of them: terminate and kill end the process at once (TerminateProcess)
// with 128 + the POSIX number as its exit code, as POSIX reports it;
// interrupt and hangup, which a program gets only through a console it
// shares with us, are not sent (false).
bool signal_process(int64_t id, StopSignal signal);

// True while the process with this id runs (a process that has ended but
// has not been collected yet does not count). One implementation per
// system: POSIX cannot tell an ended process from a running one.
bool process_running(int64_t id);

}  // namespace quelt::platform
