// Starting a process with posix_spawn, shared by the detached start
// (process_posix.cc) and the kept child (child_posix.cc); and what POSIX
// leaves to each system: how the child is kept from every descriptor of ours
// beyond its standard streams, which each system's directory implements.
#pragma once

#include <spawn.h>

#include <string>

namespace quelt::platform {

// The file actions and attributes of one spawn, each destroyed only when its
// initialisation succeeded.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int actions_ready = -1;
  int attributes_ready = -1;
  SpawnSetup() {
    actions_ready = posix_spawn_file_actions_init(&actions);
    attributes_ready = posix_spawnattr_init(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ready == 0) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready == 0) posix_spawnattr_destroy(&attributes);
  }
};

// Each step's result in order; the first failure names its step.
struct Steps {
  std::string failed_step;
  int error = 0;
  void check(const char* step, int rc) {
    if (rc != 0 && error == 0) {
      failed_step = step;
      error = rc;
    }
  }
};

// Adds to `actions` that the child keeps no descriptor from `lowest` on.
// Returns 0, or the error number of the failure.
int close_descriptors_from(posix_spawn_file_actions_t* actions, int lowest);

// The system's call that close_descriptors_from makes, for the reason of a
// failed start.
extern const char* const kCloseDescriptorsCall;

// Adds to `actions` that the child starts in `directory`. Returns 0, or the
// error number of the failure.
int change_directory(posix_spawn_file_actions_t* actions, const char* directory);

// The system's call that change_directory makes.
extern const char* const kChangeDirectoryCall;

}  // namespace quelt::platform
