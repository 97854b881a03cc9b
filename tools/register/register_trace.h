// quelt-register trace on|off|show: the host's trace for this user, switched
// by a marker beside the discovery record the host reads.
#pragma once

#include <optional>
#include <string>

#include "register_rules.h"

namespace quelt::reg {

// Runs `request` (Command::trace) for the host at --host, else at
// `default_host` (the one beside the tool), else where this tool's own
// directory would lead; prints what it did. Returns 0 done, 1 failed.
int trace_command(const Request& request, const std::optional<std::string>& default_host);

}  // namespace quelt::reg
