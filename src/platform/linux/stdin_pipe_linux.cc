#include <fcntl.h>
#include <unistd.h>

#include "platform/std_streams.h"

namespace quelt::platform {

void expect_stdin_bytes(size_t bytes) {
  // A pipe holds 64 KiB unless told otherwise: a 64 MiB frame is then a
  // thousand hand-overs between the browser and us, which cost more than the
  // copying on a virtual machine. Linux lets any process grow a pipe up to
  // /proc/sys/fs/pipe-max-size (1 MiB unless changed). Only grown, never
  // shrunk; no pipe, or a user over the system's limit for pipe buffers,
  // leaves it as it is.
  constexpr int kWanted = 1024 * 1024;
  if (bytes < static_cast<size_t>(kWanted)) return;
  const int now = fcntl(STDIN_FILENO, F_GETPIPE_SZ);
  if (now < 0 || now >= kWanted) return;
  fcntl(STDIN_FILENO, F_SETPIPE_SZ, kWanted);
}

}  // namespace quelt::platform
