// Opening the loopback connection to the GUI named by the discovery record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/net.h"
#include "platform/system.h"

namespace quelt {

struct TimeSpan {
  uint64_t seconds = 0;
  uint32_t nanoseconds = 0;  // below 1,000,000,000
};

inline constexpr uint32_t kConnectTimeoutMs = 600;

// An open connection and the token of the record it was opened from.
struct GuiConnection {
  platform::Socket socket;
  std::string token;
};

// Milliseconds for a socket time-out: rounded up to the next whole
// millisecond, 0xFFFFFFFF (no time-out) when too large to hold.
uint32_t timeout_millis(TimeSpan span);

// Reads the record afresh and connects to its port, unless that port is
// `dead_port`; nothing when no connection comes about.
std::optional<GuiConnection> connect_gui(platform::PathView ipc_path,
                                         std::optional<uint16_t> dead_port, TimeSpan io_timeout);

}  // namespace quelt
