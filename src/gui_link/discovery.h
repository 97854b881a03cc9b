// The discovery record ipc.json that the GUI writes: where it lives and what
// it must hold before the host trusts it.
#pragma once

#include <cstddef>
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

// The host's trust rule. The record steers where the host connects and to
// whom it gives its token, so it is believed only where no other user could
// have planted or altered it: a file of the user's own that nobody else may
// write to, in a directory for which is_private_dir holds. Where the system
// keeps no owners for this (Windows), every file passes.
std::optional<std::string> read_trusted_file(platform::PathView path, size_t limit);

// Whether `dir` is a fit home for such a file: it belongs to the user and
// nobody else may write to it, and when reached through a symbolic link,
// that link belongs to the user or to the administrator. The reason goes to
// `why` when it is not.
bool is_private_dir(platform::PathView dir, std::string* why);

// The directory `dir` held open once is_private_dir holds for it, so that
// files in it are the ones of the directory judged.
std::optional<platform::OpenDirectory> open_private_dir(platform::PathView dir, std::string* why);

// The checks of read_ipc_info on bytes already read.
std::optional<IpcInfo> parse_ipc_info(std::string_view bytes);

}  // namespace quelt
