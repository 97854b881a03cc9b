/*
 * Keeps received bytes in `pending` and hands them out a line at a time, so one block that carries
 * several lines serves several calls. Each receive follows a poll, which lets the caller's limit
 * end a wait before the socket's own. Silence is judged on the buffer as well as the socket: bytes
 * already held count as noise.
 */
#include "loopback_client.h"

#include <poll.h>

#include "platform/clock.h"

namespace quelt::test_support {
namespace {

using platform::Clock;
constexpr std::chrono::milliseconds kWait{20000};

// True when bytes (or the end) can be received within `within`.
bool readable_within(const LoopbackClient& client, std::chrono::milliseconds within) {
  pollfd p{static_cast<int>(client.socket.handle), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(within.count())) > 0;
}

}  // namespace

std::optional<LoopbackClient> connect_client(uint16_t port) {
  std::optional<platform::Socket> socket = platform::connect_loopback(port, kWait, kWait, nullptr);
  if (!socket) return std::nullopt;
  return LoopbackClient{std::move(*socket), {}};
}

bool send_text(LoopbackClient& client, std::string_view bytes) {
  return platform::send_all(client.socket, bytes) == platform::IoStatus::ok;
}

std::optional<std::string> read_line(LoopbackClient& client, std::chrono::milliseconds within) {
  const Clock::time_point deadline = Clock::now() + within;
  for (;;) {
    size_t end = client.pending.find('\n');
    if (end != std::string::npos) {
      std::string line = client.pending.substr(0, end);
      client.pending.erase(0, end + 1);
      return line;
    }
    // Rounded up, so 0.4 ms left polls for 1 ms instead of spinning at 0. With `within` at 0 the
    // tiny negative rest rounds to 0, and data already there is still read.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0 || !readable_within(client, left)) return std::nullopt;
    char block[65536];
    platform::Received got = platform::receive_some(client.socket, block, sizeof block);
    if (got.status != platform::IoStatus::ok) return std::nullopt;
    client.pending.append(block, got.size);
  }
}

bool stays_silent(LoopbackClient& client, std::chrono::milliseconds quiet) {
  return client.pending.empty() && !readable_within(client, quiet);
}

}  // namespace quelt::test_support
