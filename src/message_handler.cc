#include "message_handler.h"

namespace quelt {

std::string error_reply(std::string_view text) {
  constexpr std::string_view kHead = R"({"ok":false,"error":")";
  constexpr std::string_view kTail = R"("})";
  std::string reply;
  reply.reserve(kHead.size() + text.size() + kTail.size());
  reply.append(kHead).append(text).append(kTail);
  return reply;
}

HandlerState start_handler() { return {}; }

std::string handle_message(HandlerState&, JsonObject&) {
  // No link to the GUI exists yet, so nothing can be relayed.
  return error_reply(kNotRunning);
}

}  // namespace quelt
