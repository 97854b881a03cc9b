#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/net.h"

namespace quelt::platform {
namespace {

int fd_of(const Socket& s) { return static_cast<int>(s.handle); }

bool wait_connected(int fd, uint32_t timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{fd, POLLOUT, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n > 0) break;
    if (n == 0 || errno != EINTR) return false;
  }
  int error = 0;
  socklen_t size = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

void set_timeout(int fd, int option, uint32_t ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (handle >= 0) close(static_cast<int>(handle));
    handle = other.handle;
    other.handle = -1;
  }
  return *this;
}

Socket::~Socket() {
  if (handle >= 0) close(static_cast<int>(handle));
}

std::optional<Socket> connect_loopback(uint16_t port, uint32_t connect_timeout_ms,
                                       uint32_t io_timeout_ms) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  Socket s(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (rc != 0 && (errno != EINPROGRESS || !wait_connected(fd, connect_timeout_ms))) {
    return std::nullopt;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (io_timeout_ms != 0) {
    set_timeout(fd, SO_RCVTIMEO, io_timeout_ms);
    set_timeout(fd, SO_SNDTIMEO, io_timeout_ms);
  }
  return s;
}

std::optional<Socket> duplicate_socket(const Socket& socket) {
  int fd = fcntl(fd_of(socket), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return std::nullopt;
  return Socket(fd);
}

IoStatus send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd_of(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n == 0) {
      return IoStatus::failed;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return IoStatus::timed_out;
    } else if (errno != EINTR) {
      return IoStatus::failed;
    }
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

}  // namespace quelt::platform
