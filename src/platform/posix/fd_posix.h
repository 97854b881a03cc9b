// An open file descriptor with one owner, and writing all of a buffer to one:
// shared by the POSIX implementations.
#pragma once

#include <unistd.h>

#include <string_view>

#include "platform/owned.h"

namespace quelt::platform {

struct FdTraits {
  using Handle = int;
  static Handle none() { return -1; }
  static bool close(Handle fd) { return ::close(fd) == 0; }
};

using Fd = Owned<FdTraits>;

// Writes all of `bytes`, going on after interruptions; false on any error,
// with errno telling which.
bool write_all(int fd, std::string_view bytes);

}  // namespace quelt::platform
