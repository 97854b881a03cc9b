#include "gui_link/connection.h"

#include "gui_link/discovery.h"

namespace quelt {

uint32_t timeout_millis(platform::Duration span) {
  constexpr int64_t kMax = 0xFFFFFFFF;
  if (span <= platform::Duration::zero()) return 0;
  const int64_t ms = std::chrono::ceil<std::chrono::milliseconds>(span).count();
  return ms > kMax ? static_cast<uint32_t>(kMax) : static_cast<uint32_t>(ms);
}

std::optional<GuiConnection> connect_gui(platform::PathView ipc_path,
                                         std::optional<uint16_t> dead_port,
                                         platform::Duration io_timeout) {
  std::optional<IpcInfo> info = read_ipc_info(ipc_path);
  if (!info) return std::nullopt;
  // Checked before any socket work: a dead port costs only the record's read.
  if (dead_port && *dead_port == info->port) return std::nullopt;
  // The host reports no reason for a failed connection.
  std::optional<platform::Socket> socket = platform::connect_loopback(
      info->port, kConnectTimeout, std::chrono::milliseconds(timeout_millis(io_timeout)), nullptr);
  if (!socket) return std::nullopt;
  // A port that another user now holds is treated as nobody's: the message
  // and the token never reach it, and it is not remembered as dead.
  if (platform::loopback_peer_owner(*socket) == platform::PeerOwner::other_user) {
    return std::nullopt;
  }
  return GuiConnection{std::move(*socket), std::move(info->token)};
}

}  // namespace quelt
