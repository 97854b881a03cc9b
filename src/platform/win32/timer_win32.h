// The two ways of pausing 300 ms, apart so that the fallback, which Wine
// never needs, can be exercised on its own.
#pragma once

namespace quelt::platform {

// A high-resolution waitable timer; false when the system refuses one.
bool timer_pause_300ms();

// Sleep(300), and one more millisecond when the clock says it came back early.
void sleep_pause_300ms();

}  // namespace quelt::platform
