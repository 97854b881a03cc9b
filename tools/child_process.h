// A child process with pipes on its standard input and output, as a browser
// starts a native-messaging host. Standard error goes to a file: a pipe there
// can be held open for ever by helper processes (Wine's services do that).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::tools {

struct ChildOptions {
  std::vector<std::string> argv;
  std::vector<std::string> env;  // NAME=value entries set over ours; a bare NAME unsets
  bool close_stdin = false;      // start with descriptor 0 closed
  bool close_stdout = false;     // start with descriptor 1 closed
  bool close_stderr = false;     // start with descriptor 2 closed
};

struct Child {
  pid_t pid = -1;
  int to_child = -1;    // the child's standard input
  int from_child = -1;  // the child's standard output
  std::string stderr_path;
  std::optional<int> status;  // exit code once reaped, 128+signal when killed

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& other) noexcept;
  ~Child();
};

std::optional<Child> spawn_child(const ChildOptions& options);

// The command that runs the host under test: $QUELT_TEST_HOST, run through
// $QUELT_TEST_WRAPPER when that is set (Wine).
std::vector<std::string> host_command();
bool host_runs_under_wine();

bool write_all(Child& child, std::string_view bytes);
void close_input(Child& child);
void close_output(Child& child);

// Reads exactly n bytes within timeout_ms; nothing on end of file or time-out.
std::optional<std::string> read_exact(Child& child, size_t n, int timeout_ms);
// Reads one frame's payload.
std::optional<std::string> read_reply(Child& child, int timeout_ms = 30000);
// True when the output reaches its end (every writer closed it) within
// timeout_ms, with no byte before it.
bool output_ends(Child& child, int timeout_ms);
// Whatever the output holds right now, without waiting.
std::string drain_output(Child& child);

// Waits for the exit; the exit code, or nothing after timeout_ms.
std::optional<int> wait_exit(Child& child, int timeout_ms);
std::string stderr_text(const Child& child);

std::string frame(std::string_view payload);
std::string header(uint32_t length);

}  // namespace quelt::tools
