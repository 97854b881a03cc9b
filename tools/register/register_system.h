// What quelt-register reads from this system beside the table: the bases the
// table's places are resolved against, and which browsers are installed for
// this user.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browsers.h"
#include "launch_rules.h"
#include "platform/clock.h"

namespace quelt::reg {

// HOME, XDG_CONFIG_HOME, CHROME_CONFIG_HOME, LOCALAPPDATA, APPDATA and
// ProgramFiles, as this process sees them.
Bases bases_from_environment();

bool exists_as_text(std::string_view path);

// How `browser` shows as installed for this user, in words ("profile
// /home/u/.config/chromium", "program /usr/bin/chromium", "Flatpak ...",
// "Snap /snap/bin/firefox"); nothing when it does not.
std::optional<std::string> found_installed(Browser browser, const Bases& bases);

// The manifest at `path` when it is one that names the host `name`; used
// before removing a file in a place no browser reads, so that only ours goes.
bool is_our_manifest(std::string_view path, Browser browser, std::string_view name);

// Starts the host as `launch` says a browser would, sends it one frame
// holding `message` and reads one reply frame, all within `within`; ends it
// afterwards. `elapsed` gets the time to the reply.
LaunchOutcome launch_host(const HostLaunch& launch, std::string_view message,
                          platform::Duration within, platform::Duration* elapsed);

// Runs `argv` (an absolute program and its arguments) with no input and
// returns what it wrote on standard output (at most 64 KiB) when it ends
// within `within`; nothing when it cannot be run or does not end in time.
std::optional<std::string> output_of(const std::vector<std::string>& argv,
                                     platform::Duration within);

}  // namespace quelt::reg
