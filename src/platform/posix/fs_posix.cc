#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/posix/error_text_posix.h"
#include "platform/posix/fd_posix.h"

namespace quelt::platform {
namespace {

struct DirStreamTraits {
  using Handle = DIR*;
  static Handle none() { return nullptr; }
  static bool close(Handle stream) { return closedir(stream) == 0; }
};

mode_t mode_of(FileAccess access) { return access == FileAccess::owner_only ? 0600 : 0644; }

// The file's name after its last slash.
PathView leaf_of(PathView path) {
  const size_t slash = path.rfind('/');
  return slash == PathView::npos ? path : path.substr(slash + 1);
}

void flush_directory(const Path& dir) {
  Fd fd{open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (fd.handle >= 0) fsync(fd.handle);
}

}  // namespace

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

bool make_directory(PathView dir_view, std::string* err) {
  if (!is_usable_path(dir_view)) return fail_with(err, "unusable path");
  const Path dir(dir_view);
  if (mkdir(dir.c_str(), 0700) == 0) {
    // The mode asked of mkdir passes through the umask; this one does not.
    if (chmod(dir.c_str(), 0700) != 0) {
      const int error = errno;
      return fail_with(err, dir + ": " + errno_text(error));
    }
    return true;
  }
  if (const int error = errno; error != EEXIST) {
    return fail_with(err, "cannot create " + dir + ": " + errno_text(error));
  }
  // There already, or made by someone else meanwhile: fine when a directory.
  struct stat st;
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  return fail_with(err, dir + " is not a directory");
}

bool make_directories(PathView dir_view, std::string* err) {
  if (!is_usable_path(dir_view)) return fail_with(err, "unusable path");
  const Path dir(dir_view);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) || fail_with(err, dir + " is not a directory");
  }
  // ENOTDIR: some component is a file; the walk up finds out which.
  if (const int error = errno; error != ENOENT && error != ENOTDIR) {
    return fail_with(err, dir + ": " + errno_text(error));
  }
  std::optional<Path> parent = parent_dir(dir);
  if (parent && *parent != dir && !make_directories(*parent, err)) return false;
  return make_directory(dir, err);
}

bool replace_file(PathView path_view, std::string_view bytes, FileAccess access, std::string* err) {
  if (!is_usable_path(path_view)) return fail_with(err, "unusable path");
  const Path path(path_view);
  const Path dir = parent_dir(path).value_or(".");
  // Beside the target, so that the rename stays within one file system;
  // O_EXCL and O_NOFOLLOW keep it from landing on anything planted under its
  // name.
  const Path stem = join_path(dir, "." + Path(leaf_of(path)) + ".tmp-" + std::to_string(getpid()));
  Path temp;
  Fd file;
  for (int attempt = 0; attempt < 100 && file.handle < 0; ++attempt) {
    temp = stem + "-" + std::to_string(attempt);
    file.handle =
        open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_of(access));
    if (const int error = errno; file.handle < 0 && error != EEXIST) {
      return fail_with(err, "cannot create " + temp + ": " + errno_text(error));
    }
  }
  if (file.handle < 0) return fail_with(err, "cannot create a temporary file in " + dir);

  bool ok = fchmod(file.handle, mode_of(access)) == 0 && write_all(file.handle, bytes) &&
            fsync(file.handle) == 0;
  int error = errno;
  if (!file.close() && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    return fail_with(err, errno_text(error));
  }
  // The rename itself is made durable with the directory.
  flush_directory(dir);
  return true;
}

std::optional<Removal> remove_file(PathView path_view, std::string* err) {
  if (!is_usable_path(path_view)) {
    return fail_with(err, "unusable path");
  }
  const Path path(path_view);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Removal::absent;
    return fail_with(err, errno_text(errno));
  }
  if (S_ISDIR(st.st_mode)) {
    return fail_with(err, "it is a directory");
  }
  if (unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return Removal::absent;
    return fail_with(err, errno_text(errno));
  }
  return Removal::removed;
}

std::optional<Removal> remove_empty_directory(PathView path, std::string* err) {
  if (!is_usable_path(path)) {
    fail_with(err, "unusable path");
    return std::nullopt;
  }
  if (rmdir(Path(path).c_str()) == 0) return Removal::removed;
  if (errno == ENOENT) return Removal::absent;
  fail_with(err, errno == ENOTEMPTY || errno == EEXIST ? "it is not empty" : errno_text(errno));
  return std::nullopt;
}

std::optional<std::vector<Path>> directory_entries(PathView dir) {
  if (!is_usable_path(dir)) return std::nullopt;
  Owned<DirStreamTraits> stream{opendir(Path(dir).c_str())};
  if (!stream.held()) return std::nullopt;
  std::vector<Path> names;
  while (const dirent* entry = readdir(stream.handle)) {
    const Path name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

std::optional<EntryKind> entry_kind(PathView path) {
  struct stat st;
  if (!is_usable_path(path) || stat(Path(path).c_str(), &st) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  if (S_ISDIR(st.st_mode)) return EntryKind::directory;
  return EntryKind::other;
}

bool is_executable(PathView path) {
  return is_usable_path(path) && access(Path(path).c_str(), X_OK) == 0;
}

bool AppendFileTraits::close(Handle file) { return ::close(static_cast<int>(file)) == 0; }

std::optional<AppendFile> open_append_in(const OpenDirectory& dir, PathView name,
                                         std::string* err) {
  if (!dir.held.held() || !is_usable_path(name)) return fail_with(err, "unusable path");
  // O_NOFOLLOW: a link planted under the name is refused, not written through.
  Fd file(openat(static_cast<int>(dir.held.handle), Path(name).c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 0600));
  if (!file.held()) {
    const int error = errno;
    return fail_with(err, error == ELOOP ? "it is a symbolic link" : errno_text(error));
  }
  struct stat st;
  if (fstat(file.handle, &st) != 0) return fail_with(err, errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail_with(err, "it is not a regular file");
  if (st.st_uid != geteuid()) return fail_with(err, "it belongs to another user");
  // A file made just now has the umask's mode; this one is the user's alone.
  if ((st.st_mode & 07777) != 0600 && fchmod(file.handle, 0600) != 0) {
    return fail_with(err, errno_text(errno));
  }
  return AppendFile(std::exchange(file.handle, FdTraits::none()));
}

bool append_bytes(const AppendFile& file, std::string_view bytes, std::string* err) {
  if (file.handle < 0) return fail_with(err, "the file is not open");
  if (!write_all(static_cast<int>(file.handle), bytes)) return fail_with(err, errno_text(errno));
  return true;
}

std::optional<uint64_t> file_size(const AppendFile& file) {
  struct stat st;
  if (file.handle < 0 || fstat(static_cast<int>(file.handle), &st) != 0 || st.st_size < 0) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.st_size);
}

bool rename_in(const OpenDirectory& dir, PathView from, PathView to, std::string* err) {
  if (!dir.held.held() || !is_usable_path(from) || !is_usable_path(to)) {
    return fail_with(err, "unusable path");
  }
  const int fd = static_cast<int>(dir.held.handle);
  if (renameat(fd, Path(from).c_str(), fd, Path(to).c_str()) != 0) {
    return fail_with(err, errno_text(errno));
  }
  return true;
}

std::optional<Ownership> file_ownership_in(const OpenDirectory& dir, PathView name) {
  struct stat st;
  if (!dir.held.held() || !is_usable_path(name) ||
      fstatat(static_cast<int>(dir.held.handle), Path(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) !=
          0 ||
      !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  Ownership o;
  o.owner = st.st_uid == geteuid() ? Ownership::Owner::user
            : st.st_uid == 0       ? Ownership::Owner::administrator
                                   : Ownership::Owner::other_user;
  o.others_may_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return o;
}

}  // namespace quelt::platform
