/*
 * Starts child processes from UTF-8 options, then talks to them through the pipes and the id kept
 * in Child. spawn_child has to come first; durations given to the pipe and wait functions become a
 * deadline on the platform's clock. Output sent to files is read back by path, so it is sure to be
 * whole only after the exit has been waited for, the order run_to_end follows. end_process deals
 * with a process known only by its id, so it polls instead of collecting an exit.
 */
#include "child.h"

#include <fstream>
#include <iterator>
#include <thread>

#include "frame_bytes.h"
#include "platform/error.h"

namespace quelt::test_support {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOutFile = "out";
constexpr std::string_view kErrFile = "err";

// The child's own file `name` for a stream that is a file.
platform::ChildStreamSetup stream_setup(ChildStream stream, const std::optional<TempDir>& files,
                                        std::string_view name) {
  if (stream != ChildStream::file) return {stream, {}};
  // `files` is set by now: spawn_child makes it first when out or err is a file, and never passes
  // a file for the input.
  return {stream, files->file(name).native()};
}

// The options' UTF-8 texts in the system's own form (on POSIX the same bytes).
std::optional<std::vector<platform::Path>> paths_of(const std::vector<std::string>& texts,
                                                    std::string* err) {
  std::vector<platform::Path> paths;
  for (const std::string& text : texts) {
    std::optional<platform::Path> path = platform::path_from_utf8(text);
    if (!path) return fail_with(err, "cannot pass \"" + text + "\" to a child");
    paths.push_back(std::move(*path));
  }
  return paths;
}

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<Child> spawn_child(const ChildOptions& options, std::string* err) {
  Child child;
  // There is no file of the child's to read from: its input is then empty.
  const ChildStream in = options.in == ChildStream::file ? ChildStream::null_device : options.in;
  if (options.out == ChildStream::file || options.err == ChildStream::file) child.files.emplace();
  platform::ChildSetup setup;
  std::optional<std::vector<platform::Path>> argv = paths_of(options.argv, err);
  std::optional<std::vector<platform::Path>> env = paths_of(options.env, err);
  std::optional<std::vector<platform::Path>> unset_env = paths_of(options.unset_env, err);
  if (!argv || !env || !unset_env) return std::nullopt;
  setup.argv = std::move(*argv);
  setup.set_env = std::move(*env);
  setup.unset_env = std::move(*unset_env);
  setup.in = stream_setup(in, child.files, {});
  setup.out = stream_setup(options.out, child.files, kOutFile);
  setup.err = stream_setup(options.err, child.files, kErrFile);
  setup.umask = options.umask;
  std::optional<platform::ChildProcess> process = platform::start_child(setup, err);
  if (!process) return std::nullopt;
  child.process = std::move(*process);
  return child;
}

int64_t pid(const Child& child) { return child.process.id; }

bool write_all(Child& child, std::string_view bytes, Clock::duration within) {
  return platform::write_to_pipe(child.process.input, bytes, Clock::now() + within) ==
         platform::IoStatus::ok;
}

void close_input(Child& child) { child.process.input.close(); }
void close_output(Child& child) { child.process.output.close(); }

std::optional<std::string> read_exact(Child& child, size_t n, Clock::duration within) {
  // One deadline covers the whole read, however many parts the bytes come in. On failure the bytes
  // already read are lost to the caller; an n of 0 succeeds without touching the pipe.
  const Clock::time_point deadline = Clock::now() + within;
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    platform::Received r =
        platform::read_from_pipe(child.process.output, out.data() + got, n - got, deadline);
    if (r.status != platform::IoStatus::ok) return std::nullopt;
    got += r.size;
  }
  return out;
}

std::optional<std::string> read_reply(Child& child, Clock::duration within) {
  const Clock::time_point deadline = Clock::now() + within;
  std::optional<std::string> header = read_exact(child, 4, within);
  if (!header) return std::nullopt;
  // The header is exactly 4 bytes here, so frame_length has a value. The payload gets the time
  // that is left: of 30 s, a header that took 2 leaves 28.
  return read_exact(child, *frame_length(*header), deadline - Clock::now());
}

// A byte that arrives makes the answer false and is consumed, so a later read misses it; a timeout
// is false too.
bool output_ends(Child& child, Clock::duration within) {
  char byte;
  return platform::read_from_pipe(child.process.output, &byte, 1, Clock::now() + within).status ==
         platform::IoStatus::end;
}

std::string drain_output(Child& child) {
  std::string out;
  char block[4096];
  while (true) {
    // With a deadline of now an empty pipe ends the loop instead of holding it, just as the end of
    // the output does.
    platform::Received r =
        platform::read_from_pipe(child.process.output, block, sizeof block, Clock::now());
    if (r.status != platform::IoStatus::ok) return out;
    out.append(block, r.size);
  }
}

std::optional<int> wait_exit(Child& child, Clock::duration within) {
  return platform::wait_child(child.process, Clock::now() + within);
}

std::optional<platform::ChildExit> collect_exit(Child& child) {
  return platform::collect_child(child.process);
}

bool send_signal(Child& child, StopSignal signal) {
  // Once the exit is collected the system may give the id to another process, so no signal is sent
  // then.
  return !child.process.exit_code && platform::signal_process(child.process.id, signal);
}

std::string out_text(const Child& child) {
  return child.files ? read_whole(child.files->file(kOutFile)) : std::string();
}
std::string err_text(const Child& child) {
  return child.files ? read_whole(child.files->file(kErrFile)) : std::string();
}

Finished run_to_end(ChildOptions options, Clock::duration within) {
  // Both streams go to files so that a child that writes a lot does not block on a full pipe that
  // nobody reads here.
  options.out = ChildStream::file;
  options.err = ChildStream::file;
  Finished run;
  std::string err;
  std::optional<Child> child = spawn_child(options, &err);
  if (!child) {
    run.err =
        "cannot start " + (options.argv.empty() ? std::string() : options.argv[0]) + ": " + err;
    return run;
  }
  std::optional<int> status = wait_exit(*child, within);
  // A child that overstays is killed and waited for again, so the call can take twice `within`.
  // The code is then normally 128 + 9 = 137, or -1 if the child still has not ended.
  if (!status) {
    send_signal(*child, StopSignal::kill);
    status = wait_exit(*child, within);
  }
  run.exit_code = status.value_or(-1);
  run.out = out_text(*child);
  run.err = err_text(*child);
  return run;
}

bool end_process(int64_t pid, Clock::duration grace) {
  auto gone_within = [pid](Clock::duration within) {
    const Clock::time_point deadline = Clock::now() + within;
    while (platform::process_running(pid)) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };
  if (!platform::process_running(pid)) return true;
  platform::signal_process(pid, StopSignal::terminate);
  if (gone_within(grace)) return true;
  platform::signal_process(pid, StopSignal::kill);
  return gone_within(std::chrono::seconds(10));
}

std::optional<int64_t> read_pid_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() < 2 || text.size() > 20 || text.back() != '\n') return std::nullopt;
  int64_t pid = 0;
  // The last byte, known to be the line feed, is left out: for "42" the id becomes 4, then 4 * 10
  // + 2 = 42. A sign, a space or a second line is refused.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    pid = pid * 10 + (text[i] - '0');
  }
  // Zero must not get through: on POSIX a signal to id 0 goes to the sender's whole process group.
  if (pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace quelt::test_support
