// glibc's file actions that close every descriptor from a number on and
// change the directory (POSIX itself names neither in the version glibc
// follows).
#include "platform/posix/spawn_posix.h"

namespace quelt::platform {

const char* const kCloseDescriptorsCall = "posix_spawn_file_actions_addclosefrom_np";

int close_descriptors_from(posix_spawn_file_actions_t* actions, int lowest) {
  return posix_spawn_file_actions_addclosefrom_np(actions, lowest);
}

const char* const kChangeDirectoryCall = "posix_spawn_file_actions_addchdir_np";

int change_directory(posix_spawn_file_actions_t* actions, const char* directory) {
  return posix_spawn_file_actions_addchdir_np(actions, directory);
}

}  // namespace quelt::platform
