#include <signal.h>
#include <time.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/posix/error_text_posix.h"
#include "platform/stop.h"

namespace quelt::platform {
namespace {

// The signals that ask to stop; filled once by catch_stop_requests, before
// any other thread exists, and only read afterwards.
sigset_t g_stop_signals;

}  // namespace

bool catch_stop_requests(std::string* err) {
  // A client that hangs up before its reply is sent must not end the process.
  signal(SIGPIPE, SIG_IGN);
  // Stop requests are taken by wait_for_stop_request with sigtimedwait, so
  // they are blocked here, and every thread started later inherits that.
  sigemptyset(&g_stop_signals);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&g_stop_signals, sig);
  }
  const int rc = pthread_sigmask(SIG_BLOCK, &g_stop_signals, nullptr);
  return rc == 0 || fail_with(err, "cannot block the stop signals: " + errno_text(rc));
}

void wait_for_stop_request(std::optional<Duration> timeout) {
  if (!timeout) {
    for (;;) {
      int sig = 0;
      if (sigwait(&g_stop_signals, &sig) == 0) return;
    }
  }
  const Clock::time_point deadline = Clock::now() + *timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    wait.tv_nsec = static_cast<long>(left.count() % 1000000000);
    if (sigtimedwait(&g_stop_signals, nullptr, &wait) >= 0) return;
    // EINTR: woken by something else; EAGAIN: the deadline is checked above.
  }
}

}  // namespace quelt::platform
