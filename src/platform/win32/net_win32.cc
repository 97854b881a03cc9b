// Winsock's headers must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include "platform/net.h"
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

bool set_blocking(SOCKET s, bool blocking) {
  u_long mode = blocking ? 0 : 1;
  return ioctlsocket(s, FIONBIO, &mode) == 0;
}

bool is_time_out(int error) { return error == WSAETIMEDOUT || error == WSAEWOULDBLOCK; }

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
  if (!SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0)) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (handle != -1) closesocket(static_cast<SOCKET>(handle));
    handle = other.handle;
    other.handle = -1;
  }
  return *this;
}

Socket::~Socket() {
  if (handle != -1) closesocket(static_cast<SOCKET>(handle));
}

std::optional<Socket> connect_loopback(uint16_t port, uint32_t connect_timeout_ms,
                                       uint32_t io_timeout_ms) {
  if (!winsock_ready()) return std::nullopt;
  SOCKET raw = create_uninheritable_socket(AF_INET, SOCK_STREAM, 0, nullptr);
  if (raw == INVALID_SOCKET) return std::nullopt;
  Socket s(static_cast<intptr_t>(raw));
  if (!set_blocking(raw, false)) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = connect(raw, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int connect_error = rc == 0 ? 0 : WSAGetLastError();
  if (!set_blocking(raw, true)) return std::nullopt;
  if (rc != 0) {
    if (connect_error != WSAEWOULDBLOCK) return std::nullopt;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(raw, &writable);
    FD_SET(raw, &failed);
    timeval wait{static_cast<long>(connect_timeout_ms / 1000),
                 static_cast<long>((connect_timeout_ms % 1000) * 1000)};
    int n = select(0, nullptr, &writable, &failed, &wait);
    if (n == 0 || n == SOCKET_ERROR) return std::nullopt;
    if (!FD_ISSET(raw, &writable)) {
      int error = 0;
      int size = sizeof error;
      if (getsockopt(raw, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 ||
          error != 0) {
        return std::nullopt;
      }
    }
  }
  int on = 1;
  setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  if (io_timeout_ms != 0) {
    DWORD ms = io_timeout_ms;
    setsockopt(raw, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    setsockopt(raw, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  }
  return s;
}

std::optional<Socket> duplicate_socket(const Socket& socket) {
  WSAPROTOCOL_INFOW info;
  if (WSADuplicateSocketW(sock_of(socket), GetCurrentProcessId(), &info) != 0) {
    return std::nullopt;
  }
  SOCKET copy =
      create_uninheritable_socket(info.iAddressFamily, info.iSocketType, info.iProtocol, &info);
  if (copy == INVALID_SOCKET) return std::nullopt;
  return Socket(static_cast<intptr_t>(copy));
}

IoStatus send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    int chunk = bytes.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(bytes.size());
    int n = send(sock_of(socket), bytes.data(), chunk, 0);
    if (n == SOCKET_ERROR)
      return is_time_out(WSAGetLastError()) ? IoStatus::timed_out : IoStatus::failed;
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

}  // namespace quelt::platform
