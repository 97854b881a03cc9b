#include <windows.h>

#include "platform/command_line.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/win32/error_text_win32.h"
#include "platform/win32/program_win32.h"

namespace quelt::platform {
namespace {

std::wstring system_directory(UINT(WINAPI* get)(LPWSTR, UINT)) {
  std::wstring dir(MAX_PATH, L'\0');
  UINT n = get(dir.data(), static_cast<UINT>(dir.size()));
  if (n >= dir.size()) {
    dir.resize(n);
    n = get(dir.data(), static_cast<UINT>(dir.size()));
  }
  dir.resize(n < dir.size() ? n : 0);
  return dir;
}

bool path_exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

HANDLE open_null(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(L"\\\\.\\NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                     OPEN_EXISTING, 0, nullptr);
}

struct NullHandles {
  HANDLE in = open_null(GENERIC_READ);
  HANDLE out = open_null(GENERIC_WRITE);
  HANDLE err = open_null(GENERIC_WRITE);
  ~NullHandles() {
    for (HANDLE h : {in, out, err}) {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  }
  bool ok() const {
    return in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE;
  }
};

// Names exactly the handles the child may inherit. Without it every
// inheritable handle of ours would go along, our parent's pipes among them,
// and the parent would not see us end while the child runs.
struct HandleList {
  std::vector<char> storage;
  HANDLE handles[3];
  bool ready = false;
  explicit HandleList(const NullHandles& null) : handles{null.in, null.out, null.err} {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage.resize(size);
    auto* list = attributes();
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    ready = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                      sizeof handles, nullptr, nullptr);
    if (!ready) DeleteProcThreadAttributeList(list);
  }
  ~HandleList() {
    if (ready) DeleteProcThreadAttributeList(attributes());
  }
  LPPROC_THREAD_ATTRIBUTE_LIST attributes() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  }
};

}  // namespace

std::optional<std::wstring> find_program(std::wstring_view program) {
  command_line::WindowsSearch search;
  if (std::optional<Path> exe = executable_path()) {
    if (std::optional<Path> dir = parent_dir(*exe)) search.exe_dir = *dir;
  }
  search.system_dir = system_directory(&GetSystemDirectoryW);
  search.windows_dir = system_directory(&GetWindowsDirectoryW);
  search.path_variable = env_var("PATH");
  search.exists = path_exists;
  return command_line::resolve_windows_program(program, search);
}

bool create_process(const Command& command, StartMode mode, std::string* err) {
  std::optional<std::wstring> application = find_program(command.program);
  if (!application) {
    return fail_with(err, "cannot find the program " + path_to_utf8(command.program));
  }
  std::wstring line = command_line::windows_command_line(command.program, command.arguments);

  NullHandles null;
  if (!null.ok()) {
    return fail_with(err, "cannot open the null device: " + error_text(GetLastError()));
  }
  HandleList inherit(null);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = inherit.ready ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null.in;
  startup.StartupInfo.hStdOutput = null.out;
  startup.StartupInfo.hStdError = null.err;
  if (inherit.ready) startup.lpAttributeList = inherit.attributes();

  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (mode == StartMode::detached) flags |= CREATE_BREAKAWAY_FROM_JOB | DETACHED_PROCESS;
  if (inherit.ready) flags |= EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION process{};
  BOOL created = CreateProcessW(application->c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                nullptr, nullptr, &startup.StartupInfo, &process);
  if (!created) {
    const DWORD code = GetLastError();
    return fail_with(err, "cannot start " + path_to_utf8(*application) + ": " + error_text(code));
  }
  // The child belongs to nobody: its handles go at once.
  if (process.hThread) CloseHandle(process.hThread);
  if (process.hProcess) CloseHandle(process.hProcess);
  return true;
}

}  // namespace quelt::platform
