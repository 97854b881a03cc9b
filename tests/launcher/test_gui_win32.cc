// A stand-in GUI that the host really starts. It appends one JSON line to
// %QUELT_TEST_GUI_LOG% telling what it received: its arguments as the
// system's own parser splits its command line, and whether its standard
// handles are the null device. Then it hands over to %QUELT_TEST_GUI_THEN%
// (same arguments), or stays for %QUELT_TEST_GUI_STAY_MS%.
//
// While it runs, its process id is in test-gui.pid in the profile directory
// given by --config, so that the test can end it; it stops early once that
// file is removed (with the directory, say), and removes the file when it
// ends.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "platform/command_line.h"

namespace {

std::string utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring env(const wchar_t* name) {
  wchar_t buffer[4096];
  DWORD n = GetEnvironmentVariableW(name, buffer, 4096);
  return n > 0 && n < 4096 ? std::wstring(buffer, n) : std::wstring();
}

bool is_null_device(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR;
}

// test-gui.pid in the directory that follows --config; empty without one.
std::wstring pid_file_path(const std::vector<std::wstring>& args) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == L"--config") {
      std::wstring dir = args[i + 1];
      if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
      return dir + L"test-gui.pid";
    }
  }
  return L"";
}

void write_pid_file(const std::wstring& path) {
  if (path.empty()) return;
  const std::string text = std::to_string(GetCurrentProcessId()) + "\n";
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD put = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
  CloseHandle(f);
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  quelt::JsonArray args;
  std::vector<std::wstring> wide_args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(quelt::JsonValue::string(utf8(argv[i])));
    wide_args.emplace_back(argv[i]);
  }
  const std::wstring pid_file = pid_file_path(wide_args);
  write_pid_file(pid_file);
  quelt::JsonObject report;
  report.insert("args", quelt::JsonValue::array(std::move(args)));
  report.insert("null_streams", quelt::JsonValue::boolean(is_null_device(STD_INPUT_HANDLE) &&
                                                          is_null_device(STD_OUTPUT_HANDLE) &&
                                                          is_null_device(STD_ERROR_HANDLE)));
  report.insert("fds", quelt::JsonValue::array(quelt::JsonArray()));
  report.insert("pid", quelt::JsonValue::from_unsigned(GetCurrentProcessId()));
  std::string line = quelt::write_json(quelt::JsonValue::object(std::move(report))) + "\n";
  std::wstring log = env(L"QUELT_TEST_GUI_LOG");
  if (!log.empty()) {
    HANDLE f = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      DWORD put = 0;
      WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &put, nullptr);
      CloseHandle(f);
    }
  }
  int status = 0;
  std::wstring then = env(L"QUELT_TEST_GUI_THEN");
  std::wstring stay = env(L"QUELT_TEST_GUI_STAY_MS");
  if (!then.empty()) {
    std::wstring command = quelt::command_line::windows_command_line(then, wide_args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(then.c_str(), command.data(), nullptr, nullptr, FALSE,
                        CREATE_BREAKAWAY_FROM_JOB | DETACHED_PROCESS, nullptr, nullptr, &startup,
                        &process) &&
        !CreateProcessW(then.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      status = 1;
    } else {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  } else if (!stay.empty()) {
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(_wtoi(stay.c_str()));
    while (GetTickCount64() < until && (pid_file.empty() || exists(pid_file))) Sleep(50);
  }
  if (!pid_file.empty()) DeleteFileW(pid_file.c_str());
  LocalFree(argv);
  return status;
}
