/*
 * Starts a program with redirected standard streams and exchanges length-prefixed frames with it:
 * spawn_child() sets up pipes, environment and arguments, write_all() and read_reply() carry the
 * traffic, and wait_exit() collects the exit. A Child owns its descriptors, process and stderr
 * file, and its destructor releases them, killing a process not yet reaped. Once `status` is set
 * the pid is no longer used, as the system may give it to another process.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace quelt::tools {
namespace {

std::string temp_file_path() {
  char pattern[] = "/tmp/quelt-e2e-stderr-XXXXXX";
  int fd = mkstemp(pattern);
  // Only the created file's name is needed, since the child opens it by path.
  if (fd >= 0) close(fd);
  return pattern;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

Child::Child(Child&& other) noexcept
    : pid(other.pid),
      to_child(other.to_child),
      from_child(other.from_child),
      stderr_path(std::move(other.stderr_path)),
      status(other.status) {
  // With these reset, the source's destructor closes, kills and unlinks nothing.
  other.pid = -1;
  other.to_child = -1;
  other.from_child = -1;
  other.stderr_path.clear();
}

Child::~Child() {
  close_fd(to_child);
  close_fd(from_child);
  if (pid > 0 && !status) {
    // SIGKILL cannot be caught, so the blocking wait can follow it; the wait leaves no zombie.
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
  }
  if (!stderr_path.empty()) unlink(stderr_path.c_str());
}

std::vector<std::string> host_command() {
  std::vector<std::string> argv;
  // An empty wrapper counts as unset. A wrapper goes first and so receives the host as its
  // argument.
  if (const char* wrapper = getenv("QUELT_TEST_WRAPPER"); wrapper && *wrapper) {
    argv.emplace_back(wrapper);
  }
  const char* host = getenv("QUELT_TEST_HOST");
  argv.emplace_back(host ? host : "quelt-host");
  return argv;
}

bool host_runs_under_wine() {
  const char* wrapper = getenv("QUELT_TEST_WRAPPER");
  return wrapper != nullptr && *wrapper != '\0';
}

std::optional<Child> spawn_child(const ChildOptions& options) {
  int in_pipe[2];
  int out_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the dup2 copies at 0 and 1 do not
  // carry the flag. A child that inherited the write end of its own input would never see that
  // input end.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    return std::nullopt;
  }
  Child child;
  child.to_child = in_pipe[1];
  child.from_child = out_pipe[0];
  child.stderr_path = temp_file_path();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.close_stdin) {
    posix_spawn_file_actions_addclose(&actions, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  }
  if (options.close_stdout) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  }
  if (options.close_stderr) {
    posix_spawn_file_actions_addclose(&actions, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, child.stderr_path.c_str(), O_WRONLY | O_TRUNC,
                                     0600);
  }

  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  for (const std::string& extra : options.env) {
    const size_t equals = extra.find('=');
    // Compared with its `=`, so PATH=x replaces PATH=y but leaves PATHEXT=z alone.
    const std::string name =
        equals == std::string::npos ? extra + "=" : extra.substr(0, equals + 1);
    std::erase_if(env_strings, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
    if (equals != std::string::npos) env_strings.push_back(extra);
  }
  std::vector<char*> envp;
  // The pointers refer into env_strings, which must not change until the spawn has returned; the
  // same holds for args below.
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends: with out_pipe[1] open here, from_child would never
  // reach its end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) return std::nullopt;
  child.pid = pid;
  return child;
}

bool write_all(Child& child, std::string_view bytes) {
  // A host that ended early closes its input; that must not kill the harness.
  signal(SIGPIPE, SIG_IGN);
  while (!bytes.empty()) {
    ssize_t n = write(child.to_child, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void close_input(Child& child) { close_fd(child.to_child); }
void close_output(Child& child) { close_fd(child.from_child); }

std::optional<std::string> read_exact(Child& child, size_t n, int timeout_ms) {
  std::string out;
  out.resize(n);
  size_t got = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got < n) {
    // Worked out afresh each round, so a child that sends single bytes cannot stretch the limit.
    // Bytes read before a time-out are not returned.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{child.from_child, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t k = read(child.from_child, out.data() + got, n - got);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return std::nullopt;
    got += static_cast<size_t>(k);
  }
  return out;
}

std::optional<std::string> read_reply(Child& child, int timeout_ms) {
  std::optional<std::string> h = read_exact(child, 4, timeout_ms);
  if (!h) return std::nullopt;
  // Little-endian: bytes 05 01 00 00 give 5 + 256 = 261. The uint8_t casts prevent sign extension,
  // and the top byte is widened to unsigned because shifting it by 24 could overflow an int.
  uint32_t length = static_cast<uint8_t>((*h)[0]) | static_cast<uint8_t>((*h)[1]) << 8 |
                    static_cast<uint8_t>((*h)[2]) << 16 |
                    static_cast<uint32_t>(static_cast<uint8_t>((*h)[3])) << 24;
  // The payload gets a fresh timeout_ms, so one call may take about twice that.
  return read_exact(child, length, timeout_ms);
}

bool output_ends(Child& child, int timeout_ms) {
  pollfd p{child.from_child, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r <= 0) return false;
  char byte;
  // A hang-up wakes poll too, and read then gives 0. A waiting byte is consumed and makes the
  // result false.
  return read(child.from_child, &byte, 1) == 0;
}

std::string drain_output(Child& child) {
  std::string out;
  char buf[4096];
  while (true) {
    pollfd p{child.from_child, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    ssize_t k = read(child.from_child, buf, sizeof buf);
    if (k <= 0) break;
    out.append(buf, static_cast<size_t>(k));
  }
  return out;
}

std::optional<int> wait_exit(Child& child, int timeout_ms) {
  if (child.status) return child.status;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    int st = 0;
    pid_t r = waitpid(child.pid, &st, WNOHANG);
    if (r == child.pid) {
      // SIGKILL, signal 9, gives 137.
      child.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return child.status;
    }
    // Checked after waitpid, so a timeout_ms of 0 still collects a child that has already ended.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string stderr_text(const Child& child) {
  std::ifstream in(child.stderr_path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string header(uint32_t length) {
  std::string h(4, '\0');
  // Lowest byte first, as read_reply() expects: 261 gives 05 01 00 00.
  for (int i = 0; i < 4; ++i) h[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  return h;
}

std::string frame(std::string_view payload) {
  return header(static_cast<uint32_t>(payload.size())) + std::string(payload);
}

}  // namespace quelt::tools
