// A stand-in GUI that the host really starts. It appends one JSON line to
// %QUELT_TEST_GUI_LOG% telling what it received: its arguments as the
// system's own parser splits its command line, and whether its standard
// handles are the null device. Then it hands over to %QUELT_TEST_GUI_THEN%
// (same arguments), or stays for %QUELT_TEST_GUI_STAY_MS%.
#include <windows.h>

#include <shellapi.h>

#include <string>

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
  std::wstring then = env(L"QUELT_TEST_GUI_THEN");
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
      return 1;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
  }
  std::wstring stay = env(L"QUELT_TEST_GUI_STAY_MS");
  if (!stay.empty()) Sleep(static_cast<DWORD>(_wtoi(stay.c_str())));
  LocalFree(argv);
  return 0;
}
