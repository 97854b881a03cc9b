// Directories and whole files beyond reading them (system.h reads): private
// directories, a file replaced in one step, removal, and what a path names.
// One implementation per platform; failures follow platform/error.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/owned.h"
#include "platform/system.h"

namespace quelt::platform {

// Creates the directory `dir`, private to the user where the system has modes
// (0700, whatever the umask). A directory already there is fine; anything
// else in its place is a failure. Its parent must exist.
bool make_directory(PathView dir, std::string* err);

// Creates `dir` after its missing parents. Existing components are followed
// wherever they lead (a linked ~/.config is common); only what is created
// here is made private.
bool make_directories(PathView dir, std::string* err);

// Who may read a file that replace_file writes, as POSIX modes; on Windows
// the file takes the access rules of its directory.
enum class FileAccess {
  owner_only,      // 0600
  everyone_reads,  // 0644
};

// Replaces the file at `path` with `bytes` in one step: a reader sees the old
// content or the new, never a part. The bytes go to a new file beside `path`
// (created exclusively and never through a link), reach the disk, and that
// file is then renamed over `path`, whose directory is flushed as well on
// POSIX. A link at `path` is replaced, not followed. On failure the old file
// stays and no temporary file is left.
bool replace_file(PathView path, std::string_view bytes, FileAccess access, std::string* err);

enum class Removal { removed, absent };

// Removes the file or link at `path`; when nothing is there the answer is
// `absent`. A directory is left alone, and that is a failure.
std::optional<Removal> remove_file(PathView path, std::string* err);

// Removes the directory at `path` when it is empty; when nothing is there the
// answer is `absent`. A directory that holds anything stays, and that is a
// failure.
std::optional<Removal> remove_empty_directory(PathView path, std::string* err);

// The names in the directory `dir` (not "." or ".."), in no given order;
// nothing when it cannot be read.
std::optional<std::vector<Path>> directory_entries(PathView dir);

enum class EntryKind { file, directory, other };

// What `path` names; nothing when nothing can be found there. On POSIX links
// are followed; on Windows the entry's own attributes decide (a link to a
// directory says directory), and every entry that is not a directory counts
// as a file.
std::optional<EntryKind> entry_kind(PathView path);

// Whether the user may run the file at `path`: its execute permission on
// POSIX; on Windows, where that is decided by the name, always true.
bool is_executable(PathView path);

// A file held open for appending: a descriptor on POSIX, a HANDLE's bits on
// Windows.
struct AppendFileTraits {
  using Handle = intptr_t;
  static Handle none() { return -1; }
  static bool close(Handle file);
};
using AppendFile = Owned<AppendFileTraits>;

// Opens the file `name` in the open directory `dir` for appending, creating
// it owner-only (0600, whatever the umask) when absent. A link at `name` is
// never followed, and a file that is not a regular one, is another user's or
// others may write to is refused. On Windows the directory's path is used
// and a reparse point at `name` is refused.
std::optional<AppendFile> open_append_in(const OpenDirectory& dir, PathView name, std::string* err);

// Writes `bytes` at the file's end in one call, so that lines of two
// writers do not interleave within a line.
bool append_bytes(const AppendFile& file, std::string_view bytes, std::string* err);

// The file's size now.
std::optional<uint64_t> file_size(const AppendFile& file);

// Renames `from` to `to` inside `dir`, replacing what is at `to`.
bool rename_in(const OpenDirectory& dir, PathView from, PathView to, std::string* err);

// Who may change the regular file `name` in `dir`, a link at `name` not
// followed; nothing when no regular file is there.
std::optional<Ownership> file_ownership_in(const OpenDirectory& dir, PathView name);

}  // namespace quelt::platform
