// Winsock's headers must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstdint>

#include "platform/error.h"
#include "platform/net.h"
#include "platform/win32/error_text_win32.h"
#include "platform/win32/socket_win32.h"

namespace quelt::platform {
namespace {

SOCKET sock_of(const Socket& s) { return static_cast<SOCKET>(s.handle); }

bool winsock_ready() {
  // Once per process and never undone.
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

enum class Blocking { yes, no };

bool set_blocking(SOCKET s, Blocking blocking) {
  u_long mode = blocking == Blocking::yes ? 0 : 1;
  return ioctlsocket(s, FIONBIO, &mode) == 0;
}

bool is_time_out(int error) { return error == WSAETIMEDOUT || error == WSAEWOULDBLOCK; }

void set_no_delay(SOCKET s) {
  int on = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::string port_text(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// `what` failed with the thread's last socket error.
std::string socket_error(std::string_view what) {
  return std::string(what) + ": " + error_text(static_cast<DWORD>(WSAGetLastError()));
}

constexpr std::string_view kNoWinsock = "cannot start Winsock";

}  // namespace

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

// Systems that do not know the no-inherit flag get the inheritance cleared
// by hand.
SOCKET create_uninheritable_socket(int family, int type, int protocol, WSAPROTOCOL_INFOW* info,
                                   WsaSocketFn create) {
  SOCKET s =
      create(family, type, protocol, info, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s != INVALID_SOCKET) return s;
  int error = WSAGetLastError();
  if (error != WSAEPROTOTYPE && error != WSAEINVAL) return INVALID_SOCKET;
  s = create(family, type, protocol, info, 0, WSA_FLAG_OVERLAPPED);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  // A socket is a handle to the system, as the API itself converts it.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (!SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0)) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

bool SocketTraits::close(Handle socket) { return closesocket(static_cast<SOCKET>(socket)) == 0; }

DWORD socket_timeout_millis(Duration span) {
  constexpr int64_t kMax = 0xFFFFFFFF;
  if (span <= Duration::zero()) return 0;
  const int64_t ms = std::chrono::ceil<std::chrono::milliseconds>(span).count();
  return ms > kMax ? static_cast<DWORD>(kMax) : static_cast<DWORD>(ms);
}

std::optional<Socket> connect_loopback(uint16_t port, Duration connect_timeout, Duration io_timeout,
                                       std::string* err) {
  if (!winsock_ready()) {
    return fail_with(err, std::string(kNoWinsock));
  }
  SOCKET raw = create_uninheritable_socket(AF_INET, SOCK_STREAM, 0, nullptr);
  if (raw == INVALID_SOCKET) {
    return fail_with(err, socket_error("cannot create a socket"));
  }
  Socket s(static_cast<intptr_t>(raw));
  if (!set_blocking(raw, Blocking::no)) {
    return fail_with(err, socket_error("cannot make the socket non-blocking"));
  }
  const sockaddr_in address = loopback_address(port);
  int rc = connect(raw, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int connect_error = rc == 0 ? 0 : WSAGetLastError();
  if (!set_blocking(raw, Blocking::yes)) {
    return fail_with(err, socket_error("cannot make the socket blocking"));
  }
  const std::string cannot_connect = "cannot connect to " + port_text(port);
  if (rc != 0) {
    if (connect_error != WSAEWOULDBLOCK) {
      return fail_with(err, cannot_connect + ": " + error_text(static_cast<DWORD>(connect_error)));
    }
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(raw, &writable);
    FD_SET(raw, &failed);
    const auto ms = static_cast<int64_t>(socket_timeout_millis(connect_timeout));
    timeval wait{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    int n = select(0, nullptr, &writable, &failed, &wait);
    if (n == 0) {
      return fail_with(err, cannot_connect + ": no answer in time");
    }
    if (n == SOCKET_ERROR) {
      return fail_with(err, socket_error(cannot_connect));
    }
    if (!FD_ISSET(raw, &writable)) {
      int error = 0;
      int size = sizeof error;
      if (getsockopt(raw, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
        return fail_with(err, socket_error(cannot_connect));
      }
      if (error != 0) {
        return fail_with(err, cannot_connect + ": " + error_text(static_cast<DWORD>(error)));
      }
    }
  }
  set_no_delay(raw);
  // Zero would mean no time-out: a span that is not positive sets none.
  if (const DWORD ms = socket_timeout_millis(io_timeout); ms != 0) {
    setsockopt(raw, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    setsockopt(raw, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  }
  return s;
}

std::optional<Socket> duplicate_socket(const Socket& connection, std::string* err) {
  WSAPROTOCOL_INFOW info;
  if (WSADuplicateSocketW(sock_of(connection), GetCurrentProcessId(), &info) != 0) {
    return fail_with(err, socket_error("cannot duplicate the socket"));
  }
  SOCKET copy =
      create_uninheritable_socket(info.iAddressFamily, info.iSocketType, info.iProtocol, &info);
  if (copy == INVALID_SOCKET) {
    return fail_with(err, socket_error("cannot duplicate the socket"));
  }
  return Socket(static_cast<intptr_t>(copy));
}

IoStatus send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    int chunk = bytes.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(bytes.size());
    int n = send(sock_of(socket), bytes.data(), chunk, 0);
    if (n == SOCKET_ERROR) {
      return is_time_out(WSAGetLastError()) ? IoStatus::timed_out : IoStatus::failed;
    }
    if (n == 0) return IoStatus::failed;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return IoStatus::ok;
}

Received receive_some(const Socket& socket, char* buffer, size_t capacity) {
  int chunk = capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(capacity);
  int n = recv(sock_of(socket), buffer, chunk, 0);
  if (n > 0) return {IoStatus::ok, static_cast<size_t>(n)};
  if (n == 0) return {IoStatus::end};
  int error = WSAGetLastError();
  if (error == WSAESHUTDOWN) return {IoStatus::end};
  return {is_time_out(error) ? IoStatus::timed_out : IoStatus::failed};
}

std::optional<uint16_t> peer_port(const Socket& socket) {
  alignas(sockaddr_in6) char storage[128] = {};
  int size = sizeof storage;
  if (getpeername(sock_of(socket), reinterpret_cast<sockaddr*>(storage), &size) != 0) {
    return std::nullopt;
  }
  const auto* address = reinterpret_cast<const sockaddr*>(storage);
  if (address->sa_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(storage)->sin_port);
  }
  if (address->sa_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(storage)->sin6_port);
  }
  return std::nullopt;
}

std::optional<Listener> listen_loopback(uint16_t port, std::string* err) {
  if (!winsock_ready()) {
    return fail_with(err, std::string(kNoWinsock));
  }
  SOCKET raw = create_uninheritable_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr);
  if (raw == INVALID_SOCKET) {
    return fail_with(err, socket_error("cannot create a socket"));
  }
  Socket socket(static_cast<intptr_t>(raw));
  // No other program may bind the same port while this one listens.
  BOOL exclusive = TRUE;
  setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  sockaddr_in address = loopback_address(port);
  if (bind(raw, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(raw, SOMAXCONN) != 0) {
    return fail_with(err, socket_error("cannot listen on " + port_text(port)));
  }
  int size = sizeof address;
  if (getsockname(raw, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return fail_with(err, socket_error("cannot read the listening port"));
  }
  return Listener{std::move(socket), ntohs(address.sin_port)};
}

std::optional<Socket> accept_connection(const Socket& listener, std::string* err) {
  SOCKET s = accept(sock_of(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    return fail_with(err, socket_error("cannot accept a connection"));
  }
  Socket connection(static_cast<intptr_t>(s));
  // An accepted socket takes the listener's properties; make sure of the
  // one that matters should a later process be started.
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a socket is a handle to the system.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  // Replies are small and each completes an exchange: send them at once.
  set_no_delay(s);
  return connection;
}

}  // namespace quelt::platform
