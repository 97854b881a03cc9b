// quelt-peer's system services on Windows.
// winsock2.h must come before windows.h, and bcrypt.h and shellapi.h after it.
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>
// clang-format on

#include <climits>

#include "peer_os.h"
#include "platform/win32/socket_win32.h"

namespace quelt::peer {
namespace {

// Set by a console control event; wait_for_stop waits on it.
HANDLE g_stop_event = nullptr;

SOCKET socket_of(const PeerSocket& socket) { return static_cast<SOCKET>(socket.handle); }

BOOL WINAPI on_console_event(DWORD) {
  SetEvent(g_stop_event);
  // For a closing console the process ends when this returns: give the main
  // thread time to remove the record and exit first.
  Sleep(5000);
  return TRUE;
}

Path widen(std::string_view ascii) {
  Path wide;
  for (char c : ascii) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

}  // namespace

bool init_os() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  g_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_stop_event == nullptr) return false;
  // Without a console (as the host starts a GUI) there are no such events,
  // and a failure here changes nothing else.
  SetConsoleCtrlHandler(on_console_event, TRUE);
  return true;
}

// The narrow arguments of main are in the ANSI code page and lose characters
// outside it; the wide command line keeps every path intact.
std::vector<Path> command_line(int, char**) {
  std::vector<Path> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.emplace_back(wide[i]);
  LocalFree(wide);
  return args;
}

std::optional<Listener> listen_loopback(uint16_t port) {
  PeerSocket socket(static_cast<intptr_t>(
      platform::create_uninheritable_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr)));
  if (socket_of(socket) == INVALID_SOCKET) return std::nullopt;
  // No other program may bind the same port while the peer listens.
  BOOL exclusive = TRUE;
  setsockopt(socket_of(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(socket_of(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(socket_of(socket), SOMAXCONN) != 0) {
    return std::nullopt;
  }
  int size = sizeof address;
  if (getsockname(socket_of(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return std::nullopt;
  }
  return Listener{std::move(socket), ntohs(address.sin_port)};
}

std::optional<PeerSocket> accept_connection(const PeerSocket& listener) {
  SOCKET s = accept(socket_of(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return std::nullopt;
  PeerSocket connection(static_cast<intptr_t>(s));
  // An accepted socket takes the listener's properties; make sure of the
  // one that matters should a later process be started.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return connection;
}

bool random_bytes(unsigned char* out, size_t size) {
  while (size > 0) {
    const ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    out += chunk;
    size -= chunk;
  }
  return true;
}

bool make_private_dir(PathView dir) {
  // The new directory inherits the access rules of its parent, which for the
  // user's profile folders admit only the user.
  const Path name(dir);
  if (CreateDirectoryW(name.c_str(), nullptr)) return true;
  DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool replace_file(PathView path, std::string_view bytes, std::string_view temp_suffix) {
  const Path target(path);
  const Path temp = target + widen(temp_suffix);
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool written = true;
  while (written && !bytes.empty()) {
    const DWORD chunk = bytes.size() > MAXDWORD ? MAXDWORD : static_cast<DWORD>(bytes.size());
    DWORD done = 0;
    written = WriteFile(file, bytes.data(), chunk, &done, nullptr) && done > 0;
    bytes.remove_prefix(done);
  }
  written = CloseHandle(file) && written;
  // A reader that opened the record without sharing deletion (a virus
  // scanner, say) blocks the replacement for a moment: try a few times.
  bool moved = false;
  for (int attempt = 0; written && !moved && attempt < 20; ++attempt) {
    if (attempt > 0) Sleep(25);
    moved = MoveFileExW(temp.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }
  if (!moved) DeleteFileW(temp.c_str());
  return moved;
}

std::optional<std::string> read_file(PathView path) {
  const Path name(path);
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char block[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, block, sizeof block, &got, nullptr)) {
      CloseHandle(file);
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(block, got);
  }
  CloseHandle(file);
  return content;
}

bool remove_file(PathView path) { return DeleteFileW(Path(path).c_str()) != 0; }

void wait_for_stop(std::optional<uint32_t> timeout_ms) {
  WaitForSingleObject(g_stop_event, timeout_ms ? static_cast<DWORD>(*timeout_ms) : INFINITE);
}

}  // namespace quelt::peer
