#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/net.h"
#include "platform/posix/error_text_posix.h"
#include "platform/posix/net_posix.h"

namespace quelt::platform {
namespace {

int fd_of(const Socket& s) { return static_cast<int>(s.handle); }

// Waits for a non-blocking connect to complete; false with errno set, or
// with errno ETIMEDOUT when `timeout` ran out.
bool wait_connected(int fd, Duration timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{fd, POLLOUT, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n > 0) break;
    if (n == 0) errno = ETIMEDOUT;
    if (n == 0 || errno != EINTR) return false;
  }
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
  errno = error;
  return error == 0;
}

// A span that is not positive sets none.
void set_timeout(int fd, int option, Duration timeout) {
  timeval tv{};
  if (timeout > Duration::zero()) {
    const auto us = std::chrono::ceil<std::chrono::microseconds>(timeout).count();
    tv.tv_sec = static_cast<time_t>(us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  }
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

void set_no_delay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::string port_text(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace

bool SocketTraits::close(Handle socket) { return ::close(static_cast<int>(socket)) == 0; }

std::optional<Socket> connect_loopback(uint16_t port, Duration connect_timeout, Duration io_timeout,
                                       std::string* err) {
  const bool bounded_by_send_timeout =
      connect_bounded_by_send_timeout() && connect_timeout > Duration::zero();
  int fd = socket(AF_INET,
                  SOCK_STREAM | SOCK_CLOEXEC | (bounded_by_send_timeout ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) {
    return fail_with(err, "cannot create a socket: " + errno_text(errno));
  }
  Socket s(fd);
  if (bounded_by_send_timeout) set_timeout(fd, SO_SNDTIMEO, connect_timeout);
  const sockaddr_in address = loopback_address(port);
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (rc != 0) {
    bool connected = false;
    if (bounded_by_send_timeout) {
      // A signal leaves the attempt going on in the background.
      if (errno == EINTR) connected = wait_connected(fd, connect_timeout);
      if (errno == EINPROGRESS) errno = ETIMEDOUT;
    } else if (errno == EINPROGRESS) {
      connected = wait_connected(fd, connect_timeout);
    }
    if (!connected) {
      const int error = errno;
      return fail_with(err, "cannot connect to " + port_text(port) + ": " + errno_text(error));
    }
  }
  if (!bounded_by_send_timeout) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return fail_with(err, "cannot make the socket blocking: " + errno_text(errno));
    }
  }
  set_no_delay(fd);
  const bool io_bounded = io_timeout > Duration::zero();
  if (io_bounded) set_timeout(fd, SO_RCVTIMEO, io_timeout);
  // Also replaces the connect's bound, with none when there is no time-out.
  if (io_bounded || bounded_by_send_timeout) set_timeout(fd, SO_SNDTIMEO, io_timeout);
  return s;
}

std::optional<Socket> duplicate_socket(const Socket& socket, std::string* err) {
  const int fd = fcntl(fd_of(socket), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail_with(err, "cannot duplicate the socket: " + errno_text(errno));
  return Socket(fd);
}

IoStatus send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd_of(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return IoStatus::timed_out;
    return IoStatus::failed;
  }
  return IoStatus::ok;
}

Received receive_some(const Socket& socket, char* buffer, size_t capacity) {
  while (true) {
    ssize_t n = recv(fd_of(socket), buffer, capacity, 0);
    if (n > 0) return {IoStatus::ok, static_cast<size_t>(n)};
    if (n == 0) return {IoStatus::end};
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::timed_out};
    if (errno != EINTR) return {IoStatus::failed};
  }
}

std::optional<uint16_t> peer_port(const Socket& socket) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getpeername(fd_of(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return std::nullopt;
  }
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return std::nullopt;
}

std::optional<Listener> listen_loopback(uint16_t port, std::string* err) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.handle < 0) {
    return fail_with(err, "cannot create a socket: " + errno_text(errno));
  }
  const int fd = fd_of(socket);
  // A fixed port can be taken again at once after an earlier listener stopped.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address = loopback_address(port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    return fail_with(err, "cannot listen on " + port_text(port) + ": " + errno_text(error));
  }
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return fail_with(err, "cannot read the listening port: " + errno_text(errno));
  }
  return Listener{std::move(socket), ntohs(address.sin_port)};
}

std::optional<Socket> accept_connection(const Socket& listener, std::string* err) {
  for (;;) {
    int fd = accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      // Replies are small and each completes an exchange: send them at once.
      set_no_delay(fd);
      return Socket(fd);
    }
    if (errno != EINTR) {
      return fail_with(err, "cannot accept a connection: " + errno_text(errno));
    }
  }
}

}  // namespace quelt::platform
