// Loopback TCP client sockets for the link to the GUI, one implementation per
// platform. Sockets are never inherited by processes the host starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quelt::platform {

// An open socket; closing it is the owner's job, done by the destructor.
struct Socket {
  intptr_t handle = -1;

  Socket() = default;
  explicit Socket(intptr_t h) : handle(h) {}
  Socket(Socket&& other) noexcept : handle(other.handle) { other.handle = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();
};

// Connects to 127.0.0.1:`port`, waiting at most `connect_timeout_ms`. The
// socket comes back blocking, with TCP_NODELAY and, unless 0, send and receive
// time-outs of `io_timeout_ms`.
std::optional<Socket> connect_loopback(uint16_t port, uint32_t connect_timeout_ms,
                                       uint32_t io_timeout_ms);

// A second handle to the same connection, with the same time-outs.
std::optional<Socket> duplicate_socket(const Socket& socket);

enum class IoStatus {
  ok,
  end,        // the peer closed its side
  timed_out,  // the socket's time-out elapsed: the peer is unresponsive
  failed,     // any other error
};

// Sends all of `bytes`.
IoStatus send_all(const Socket& socket, std::string_view bytes);

struct Received {
  IoStatus status;
  size_t size = 0;  // bytes received when status is ok
};
Received receive_some(const Socket& socket, char* buffer, size_t capacity);

// Whose process holds the far end of a loopback connection, as far as the
// system tells: another user may have taken the port of a GUI that went away.
enum class PeerOwner {
  same_user,
  other_user,
  unknown,  // the system has no way to tell (or does not offer one)
};
PeerOwner loopback_peer_owner(const Socket& socket);

// Port of the connected peer; nothing when it cannot be read.
std::optional<uint16_t> peer_port(const Socket& socket);

}  // namespace quelt::platform
