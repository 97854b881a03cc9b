// The discovery record ipc.json that the GUI writes: where it lives and what
// it must hold before the host trusts it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace quelt {

struct IpcInfo {
  uint16_t port = 0;
  std::string token;
  std::optional<uint16_t> ws_port;
};

// Fixed once per run: the profile directory's ipc.json, else APPDATA's
// quelt/ipc.json, else quelt/ipc.json in the per-user runtime directory
// (where the system has one), else in the temporary directory.
platform::Path resolve_ipc_path();

// Where the host program at `host_program` looks: the same rules, with the
// pointer file beside that program.
platform::Path resolve_ipc_path(platform::PathView host_program);

// Reads and checks the record afresh; nothing for any fault.
std::optional<IpcInfo> read_ipc_info(platform::PathView path);

// The checks of read_ipc_info on bytes already read.
std::optional<IpcInfo> parse_ipc_info(std::string_view bytes);

}  // namespace quelt
