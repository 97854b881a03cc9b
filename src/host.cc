#include "host.h"

#include "message_handler.h"
#include "platform/std_streams.h"

namespace quelt {
namespace {

// The reply to one frame. The payload is released once compacted: the
// compact text holds everything the reply needs, and a large body need not
// sit beside the request line built from it.
std::string answer(std::optional<Payload>& payload, const MessageHandler& handle) {
  std::optional<CompactObject> message = compact_object(payload->view(), kTokenKey, kTypeKey);
  payload.reset();
  if (!message) return error_reply(kBadJson);
  return handle(*message);
}

}  // namespace

void run_loop(const ByteStreams& io, const MessageHandler& handle) {
  FrameReader reader;
  while (std::optional<Payload> payload = read_frame(reader, io)) {
    std::string reply;
    // A message that cannot be handled, for want of memory above all, fails
    // alone as a lost GUI would; the run and every later message go on.
    try {
      reply = answer(payload, handle);
    } catch (...) {
      reply = error_reply(kNotRunning);
    }
    write_frame(io, reply);
  }
}

void run_host() {
  platform::prepare_process();
  const ByteStreams io{platform::read_stdin, platform::write_stdout};
  HandlerState state = make_handler_state();
  run_loop(io, [&state](const CompactObject& message) { return handle_message(state, message); });
}

}  // namespace quelt
