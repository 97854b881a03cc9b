// Opening the loopback connection to the GUI named by the discovery record.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/system.h"

namespace quelt {

inline constexpr std::chrono::milliseconds kConnectTimeout{600};

// An open connection and the token of the record it was opened from.
struct GuiConnection {
  platform::Socket socket;
  std::string token;
};

// What became of one connection attempt, for the trace.
struct ConnectReport {
  enum class Outcome { connected, no_record, dead_port, no_answer, other_users_port };
  Outcome outcome = Outcome::no_record;
  std::optional<uint16_t> port;  // the record's, once read
};

// Reads the record afresh and connects to its port, unless that port is
// `dead_port`; nothing when no connection comes about. What happened goes to
// `report` when one is given.
std::optional<GuiConnection> connect_gui(platform::PathView ipc_path,
                                         std::optional<uint16_t> dead_port,
                                         platform::Duration io_timeout,
                                         ConnectReport* report = nullptr);

// The outcome as a word of the trace.
std::string_view outcome_word(ConnectReport::Outcome outcome);

}  // namespace quelt
