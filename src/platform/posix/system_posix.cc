#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/error.h"
#include "platform/posix/fd_posix.h"
#include "platform/system.h"

namespace quelt::platform {
namespace {

// Reads a regular file of at most `limit` bytes from its start. The size is
// judged before the first read, and reading stops past the bound should the
// file grow meanwhile.
std::optional<std::string> read_regular_file(int fd, const struct stat& st, size_t limit) {
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > limit) {
    return std::nullopt;
  }
  std::string content;
  char buffer[16384];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (static_cast<size_t>(n) > limit - content.size()) return std::nullopt;
      content.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return content;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

// Non-blocking, so that a FIFO planted under the name cannot stall the reader.
int open_for_reading(PathView path) {
  if (!is_usable_path(path)) return -1;
  return open(Path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

Ownership ownership_of(const struct stat& st) {
  Ownership o;
  o.owner = st.st_uid == geteuid() ? Ownership::Owner::user
            : st.st_uid == 0       ? Ownership::Owner::administrator
                                   : Ownership::Owner::other_user;
  o.others_may_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return o;
}

}  // namespace

std::optional<Path> parent_dir(PathView path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.substr(0, end).rfind('/');
  if (slash == PathView::npos || end <= 1) return std::nullopt;
  size_t cut = slash;
  while (cut > 0 && path[cut - 1] == '/') --cut;
  return Path(path.substr(0, cut == 0 ? 1 : cut));
}

Path join_path(PathView dir, std::string_view name) {
  Path out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

bool is_absolute_path(PathView path) { return !path.empty() && path[0] == '/'; }

bool is_existing_directory(PathView path) {
  struct stat st;
  return is_usable_path(path) && stat(Path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool entry_exists(PathView path) {
  struct stat st;
  return is_usable_path(path) && stat(Path(path).c_str(), &st) == 0;
}

std::optional<Path> env_var(std::string_view name) {
  const char* value = getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return Path(value);
}

std::optional<Path> path_from_utf8(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return Path(text);
}

std::string path_to_utf8(PathView path) { return std::string(path); }

std::optional<std::string> read_small_file(PathView path, size_t limit) {
  Fd file{open_for_reading(path)};
  struct stat st;
  if (file.handle < 0 || fstat(file.handle, &st) != 0) return std::nullopt;
  return read_regular_file(file.handle, st, limit);
}

std::optional<Ownership> link_ownership(PathView path) {
  struct stat st;
  if (!is_usable_path(path) || lstat(Path(path).c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
    return std::nullopt;
  }
  return ownership_of(st);
}

std::optional<Ownership> entry_ownership(PathView path) {
  struct stat st;
  if (!is_usable_path(path) || stat(Path(path).c_str(), &st) != 0) return std::nullopt;
  return ownership_of(st);
}

bool DirectoryTraits::close(Handle directory) { return ::close(static_cast<int>(directory)) == 0; }

std::optional<OpenDirectory> open_directory(PathView dir, std::string* err) {
  if (!is_usable_path(dir)) return fail_with(err, "the path is empty");
  OpenDirectory opened;
  opened.path = Path(dir);
  const int fd =
      open(opened.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    return fail_with(
        err, error == ENOTDIR || error == ELOOP ? "it is not a directory" : std::strerror(error));
  }
  opened.held = Owned<DirectoryTraits>(fd);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return fail_with(err, "it is not a directory");
  opened.ownership = ownership_of(st);
  return opened;
}

std::optional<FileContent> read_file_in(const OpenDirectory& dir, PathView name, size_t limit) {
  if (!dir.held.held() || !is_usable_path(name)) return std::nullopt;
  Fd file{openat(static_cast<int>(dir.held.handle), Path(name).c_str(),
                 O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  struct stat st;
  if (file.handle < 0 || fstat(file.handle, &st) != 0) return std::nullopt;
  std::optional<std::string> bytes = read_regular_file(file.handle, st, limit);
  if (!bytes) return std::nullopt;
  return FileContent{std::move(*bytes), ownership_of(st)};
}

std::optional<Path> runtime_dir() {
  const char* dir = getenv("XDG_RUNTIME_DIR");
  if (dir == nullptr || dir[0] != '/') return std::nullopt;
  return Path(dir);
}

std::optional<Path> temp_dir() {
  const char* dir = getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return Path(dir);
  return Path("/tmp");
}

}  // namespace quelt::platform
