// The one way the tests, the benchmarks and quelt-client start a program: a
// child process with pipes on its standard input and output, as a browser
// starts a native-messaging host, on the platform's kept child
// (platform/child.h). Every read, write and wait has a deadline, and the
// child is ended when its owner lets go of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child.h"
#include "platform/clock.h"
#include "temp_dir.h"

namespace quelt::test_support {

using platform::ChildStream;
using platform::Clock;
using platform::StopSignal;

struct ChildOptions {
  std::vector<std::string> argv;       // a program without a slash is looked for on PATH
  std::vector<std::string> env;        // NAME=value entries, added to ours or replacing them
  std::vector<std::string> unset_env;  // names left out of our environment
  // A file is one of the child's own, read with out_text and err_text; as
  // standard input it is the null device.
  ChildStream in = ChildStream::pipe;
  ChildStream out = ChildStream::pipe;
  // Standard error goes to a file: a pipe there can be held open for ever by
  // helper processes (Wine's services do that).
  ChildStream err = ChildStream::file;
  std::optional<uint32_t> umask;  // the child's file-mode mask; ours when not given
};

struct Child {
  // Holds the out and err files; made only for a child that has one, so
  // that a start timed by a benchmark makes no directory.
  std::optional<TempDir> files;
  // Declared last, so that a child still running is ended before its files
  // are removed.
  platform::ChildProcess process;
};

// Failures follow platform/error.h.
std::optional<Child> spawn_child(const ChildOptions& options, std::string* err = nullptr);

int64_t pid(const Child& child);

bool write_all(Child& child, std::string_view bytes,
               Clock::duration within = std::chrono::seconds(60));
void close_input(Child& child);
void close_output(Child& child);

// Exactly n bytes; nothing on the end of the output or at the deadline.
std::optional<std::string> read_exact(Child& child, size_t n, Clock::duration within);
// One frame's payload.
std::optional<std::string> read_reply(Child& child,
                                      Clock::duration within = std::chrono::seconds(30));
// True when the output reaches its end (every writer closed it) in time,
// with no byte before it.
bool output_ends(Child& child, Clock::duration within);
// Whatever the output holds right now, without waiting.
std::string drain_output(Child& child);

// The exit code (128 + the signal's number after a signal), or nothing when
// the child still runs after `within`.
std::optional<int> wait_exit(Child& child, Clock::duration within);
// Waits for the exit for as long as the child runs, with what the system
// counted of its resource use.
std::optional<platform::ChildExit> collect_exit(Child& child);
bool send_signal(Child& child, StopSignal signal);

std::string out_text(const Child& child);
std::string err_text(const Child& child);

// A program run to its end with its output in files, as the tests run a
// command-line tool: its exit code (-1 when it could not be started or
// would not end even when killed), what it wrote and, when it could not be
// started, why in `err`.
struct Finished {
  int exit_code = -1;
  std::string out;
  std::string err;
};
Finished run_to_end(ChildOptions options, Clock::duration within);

// A process that is not our child, known by its id (a GUI that the host
// started and that wrote its pid file): asks it to stop, and after `grace`
// ends it. True once it no longer runs.
bool end_process(int64_t pid, Clock::duration grace = std::chrono::seconds(10));

// The id in a pid file (decimal digits and a line feed); nothing when the
// file is missing or holds anything else.
std::optional<int64_t> read_pid_file(const std::filesystem::path& path);

}  // namespace quelt::test_support
