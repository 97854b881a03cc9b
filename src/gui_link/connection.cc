#include "gui_link/connection.h"

#include "gui_link/discovery.h"

namespace quelt {

std::optional<GuiConnection> connect_gui(platform::PathView ipc_path,
                                         std::optional<uint16_t> dead_port,
                                         platform::Duration io_timeout, ConnectReport* report) {
  ConnectReport unused;
  ConnectReport& said = report != nullptr ? *report : unused;
  said = ConnectReport{};
  std::optional<IpcInfo> info = read_ipc_info(ipc_path);
  if (!info) return std::nullopt;
  said.port = info->port;
  // Checked before any socket work: a dead port costs only the record's read.
  if (dead_port && *dead_port == info->port) {
    said.outcome = ConnectReport::Outcome::dead_port;
    return std::nullopt;
  }
  // The host reports no reason for a failed connection.
  said.outcome = ConnectReport::Outcome::no_answer;
  std::optional<platform::Socket> socket =
      platform::connect_loopback(info->port, kConnectTimeout, io_timeout, nullptr);
  if (!socket) return std::nullopt;
  // A port that another user now holds is treated as nobody's: the message
  // and the token never reach it, and it is not remembered as dead.
  if (platform::loopback_peer_owner(*socket) == platform::PeerOwner::other_user) {
    said.outcome = ConnectReport::Outcome::other_users_port;
    return std::nullopt;
  }
  said.outcome = ConnectReport::Outcome::connected;
  return GuiConnection{std::move(*socket), std::move(info->token)};
}

std::string_view outcome_word(ConnectReport::Outcome outcome) {
  switch (outcome) {
    case ConnectReport::Outcome::connected:
      return "connected";
    case ConnectReport::Outcome::no_record:
      return "no-usable-record";
    case ConnectReport::Outcome::dead_port:
      return "port-remembered-dead";
    case ConnectReport::Outcome::no_answer:
      return "no-answer";
    case ConnectReport::Outcome::other_users_port:
      return "port-of-another-user";
  }
  return "unknown";
}

}  // namespace quelt
