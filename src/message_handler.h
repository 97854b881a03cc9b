// What the host answers to each browser message.
#pragma once

#include <string>
#include <string_view>

#include "gui_link/client.h"
#include "json/compact.h"
#include "json/json.h"

namespace quelt {

inline constexpr std::string_view kBadJson = "bad json";
inline constexpr std::string_view kNotRunning = "quelt is not running";
inline constexpr std::string_view kStarting = "quelt is starting";
inline constexpr std::string_view kNoWebSocket = "quelt has no websocket port";
inline constexpr std::string_view kReplyTooLarge = "reply too large";

// The longest reply a browser takes from a host: Chromium and Firefox end
// the extension's port on a longer frame, and every later message with it.
inline constexpr size_t kMaxReplyToBrowser = 1024 * 1024;

// {"ok":false,"error":"<text>"}; the texts need no escaping.
std::string error_reply(std::string_view text);

// The error reply with kNotRunning, for where no memory may be asked for it.
inline constexpr std::string_view kNotRunningReply =
    R"({"ok":false,"error":"quelt is not running"})";

// State that lives from one message to the next.
struct HandlerState {
  GuiClient client;
};

// Set up once, before the first frame is read: fixes where the discovery
// record is looked for. Nothing is contacted yet.
HandlerState make_handler_state();

// The key that decides what a message asks for.
inline constexpr std::string_view kTypeKey = "type";

// `message` is the browser's object compacted with the member "token" left
// out and "type" looked up.
std::string handle_message(HandlerState& state, const CompactObject& message);

}  // namespace quelt
