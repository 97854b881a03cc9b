// Starting a program as a process of its own, detached from us. One
// implementation per platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace quelt::platform {

struct Command {
  Path program;  // as the candidate names it; the platform resolves it
  std::vector<Path> arguments;
};

enum class StartMode {
  // Out of our job or session, and without a console.
  detached,
  // Whatever the system gives a child by default.
  system_defaults,
};

// Creates the process with its standard streams on the null device and no
// other handle or descriptor of ours. When any of that cannot be arranged no
// process is created. The process is never waited for: its handles are
// released at once. Failures follow platform/error.h.
bool create_process(const Command& command, StartMode mode, std::string* err);

}  // namespace quelt::platform
