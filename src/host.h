// The main loop: one frame in, one reply frame out, until the input ends.
#pragma once

#include <functional>
#include <string>

#include "frames.h"
#include "json/compact.h"
#include "json/json.h"

namespace quelt {

// Turns one browser message into its reply payload. Never empty, never fails.
using MessageHandler = std::function<std::string(JsonObject&)>;
// The same for a message in compact form, with "token" left out and "type"
// looked up.
using CompactHandler = std::function<std::string(const CompactObject&)>;

// Serves frames from `io` until read_frame reports the end, each message read
// into a tree.
void run_loop(const ByteStreams& io, const MessageHandler& handle);

// The same with each message compacted: no tree is built, so a message costs
// about its own size once more, whatever it holds.
void run_loop(const ByteStreams& io, const CompactHandler& handle);

// The process's main routine: the standard streams, the real handler, the loop.
void run_host();

}  // namespace quelt
