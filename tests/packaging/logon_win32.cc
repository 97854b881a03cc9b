// Does what Windows does for the current user at logon with the RunOnce
// key, which Wine never does: each value is deleted, then its data started
// as a command line; here one after the other, each waited for. Prints
// each command with its exit status. For the installer test:
//   logon.exe
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kRunOnce[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

struct Entry {
  std::wstring name;
  std::wstring command;
};

std::vector<Entry> read_entries(HKEY key) {
  std::vector<Entry> entries;
  for (DWORD i = 0;; ++i) {
    std::wstring name(16384, L'\0');
    DWORD name_size = static_cast<DWORD>(name.size());
    DWORD type = 0;
    DWORD data_size = 0;
    if (RegEnumValueW(key, i, name.data(), &name_size, nullptr, &type, nullptr, &data_size) !=
        ERROR_SUCCESS) {
      break;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    std::wstring data(data_size / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    name_size = static_cast<DWORD>(name.size());
    if (RegEnumValueW(key, i, name.data(), &name_size, nullptr, &type,
                      reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS) {
      continue;
    }
    name.resize(name_size);
    data.resize(wcsnlen(data.c_str(), data.size()));
    entries.push_back({name, data});
  }
  return entries;
}

}  // namespace

int main() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunOnce, 0, KEY_READ | KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS) {
    return 0;  // no key: nothing to run
  }
  int status = 0;
  // Read first: deleting values while enumerating them would skip some.
  for (Entry& entry : read_entries(key)) {
    RegDeleteValueW(key, entry.name.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, entry.command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      std::wprintf(L"cannot start %ls: error %lu\n", entry.command.c_str(), GetLastError());
      status = 1;
      continue;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hProcess);
    std::wprintf(L"ran %ls: exit status %lu\n", entry.command.c_str(), exit_code);
  }
  RegCloseKey(key);
  return status;
}
