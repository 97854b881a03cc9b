// Opening the loopback connection to the GUI named by the discovery record.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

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

// Reads the record afresh and connects to its port, unless that port is
// `dead_port`; nothing when no connection comes about.
std::optional<GuiConnection> connect_gui(platform::PathView ipc_path,
                                         std::optional<uint16_t> dead_port,
                                         platform::Duration io_timeout);

}  // namespace quelt
