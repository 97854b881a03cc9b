#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/system.h"

namespace quelt::platform {
namespace {

std::optional<std::string> read_open_file(int fd) {
  std::string content;
  char buffer[16384];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return content;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Non-blocking, so that a FIFO planted under the name cannot stall the host.
int open_for_reading(PathView path) {
  if (!is_usable_path(path)) return -1;
  return open(Path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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

std::optional<std::string> read_file(PathView path) {
  Fd file{open_for_reading(path)};
  if (file.fd < 0) return std::nullopt;
  return read_open_file(file.fd);
}

std::optional<std::string> read_trusted_file(PathView path) {
  Fd file{open_for_reading(path)};
  if (file.fd < 0) return std::nullopt;
  // The record may sit in a directory every user can write to; only a
  // regular file of our own that nobody else may change is believed.
  struct stat st;
  if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::nullopt;
  }
  return read_open_file(file.fd);
}

std::optional<Path> temp_dir() {
  const char* dir = getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return Path(dir);
  return Path("/tmp");
}

}  // namespace quelt::platform
