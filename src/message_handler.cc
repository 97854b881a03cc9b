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

// What kind of reply a message got, for the trace: the GUI's line, the
// host's own ws-token answer, or one of the error texts.
struct ReplyClass {
  std::string_view kind = "error";
  std::string_view error;
};

std::string error_reply(std::string_view text, ReplyClass& said) {
  said = ReplyClass{"error", text};
  return quelt::error_reply(text);
}

std::string failure_reply(const RequestFailure& failure, ReplyClass& said) {
  return error_reply(failure.starting ? kStarting : kNotRunning, said);
}

bool answered_ok(std::string_view reply_line) {
  // Parsed as received: white space other than JSON's own makes it negative.
  std::optional<JsonValue> value = parse_json_text(reply_line);
  const JsonObject* object = value ? value->as_object() : nullptr;
  const JsonValue* ok = object ? object->get("ok") : nullptr;
  return ok != nullptr && ok->as_bool() == true;
}

std::string ws_token(HandlerState& state, ReplyClass& said) {
  // The browser's own members stay behind: the GUI gets a bare ping.
  std::optional<CompactObject> ping = bare_ping();
  if (!ping) return error_reply(kNotRunning, said);
  std::variant<std::string, RequestFailure> result =
      request(state.client, *ping, StartPolicy::never_start);
  if (RequestFailure* failure = std::get_if<RequestFailure>(&result)) {
    return failure_reply(*failure, said);
  }
  const bool positive = answered_ok(std::get<std::string>(result));
  // Read again either way: the reply carries the record's current values.
  std::optional<IpcInfo> info = read_ipc_info(state.client.ipc_path);
  if (!info || !positive) return error_reply(kNotRunning, said);
  if (!info->ws_port) return error_reply(kNoWebSocket, said);
  said = ReplyClass{"ws-token", {}};
  JsonObject reply;
  reply.insert("ok", JsonValue::boolean(true));
  reply.insert("token", JsonValue::string(info->token));
  reply.insert("ws_port", JsonValue::from_unsigned(*info->ws_port));
  return write_json(JsonValue::object(std::move(reply)));
}

std::string answer_message(HandlerState& state, const CompactObject& message, ReplyClass& said) {
  MessageClass kind = message_class(message);
  if (kind == MessageClass::ws_token) return ws_token(state, said);
  // A ping never starts the GUI; any other message may.
  const StartPolicy policy =
      kind == MessageClass::other ? StartPolicy::may_start : StartPolicy::never_start;
  std::variant<std::string, RequestFailure> result = request(state.client, message, policy);
  if (RequestFailure* failure = std::get_if<RequestFailure>(&result)) {
    return failure_reply(*failure, said);
  }
  // Trimmed in place: a large reply is not copied once more.
  std::string& line = std::get<std::string>(result);
  const std::string_view kept = trim_white_space(line);
  const size_t start = static_cast<size_t>(kept.data() - line.data());
  if (kept.size() > kMaxReplyToBrowser) return error_reply(kReplyTooLarge, said);
  said = ReplyClass{"relayed", {}};
  line.erase(start + kept.size());
  line.erase(0, start);
  return std::move(line);
}

// `type` is the message's "type" as written, or a description in parentheses.
[[gnu::cold]] void trace_message(Trace& trace, std::string_view type,
                                 const ReplyClass& said) noexcept {
  try {
    const std::string_view shown = type.starts_with('(') ? type : type_for_trace(type);
    std::string fields = trace_field("type", shown) + trace_field("reply", said.kind);
    if (!said.error.empty()) fields += trace_field("error", said.error);
    trace_event(trace, "message", fields);
  } catch (...) {
  }
}

// Where the host looks for the record and whether it would believe it, as
// doctor says it: the directory's verdict, then the file's.
[[gnu::cold]] std::string record_fields(platform::PathView ipc_path) {
  std::string fields = trace_field("path", platform::path_to_utf8(ipc_path));
  std::optional<platform::Path> dir = platform::parent_dir(ipc_path);
  std::string why;
  if (ipc_path.empty() || !dir) return fields + trace_field("verdict", "no-place-to-look");
  if (!is_private_dir(*dir, &why)) {
    return fields + trace_field("verdict", "directory-not-trusted") + trace_field("why", why);
  }
  if (!platform::entry_exists(ipc_path)) return fields + trace_field("verdict", "absent");
  // Read for the verdict alone: nothing of its content is written down.
  return fields + trace_field("verdict",
                              read_ipc_info(ipc_path) ? "trusted" : "refused(not-ours-or-invalid)");
}

[[gnu::cold]] void trace_start(Trace& trace, platform::PathView ipc_path,
                               const ArgumentsFn& arguments) noexcept {
  try {
    std::string fields = trace_field("version", QUELT_VERSION);
    fields += arguments ? argument_shape(arguments()) : trace_field("args", "unknown");
    trace_event(trace, "start", fields);
    trace_event(trace, "record", record_fields(ipc_path));
  } catch (...) {
  }
}

}  // namespace

void trace_unhandled(HandlerState& state, std::string_view reply) noexcept {
  if (!state.client.trace) return;
  const bool bad = reply.find(kBadJson) != std::string_view::npos;
  trace_message(*state.client.trace, bad ? "(not a JSON object)" : "(not read: no memory)",
                ReplyClass{"error", bad ? kBadJson : kNotRunning});
}

void trace_end(HandlerState& state, uint64_t messages) noexcept {
  if (!state.client.trace) return;
  try {
    trace_event(*state.client.trace, "end", trace_field("messages", std::to_string(messages)));
  } catch (...) {
  }
}

std::string error_reply(std::string_view text) {
  constexpr std::string_view kHead = R"({"ok":false,"error":")";
  constexpr std::string_view kTail = R"("})";
  std::string reply;
  reply.reserve(kHead.size() + text.size() + kTail.size());
  reply.append(kHead).append(text).append(kTail);
  return reply;
}

HandlerState make_handler_state(const ArgumentsFn& arguments) {
  HandlerState state;
  state.client.ipc_path = resolve_ipc_path();
  state.client.launch = launch_gui;
  state.client.trace = open_trace(state.client.ipc_path);
  if (state.client.trace) trace_start(*state.client.trace, state.client.ipc_path, arguments);
  return state;
}

std::string handle_message(HandlerState& state, const CompactObject& message) {
  ReplyClass said;
  std::string reply = answer_message(state, message, said);
  if (state.client.trace) {
    trace_message(*state.client.trace, message.looked_up(), said);
  }
  return reply;
}

}  // namespace quelt
