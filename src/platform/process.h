// Starting the GUI as a process of its own, and the clock and pause of the
// wait for it. One implementation per platform.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace quelt::platform {

// The GUI's file name beside the host: quelt-gui.exe on Windows.
std::string_view gui_executable_name();

struct Command {
  Path program;  // as the candidate names it; the platform resolves it
  std::vector<Path> arguments;
};

// Creates the process with its standard streams on the null device and no
// other handle or descriptor of ours. `detach` asks for it to leave our job
// or session and console; without it the system's defaults apply. The
// process is never waited for: its handles are released at once.
bool create_process(const Command& command, bool detach);

struct Instant {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
};

Instant monotonic_now();

// Pauses for the wait's poll interval, 300 ms.
void pause_poll_interval();

}  // namespace quelt::platform
