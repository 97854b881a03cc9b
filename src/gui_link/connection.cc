#include "gui_link/connection.h"

#include "gui_link/discovery.h"

namespace quelt {

std::optional<GuiConnection> connect_gui(platform::PathView ipc_path,
                                         std::optional<uint16_t> dead_port,
                                         platform::Duration io_timeout) {
  std::optional<IpcInfo> info = read_ipc_info(ipc_path);
  if (!info) return std::nullopt;
  // Checked before any socket work: a dead port costs only the record's read.
  if (dead_port && *dead_port == info->port) return std::nullopt;
  // The host reports no reason for a failed connection.
  std::optional<platform::Socket> socket =
      platform::connect_loopback(info->port, kConnectTimeout, io_timeout, nullptr);
  if (!socket) return std::nullopt;
  // A port that another user now holds is treated as nobody's: the message
  // and the token never reach it, and it is not remembered as dead.
  if (platform::loopback_peer_owner(*socket) == platform::PeerOwner::other_user) {
    return std::nullopt;
  }
  return GuiConnection{std::move(*socket), std::move(info->token)};
}

}  // namespace quelt
