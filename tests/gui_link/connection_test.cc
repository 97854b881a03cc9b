// Opening the loopback connection that the discovery record names, against a
// scripted GUI in the same process, and the time-outs the socket is given.
#include "gui_link/connection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "scripted_gui.h"
#include "temp_dir.h"

namespace quelt {
namespace {

using namespace quelt::test_support;
using platform::Clock;

constexpr std::chrono::milliseconds kShortTimeout{300};
const std::string kToken = "secret";

// The steps build on each other: the record is missing, then names a live port, then one where
// nobody listens.
TEST(ConnectGui, ConnectsToTheRecordsPortUnlessItIsDead) {
  TempDir dir;
  const std::string path = dir.file("ipc.json");
  ScriptedGui gui;
  EXPECT_FALSE(connect_gui(path, std::nullopt, kShortTimeout)) << "no record";

  gui.publish(dir.path(), kToken);
  EXPECT_FALSE(connect_gui(path, gui.port(), kShortTimeout)) << "dead port";
  // The dead port is turned down before any connection is tried.
  EXPECT_EQ(gui.connections(), 0u);

  // Flipping the lowest bit gives a port that surely differs, 40000 becoming 40001 and the
  // reverse, so a dead port other than the record's must not matter.
  std::optional<GuiConnection> connection =
      connect_gui(path, static_cast<uint16_t>(gui.port() ^ 1), std::chrono::milliseconds(1500));
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->token, kToken);
  EXPECT_EQ(gui.connections(), 1u);
  const int fd = static_cast<int>(connection->socket.handle);
  // The receive and send time-outs bound only calls that block, so the socket must be in blocking
  // mode when it is handed over.
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking";
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "not inherited";
  int nodelay = 0;
  socklen_t size = sizeof nodelay;
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size), 0);
  EXPECT_NE(nodelay, 0);
  for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    timeval tv{};
    // getsockopt overwrites the size with the length it stored, so it is set again before each
    // call.
    size = sizeof tv;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, option, &tv, &size), 0);
    // 1500 ms has to be split into 1 second and 500000 microseconds.
    EXPECT_EQ(tv.tv_sec, 1);
    EXPECT_EQ(tv.tv_usec, 500'000);
  }
  EXPECT_EQ(platform::peer_port(connection->socket), gui.port());

  std::optional<GuiConnection> untimed =
      connect_gui(path, std::nullopt, platform::Duration::zero());
  ASSERT_TRUE(untimed);
  // Starting from ones proves that the zeros below come from the kernel. Zero there means that a
  // receive waits without limit.
  timeval tv{1, 1};
  size = sizeof tv;
  ASSERT_EQ(
      getsockopt(static_cast<int>(untimed->socket.handle), SOL_SOCKET, SO_RCVTIMEO, &tv, &size), 0);
  EXPECT_EQ(tv.tv_sec, 0) << "a zero time-out leaves the option unset";
  EXPECT_EQ(tv.tv_usec, 0);

  write_record(dir.path(), record_text(unused_port(), kToken));
  EXPECT_FALSE(connect_gui(path, std::nullopt, kShortTimeout)) << "nobody listens";
}

TEST(ConnectGui, GivesUpAfterTheConnectTimeOut) {
  // A listener whose backlog is full leaves further handshakes unanswered.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // The port stays 0, so bind picks a free one and getsockname reads it back for the record.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  std::vector<int> fillers;
  bool full = false;
  // Each filler starts a handshake and waits up to 200 ms. A poll result of 0 means that it was
  // left unanswered, so the queue is full. The fillers stay open to keep it full while connect_gui
  // tries.
  for (int i = 0; i < 16 && !full; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    fillers.push_back(fd);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    pollfd p{fd, POLLOUT, 0};
    full = poll(&p, 1, 200) == 0;
  }
  TempDir dir;
  write_record(dir.path(), record_text(ntohs(address.sin_port), kToken));
  if (full) {
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(connect_gui(dir.file("ipc.json").native(), std::nullopt, kShortTimeout));
    const Clock::duration waited = Clock::now() - start;
    // The bound is well above the 300 ms passed in, so giving up takes more than one such wait.
    EXPECT_GE(waited, std::chrono::milliseconds(550));
    EXPECT_LT(waited, std::chrono::seconds(5));
  }
  for (int fd : fillers) close(fd);
  close(listener);
  // GTEST_SKIP returns from the test, so it has to come after the descriptors are closed.
  if (!full) GTEST_SKIP() << "the kernel kept accepting handshakes";
}

}  // namespace
}  // namespace quelt
