#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cstdio>

#include "platform/system.h"
#include "register_os.h"

namespace quelt::reg {
namespace {

using platform::Path;

std::optional<Path> wide(std::string_view utf8) {
  std::optional<Path> p = platform::path_from_utf8(utf8);
  if (!p || p->find(L'\0') != Path::npos) return std::nullopt;
  return p;
}

std::string narrow(std::wstring_view text) { return platform::path_to_utf8(text); }

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n > 0 && buffer != nullptr) text.assign(buffer, n);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  std::string out = "error " + std::to_string(code);
  if (!text.empty()) out += " (" + narrow(text) + ")";
  return out;
}

// INVALID_FILE_ATTRIBUTES when there is nothing there.
DWORD attributes(const Path& path) { return GetFileAttributesW(path.c_str()); }

bool is_missing_error(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

std::string make_directories(const Path& dir) {
  DWORD attr = attributes(dir);
  if (attr != INVALID_FILE_ATTRIBUTES) {
    return (attr & FILE_ATTRIBUTE_DIRECTORY) ? std::string() : narrow(dir) + " is not a directory";
  }
  std::optional<Path> parent = platform::parent_dir(dir);
  if (parent && *parent != dir) {
    std::string error = make_directories(*parent);
    if (!error.empty()) return error;
  }
  if (CreateDirectoryW(dir.c_str(), nullptr)) return {};
  DWORD code = GetLastError();
  // Made by someone else meanwhile: fine when it is a directory.
  DWORD now = attributes(dir);
  if (code == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES &&
      (now & FILE_ATTRIBUTE_DIRECTORY)) {
    return {};
  }
  return "cannot create " + narrow(dir) + ": " + error_text(code);
}

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
};

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h != nullptr) RegCloseKey(h);
  }
};

// A console shows UTF-16 text; a file or a pipe gets UTF-8 bytes.
void write_line(DWORD which, FILE* stream, std::string_view line) {
  HANDLE h = GetStdHandle(which);
  DWORD mode = 0;
  if (h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode)) {
    std::optional<Path> text = platform::path_from_utf8(line);
    if (text) {
      *text += L"\r\n";
      DWORD written = 0;
      WriteConsoleW(h, text->data(), static_cast<DWORD>(text->size()), &written, nullptr);
      return;
    }
  }
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

Os current_os() { return Os::windows; }

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide_args != nullptr) {
    for (int i = 1; i < count; ++i) args.push_back(narrow(wide_args[i]));
    LocalFree(wide_args);
    return args;
  }
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::optional<std::string> base_directory() {
  std::optional<Path> dir = platform::env_var("LOCALAPPDATA");
  if (!dir) return std::nullopt;
  return narrow(*dir);
}

std::optional<std::string> own_executable_path() {
  std::optional<Path> self = platform::executable_path();
  if (!self) return std::nullopt;
  return narrow(*self);
}

std::optional<std::string> parent_directory(std::string_view path) {
  std::optional<Path> p = wide(path);
  if (!p) return std::nullopt;
  std::optional<Path> parent = platform::parent_dir(*p);
  if (!parent) return std::nullopt;
  return narrow(*parent);
}

HostState check_host(std::string_view path) {
  std::optional<Path> p = wide(path);
  if (!p) return HostState::missing;
  DWORD attr = attributes(*p);
  if (attr == INVALID_FILE_ATTRIBUTES) return HostState::missing;
  if (attr & FILE_ATTRIBUTE_DIRECTORY) return HostState::not_a_file;
  return HostState::usable;
}

Outcome write_file_atomically(std::string_view dir_text, std::string_view path_text,
                              std::string_view content) {
  std::optional<Path> dir = wide(dir_text);
  std::optional<Path> path = wide(path_text);
  if (!dir || !path) return {"unusable path"};
  std::string error = make_directories(*dir);
  if (!error.empty()) return {error};

  // Beside the target, so that the move is a rename within one volume.
  Path temp;
  Handle file{INVALID_HANDLE_VALUE};
  for (int attempt = 0; attempt < 100 && file.h == INVALID_HANDLE_VALUE; ++attempt) {
    temp =
        *path + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
    file.h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (file.h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
      return {"cannot create " + narrow(temp) + ": " + error_text(GetLastError())};
    }
  }
  if (file.h == INVALID_HANDLE_VALUE) return {"cannot create a temporary file in " + narrow(*dir)};

  bool ok = true;
  DWORD code = ERROR_SUCCESS;
  std::string_view rest = content;
  while (ok && !rest.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 1 << 20));
    DWORD written = 0;
    if (!WriteFile(file.h, rest.data(), chunk, &written, nullptr) || written == 0) {
      ok = false;
      code = GetLastError();
    }
    rest.remove_prefix(written);
  }
  if (ok && !FlushFileBuffers(file.h)) {
    ok = false;
    code = GetLastError();
  }
  CloseHandle(file.h);
  file.h = INVALID_HANDLE_VALUE;
  if (ok && !MoveFileExW(temp.c_str(), path->c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    code = GetLastError();
  }
  if (!ok) {
    DeleteFileW(temp.c_str());
    return {error_text(code)};
  }
  return {};
}

RemoveOutcome remove_file(std::string_view path_text) {
  std::optional<Path> path = wide(path_text);
  if (!path) return {Removal::failed, "unusable path"};
  DWORD attr = attributes(*path);
  if (attr == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (is_missing_error(code)) return {Removal::absent, {}};
    return {Removal::failed, error_text(code)};
  }
  if (attr & FILE_ATTRIBUTE_DIRECTORY) return {Removal::failed, "it is a directory"};
  if (!DeleteFileW(path->c_str())) {
    DWORD code = GetLastError();
    if (is_missing_error(code)) return {Removal::absent, {}};
    return {Removal::failed, error_text(code)};
  }
  return {Removal::removed, {}};
}

Outcome set_user_registry_default(std::string_view key_text, std::string_view value_text) {
  std::optional<Path> key_path = wide(key_text);
  std::optional<Path> value = wide(value_text);
  if (!key_path || !value) return {"unusable text"};
  Key key;
  LSTATUS status =
      RegCreateKeyExW(HKEY_CURRENT_USER, key_path->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, &key.h, nullptr);
  if (status != ERROR_SUCCESS) return {error_text(static_cast<DWORD>(status))};
  // REG_SZ data is counted in bytes and carries its terminator.
  DWORD bytes = static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t));
  status = RegSetValueExW(key.h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                          bytes);
  if (status != ERROR_SUCCESS) return {error_text(static_cast<DWORD>(status))};
  return {};
}

RemoveOutcome delete_user_registry_key(std::string_view key_text) {
  std::optional<Path> key_path = wide(key_text);
  if (!key_path) return {Removal::failed, "unusable text"};
  // Only the key we made, which has no subkeys; one with subkeys is not ours
  // to remove and fails here.
  LSTATUS status = RegDeleteKeyW(HKEY_CURRENT_USER, key_path->c_str());
  if (status == ERROR_SUCCESS) return {Removal::removed, {}};
  if (status == ERROR_FILE_NOT_FOUND) return {Removal::absent, {}};
  return {Removal::failed, error_text(static_cast<DWORD>(status))};
}

void print_line(std::string_view line) { write_line(STD_OUTPUT_HANDLE, stdout, line); }
void print_error(std::string_view line) { write_line(STD_ERROR_HANDLE, stderr, line); }

}  // namespace quelt::reg
