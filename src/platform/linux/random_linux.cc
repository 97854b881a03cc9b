#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/posix/error_text_posix.h"
#include "platform/posix/fd_posix.h"
#include "platform/random.h"

namespace quelt::platform {
namespace {

bool read_urandom(unsigned char* out, size_t size, std::string* err) {
  Fd device{open("/dev/urandom", O_RDONLY | O_CLOEXEC)};
  if (device.handle < 0) return fail_with(err, "/dev/urandom: " + errno_text(errno));
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(device.handle, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_with(err, "/dev/urandom: " + errno_text(errno));
    if (n == 0) return fail_with(err, "/dev/urandom ended");
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool random_bytes(unsigned char* out, size_t size, std::string* err) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A kernel without getrandom still has the device.
      if (errno == ENOSYS) return read_urandom(out + done, size - done, err);
      return fail_with(err, "getrandom: " + errno_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace quelt::platform
