// What POSIX leaves to each system when a process is started: how the child
// is kept from every descriptor of ours beyond its standard streams. Each
// system's directory implements it.
#pragma once

#include <spawn.h>

namespace quelt::platform {

// Adds to `actions` that the child keeps no descriptor from `lowest` on.
// Returns 0, or the error number of the failure.
int close_descriptors_from(posix_spawn_file_actions_t* actions, int lowest);

// The system's call that close_descriptors_from makes, for the reason of a
// failed start.
extern const char* const kCloseDescriptorsCall;

}  // namespace quelt::platform
