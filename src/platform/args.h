// A program's command-line arguments as paths in the system's own form.
#pragma once

#include <vector>

#include "platform/system.h"

namespace quelt::platform {

// The arguments after the program's name, exactly as the system holds them.
// On Windows they come from the wide command line: main's narrow `argv` is
// in the ANSI code page and loses every character outside it (it is used
// only when the wide command line cannot be split).
std::vector<Path> program_arguments(int argc, char** argv);

}  // namespace quelt::platform
