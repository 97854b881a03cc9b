// Fuzz target for the discovery record's reader. Whatever it accepts must be
// valid UTF-8 that reads as a JSON object with a port of at most 65535 and a
// string token; white space around the record changes nothing; and the
// accepted values, written back as a record, read back the same.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "gui_link/discovery.h"
#include "json/json.h"
#include "json/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool same(const std::optional<quelt::IpcInfo>& a, const std::optional<quelt::IpcInfo>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->port == b->port && a->token == b->token && a->ws_port == b->ws_port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<quelt::IpcInfo> info = quelt::parse_ipc_info(bytes);

  check(same(info, quelt::parse_ipc_info(" \r\n" + std::string(bytes) + "\t\n")));
  if (!info) return 0;

  check(quelt::is_valid_utf8(bytes));
  std::optional<quelt::JsonValue> value = quelt::parse_json_text(bytes);
  check(value && value->as_object() != nullptr);
  const quelt::JsonValue* port = value->as_object()->get("port");
  check(port != nullptr && port->as_unsigned() == info->port);

  quelt::JsonObject record;
  record.insert("port", quelt::JsonValue::from_unsigned(info->port));
  record.insert("token", quelt::JsonValue::string(info->token));
  if (info->ws_port) record.insert("ws_port", quelt::JsonValue::from_unsigned(*info->ws_port));
  const std::string rewritten = quelt::write_json(quelt::JsonValue::object(std::move(record)));
  check(same(info, quelt::parse_ipc_info(rewritten)));
  return 0;
}
