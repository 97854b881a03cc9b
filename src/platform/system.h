// Paths, environment and files: the operating-system services the GUI link
// and the launcher need, one implementation per platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelt::platform {

// Paths stay in the system's own form exactly as they came from their source:
// UTF-16 on Windows, bytes on POSIX. Nothing here makes a path canonical.
#if defined(_WIN32)
using PathChar = wchar_t;
#else
using PathChar = char;
#endif
using Path = std::basic_string<PathChar>;
using PathView = std::basic_string_view<PathChar>;

// The systems whose conventions the code knows, and the one this build is for.
enum class Os { linux_os, macos, windows };
#if defined(_WIN32)
inline constexpr Os kThisOs = Os::windows;
#elif defined(__APPLE__)
inline constexpr Os kThisOs = Os::macos;
#else
inline constexpr Os kThisOs = Os::linux_os;
#endif

// A path every system call takes whole: not empty, and without a NUL, which
// would cut it short so that it named some other file.
inline bool is_usable_path(PathView path) {
  return !path.empty() && path.find(PathChar{0}) == PathView::npos;
}

// Full path of the running executable.
std::optional<Path> executable_path();

// The directory that holds `path`; nothing when it has no parent.
std::optional<Path> parent_dir(PathView path);

// `dir` and a relative `name` with one separator between them.
Path join_path(PathView dir, std::string_view name);

bool is_absolute_path(PathView path);

// True when `path` names an existing directory, links followed.
bool is_existing_directory(PathView path);

// True when the metadata of `path` can be read, links followed; any kind of
// entry counts.
bool entry_exists(PathView path);

// Value of an environment variable; an empty value counts as set.
std::optional<Path> env_var(std::string_view name);

// The path that UTF-8 text names; nothing when the text cannot name a path.
std::optional<Path> path_from_utf8(std::string_view text);
std::string path_to_utf8(PathView path);

// Whole content of a file, opened for reading while others may still write,
// rename or delete it.
std::optional<std::string> read_file(PathView path);

// Like read_file, for a file whose content steers where the host connects:
// where other users could have planted or altered it, it is refused.
std::optional<std::string> read_trusted_file(PathView path);

// The system's directory for temporary files.
std::optional<Path> temp_dir();

}  // namespace quelt::platform
