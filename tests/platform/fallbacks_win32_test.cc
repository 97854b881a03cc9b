// Paths Wine never takes by itself: a system without the no-inherit socket
// flag, and the pause without a high-resolution timer; and the socket
// time-outs as Winsock takes them.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/clock.h"
#include "platform/win32/socket_win32.h"
#include "platform/win32/timer_win32.h"

namespace quelt::platform {
namespace {

struct FakeWinsock {
  static inline std::vector<DWORD> flags;
  static inline int first_error = 0;
  // Refuses the first call with `first_error`, then creates a real socket.
  static SOCKET WSAAPI create(int family, int type, int protocol, LPWSAPROTOCOL_INFOW info,
                              GROUP group, DWORD f) {
    flags.push_back(f);
    if (flags.size() == 1) {
      WSASetLastError(first_error);
      return INVALID_SOCKET;
    }
    // Inheritable on purpose, as an old system would make it.
    return WSASocketW(family, type, protocol, info, group, f);
  }
};

TEST(SocketFallback, UnknownNoInheritFlagIsRetriedAndInheritanceCleared) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  for (int error : {WSAEINVAL, WSAEPROTOTYPE}) {
    FakeWinsock::flags.clear();
    FakeWinsock::first_error = error;
    SOCKET s = create_uninheritable_socket(AF_INET, SOCK_STREAM, 0, nullptr, FakeWinsock::create);
    ASSERT_NE(s, INVALID_SOCKET) << error;
    ASSERT_EQ(FakeWinsock::flags.size(), 2u);
    EXPECT_EQ(FakeWinsock::flags[0], static_cast<DWORD>(WSA_FLAG_OVERLAPPED | 0x80));
    EXPECT_EQ(FakeWinsock::flags[1], static_cast<DWORD>(WSA_FLAG_OVERLAPPED));
    DWORD info = 0;
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(s), &info));
    EXPECT_EQ(info & HANDLE_FLAG_INHERIT, 0u);
    closesocket(s);
  }
  // Any other refusal is final.
  FakeWinsock::flags.clear();
  FakeWinsock::first_error = WSAEACCES;
  EXPECT_EQ(create_uninheritable_socket(AF_INET, SOCK_STREAM, 0, nullptr, FakeWinsock::create),
            INVALID_SOCKET);
  EXPECT_EQ(FakeWinsock::flags.size(), 1u);
  WSACleanup();
}

TEST(PauseFallback, BothWaysPauseAtLeastTheInterval) {
  using std::chrono::milliseconds;
  Clock::time_point before = Clock::now();
  sleep_pause(milliseconds(300));
  EXPECT_GE(Clock::now() - before, milliseconds(299));
  before = Clock::now();
  EXPECT_TRUE(timer_pause(milliseconds(300)));
  EXPECT_GE(Clock::now() - before, milliseconds(299));
}

TEST(SocketTimeout, RoundsUpToWholeMillisecondsAndCapsAtNoTimeout) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  struct Case {
    Duration span;
    DWORD ms;
  };
  const std::vector<Case> cases = {
      {seconds(0), 0},
      {nanoseconds(1), 1},
      {nanoseconds(999'999), 1},
      {nanoseconds(1'000'000), 1},
      {nanoseconds(1'000'001), 2},
      {nanoseconds(999'999'999), 1000},
      {seconds(1) + nanoseconds(100), 1001},
      {seconds(15), 15000},
      {seconds(4'294'967) + nanoseconds(294'000'000), 0xFFFFFFFEu},
      {seconds(4'294'967) + nanoseconds(294'000'001), 0xFFFFFFFFu},
      {seconds(4'294'967) + nanoseconds(295'000'001), 0xFFFFFFFFu},
      {seconds(4'294'967) + nanoseconds(296'000'000), 0xFFFFFFFFu},
      {seconds(4'294'968), 0xFFFFFFFFu},
      {seconds(INT64_MAX / 1'000'000'000), 0xFFFFFFFFu},
      {Duration::max(), 0xFFFFFFFFu},
      {nanoseconds(-1), 0},
      {Duration::min(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(socket_timeout_millis(c.span), c.ms) << c.span.count() << " ns";
  }
}

}  // namespace
}  // namespace quelt::platform
