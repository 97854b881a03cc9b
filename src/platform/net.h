// Loopback TCP sockets: the client side and the listening side. One
// implementation per platform. Sockets are never inherited by processes
// started later.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/owned.h"

namespace quelt::platform {

struct SocketTraits {
  using Handle = intptr_t;
  static Handle none() { return -1; }
  static bool close(Handle socket);
};

// An open socket, closed by its destructor.
using Socket = Owned<SocketTraits>;

// Connects to 127.0.0.1:`port`, waiting at most `connect_timeout`. The socket
// comes back blocking, with TCP_NODELAY and, when `io_timeout` is positive,
// send and receive time-outs of it, rounded up to what the system takes.
// Failures follow platform/error.h.
std::optional<Socket> connect_loopback(uint16_t port, Duration connect_timeout, Duration io_timeout,
                                       std::string* err);

// A second handle to the same connection, not inheritable either; closing
// one leaves the other open. Failures follow platform/error.h.
std::optional<Socket> duplicate_socket(const Socket& socket, std::string* err);

enum class IoStatus {
  ok,
  end,        // the peer closed its side
  timed_out,  // the socket's time-out elapsed: the peer is unresponsive
  failed,     // any other error
};

// Sending and receiving report the kind of outcome, which the caller acts on;
// none of them has a reason worth telling.

// Sends all of `bytes`.
IoStatus send_all(const Socket& socket, std::string_view bytes);

struct Received {
  IoStatus status;
  size_t size = 0;  // bytes received when status is ok
};
Received receive_some(const Socket& socket, char* buffer, size_t capacity);

// Whether a receive (on a listener: an accept) would find something now or
// within `within`: ok when it would, timed_out when not, failed on an error.
IoStatus wait_readable(const Socket& socket, Duration within);

// Gives up a send that cannot hand its bytes over within `timeout`, from
// then on. Failures follow platform/error.h.
bool set_send_timeout(const Socket& socket, Duration timeout, std::string* err);

// Ends both directions of a connection while its socket stays open: a
// receive blocked on it, on any thread, returns the end.
bool shut_down(const Socket& socket);

// Whose process holds the far end of a loopback connection, as far as the
// system tells: another user may have taken a port that its listener left.
enum class PeerOwner {
  same_user,
  other_user,
  unknown,  // the system has no way to tell (or does not offer one)
};
PeerOwner loopback_peer_owner(const Socket& socket);

// Port of the connected peer; nothing when it cannot be read.
std::optional<uint16_t> peer_port(const Socket& socket);

struct Listener {
  Socket socket;
  uint16_t port = 0;  // the port actually bound
};

// Listens on 127.0.0.1:`port`; port 0 lets the system choose. On POSIX a
// fixed port can be taken again at once after an earlier listener stopped;
// on Windows no other program may bind it while this one listens.
std::optional<Listener> listen_loopback(uint16_t port, std::string* err);

// Blocks until a client connects; the connection has TCP_NODELAY on.
std::optional<Socket> accept_connection(const Socket& listener, std::string* err);

}  // namespace quelt::platform
