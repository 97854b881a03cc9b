// Paths, environment and files: the operating-system services the GUI link
// and the launcher need, one implementation per platform.
#pragma once

#include <cstddef>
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

// The largest file the host reads for its settings (the pointer file, the
// discovery record); real ones hold a path or a few members.
inline constexpr size_t kMaxSettingsFileSize = 1024 * 1024;

// Whole content of a regular file of at most `limit` bytes, opened for reading
// while others may still write, rename or delete it. Anything else (a
// directory, a device, a pipe, a larger file) gives nothing, without a wait.
std::optional<std::string> read_small_file(PathView path, size_t limit);

// Like read_small_file, for a file whose content steers where the host
// connects: where other users could have planted or altered it or the
// directory that holds it, it is refused.
std::optional<std::string> read_trusted_file(PathView path, size_t limit);

// Whether `dir` is a fit home for such a file: where the system has owners,
// the directory belongs to the effective user and nobody else may write to
// it, and when reached through a symbolic link that link belongs to the user
// or to the administrator. The reason goes to `why` when it is not.
bool is_private_dir(PathView dir, std::string* why);

// Where the per-user runtime directory is, when the system has one and it
// is named by an absolute path.
std::optional<Path> runtime_dir();

// The system's directory for temporary files.
std::optional<Path> temp_dir();

}  // namespace quelt::platform
