// The two ways of pausing, apart so that the fallback, which Wine never
// needs, can be exercised on its own.
#pragma once

#include "platform/clock.h"

namespace quelt::platform {

// A high-resolution waitable timer; false when the system refuses one.
bool timer_pause(Duration span);

// Sleep for `span` in whole milliseconds, rounded up, and one more
// millisecond when the clock says it came back early.
void sleep_pause(Duration span);

}  // namespace quelt::platform
