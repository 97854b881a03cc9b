#include "gui_link/discovery.h"

#include "gui_link/profile.h"
#include "json/json.h"
#include "json/text.h"

namespace quelt {
namespace {

std::optional<uint16_t> port_value(const JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  std::optional<uint64_t> n = value->as_unsigned();
  if (!n || *n > 65535) return std::nullopt;
  return static_cast<uint16_t>(*n);
}

platform::Path ipc_path_in(const std::optional<platform::Path>& profile) {
  if (profile) return platform::join_path(*profile, "ipc.json");
  if (std::optional<platform::Path> appdata = platform::env_var("APPDATA")) {
    return platform::join_path(platform::join_path(*appdata, "quelt"), "ipc.json");
  }
  // The per-user runtime directory, where the system has one, before the
  // shared temporary directory that any user can occupy first.
  if (std::optional<platform::Path> runtime = platform::runtime_dir()) {
    return platform::join_path(platform::join_path(*runtime, "quelt"), "ipc.json");
  }
  if (std::optional<platform::Path> temp = platform::temp_dir()) {
    return platform::join_path(platform::join_path(*temp, "quelt"), "ipc.json");
  }
  // No place to look: an empty path names no file, so no GUI is ever found,
  // rather than a relative path that would depend on the current directory.
  return {};
}

}  // namespace

platform::Path resolve_ipc_path() { return ipc_path_in(profile_dir()); }

platform::Path resolve_ipc_path(platform::PathView host_program) {
  return ipc_path_in(profile_dir(host_program));
}

std::optional<IpcInfo> parse_ipc_info(std::string_view bytes) {
  // A byte-order mark passes this check and then fails the parse.
  if (!is_valid_utf8(bytes)) return std::nullopt;
  std::optional<JsonValue> value = parse_json_text(bytes);
  if (!value) return std::nullopt;
  const JsonObject* record = value->as_object();
  if (record == nullptr) return std::nullopt;

  IpcInfo info;
  std::optional<uint16_t> port = port_value(record->get("port"));
  if (!port) return std::nullopt;
  info.port = *port;
  const JsonValue* token = record->get("token");
  std::optional<std::string_view> token_text = token ? token->as_string() : std::nullopt;
  if (!token_text) return std::nullopt;
  info.token = *token_text;
  // An unusable WebSocket port is no reason to refuse the record.
  info.ws_port = port_value(record->get("ws_port"));
  return info;
}

std::optional<IpcInfo> read_ipc_info(platform::PathView path) {
  std::optional<std::string> bytes =
      platform::read_trusted_file(path, platform::kMaxSettingsFileSize);
  if (!bytes) return std::nullopt;
  return parse_ipc_info(*bytes);
}

}  // namespace quelt
