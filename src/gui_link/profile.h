// Where the GUI keeps its profile, when it has been given a directory of its
// own: QUELT_CONFIG, else the pointer file quelt-profile beside the host.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/system.h"

namespace quelt {

inline constexpr std::string_view kPointerFileName = "quelt-profile";

// The largest file the host reads for its settings (the pointer file, the
// discovery record); real ones hold a path or a few members.
inline constexpr size_t kMaxSettingsFileSize = 1024 * 1024;

// The path that the pointer file's content names: valid UTF-8, trimmed at
// both ends, and absolute; nothing otherwise. Whether it exists is not asked.
std::optional<platform::Path> path_from_pointer(std::string_view content);

// The profile directory as written at its source (the pointer file's content
// trimmed), when it is an absolute path of an existing directory.
std::optional<platform::Path> profile_dir();

// The same for the host program at `host_program`, whose pointer file is the
// one beside it (what quelt-register doctor asks about another program).
std::optional<platform::Path> profile_dir(platform::PathView host_program);

}  // namespace quelt
