#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

// Non-blocking, so that a FIFO planted under the name cannot stall the host.
int open_for_reading(PathView path) {
  if (!is_usable_path(path)) return -1;
  return open(Path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

void set_reason(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

// Opens the directory that holds (or will hold) a record, and checks what was
// opened, not the name: it must be ours and writable by nobody else. A last
// component that is a symbolic link is followed only when the link is ours or
// root's: our own symlinked profile works, a link planted in /tmp does not.
int open_private_dir(PathView dir, std::string* why) {
  if (!is_usable_path(dir)) {
    set_reason(why, "the path is empty");
    return -1;
  }
  const Path name(dir);
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = open(name.c_str(), kFlags | O_NOFOLLOW);
  const int error = errno;
  struct stat link;
  // A link there fails the open with ELOOP or, beside O_DIRECTORY, ENOTDIR.
  if (fd < 0 && (error == ELOOP || error == ENOTDIR) && lstat(name.c_str(), &link) == 0 &&
      S_ISLNK(link.st_mode)) {
    if (link.st_uid != geteuid() && link.st_uid != 0) {
      set_reason(why, "it is a symbolic link that belongs to another user");
      return -1;
    }
    fd = open(name.c_str(), kFlags);
    if (fd < 0) {
      set_reason(why, errno == ENOTDIR ? "it is not a directory" : std::strerror(errno));
      return -1;
    }
  } else if (fd < 0) {
    set_reason(why,
               error == ENOTDIR || error == ELOOP ? "it is not a directory" : std::strerror(error));
    return -1;
  }
  Fd opened{fd};
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    set_reason(why, "it is not a directory");
    return -1;
  }
  if (st.st_uid != geteuid()) {
    set_reason(why, "it belongs to another user");
    return -1;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    set_reason(why, "other users may write to it");
    return -1;
  }
  opened.fd = -1;
  return fd;
}

}  // namespace

std::optional<Path> executable_path() {
  std::string buffer(256, '\0');
  while (true) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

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
  if (file.fd < 0 || fstat(file.fd, &st) != 0) return std::nullopt;
  return read_regular_file(file.fd, st, limit);
}

bool is_private_dir(PathView dir, std::string* why) {
  Fd opened{open_private_dir(dir, why)};
  return opened.fd >= 0;
}

std::optional<std::string> read_trusted_file(PathView path, size_t limit) {
  const size_t slash = path.rfind('/');
  if (slash == PathView::npos || slash + 1 == path.size()) return std::nullopt;
  std::optional<Path> dir = parent_dir(path);
  if (!dir) return std::nullopt;
  // The name is opened inside the directory that was checked, so swapping a
  // path component afterwards changes nothing.
  Fd folder{open_private_dir(*dir, nullptr)};
  if (folder.fd < 0) return std::nullopt;
  const Path name(path.substr(slash + 1));
  Fd file{openat(folder.fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  struct stat st;
  if (file.fd < 0 || fstat(file.fd, &st) != 0) return std::nullopt;
  // Only a file of our own that nobody else may change is believed.
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::nullopt;
  return read_regular_file(file.fd, st, limit);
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
