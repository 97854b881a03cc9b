// quelt-register doctor: one line per check of what a browser needs to reach
// a running quelt GUI through the host, with what to do about each fault.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "register_rules.h"

namespace quelt::reg {

// Whether the host program at `path` can be named in a manifest: it exists,
// is a file, and may be run. `shown` is the path in the reason.
bool is_usable_host(platform::PathView path, std::string_view shown, std::string* err);

// Runs every check for `request` (Command::doctor) and prints them. `bases`
// are what the browsers' places are resolved against; `default_host` the
// host beside the tool, for when no manifest names one. Returns 0 when every
// check passed, 1 otherwise.
int doctor(const Request& request, const Bases& bases,
           const std::optional<std::string>& default_host);

}  // namespace quelt::reg
