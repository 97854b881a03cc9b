// The main loop: one frame in, one reply frame out, until the input ends.
#pragma once

#include <functional>
#include <string>

#include "frames.h"
#include "json/compact.h"

namespace quelt {

// Turns one browser message, in compact form with "token" left out and "type"
// looked up, into its reply payload. Never empty, never fails.
using MessageHandler = std::function<std::string(const CompactObject&)>;

// Serves frames from `io` until read_frame reports the end. Each message is
// compacted, not read into a tree, so it costs about its own size once more,
// whatever it holds.
void run_loop(const ByteStreams& io, const MessageHandler& handle);

// The process's main routine: the standard streams, the real handler, the loop.
void run_host();

}  // namespace quelt
