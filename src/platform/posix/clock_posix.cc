#include <time.h>

#include <cerrno>

#include "platform/clock.h"

namespace quelt::platform {

void pause(Duration span) {
  if (span <= Duration::zero()) return;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
  timespec left{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace quelt::platform
