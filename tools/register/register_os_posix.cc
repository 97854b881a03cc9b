#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/system.h"
#include "register_os.h"

namespace quelt::reg {
namespace {

std::string error_text(int error) { return std::strerror(error); }

bool usable(std::string_view path) {
  return !path.empty() && path.find('\0') == std::string_view::npos;
}

// Creates `dir` after its missing parents. Existing components are followed
// wherever they lead (a linked ~/.config is common); only what we create is
// made private.
std::string make_directories(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? std::string() : dir + " is not a directory";
  }
  // ENOTDIR: some component is a file; the walk up finds out which.
  if (errno != ENOENT && errno != ENOTDIR) return dir + ": " + error_text(errno);
  std::optional<std::string> parent = platform::parent_dir(dir);
  if (parent && *parent != dir) {
    std::string error = make_directories(*parent);
    if (!error.empty()) return error;
  }
  if (mkdir(dir.c_str(), 0700) == 0) {
    // The mode asked of mkdir passes through the umask; this one does not.
    if (chmod(dir.c_str(), 0700) != 0) return dir + ": " + error_text(errno);
    return {};
  }
  if (errno != EEXIST) return "cannot create " + dir + ": " + error_text(errno);
  // Made by someone else meanwhile: fine when it is a directory.
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return dir + " is not a directory";
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void write_line(FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

Os current_os() {
#if defined(__APPLE__)
  return Os::macos;
#else
  return Os::linux_os;
#endif
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::optional<std::string> base_directory() { return platform::env_var("HOME"); }

std::optional<std::string> own_executable_path() { return platform::executable_path(); }

std::optional<std::string> parent_directory(std::string_view path) {
  return platform::parent_dir(path);
}

HostState check_host(std::string_view path) {
  if (!usable(path)) return HostState::missing;
  std::string p(path);
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return HostState::missing;
  if (!S_ISREG(st.st_mode)) return HostState::not_a_file;
  if (access(p.c_str(), X_OK) != 0) return HostState::not_executable;
  return HostState::usable;
}

Outcome write_file_atomically(std::string_view dir_view, std::string_view path_view,
                              std::string_view content) {
  if (!usable(dir_view) || !usable(path_view)) return {"unusable path"};
  std::string dir(dir_view);
  std::string path(path_view);
  std::string error = make_directories(dir);
  if (!error.empty()) return {error};

  // The temporary file sits beside the target, so the rename stays within
  // one file system; O_EXCL and O_NOFOLLOW keep it from landing on anything
  // planted under its name.
  std::string leaf = path.substr(path.rfind('/') + 1);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir + "/." + leaf + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return {"cannot create " + temp + ": " + error_text(errno)};
  }
  if (fd < 0) return {"cannot create a temporary file in " + dir};

  bool ok = fchmod(fd, 0644) == 0 && write_all(fd, content) && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    return {error_text(saved)};
  }
  // The rename itself is made durable with the directory.
  int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
  return {};
}

RemoveOutcome remove_file(std::string_view path_view) {
  if (!usable(path_view)) return {Removal::failed, "unusable path"};
  std::string path(path_view);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {Removal::absent, {}};
    return {Removal::failed, error_text(errno)};
  }
  if (S_ISDIR(st.st_mode)) return {Removal::failed, "it is a directory"};
  if (unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {Removal::absent, {}};
    return {Removal::failed, error_text(errno)};
  }
  return {Removal::removed, {}};
}

Outcome set_user_registry_default(std::string_view, std::string_view) {
  return {"there is no registry on this system"};
}

RemoveOutcome delete_user_registry_key(std::string_view) {
  return {Removal::failed, "there is no registry on this system"};
}

void print_line(std::string_view line) { write_line(stdout, line); }
void print_error(std::string_view line) { write_line(stderr, line); }

}  // namespace quelt::reg
