// Paths, the environment, reading files and who may change them: one
// implementation per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/owned.h"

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

// Whole content of a regular file of at most `limit` bytes, opened for reading
// while others may still write, rename or delete it. Anything else (a
// directory, a device, a pipe, a larger file) gives nothing, without a wait.
std::optional<std::string> read_small_file(PathView path, size_t limit);

// Who may change an entry, as far as the system keeps owners: the effective
// user, the administrator (root) or another user owns it, and others than
// its owner may write to it or not. Where the system keeps no owners of its
// own for this (Windows, whose per-user places are the user's), every entry
// is the user's and closed to others.
struct Ownership {
  enum class Owner { user, administrator, other_user };
  Owner owner = Owner::user;
  bool others_may_write = false;
};

// Who may change the symbolic link at `path` itself; nothing when there is
// no link there (or nothing at all, or the system has no owners).
std::optional<Ownership> link_ownership(PathView path);

// Who may change the entry at `path`, links followed; nothing when nothing
// is there.
std::optional<Ownership> entry_ownership(PathView path);

// A directory held open, so that a file read in it by name is one in the
// directory that was looked at, whatever happens to its path meanwhile. On
// Windows the directory is not held: files in it are read by their paths.
struct DirectoryTraits {
  using Handle = intptr_t;
  static Handle none() { return -1; }
  static bool close(Handle directory);
};
struct OpenDirectory {
  Owned<DirectoryTraits> held;  // none on Windows
  Path path;
  Ownership ownership;  // of the directory (links in its path followed)
};

// Opens the directory `dir`, following links. Failures follow
// platform/error.h.
std::optional<OpenDirectory> open_directory(PathView dir, std::string* err);

struct FileContent {
  std::string bytes;
  Ownership ownership;
};

// The file `name` in `dir`, read as read_small_file reads one, and who may
// change it.
std::optional<FileContent> read_file_in(const OpenDirectory& dir, PathView name, size_t limit);

// Where the per-user runtime directory is, when the system has one and it
// is named by an absolute path.
std::optional<Path> runtime_dir();

// The system's directory for temporary files.
std::optional<Path> temp_dir();

}  // namespace quelt::platform
