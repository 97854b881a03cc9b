// Requests to stop a long-running program: SIGTERM, SIGINT and SIGHUP on
// POSIX, console control events on Windows.
#pragma once

#include <optional>
#include <string>

#include "platform/clock.h"

namespace quelt::platform {

// Must run first in main, before any other thread exists: from then on stop
// requests wait for wait_for_stop_request instead of ending the process, and
// a peer that hangs up a socket or pipe no longer ends it either. A signal
// the process was started with ignored (SIGINT of a background job, SIGHUP
// under nohup) stays ignored. Failures follow platform/error.h.
bool catch_stop_requests(std::string* err);

// Blocks until the process is asked to stop or, when given, `timeout` has
// passed.
void wait_for_stop_request(std::optional<Duration> timeout);

}  // namespace quelt::platform
