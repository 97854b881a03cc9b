// The socket services of a server that the host has no use for, in a file of
// their own so that the host's program does not take them in.
#include <winsock2.h>

#include <cstdint>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/net.h"
#include "platform/win32/error_text_win32.h"
#include "platform/win32/socket_win32.h"

namespace quelt::platform {
namespace {

SOCKET sock_of(const Socket& s) { return static_cast<SOCKET>(s.handle); }

}  // namespace

IoStatus wait_readable(const Socket& socket, Duration within) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(within).count();
  const INT wait = ms < 0 ? 0 : ms > INT32_MAX ? INT32_MAX : static_cast<INT>(ms);
  WSAPOLLFD p{sock_of(socket), POLLRDNORM, 0};
  const int n = WSAPoll(&p, 1, wait);
  if (n > 0) return IoStatus::ok;
  return n == 0 ? IoStatus::timed_out : IoStatus::failed;
}

bool set_send_timeout(const Socket& socket, Duration timeout, std::string* err) {
  const DWORD ms = socket_timeout_millis(timeout);
  if (setsockopt(sock_of(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms),
                 sizeof ms) != 0) {
    return fail_with(
        err, "cannot set the send time-out: " + error_text(static_cast<DWORD>(WSAGetLastError())));
  }
  return true;
}

bool shut_down(const Socket& socket) { return shutdown(sock_of(socket), SD_BOTH) == 0; }

}  // namespace quelt::platform
