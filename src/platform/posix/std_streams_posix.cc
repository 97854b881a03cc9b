#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/std_streams.h"

namespace quelt::platform {

void prepare_process() {
  // A closed standard descriptor would be handed to the next socket or file
  // we open, and replies would then go to it. Park /dev/null there instead;
  // a parked standard input reads as an immediate end.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
  // A reader that closes its end of our output must not kill us: writes then
  // fail with EPIPE, which the loop ignores.
  signal(SIGPIPE, SIG_IGN);
  // Programs we start are never waited for; ignoring SIGCHLD lets the system
  // reap them, so none lingers as a zombie while we run.
  signal(SIGCHLD, SIG_IGN);
}

namespace {

// Waits until `fd` is ready when someone handed us a non-blocking pipe.
bool wait_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  while (true) {
    int n = poll(&p, 1, -1);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

size_t read_stdin(char* data, size_t size) {
  while (true) {
    ssize_t n = read(STDIN_FILENO, data, size);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(STDIN_FILENO, POLLIN)) continue;
    return 0;
  }
}

bool write_stdout(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(STDOUT_FILENO, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(STDOUT_FILENO, POLLOUT)) {
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace quelt::platform
