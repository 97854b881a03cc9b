// An open file descriptor with one owner, and writing all of a buffer to one:
// shared by the POSIX implementations.
#pragma once

#include <unistd.h>

#include <string_view>

namespace quelt::platform {

struct Fd {
  int fd = -1;

  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }

  // Closes it now; false when the system reports that the close failed (for
  // a file just written, its bytes may then be lost).
  bool close() {
    if (fd < 0) return true;
    const int rc = ::close(fd);
    fd = -1;
    return rc == 0;
  }
};

// Writes all of `bytes`, going on after interruptions; false on any error,
// with errno telling which.
bool write_all(int fd, std::string_view bytes);

}  // namespace quelt::platform
