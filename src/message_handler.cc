#include "message_handler.h"

#include "gui_link/discovery.h"
#include "json/text.h"
#include "launcher/launcher.h"

namespace quelt {
namespace {

enum class MessageClass { ping, ws_token, other };

// Decided on the written text of "type": a string has one spelling there.
MessageClass message_class(const CompactObject& message) {
  const std::string_view type = message.looked_up();
  if (type == R"("ping")") return MessageClass::ping;
  if (type == R"("ws-token")") return MessageClass::ws_token;
  return MessageClass::other;
}

std::string failure_reply(const RequestFailure& failure) {
  return error_reply(failure.starting ? kStarting : kNotRunning);
}

bool answered_ok(std::string_view reply_line) {
  // Parsed as received: white space other than JSON's own makes it negative.
  std::optional<JsonValue> value = parse_json_text(reply_line);
  const JsonObject* object = value ? value->as_object() : nullptr;
  const JsonValue* ok = object ? object->get("ok") : nullptr;
  return ok != nullptr && ok->as_bool() == true;
}

std::string ws_token(HandlerState& state) {
  // The browser's own members stay behind: the GUI gets a bare ping.
  std::optional<CompactObject> ping = bare_ping();
  if (!ping) return error_reply(kNotRunning);
  std::variant<std::string, RequestFailure> result =
      request(state.client, *ping, StartPolicy::never_start);
  if (RequestFailure* failure = std::get_if<RequestFailure>(&result)) {
    return failure_reply(*failure);
  }
  const bool positive = answered_ok(std::get<std::string>(result));
  // Read again either way: the reply carries the record's current values.
  std::optional<IpcInfo> info = read_ipc_info(state.client.ipc_path);
  if (!info || !positive) return error_reply(kNotRunning);
  if (!info->ws_port) return error_reply(kNoWebSocket);
  JsonObject reply;
  reply.insert("ok", JsonValue::boolean(true));
  reply.insert("token", JsonValue::string(info->token));
  reply.insert("ws_port", JsonValue::from_unsigned(*info->ws_port));
  return write_json(JsonValue::object(std::move(reply)));
}

}  // namespace

std::string error_reply(std::string_view text) {
  constexpr std::string_view kHead = R"({"ok":false,"error":")";
  constexpr std::string_view kTail = R"("})";
  std::string reply;
  reply.reserve(kHead.size() + text.size() + kTail.size());
  reply.append(kHead).append(text).append(kTail);
  return reply;
}

HandlerState make_handler_state() {
  HandlerState state;
  state.client.ipc_path = resolve_ipc_path();
  state.client.launch = launch_gui;
  return state;
}

std::string handle_message(HandlerState& state, const CompactObject& message) {
  MessageClass kind = message_class(message);
  if (kind == MessageClass::ws_token) return ws_token(state);
  // A ping never starts the GUI; any other message may.
  const StartPolicy policy =
      kind == MessageClass::other ? StartPolicy::may_start : StartPolicy::never_start;
  std::variant<std::string, RequestFailure> result = request(state.client, message, policy);
  if (RequestFailure* failure = std::get_if<RequestFailure>(&result)) {
    return failure_reply(*failure);
  }
  // Trimmed in place: a large reply is not copied once more.
  std::string& line = std::get<std::string>(result);
  const std::string_view kept = trim_white_space(line);
  const size_t start = static_cast<size_t>(kept.data() - line.data());
  if (kept.size() > kMaxReplyToBrowser) return error_reply(kReplyTooLarge);
  line.erase(start + kept.size());
  line.erase(0, start);
  return std::move(line);
}

}  // namespace quelt
