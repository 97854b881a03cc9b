// The main loop: one frame in, one reply frame out, until the input ends.
#pragma once

#include <functional>
#include <string>

#include "frames.h"
#include "json/json.h"

namespace quelt {

// Turns one browser message into its reply payload. Never empty, never fails.
using MessageHandler = std::function<std::string(JsonObject&)>;

// Serves frames from `io` until read_frame reports the end.
void run_loop(const ByteStreams& io, const MessageHandler& handle);

// The process's main routine: the standard streams, the real handler, the loop.
void run_host();

}  // namespace quelt
