// A child process with pipes on its standard input and output, as a browser
// starts a native-messaging host. Every read, write and wait has a deadline,
// and the child is ended through its id when its owner lets go of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "platform/clock.h"
#include "temp_dir.h"

namespace quelt::test_support {

using platform::Clock;

// What a standard stream of the child is connected to. A file is one of the
// child's own, read with out_text and err_text.
enum class Stream { pipe, file, null_device, closed };

struct ChildOptions {
  std::vector<std::string> argv;       // a program without a slash is looked for on PATH
  std::vector<std::string> env;        // NAME=value entries, added to ours or replacing them
  std::vector<std::string> unset_env;  // names left out of our environment
  Stream in = Stream::pipe;
  Stream out = Stream::pipe;
  // Standard error goes to a file: a pipe there can be held open for ever by
  // helper processes (Wine's services do that).
  Stream err = Stream::file;
  std::optional<uint32_t> umask;  // the child's file-mode mask; ours when not given
};

struct Child {
  TempDir files;  // holds the out and err files
  // Declared last, so that a child still running is ended before its files
  // are removed.
  ChildProcess process;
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
bool send_signal(Child& child, StopSignal signal);

std::string out_text(const Child& child);
std::string err_text(const Child& child);

// A process that is not our child, known by its id (a GUI that the host
// started and that wrote its pid file): asks it to stop, and after `grace`
// ends it. True once it no longer runs.
bool end_process(int64_t pid, Clock::duration grace = std::chrono::seconds(10));

// The id in a pid file (decimal digits and a line feed); nothing when the
// file is missing or holds anything else.
std::optional<int64_t> read_pid_file(const std::filesystem::path& path);

}  // namespace quelt::test_support
