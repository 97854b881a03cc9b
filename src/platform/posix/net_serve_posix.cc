// The socket services of a server that the host has no use for, in a file of
// their own so that the host's program does not take them in.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/net.h"
#include "platform/posix/error_text_posix.h"

namespace quelt::platform {
namespace {

int fd_of(const Socket& s) { return static_cast<int>(s.handle); }

}  // namespace

IoStatus wait_readable(const Socket& socket, Duration within) {
  const Clock::time_point deadline = Clock::now() + within;
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{fd_of(socket), POLLIN, 0};
    const int n = poll(&p, 1, left > INT32_MAX ? INT32_MAX : static_cast<int>(left));
    if (n > 0) return IoStatus::ok;
    if (n == 0) return IoStatus::timed_out;
    if (errno != EINTR) return IoStatus::failed;
  }
}

bool set_send_timeout(const Socket& socket, Duration timeout, std::string* err) {
  timeval tv{};
  const auto us = std::chrono::ceil<std::chrono::microseconds>(timeout).count();
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  if (setsockopt(fd_of(socket), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    return fail_with(err, "cannot set the send time-out: " + errno_text(errno));
  }
  return true;
}

bool shut_down(const Socket& socket) { return shutdown(fd_of(socket), SHUT_RDWR) == 0; }

}  // namespace quelt::platform
