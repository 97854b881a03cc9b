// The main loop: one frame in, one reply frame out, until the input ends.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "frames.h"
#include "json/compact.h"

namespace quelt {

// Turns one browser message, in compact form with "token" left out and "type"
// looked up, into its reply payload. Never empty, never fails.
using MessageHandler = std::function<std::string(const CompactObject&)>;

// Called with the reply of a frame that never reached the handler.
using UnhandledFn = std::function<void(std::string_view reply)>;

// Serves frames from `io` until read_frame reports the end. Each message is
// compacted, not read into a tree, so it costs about its own size once more,
// whatever it holds.
void run_loop(const ByteStreams& io, const MessageHandler& handle,
              const UnhandledFn& unhandled = nullptr);

// The process's main routine: the standard streams, the real handler, the
// loop. The arguments are read only for the user's trace, when it is on.
void run_host(int argc = 0, char** argv = nullptr);

}  // namespace quelt
