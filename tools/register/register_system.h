// What quelt-register reads from this system beside the table: the bases the
// table's places are resolved against, and which browsers are installed for
// this user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "browsers.h"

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

}  // namespace quelt::reg
