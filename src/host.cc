#include "host.h"

#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "message_handler.h"
#include "platform/args.h"
#include "platform/std_streams.h"

namespace quelt {
namespace {

// The reply to one frame. The payload's block becomes the compact text: it
// holds everything the reply needs, and a large body never sits beside a
// second copy of itself.
std::string answer(std::optional<Payload>& payload, const MessageHandler& handle, bool& handled) {
  // A message the host has no memory for is the host's trouble, never the
  // message's: it fails as a lost GUI would, and the browser may send it again.
  if (payload->dropped) return error_reply(kNotRunning);
  CompactFailure failure = CompactFailure::invalid;
  std::optional<CompactObject> message =
      compact_object(std::move(payload->block), payload->size, kTokenKey, kTypeKey, &failure);
  payload.reset();
  if (!message) return error_reply(failure == CompactFailure::no_memory ? kNotRunning : kBadJson);
  handled = true;
  return handle(*message);
}

}  // namespace

void run_loop(const ByteStreams& io, const MessageHandler& handle, const UnhandledFn& unhandled) {
  FrameReader reader;
  while (std::optional<Payload> payload = read_frame(reader, io)) {
    std::string reply;
    // A message that cannot be handled, for want of memory above all, fails
    // alone as a lost GUI would; the run and every later message go on. That
    // reply is a constant, so that it needs no memory itself.
    std::string_view sent = kNotRunningReply;
    bool handled = false;
    try {
      reply = answer(payload, handle, handled);
      sent = reply;
    } catch (...) {
    }
    if (!handled && unhandled) unhandled(sent);
    write_frame(io, sent);
  }
}

void run_host(int argc, char** argv) {
  platform::prepare_process();
  const ByteStreams io{platform::read_stdin, platform::write_stdout, platform::expect_stdin_bytes};
  const ArgumentsFn arguments = [argc, argv] {
    std::vector<std::string> texts;
    for (const platform::Path& a : platform::program_arguments(argc, argv)) {
      texts.push_back(platform::path_to_utf8(a));
    }
    return texts;
  };
  // Set up before the first frame. When memory runs out for that, the set-up
  // is made again for each message until it succeeds: one failed allocation
  // costs at most one message, not the run.
  std::optional<HandlerState> state;
  try {
    state = make_handler_state(arguments);
  } catch (const std::bad_alloc&) {
  }
  uint64_t messages = 0;
  run_loop(
      io,
      [&](const CompactObject& message) {
        ++messages;
        if (!state) state = make_handler_state(arguments);
        return handle_message(*state, message);
      },
      [&](std::string_view reply) {
        ++messages;
        if (state) trace_unhandled(*state, reply);
      });
  if (state) trace_end(*state, messages);
}

}  // namespace quelt
