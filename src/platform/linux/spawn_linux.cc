// glibc's file action that closes every descriptor from a number on.
#include "platform/posix/spawn_posix.h"

namespace quelt::platform {

const char* const kCloseDescriptorsCall = "posix_spawn_file_actions_addclosefrom_np";

int close_descriptors_from(posix_spawn_file_actions_t* actions, int lowest) {
  return posix_spawn_file_actions_addclosefrom_np(actions, lowest);
}

}  // namespace quelt::platform
