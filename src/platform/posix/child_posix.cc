/*
 * Starts child processes with posix_spawnp, exchanges bytes with them over pipes, and waits for or
 * signals them. start_child builds the pipes, descriptor slots, signal settings and environment,
 * then hands back a ChildProcess holding the parent's pipe ends. Those ends are non-blocking, so
 * the read and write functions try first and poll until a deadline when the pipe is not ready. A
 * recorded exit_code means the child has been collected: the waiting functions and the destructor
 * then leave its id alone, since the system may reuse it.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/child.h"
#include "platform/error.h"
#include "platform/posix/error_text_posix.h"
#include "platform/posix/spawn_posix.h"

extern char** environ;

namespace quelt::platform {
namespace {

using Deadline = Clock::time_point;

// Milliseconds left until the deadline, for poll: 0 once it has passed.
int ms_until(Deadline deadline) {
  // Rounded up, so that 0.4 ms left becomes 1 and poll does not return at once before the
  // deadline. The cap is there because poll takes an int.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

// Waits until `fd` is ready for `events` or the deadline passes.
IoStatus wait_ready(int fd, short events, Deadline deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    // The time left is worked out anew each round, so interruptions do not stretch the deadline. A
    // hang-up or error on the descriptor also counts as ready; the read or write that follows
    // reports it.
    int n = poll(&p, 1, ms_until(deadline));
    if (n > 0) return IoStatus::ok;
    if (n == 0) return IoStatus::timed_out;
    if (errno != EINTR) return IoStatus::failed;
  }
}

int signal_number(StopSignal signal) {
  switch (signal) {
    case StopSignal::terminate:
      return SIGTERM;
    case StopSignal::interrupt:
      return SIGINT;
    case StopSignal::hangup:
      return SIGHUP;
    case StopSignal::kill:
      return SIGKILL;
  }
  return SIGKILL;
}

int exit_code_of(int status) {
  // A child ended by a signal gets 128 plus its number, as in a shell: SIGKILL (9) gives 137. A
  // child that itself exits with 137 looks the same.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Our environment with the setup's changes.
std::vector<std::string> child_environment(const ChildSetup& setup) {
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view name = name_of(*e);
    // An inherited entry is dropped if its name is unset or set anew, so with A=1 inherited and
    // A=2 in set_env the child sees just A=2. A name in both lists ends up set, because set_env is
    // appended last.
    bool replaced = false;
    for (const Path& removed : setup.unset_env) replaced = replaced || name == removed;
    for (const Path& set : setup.set_env) replaced = replaced || name == name_of(set);
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), setup.set_env.begin(), setup.set_env.end());
  return env;
}

// A pipe whose parent end is ours (non-blocking, closed on exec) and whose
// child end goes to the child's slot and is closed here after the start.
struct PipePair {
  Pipe ours;
  Pipe theirs;
};

std::optional<PipePair> make_pipe(bool child_reads, std::string* err) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail_with(err, "cannot make a pipe: " + errno_text(errno));
  // fds[0] is the reading end and fds[1] the writing end, so a child that reads leaves us fds[1].
  // Both are owned from here on, and a failure below closes them.
  PipePair pair{Pipe(child_reads ? fds[1] : fds[0]), Pipe(child_reads ? fds[0] : fds[1])};
  const int own = static_cast<int>(pair.ours.handle);
  const int flags = fcntl(own, F_GETFL);
  // The two ends have separate status flags, so the child's end stays blocking, as ordinary
  // programs expect of their standard streams.
  if (flags < 0 || fcntl(own, F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail_with(err, "cannot make a pipe non-blocking: " + errno_text(errno));
  }
  return pair;
}

// Connects slot `fd` of the child as `stream` asks.
void add_stream(SpawnSetup& spawn, Steps& steps, int fd, const ChildStreamSetup& stream,
                const PipePair* pipe) {
  const int write_flags = O_WRONLY | O_CREAT | O_TRUNC;
  switch (stream.kind) {
    case ChildStream::pipe:
      // The copy made by dup2 lacks the close-on-exec flag, so the slot survives the exec while
      // the original does not. A pipe asked for without a PipePair, as for slot 2, makes the start
      // fail with EINVAL.
      steps.check("posix_spawn_file_actions_adddup2",
                  pipe == nullptr ? EINVAL
                                  : posix_spawn_file_actions_adddup2(
                                        &spawn.actions, static_cast<int>(pipe->theirs.handle), fd));
      return;
    case ChildStream::file:
      // Slot 0 is opened for reading, the others create or empty the file. The mode 0600 is
      // further narrowed by the file-mode mask in force at the start.
      steps.check("posix_spawn_file_actions_addopen",
                  posix_spawn_file_actions_addopen(&spawn.actions, fd, stream.file.c_str(),
                                                   fd == 0 ? O_RDONLY : write_flags, 0600));
      return;
    case ChildStream::null_device:
      steps.check("posix_spawn_file_actions_addopen",
                  posix_spawn_file_actions_addopen(&spawn.actions, fd, "/dev/null",
                                                   fd == 0 ? O_RDONLY : O_WRONLY, 0));
      return;
    case ChildStream::closed:
      steps.check("posix_spawn_file_actions_addclose",
                  posix_spawn_file_actions_addclose(&spawn.actions, fd));
      return;
  }
}

// Only one start at a time may change the file-mode mask.
std::mutex umask_mutex;

}  // namespace

bool PipeTraits::close(Handle pipe) { return ::close(static_cast<int>(pipe)) == 0; }

// The id is all POSIX has of a child.
bool ProcessHandleTraits::close(Handle) { return true; }

// The pipes close first, then a child not yet collected is killed and waited for, so that it does
// not linger as an ended process. This blocks until the child is gone.
ChildProcess::~ChildProcess() {
  input.close();
  output.close();
  if (id > 0 && !exit_code) {
    kill(static_cast<pid_t>(id), SIGKILL);
    int status = 0;
    while (waitpid(static_cast<pid_t>(id), &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::optional<ChildProcess> start_child(const ChildSetup& setup, std::string* err) {
  if (setup.argv.empty()) return fail_with(err, "no program to start");
  if (setup.raw_command_line || setup.browser_named_pipes) {
    return fail_with(err,
                     "a command line of its own and a browser's named pipes are Windows' only");
  }
  // A child that has gone must not end us when we write to it: the write
  // fails instead. The child gets the default action back below.
  signal(SIGPIPE, SIG_IGN);

  std::optional<PipePair> in;
  std::optional<PipePair> out;
  if (setup.in.kind == ChildStream::pipe && !(in = make_pipe(true, err))) return std::nullopt;
  if (setup.out.kind == ChildStream::pipe && !(out = make_pipe(false, err))) return std::nullopt;

  SpawnSetup spawn;
  Steps steps;
  steps.check("posix_spawn_file_actions_init", spawn.actions_ready);
  steps.check("posix_spawnattr_init", spawn.attributes_ready);
  // The actions and attributes may be used only once both have been initialised.
  if (steps.error == 0) {
    add_stream(spawn, steps, 0, setup.in, in ? &*in : nullptr);
    add_stream(spawn, steps, 1, setup.out, out ? &*out : nullptr);
    add_stream(spawn, steps, 2, setup.err, nullptr);
    // File actions run in the order added, so this must follow the streams: a pipe end at 7 is
    // first copied to 0, then 7 is closed.
    steps.check(kCloseDescriptorsCall, close_descriptors_from(&spawn.actions, 3));
    // Added after the streams, so a relative file name for a stream is resolved in our directory,
    // not the child's.
    if (setup.directory) {
      steps.check(kChangeDirectoryCall, change_directory(&spawn.actions, setup.directory->c_str()));
    }
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
    // The child would otherwise inherit the calling thread's blocked signals, and a blocked
    // SIGTERM would not stop it.
    sigset_t none;
    sigemptyset(&none);
    // A child started without them could inherit our ignored SIGPIPE.
    steps.check("posix_spawnattr_setsigdefault",
                posix_spawnattr_setsigdefault(&spawn.attributes, &defaults));
    steps.check("posix_spawnattr_setsigmask", posix_spawnattr_setsigmask(&spawn.attributes, &none));
    steps.check("posix_spawnattr_setflags",
                posix_spawnattr_setflags(&spawn.attributes,
                                         POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  }
  if (steps.error != 0) {
    return fail_with(err, steps.failed_step + " failed: " + errno_text(steps.error));
  }

  // envp and argv hold pointers into env and args, so those strings must stay unchanged until the
  // spawn returns. Each array ends with a null pointer.
  std::vector<std::string> env = child_environment(setup);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = setup.argv;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc;
  {
    std::lock_guard lock(umask_mutex);
    // The mask belongs to the whole process and the child inherits it at the spawn, so it is
    // changed just around that call. Without the lock, a second start could save the temporary
    // mask and later restore it as ours.
    const mode_t saved = setup.umask ? umask(static_cast<mode_t>(*setup.umask)) : 0;
    rc = posix_spawnp(&pid, argv[0], &spawn.actions, &spawn.attributes, argv.data(), envp.data());
    if (setup.umask) umask(saved);
  }
  // posix_spawnp returns its error rather than setting errno.
  if (rc != 0) return fail_with(err, "cannot start " + setup.argv[0] + ": " + errno_text(rc));
  ChildProcess child;
  child.id = pid;
  // Only our ends move out; the child's ends close when in and out go out of scope. If we kept the
  // writing end of its output open, reading would not report the end after the child exits.
  if (in) child.input = std::move(in->ours);
  if (out) child.output = std::move(out->ours);
  return child;
}

// The deadline counts only while the pipe is full; bytes that fit are written even after it has
// passed. On a time-out some bytes may already have gone out, and the result does not say how
// many.
IoStatus write_to_pipe(const Pipe& pipe, std::string_view bytes, Deadline deadline) {
  const int fd = static_cast<int>(pipe.handle);
  if (fd < 0) return IoStatus::failed;
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      // A write may take part of the bytes: if 65,536 of 100,000 fit, the remaining 34,464 are
      // tried next.
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (IoStatus ready = wait_ready(fd, POLLOUT, deadline); ready != IoStatus::ok) return ready;
      continue;
    }
    return errno == EPIPE ? IoStatus::end : IoStatus::failed;
  }
  return IoStatus::ok;
}

// Returns as soon as some bytes are there, without filling the buffer. The capacity must be above
// 0, because a read of no bytes returns 0 and would pass for the end.
Received read_from_pipe(const Pipe& pipe, char* buffer, size_t capacity, Deadline deadline) {
  const int fd = static_cast<int>(pipe.handle);
  if (fd < 0) return {IoStatus::failed};
  while (true) {
    ssize_t n = read(fd, buffer, capacity);
    if (n > 0) return {IoStatus::ok, static_cast<size_t>(n)};
    if (n == 0) return {IoStatus::end};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {IoStatus::failed};
    if (IoStatus ready = wait_ready(fd, POLLIN, deadline); ready != IoStatus::ok) return {ready};
  }
}

// Looks at least once, even with the deadline already past, then every 5 ms. Nothing comes back on
// a time-out or when waitpid fails; after a time-out it may be called again.
std::optional<int> wait_child(ChildProcess& child, Deadline deadline) {
  if (child.exit_code) return child.exit_code;
  if (child.id <= 0) return std::nullopt;
  while (true) {
    int status = 0;
    pid_t done = waitpid(static_cast<pid_t>(child.id), &status, WNOHANG);
    if (done == static_cast<pid_t>(child.id)) {
      child.exit_code = exit_code_of(status);
      return child.exit_code;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Blocks without a deadline. The system hands over the usage figures together with the exit
// status, so this returns nothing once wait_child has collected the child.
std::optional<ChildExit> collect_child(ChildProcess& child) {
  if (child.id <= 0 || child.exit_code) return std::nullopt;
  int status = 0;
  rusage usage{};
  pid_t done;
  do {
    done = wait4(static_cast<pid_t>(child.id), &status, 0, &usage);
  } while (done < 0 && errno == EINTR);
  if (done != static_cast<pid_t>(child.id)) return std::nullopt;
  child.exit_code = exit_code_of(status);
  // The peak memory is passed on in the system's own unit, which is KiB on Linux.
  return ChildExit{*child.exit_code, static_cast<uint64_t>(usage.ru_maxrss)};
}

bool signal_process(int64_t id, StopSignal signal) {
  // The check on id matters: kill takes 0 as our own process group and -1 as every process we may
  // signal.
  return id > 0 && kill(static_cast<pid_t>(id), signal_number(signal)) == 0;
}

}  // namespace quelt::platform
