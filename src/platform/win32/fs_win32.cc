#include <windows.h>

#include <algorithm>
#include <bit>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/win32/error_text_win32.h"
#include "platform/win32/handle_win32.h"
#include "platform/windows_paths.h"

namespace quelt::platform {
namespace {

// INVALID_FILE_ATTRIBUTES when there is nothing there.
DWORD attributes_of(const Path& path) { return GetFileAttributesW(path.c_str()); }

bool is_directory(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_missing_error(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Writes all of `bytes`; the error code of the failed write otherwise.
bool write_all(HANDLE file, std::string_view bytes, DWORD* code) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 20));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
      *code = GetLastError();
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool make_directory(PathView dir_view, std::string* err) {
  if (!is_usable_path(dir_view)) return fail_with(err, "unusable path");
  // The new directory inherits the access rules of its parent, which for the
  // user's profile folders admit only the user.
  const Path dir(dir_view);
  if (CreateDirectoryW(dir.c_str(), nullptr)) return true;
  const DWORD code = GetLastError();
  // There already, or made by someone else meanwhile: fine when a directory.
  if (code == ERROR_ALREADY_EXISTS && is_directory(attributes_of(dir))) return true;
  return fail_with(err, "cannot create " + path_to_utf8(dir) + ": " + error_text(code));
}

bool make_directories(PathView dir_view, std::string* err) {
  if (!is_usable_path(dir_view)) return fail_with(err, "unusable path");
  const Path dir(dir_view);
  const DWORD attributes = attributes_of(dir);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return is_directory(attributes) || fail_with(err, path_to_utf8(dir) + " is not a directory");
  }
  std::optional<Path> parent = parent_dir(dir);
  if (parent && *parent != dir && !make_directories(*parent, err)) return false;
  return make_directory(dir, err);
}

bool replace_file(PathView path_view, std::string_view bytes, FileAccess, std::string* err) {
  if (!is_usable_path(path_view)) return fail_with(err, "unusable path");
  const Path path(path_view);
  // Beside the target, so that the move is a rename within one volume.
  const Path stem = path + L".tmp-" + std::to_wstring(GetCurrentProcessId());
  Path temp;
  Handle file;
  for (int attempt = 0; attempt < 100 && file.handle == INVALID_HANDLE_VALUE; ++attempt) {
    temp = stem + L"-" + std::to_wstring(attempt);
    file.handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (const DWORD code = GetLastError();
        file.handle == INVALID_HANDLE_VALUE && code != ERROR_FILE_EXISTS) {
      return fail_with(err, "cannot create " + path_to_utf8(temp) + ": " + error_text(code));
    }
  }
  if (file.handle == INVALID_HANDLE_VALUE) {
    return fail_with(err, "cannot create a temporary file in " +
                              path_to_utf8(parent_dir(path).value_or(Path(L"."))));
  }

  DWORD code = ERROR_SUCCESS;
  bool ok = write_all(file.handle, bytes, &code);
  if (ok && !FlushFileBuffers(file.handle)) {
    ok = false;
    code = GetLastError();
  }
  if (!file.close() && ok) {
    ok = false;
    code = GetLastError();
  }
  // A reader that opened the file without sharing deletion (a virus scanner,
  // say) blocks the replacement for a moment: a few more tries.
  bool moved = false;
  for (int attempt = 0; ok && !moved && attempt < 20; ++attempt) {
    if (attempt > 0) Sleep(25);
    moved = MoveFileExW(temp.c_str(), path.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!moved) code = GetLastError();
  }
  if (!moved) {
    DeleteFileW(temp.c_str());
    return fail_with(err, error_text(code));
  }
  return true;
}

std::optional<Removal> remove_file(PathView path_view, std::string* err) {
  if (!is_usable_path(path_view)) {
    return fail_with(err, "unusable path");
  }
  const Path path(path_view);
  const DWORD attributes = attributes_of(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (is_missing_error(code)) return Removal::absent;
    return fail_with(err, error_text(code));
  }
  if (is_directory(attributes)) {
    return fail_with(err, "it is a directory");
  }
  if (!DeleteFileW(path.c_str())) {
    const DWORD code = GetLastError();
    if (is_missing_error(code)) return Removal::absent;
    return fail_with(err, error_text(code));
  }
  return Removal::removed;
}

std::optional<Removal> remove_empty_directory(PathView path, std::string* err) {
  if (!is_usable_path(path)) {
    fail_with(err, "unusable path");
    return std::nullopt;
  }
  if (RemoveDirectoryW(Path(path).c_str())) return Removal::removed;
  const DWORD code = GetLastError();
  if (is_missing_error(code)) return Removal::absent;
  fail_with(err, code == ERROR_DIR_NOT_EMPTY ? "it is not empty" : error_text(code));
  return std::nullopt;
}

std::optional<std::vector<Path>> directory_entries(PathView dir) {
  if (!is_usable_path(dir)) return std::nullopt;
  Path pattern(dir);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW data;
  Search search{
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0)};
  if (search.handle == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<Path>{};
    return std::nullopt;
  }
  std::vector<Path> names;
  do {
    const Path name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search.handle, &data));
  return names;
}

std::optional<EntryKind> entry_kind(PathView path) {
  if (!is_usable_path(path)) return std::nullopt;
  const DWORD attributes = attributes_of(Path(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return is_directory(attributes) ? EntryKind::directory : EntryKind::file;
}

bool is_executable(PathView path) { return is_usable_path(path); }

namespace {

// The handle field holds the HANDLE's bits: an integer on POSIX, a pointer here.
HANDLE handle_of(const AppendFile& file) { return std::bit_cast<HANDLE>(file.handle); }

}  // namespace

bool AppendFileTraits::close(Handle file) { return CloseHandle(std::bit_cast<HANDLE>(file)) != 0; }

std::optional<AppendFile> open_append_in(const OpenDirectory& dir, PathView name,
                                         std::string* err) {
  if (!is_usable_path(dir.path) || !is_usable_path(name)) return fail_with(err, "unusable path");
  const Path path = windows_paths::join_path(dir.path, name);
  // Append access alone makes every write land at the end; others may read,
  // append and rename the file meanwhile. A reparse point is opened itself,
  // not followed, and then refused.
  Handle file(CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                          nullptr));
  if (!file.held()) return fail_with(err, error_text(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file.handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file.handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return fail_with(err, "it is not a regular file");
  }
  return AppendFile(std::bit_cast<intptr_t>(std::exchange(file.handle, HandleTraits::none())));
}

bool append_bytes(const AppendFile& file, std::string_view bytes, std::string* err) {
  if (!file.held()) return fail_with(err, "the file is not open");
  DWORD code = ERROR_SUCCESS;
  if (!write_all(handle_of(file), bytes, &code)) return fail_with(err, error_text(code));
  return true;
}

std::optional<uint64_t> file_size(const AppendFile& file) {
  LARGE_INTEGER size;
  if (!file.held() || !GetFileSizeEx(handle_of(file), &size) || size.QuadPart < 0) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(size.QuadPart);
}

bool rename_in(const OpenDirectory& dir, PathView from, PathView to, std::string* err) {
  if (!is_usable_path(dir.path) || !is_usable_path(from) || !is_usable_path(to)) {
    return fail_with(err, "unusable path");
  }
  const Path source = windows_paths::join_path(dir.path, from);
  const Path target = windows_paths::join_path(dir.path, to);
  if (!MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return fail_with(err, error_text(GetLastError()));
  }
  return true;
}

std::optional<Ownership> file_ownership_in(const OpenDirectory& dir, PathView name) {
  if (!is_usable_path(dir.path) || !is_usable_path(name)) return std::nullopt;
  const DWORD attributes = attributes_of(windows_paths::join_path(dir.path, name));
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return std::nullopt;
  }
  // The user's own places, as read_file_in takes them.
  return Ownership{};
}

}  // namespace quelt::platform
