#include "platform/win32/timer_win32.h"

#include <windows.h>

#include <algorithm>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace quelt::platform {
namespace {

using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;  // 100 ns units

}  // namespace

bool timer_pause(Duration span) {
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_ALL_ACCESS);
  if (timer == nullptr) return false;
  LARGE_INTEGER due;
  due.QuadPart = -std::max<int64_t>(std::chrono::ceil<Ticks>(span).count(), 0);  // relative
  bool waited = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
                WaitForSingleObject(timer, INFINITE) != WAIT_FAILED;
  CloseHandle(timer);
  return waited;
}

void sleep_pause(Duration span) {
  // Below INFINITE, which would mean for ever.
  const int64_t ms = std::clamp<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(span).count(),
                                         0, INFINITE - 1);
  const Clock::time_point before = Clock::now();
  Sleep(static_cast<DWORD>(ms));
  // A clock that went backwards counts as no time passed.
  if (Clock::now() - before < span) Sleep(1);
}

void pause(Duration span) {
  if (!timer_pause(span)) sleep_pause(span);
}

}  // namespace quelt::platform
