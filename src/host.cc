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
  // What the loop's handlers share, held by one reference each: a handler
  // that fits in std::function's own room needs no memory to be made.
  struct Run {
    ArgumentsFn arguments;
    std::optional<HandlerState> state;
    uint64_t messages = 0;
  } run;
  run.arguments = [argc, argv] {
    std::vector<std::string> texts;
    for (const platform::Path& a : platform::program_arguments(argc, argv)) {
      texts.push_back(platform::path_to_utf8(a));
    }
    return texts;
  };
  // Set up before the first frame. When memory runs out for that, the set-up
  // is made again for each message until it succeeds: one failed allocation
  // costs at most one message, not the run.
  try {
    run.state = make_handler_state(run.arguments);
  } catch (const std::bad_alloc&) {
  }
  run_loop(
      io,
      [&run](const CompactObject& message) {
        ++run.messages;
        if (!run.state) run.state = make_handler_state(run.arguments);
        return handle_message(*run.state, message);
      },
      [&run](std::string_view reply) {
        ++run.messages;
        if (run.state) trace_unhandled(*run.state, reply);
      });
  if (run.state) trace_end(*run.state, run.messages);
}

}  // namespace quelt
