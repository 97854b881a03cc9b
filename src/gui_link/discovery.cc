#include "gui_link/discovery.h"

#include <algorithm>

#include "gui_link/profile.h"
#include "json/json.h"
#include "json/text.h"
#include "platform/error.h"

namespace quelt {
namespace {

std::optional<uint16_t> port_value(const JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  std::optional<uint64_t> n = value->as_unsigned();
  if (!n || *n > 65535) return std::nullopt;
  return static_cast<uint16_t>(*n);
}

bool is_separator(platform::PathChar c) {
  return c == '/' || (platform::kThisOs == platform::Os::windows && c == '\\');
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

std::optional<platform::OpenDirectory> open_private_dir(platform::PathView dir, std::string* why) {
  if (!platform::is_usable_path(dir)) return fail_with(why, "the path is empty");
  // Judged before it is followed: our own symlinked profile works, a link
  // planted in a shared directory does not.
  if (std::optional<platform::Ownership> link = platform::link_ownership(dir);
      link && link->owner == platform::Ownership::Owner::other_user) {
    return fail_with(why, "it is a symbolic link that belongs to another user");
  }
  std::optional<platform::OpenDirectory> opened = platform::open_directory(dir, why);
  if (!opened) return std::nullopt;
  if (opened->ownership.owner != platform::Ownership::Owner::user) {
    return fail_with(why, "it belongs to another user");
  }
  if (opened->ownership.others_may_write) return fail_with(why, "other users may write to it");
  return opened;
}

bool is_private_dir(platform::PathView dir, std::string* why) {
  return open_private_dir(dir, why).has_value();
}

std::optional<std::string> read_trusted_file(platform::PathView path, size_t limit) {
  std::optional<platform::Path> dir = platform::parent_dir(path);
  if (!dir || dir->size() >= path.size()) return std::nullopt;
  platform::PathView name = path.substr(dir->size());
  while (!name.empty() && is_separator(name.front())) name.remove_prefix(1);
  if (name.empty() || std::any_of(name.begin(), name.end(), is_separator)) return std::nullopt;
  // The name is opened inside the directory that was judged, so swapping a
  // path component afterwards changes nothing.
  std::optional<platform::OpenDirectory> folder = open_private_dir(*dir, nullptr);
  if (!folder) return std::nullopt;
  std::optional<platform::FileContent> content = platform::read_file_in(*folder, name, limit);
  if (!content || content->ownership.owner != platform::Ownership::Owner::user ||
      content->ownership.others_may_write) {
    return std::nullopt;
  }
  return std::move(content->bytes);
}

std::optional<IpcInfo> read_ipc_info(platform::PathView path) {
  std::optional<std::string> bytes = read_trusted_file(path, kMaxSettingsFileSize);
  if (!bytes) return std::nullopt;
  return parse_ipc_info(*bytes);
}

}  // namespace quelt
