#include "platform/win32/timer_win32.h"

#include <windows.h>

#include "platform/process.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace quelt::platform {

bool timer_pause_300ms() {
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
  if (timer == nullptr) return false;
  LARGE_INTEGER due;
  due.QuadPart = -3000000;  // relative, in 100 ns units
  bool waited = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
                WaitForSingleObject(timer, INFINITE) != WAIT_FAILED;
  CloseHandle(timer);
  return waited;
}

void sleep_pause_300ms() {
  const Instant before = monotonic_now();
  Sleep(300);
  const Instant after = monotonic_now();
  int64_t elapsed_ns =
      (after.seconds - before.seconds) * 1000000000 + (after.nanoseconds - before.nanoseconds);
  // A clock that went backwards counts as no time passed.
  if (elapsed_ns < 300000000) Sleep(1);
}

}  // namespace quelt::platform
