#include "host.h"

#include "message_handler.h"
#include "platform/std_streams.h"

namespace quelt {
namespace {

// Anything that does not open with '{' cannot be an object, and every
// non-object gets the same reply whether or not it parses: building a tree
// for it would only cost time and memory.
bool may_be_object(std::string_view payload) {
  for (char c : payload) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    return c == '{';
  }
  return false;
}

}  // namespace

void run_loop(const ByteStreams& io, const MessageHandler& handle) {
  FrameReader reader;
  while (std::optional<Payload> payload = read_frame(reader, io)) {
    std::optional<JsonValue> value;
    if (may_be_object(payload->view())) value = parse_json_bytes(payload->view());
    // The tree holds everything the reply needs; a large body need not sit
    // beside the request line built from it.
    payload.reset();
    JsonObject* object = value ? value->as_object() : nullptr;
    if (object == nullptr) {
      write_frame(io, error_reply(kBadJson));
      continue;
    }
    write_frame(io, handle(*object));
  }
}

void run_host() {
  platform::prepare_process();
  const ByteStreams io{platform::read_stdin, platform::write_stdout};
  HandlerState state = make_handler_state();
  run_loop(io, [&state](JsonObject& message) { return handle_message(state, message); });
}

}  // namespace quelt
