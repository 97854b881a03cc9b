#include <windows.h>

#include <cstdint>

#include "platform/system.h"
#include "platform/win32/handle_win32.h"
#include "platform/windows_metadata.h"
#include "platform/windows_paths.h"

namespace quelt::platform {
namespace {

std::wstring widen_ascii(std::string_view text) { return std::wstring(text.begin(), text.end()); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Attributes and reparse tag of what an open handle refers to.
std::optional<windows_metadata::Metadata> metadata_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
  windows_metadata::Metadata m{info.dwFileAttributes, 0, false};
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
      return std::nullopt;
    }
    m.reparse_tag = tag.ReparseTag;
  }
  return m;
}

// The metadata query, links followed: from the opened target, or from the
// entry itself when the target cannot be opened.
std::optional<windows_metadata::Metadata> query_metadata(PathView path) {
  if (!is_usable_path(path)) return std::nullopt;
  Path p(path);
  Handle target{CreateFileW(p.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (target.handle != INVALID_HANDLE_VALUE) return metadata_of(target.handle);
  DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
    WIN32_FIND_DATAW entry;
    HANDLE find =
        FindFirstFileExW(p.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return std::nullopt;
    FindClose(find);
    windows_metadata::Metadata m{entry.dwFileAttributes, 0, true};
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) m.reparse_tag = entry.dwReserved0;
    return m;
  }
  if (error == ERROR_CANT_ACCESS_FILE) {
    Handle entry{CreateFileW(p.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (entry.handle == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<windows_metadata::Metadata> m = metadata_of(entry.handle);
    if (m) m->from_entry = true;
    return m;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    if (buffer.size() >= 32768 * 2) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<Path> parent_dir(PathView path) { return windows_paths::parent_dir(path); }

Path join_path(PathView dir, std::string_view name) {
  return windows_paths::join_path(dir, widen_ascii(name));
}

bool is_absolute_path(PathView path) { return windows_paths::is_absolute(path); }

bool is_existing_directory(PathView path) {
  std::optional<windows_metadata::Metadata> m = query_metadata(path);
  return m && windows_metadata::names_directory(*m);
}

bool entry_exists(PathView path) {
  std::optional<windows_metadata::Metadata> m = query_metadata(path);
  return m && windows_metadata::counts_as_read(*m);
}

std::optional<Path> env_var(std::string_view name) {
  std::wstring wide = widen_ascii(name);
  std::wstring value(256, L'\0');
  while (true) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wide.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // Zero is both "not set" and "set but empty"; the error tells them apart.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return Path();
    }
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n is the size needed, terminator included
  }
}

std::optional<Path> path_from_utf8(std::string_view text) {
  if (text.empty()) return Path();
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                              static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  Path out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), n);
  return out;
}

std::string path_to_utf8(PathView path) {
  if (path.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::optional<std::string> read_small_file(PathView path, size_t limit) {
  if (!is_usable_path(path)) return std::nullopt;
  Handle file{CreateFileW(Path(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return std::nullopt;
  // Judged before the first read: a pipe or device could stall or never end.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file.handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file.handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  const uint64_t size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  if (size > limit) return std::nullopt;
  std::string content;
  char buffer[16384];
  while (true) {
    DWORD got = 0;
    if (!ReadFile(file.handle, buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
    if (got == 0) return content;
    // The file may have grown since its size was read.
    if (got > limit - content.size()) return std::nullopt;
    content.append(buffer, got);
  }
}

// Windows keeps owners, but the places these files live in (APPDATA, TEMP,
// a profile directory) are the user's own: nothing is asked of it here.
std::optional<Ownership> link_ownership(PathView) { return std::nullopt; }

std::optional<Ownership> entry_ownership(PathView path) {
  if (!entry_exists(path)) return std::nullopt;
  return Ownership{};
}

// Nothing is held open on Windows.
bool DirectoryTraits::close(Handle) { return true; }

std::optional<OpenDirectory> open_directory(PathView dir, std::string*) {
  OpenDirectory opened;
  opened.path = Path(dir);
  return opened;
}

std::optional<FileContent> read_file_in(const OpenDirectory& dir, PathView name, size_t limit) {
  std::optional<std::string> bytes =
      read_small_file(windows_paths::join_path(dir.path, name), limit);
  if (!bytes) return std::nullopt;
  return FileContent{std::move(*bytes), Ownership{}};
}

std::optional<Path> runtime_dir() { return std::nullopt; }

std::optional<Path> temp_dir() {
  using TempPathFn = DWORD(WINAPI*)(DWORD, LPWSTR);
  // Looked up once: GetTempPath2W exists only on newer systems.
  static const TempPathFn get_temp_path = [] {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC fn = kernel ? GetProcAddress(kernel, "GetTempPath2W") : nullptr;
    return fn ? reinterpret_cast<TempPathFn>(reinterpret_cast<void*>(fn)) : &GetTempPathW;
  }();
  std::wstring buffer(512, L'\0');
  while (true) {
    DWORD n = get_temp_path(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(static_cast<size_t>(n) + 1);
  }
}

}  // namespace quelt::platform
