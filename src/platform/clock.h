// The one clock and the one kind of time span: std::chrono's steady clock and
// its durations. Spans are written with std::chrono's units (300ms, 15s) and
// convert to Duration on their own.
#pragma once

#include <chrono>

namespace quelt::platform {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// Pauses the calling thread for at least `span`; a signal does not cut it
// short. On Windows a high-resolution waitable timer, with Sleep as the
// fallback.
void pause(Duration span);

}  // namespace quelt::platform
