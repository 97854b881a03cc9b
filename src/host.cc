#include "host.h"

#include <new>
#include <optional>
#include <string_view>

#include "message_handler.h"
#include "platform/std_streams.h"

namespace quelt {
namespace {

// The reply to one frame. The payload's block becomes the compact text: it
// holds everything the reply needs, and a large body never sits beside a
// second copy of itself.
std::string answer(std::optional<Payload>& payload, const MessageHandler& handle) {
  // A message the host has no memory for is the host's trouble, never the
  // message's: it fails as a lost GUI would, and the browser may send it again.
  if (payload->dropped) return error_reply(kNotRunning);
  CompactFailure failure = CompactFailure::invalid;
  std::optional<CompactObject> message =
      compact_object(std::move(payload->block), payload->size, kTokenKey, kTypeKey, &failure);
  payload.reset();
  if (!message) return error_reply(failure == CompactFailure::no_memory ? kNotRunning : kBadJson);
  return handle(*message);
}

}  // namespace

void run_loop(const ByteStreams& io, const MessageHandler& handle) {
  FrameReader reader;
  while (std::optional<Payload> payload = read_frame(reader, io)) {
    std::string reply;
    // A message that cannot be handled, for want of memory above all, fails
    // alone as a lost GUI would; the run and every later message go on. That
    // reply is a constant, so that it needs no memory itself.
    std::string_view sent = kNotRunningReply;
    try {
      reply = answer(payload, handle);
      sent = reply;
    } catch (...) {
    }
    write_frame(io, sent);
  }
}

void run_host() {
  platform::prepare_process();
  const ByteStreams io{platform::read_stdin, platform::write_stdout, platform::expect_stdin_bytes};
  // Set up before the first frame. When memory runs out for that, the set-up
  // is made again for each message until it succeeds: one failed allocation
  // costs at most one message, not the run.
  std::optional<HandlerState> state;
  try {
    state = make_handler_state();
  } catch (const std::bad_alloc&) {
  }
  run_loop(io, [&state](const CompactObject& message) {
    if (!state) state = make_handler_state();
    return handle_message(*state, message);
  });
}

}  // namespace quelt
