// What the host answers to each browser message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frames.h"
#include "gui_link/client.h"
#include "json/compact.h"
#include "json/json.h"

namespace quelt {

inline constexpr std::string_view kBadJson = "bad json";
inline constexpr std::string_view kNotRunning = "quelt is not running";
inline constexpr std::string_view kStarting = "quelt is starting";
inline constexpr std::string_view kNoWebSocket = "quelt has no websocket port";
inline constexpr std::string_view kReplyTooLarge = "reply too large";

// {"ok":false,"error":"<text>"}; the texts need no escaping.
std::string error_reply(std::string_view text);

// The error reply with kNotRunning, for where no memory may be asked for it.
inline constexpr std::string_view kNotRunningReply =
    R"({"ok":false,"error":"quelt is not running"})";

// State that lives from one message to the next.
struct HandlerState {
  GuiClient client;
};

// The program's arguments as UTF-8 text, asked for only when the trace is on.
using ArgumentsFn = std::function<std::vector<std::string>()>;

// Set up once, before the first frame is read: fixes where the discovery
// record is looked for and whether the user's trace is on. Nothing is
// contacted yet.
HandlerState make_handler_state(const ArgumentsFn& arguments = nullptr);

// Notes in the trace, when it is on, a message that never reached
// handle_message (not an object, or no memory for it), by its reply.
void trace_unhandled(HandlerState& state, std::string_view reply) noexcept;

// Notes the end of the run, after `messages` messages, when the trace is on.
void trace_end(HandlerState& state, uint64_t messages) noexcept;

// The key that decides what a message asks for.
inline constexpr std::string_view kTypeKey = "type";

// `message` is the browser's object compacted with the member "token" left
// out and "type" looked up.
std::string handle_message(HandlerState& state, const CompactObject& message);

}  // namespace quelt
