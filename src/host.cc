#include "host.h"

#include "message_handler.h"
#include "platform/std_streams.h"

namespace quelt {
namespace {

// The reply to one frame; the payload may be released as soon as what the
// reply needs is taken from it.
using Answer = std::function<std::string(std::optional<Payload>& payload)>;

void serve_frames(const ByteStreams& io, const Answer& answer) {
  FrameReader reader;
  while (std::optional<Payload> payload = read_frame(reader, io)) {
    std::string reply;
    // A message that cannot be handled, for want of memory above all, fails
    // alone as a lost GUI would; the run and every later message go on.
    try {
      reply = answer(payload);
    } catch (...) {
      reply = error_reply(kNotRunning);
    }
    write_frame(io, reply);
  }
}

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
  serve_frames(io, [&handle](std::optional<Payload>& payload) {
    std::optional<JsonValue> value;
    if (may_be_object(payload->view())) value = parse_json_bytes(payload->view());
    payload.reset();
    JsonObject* object = value ? value->as_object() : nullptr;
    if (object == nullptr) return error_reply(kBadJson);
    return handle(*object);
  });
}

void run_loop(const ByteStreams& io, const CompactHandler& handle) {
  serve_frames(io, [&handle](std::optional<Payload>& payload) {
    std::optional<CompactObject> message = compact_object(payload->view(), kTokenKey, kTypeKey);
    // The compact text holds everything the reply needs: a large body need
    // not sit beside the request line built from it.
    payload.reset();
    if (!message) return error_reply(kBadJson);
    return handle(*message);
  });
}

void run_host() {
  platform::prepare_process();
  const ByteStreams io{platform::read_stdin, platform::write_stdout};
  HandlerState state = make_handler_state();
  run_loop(io, CompactHandler([&state](const CompactObject& message) {
             return handle_message(state, message);
           }));
}

}  // namespace quelt
