#include <windows.h>

#include "platform/error.h"
#include "platform/stop.h"
#include "platform/win32/error_text_win32.h"

namespace quelt::platform {
namespace {

// Set by a console control event; wait_for_stop_request waits on it. Made
// once by catch_stop_requests, before any other thread exists.
HANDLE g_stop_event = nullptr;

BOOL WINAPI on_console_event(DWORD) {
  SetEvent(g_stop_event);
  // For a closing console the process ends when this returns: give the main
  // thread time to finish its work and exit first.
  Sleep(5000);
  return TRUE;
}

}  // namespace

bool catch_stop_requests(std::string* err) {
  g_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_stop_event == nullptr) {
    return fail_with(err, "cannot create an event: " + error_text(GetLastError()));
  }
  // Without a console (as a detached process starts) there are no such events,
  // and a failure here changes nothing else.
  SetConsoleCtrlHandler(on_console_event, TRUE);
  return true;
}

void wait_for_stop_request(std::optional<Duration> timeout) {
  DWORD ms = INFINITE;
  if (timeout) {
    // Rounded up, and kept below INFINITE, which would mean for ever.
    const auto whole = std::chrono::ceil<std::chrono::milliseconds>(*timeout).count();
    ms = whole <= 0 ? 0 : whole >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(whole);
  }
  WaitForSingleObject(g_stop_event, ms);
}

}  // namespace quelt::platform
