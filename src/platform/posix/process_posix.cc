#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/command_line.h"
#include "platform/process.h"

extern char** environ;

namespace quelt::platform {
namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A program with a slash is used as it stands; a bare name is looked for
// beside the host and then along PATH, never in the current directory.
std::optional<std::string> resolve(const std::string& program) {
  if (program.empty() || program.back() == '/' || program.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  if (program.find('/') != std::string::npos) return program;
  std::vector<std::string> dirs;
  if (std::optional<Path> exe = executable_path()) {
    if (std::optional<Path> dir = parent_dir(*exe)) dirs.push_back(*dir);
  }
  if (const char* path = getenv("PATH")) {
    for (std::string& entry : command_line::split_posix_path_list(path)) {
      dirs.push_back(std::move(entry));
    }
  }
  for (const std::string& dir : dirs) {
    std::string candidate = join_path(dir, program);
    if (exists(candidate)) return candidate;
  }
  return std::nullopt;
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

std::string_view gui_executable_name() { return "quelt-gui"; }

bool create_process(const Command& command, bool detach) {
  std::optional<std::string> program = resolve(command.program);
  if (!program) return false;
  for (const Path& argument : command.arguments) {
    if (argument.find('\0') != Path::npos) return false;
  }

  SpawnSetup setup;
  // The null device on the three standard streams, and no other descriptor:
  // the browser's pipes must not stay open in the GUI after the host ends.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // The host ignores SIGCHLD (no zombies) and SIGPIPE; the GUI gets the
  // defaults back and an empty signal mask.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&setup.attributes, &empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (detach) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&setup.attributes, flags);

  std::vector<std::string> args;
  args.push_back(command.program);
  args.insert(args.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  return posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attributes, argv.data(),
                     environ) == 0;
}

Instant monotonic_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return {static_cast<int64_t>(now.tv_sec), static_cast<int64_t>(now.tv_nsec)};
}

void pause_poll_interval() {
  timespec left{0, 300 * 1000 * 1000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace quelt::platform
