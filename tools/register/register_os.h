// The system services quelt-register needs, one implementation per platform.
// Paths are text in the system's own form: bytes on POSIX, UTF-8 on Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "register_rules.h"

namespace quelt::reg {

// The system this build runs on.
Os current_os();

// The program's arguments after its name, as UTF-8 on Windows (where argv
// would hold them in the ANSI code page).
std::vector<std::string> program_arguments(int argc, char** argv);

// The directory the per-user locations hang off: $HOME on POSIX,
// %LOCALAPPDATA% on Windows; nothing when unset.
std::optional<std::string> base_directory();

// Full path of the running executable.
std::optional<std::string> own_executable_path();

// The directory that holds `path`.
std::optional<std::string> parent_directory(std::string_view path);

enum class HostState { usable, missing, not_a_file, not_executable };
HostState check_host(std::string_view path);

// Failures as values: empty `error` means done.
struct Outcome {
  std::string error;
  bool ok() const { return error.empty(); }
};

// Creates `dir` and any missing parents (0700 on POSIX), then replaces
// `path` (inside `dir`) with `content` through a temporary file and a rename,
// so a reader sees the old file or the new one, never a part. Manifests are
// 0644 on POSIX so the browser can read them.
Outcome write_file_atomically(std::string_view dir, std::string_view path,
                              std::string_view content);

enum class Removal { removed, absent, failed };
struct RemoveOutcome {
  Removal result = Removal::failed;
  std::string error;
};

// Removes the file at `path`; a missing one is reported as absent. A
// directory there is left alone and reported as a failure.
RemoveOutcome remove_file(std::string_view path);

// Windows only: sets the default value of HKEY_CURRENT_USER\`key` to `value`
// (REG_SZ), creating the key; and deletes that key. Elsewhere they fail.
Outcome set_user_registry_default(std::string_view key, std::string_view value);
RemoveOutcome delete_user_registry_key(std::string_view key);

// One line to standard output or standard error.
void print_line(std::string_view line);
void print_error(std::string_view line);

}  // namespace quelt::reg
