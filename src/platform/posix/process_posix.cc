#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/command_line.h"
#include "platform/error.h"
#include "platform/posix/error_text_posix.h"
#include "platform/posix/spawn_posix.h"
#include "platform/process.h"

extern char** environ;

namespace quelt::platform {
namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A program with a slash is used as it stands; a bare name is looked for
// beside the running program and then along PATH, never in the current
// directory.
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

}  // namespace

bool create_process(const Command& command, StartMode mode, std::string* err) {
  std::optional<std::string> program = resolve(command.program);
  if (!program) return fail_with(err, "cannot find the program " + command.program);
  for (const Path& argument : command.arguments) {
    if (argument.find('\0') != Path::npos) return fail_with(err, "an argument holds a NUL byte");
  }

  SpawnSetup setup;
  Steps steps;
  steps.check("posix_spawn_file_actions_init", setup.actions_ready);
  steps.check("posix_spawnattr_init", setup.attributes_ready);
  if (steps.error == 0) {
    // The null device on the three standard streams, and no other
    // descriptor: pipes our parent holds must not stay open in the child
    // after we end. Should any of this fail, the child is not started at all.
    for (int fd = 0; fd <= 2; ++fd) {
      steps.check("posix_spawn_file_actions_addopen",
                  posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null",
                                                   fd == 0 ? O_RDONLY : O_WRONLY, 0));
    }
    steps.check(kCloseDescriptorsCall, close_descriptors_from(&setup.actions, 3));

    // We ignore SIGCHLD (no zombies) and SIGPIPE; the child gets the
    // defaults back and an empty signal mask.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGPIPE);
    steps.check("posix_spawnattr_setsigdefault",
                posix_spawnattr_setsigdefault(&setup.attributes, &defaults));
    sigset_t empty;
    sigemptyset(&empty);
    steps.check("posix_spawnattr_setsigmask",
                posix_spawnattr_setsigmask(&setup.attributes, &empty));
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (mode == StartMode::detached) flags |= POSIX_SPAWN_SETSID;
    steps.check("posix_spawnattr_setflags", posix_spawnattr_setflags(&setup.attributes, flags));
  }
  if (steps.error != 0) {
    return fail_with(err, steps.failed_step + " failed: " + errno_text(steps.error));
  }

  std::vector<std::string> args;
  args.push_back(command.program);
  args.insert(args.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc =
      posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (rc != 0) return fail_with(err, "cannot start " + *program + ": " + errno_text(rc));
  return true;
}

}  // namespace quelt::platform
