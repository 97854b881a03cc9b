// A kept child on Windows. Our ends of its pipes are named pipes opened for
// overlapped I/O, so that every read, write and connect can be given up at
// its deadline (an anonymous pipe's I/O cannot be); the child's ends are
// ordinary blocking handles, the only ones it inherits.
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <utility>
#include <vector>

#include "platform/child.h"
#include "platform/command_line.h"
#include "platform/error.h"
#include "platform/random.h"
#include "platform/win32/error_text_win32.h"
#include "platform/win32/handle_win32.h"
#include "platform/win32/program_win32.h"

namespace quelt::platform {
namespace {

using Deadline = Clock::time_point;

constexpr DWORD kPipeBuffer = 64 * 1024;
// Exit codes of a child we end, as POSIX reports one ended by the signal.
constexpr UINT kKilledCode = 128 + 9;
constexpr UINT kTerminatedCode = 128 + 15;

// The owners keep a HANDLE's bits as an integer, which is what a HANDLE is
// (clang-tidy 14's analyzer cannot follow a bit_cast of one).
// NOLINTBEGIN(performance-no-int-to-ptr)
HANDLE handle_of(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
// NOLINTEND(performance-no-int-to-ptr)
HANDLE handle_of(const Pipe& pipe) { return handle_of(pipe.handle); }
HANDLE handle_of(const ProcessHandle& process) { return handle_of(process.handle); }

// Milliseconds left until the deadline, rounded up, for a wait: 0 once it
// has passed, and never INFINITE.
DWORD ms_until(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(left);
}

// How the end of a pipe shows: the other side closed it, or never opened it.
// Wine reports some of these where Windows reports others.
bool is_pipe_end(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

// One overlapped call with an event of its own. It stays where it is: the
// system writes to it until the call ends.
struct Overlapped {
  Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED ov{};
  Overlapped() { ov.hEvent = event.handle; }
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;
  bool ready() const { return event.handle != nullptr; }
};

struct IoOutcome {
  IoStatus status;
  DWORD bytes = 0;
};

// Finishes a call that `started` (its result) began on `ov`: at the
// deadline it is cancelled, and the cancellation waited for, as the call
// still uses the caller's buffer and OVERLAPPED until it ends.
IoOutcome complete(HANDLE h, Overlapped& call, BOOL started, Deadline deadline) {
  if (!started) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return {is_pipe_end(error) ? IoStatus::end : IoStatus::failed};
  }
  bool cancelled = false;
  if (!started && WaitForSingleObject(call.event.handle, ms_until(deadline)) != WAIT_OBJECT_0) {
    CancelIoEx(h, &call.ov);
    cancelled = true;
  }
  DWORD bytes = 0;
  if (GetOverlappedResult(h, &call.ov, &bytes, TRUE)) return {IoStatus::ok, bytes};
  const DWORD error = GetLastError();
  if (cancelled && error == ERROR_OPERATION_ABORTED) return {IoStatus::timed_out, bytes};
  return {is_pipe_end(error) ? IoStatus::end : IoStatus::failed, bytes};
}

std::string hex_digits(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// 16 hex digits no other process can guess: a pipe's name is all that
// keeps a stranger from opening it before the child does.
std::optional<std::wstring> random_digits(std::string* err) {
  unsigned char bytes[8];
  if (!random_bytes(bytes, sizeof bytes, err)) return std::nullopt;
  uint64_t value = 0;
  for (unsigned char b : bytes) value = value << 8 | b;
  const std::string digits = hex_digits(value);
  return std::wstring(digits.begin(), digits.end());
}

// Our end of a named pipe: the only instance of its name, for overlapped I/O,
// not inheritable. `outbound` when we write and the child reads.
std::optional<Pipe> make_server(const std::wstring& name, bool outbound, std::string* err) {
  HANDLE h =
      CreateNamedPipeW(name.c_str(),
                       (outbound ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) |
                           FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       1, kPipeBuffer, kPipeBuffer, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return fail_with(
        err, "cannot make the pipe " + path_to_utf8(name) + ": " + error_text(GetLastError()));
  }
  return Pipe(reinterpret_cast<intptr_t>(h));
}

// A handle the child inherits: only those named in its handle list go.
Handle open_inheritable(const wchar_t* path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            &inheritable, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// One of the child's standard handles, and our end when it is a pipe.
struct Slot {
  Handle theirs;
  Pipe ours;
};

std::atomic<uint64_t> pipes_made{0};

// A pipe between us and the child, connected: the child's end is opened
// here, so no other process can take its place.
std::optional<Slot> make_pipe(bool child_reads, std::string* err) {
  std::optional<std::wstring> digits = random_digits(err);
  if (!digits) return std::nullopt;
  const std::string serial =
      std::to_string(GetCurrentProcessId()) + "." + std::to_string(pipes_made.fetch_add(1)) + ".";
  const std::wstring name =
      L"\\\\.\\pipe\\quelt.child." + std::wstring(serial.begin(), serial.end()) + *digits;
  std::optional<Pipe> ours = make_server(name, child_reads, err);
  if (!ours) return std::nullopt;
  // The access an anonymous pipe's ends have: the child may ask and set
  // what such an end allows.
  Handle theirs = open_inheritable(
      name.c_str(),
      child_reads ? GENERIC_READ | FILE_WRITE_ATTRIBUTES : GENERIC_WRITE | FILE_READ_ATTRIBUTES,
      OPEN_EXISTING);
  if (theirs.handle == INVALID_HANDLE_VALUE) {
    return fail_with(err, "cannot open the child's end of a pipe: " + error_text(GetLastError()));
  }
  return Slot{std::move(theirs), std::move(*ours)};
}

// The child's handle for `stream`, and our end of a pipe.
std::optional<Slot> make_slot(const ChildStreamSetup& stream, bool is_input, std::string* err) {
  switch (stream.kind) {
    case ChildStream::pipe:
      return make_pipe(is_input, err);
    case ChildStream::file: {
      Handle h = is_input ? open_inheritable(stream.file.c_str(), GENERIC_READ, OPEN_EXISTING)
                          : open_inheritable(stream.file.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
      if (h.handle == INVALID_HANDLE_VALUE) {
        return fail_with(
            err, "cannot open " + path_to_utf8(stream.file) + ": " + error_text(GetLastError()));
      }
      return Slot{std::move(h), {}};
    }
    case ChildStream::null_device: {
      Handle h =
          open_inheritable(L"\\\\.\\NUL", is_input ? GENERIC_READ : GENERIC_WRITE, OPEN_EXISTING);
      if (h.handle == INVALID_HANDLE_VALUE) {
        return fail_with(err, "cannot open the null device: " + error_text(GetLastError()));
      }
      return Slot{std::move(h), {}};
    }
    case ChildStream::closed:
      // A null standard handle: the child has none.
      return Slot{Handle(nullptr), {}};
  }
  return fail_with(err, "unknown kind of stream");
}

// Names exactly the handles the child inherits: without it every
// inheritable handle of this process would go along.
struct InheritList {
  std::vector<HANDLE> handles;
  std::vector<char> storage;
  bool ready = false;

  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  explicit InheritList(std::vector<HANDLE> wanted) : handles(std::move(wanted)) {}
  ~InheritList() {
    if (ready) DeleteProcThreadAttributeList(attributes());
  }
  bool prepare(std::string* err) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage.resize(size);
    if (!InitializeProcThreadAttributeList(attributes(), 1, 0, &size)) {
      return fail_with(err,
                       "cannot make the child's attribute list: " + error_text(GetLastError()));
    }
    ready = true;
    if (!UpdateProcThreadAttribute(attributes(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   handles.data(), handles.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
      return fail_with(err,
                       "cannot name the handles the child inherits: " + error_text(GetLastError()));
    }
    return true;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST attributes() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  }
};

std::wstring_view name_of(std::wstring_view entry) {
  // Entries such as "=C:=C:\dir" (a drive's directory) start with '='.
  return entry.substr(0, entry.find(L'=', 1));
}

// Windows' names of variables differ in case only as spellings of one name.
bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Our environment with the setup's changes, as CreateProcessW takes one:
// sorted by name, each entry ended by a NUL, and one more NUL at the end.
std::wstring environment_block(const ChildSetup& setup) {
  std::vector<std::wstring> entries;
  if (wchar_t* ours = GetEnvironmentStringsW()) {
    for (const wchar_t* e = ours; *e != L'\0'; e += wcslen(e) + 1) {
      const std::wstring_view name = name_of(e);
      bool replaced = false;
      for (const Path& removed : setup.unset_env) replaced = replaced || same_name(name, removed);
      for (const Path& set : setup.set_env) replaced = replaced || same_name(name, name_of(set));
      if (!replaced) entries.emplace_back(e);
    }
    FreeEnvironmentStringsW(ours);
  }
  entries.insert(entries.end(), setup.set_env.begin(), setup.set_env.end());
  std::stable_sort(
      entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const std::wstring_view x = name_of(a);
        const std::wstring_view y = name_of(b);
        return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                    static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
      });
  std::wstring block;
  for (const std::wstring& e : entries) {
    block += e;
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

void replace_all(std::wstring& text, std::wstring_view what, std::wstring_view with) {
  for (size_t at = text.find(what); at != std::wstring::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// Our end of one of Chromium's pipes, waiting for the child (cmd.exe's
// redirection) to open it.
struct Listening {
  Pipe pipe;
  Overlapped call;
  bool pending = false;
  bool connected = false;
  Listening() = default;
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;
  ~Listening();
};

bool begin_connect(Listening& end, std::string* err) {
  if (!end.call.ready()) {
    return fail_with(err, "cannot make an event: " + error_text(GetLastError()));
  }
  if (ConnectNamedPipe(handle_of(end.pipe), &end.call.ov)) {
    end.connected = true;
    return true;
  }
  switch (const DWORD error = GetLastError()) {
    case ERROR_IO_PENDING:
      end.pending = true;
      return true;
    case ERROR_PIPE_CONNECTED:
    // Opened and closed already: what the child wrote can still be read.
    case ERROR_NO_DATA:
      end.connected = true;
      return true;
    default:
      return fail_with(err, "cannot wait for the child to open its pipe: " + error_text(error));
  }
}

// Whether the child has opened it; a connect still pending is given up
// first, as it uses its OVERLAPPED until it ends.
bool finish_connect(Listening& end) {
  if (!end.pending) return end.connected;
  if (WaitForSingleObject(end.call.event.handle, 0) != WAIT_OBJECT_0) {
    CancelIoEx(handle_of(end.pipe), &end.call.ov);
  }
  DWORD unused = 0;
  end.connected = GetOverlappedResult(handle_of(end.pipe), &end.call.ov, &unused, TRUE) != 0 ||
                  GetLastError() == ERROR_NO_DATA;
  end.pending = false;
  return end.connected;
}

Listening::~Listening() { finish_connect(*this); }

struct BrowserPipes {
  std::wstring in_name;
  std::wstring out_name;
  Listening in;   // we write, the child reads
  Listening out;  // the child writes, we read
};

// Makes both pipes and waits for the child on them, in place.
bool make_browser_pipes(BrowserPipes& pipes, std::string* err) {
  std::optional<std::wstring> digits = random_digits(err);
  if (!digits) return false;
  pipes.in_name = L"\\\\.\\pipe\\chrome.nativeMessaging.in." + *digits;
  pipes.out_name = L"\\\\.\\pipe\\chrome.nativeMessaging.out." + *digits;
  std::optional<Pipe> in = make_server(pipes.in_name, true, err);
  if (!in) return false;
  std::optional<Pipe> out = make_server(pipes.out_name, false, err);
  if (!out) return false;
  pipes.in.pipe = std::move(*in);
  pipes.out.pipe = std::move(*out);
  return begin_connect(pipes.in, err) && begin_connect(pipes.out, err);
}

// Waits until the child has opened both pipes, has ended, or the time is up.
bool await_browser_pipes(BrowserPipes& pipes, const ProcessHandle& process, Duration within,
                         std::string* err) {
  const Deadline deadline = Clock::now() + within;
  Listening* const ends[] = {&pipes.in, &pipes.out};
  bool ended = false;
  while (!ended) {
    std::vector<HANDLE> waits;
    for (const Listening* end : ends) {
      if (end->pending) waits.push_back(end->call.event.handle);
    }
    if (waits.empty()) break;
    waits.push_back(handle_of(process));
    const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE,
                                              ms_until(deadline));
    if (woke >= WAIT_OBJECT_0 + waits.size()) break;  // the time is up, or the wait failed
    const HANDLE which = waits[woke - WAIT_OBJECT_0];
    ended = which == handle_of(process);
    for (Listening* end : ends) {
      if (end->pending && which == end->call.event.handle) finish_connect(*end);
    }
  }
  const bool in_open = finish_connect(pipes.in);
  const bool out_open = finish_connect(pipes.out);
  if (in_open && out_open) return true;
  const std::string missing = !in_open && !out_open ? "its pipes"
                              : !in_open            ? "the pipe of its input"
                                                    : "the pipe of its output";
  DWORD code = 0;
  if (ended && GetExitCodeProcess(handle_of(process), &code)) {
    return fail_with(
        err, "the child ended with code " + std::to_string(code) + " before it opened " + missing);
  }
  return fail_with(err, "the child did not open " + missing + " in time");
}

int signal_code(StopSignal signal) {
  return signal == StopSignal::kill ? static_cast<int>(kKilledCode)
                                    : static_cast<int>(kTerminatedCode);
}

}  // namespace

bool PipeTraits::close(Handle pipe) { return CloseHandle(handle_of(pipe)) != 0; }

bool ProcessHandleTraits::close(Handle process) { return CloseHandle(handle_of(process)) != 0; }

ChildProcess::~ChildProcess() {
  input.close();
  output.close();
  if (handle.held() && !exit_code) {
    TerminateProcess(handle_of(handle), kKilledCode);
    WaitForSingleObject(handle_of(handle), INFINITE);
  }
}

std::optional<ChildProcess> start_child(const ChildSetup& setup, std::string* err) {
  if (setup.argv.empty()) return fail_with(err, "no program to start");
  if (setup.umask) return fail_with(err, "Windows keeps no file-mode mask to start a child with");
  if (setup.browser_named_pipes && (!setup.raw_command_line || setup.in.kind != ChildStream::pipe ||
                                    setup.out.kind != ChildStream::pipe)) {
    return fail_with(err,
                     "a start through a browser's named pipes needs a command line of its own, "
                     "and pipes as the child's input and output");
  }
  std::optional<std::wstring> application = find_program(setup.argv[0]);
  if (!application) return fail_with(err, "cannot find the program " + path_to_utf8(setup.argv[0]));

  std::optional<BrowserPipes> browser;
  if (setup.browser_named_pipes && !make_browser_pipes(browser.emplace(), err)) {
    return std::nullopt;
  }
  std::wstring line;
  if (setup.raw_command_line) {
    line = *setup.raw_command_line;
    if (browser) {
      replace_all(line, L"<in>", browser->in_name);
      replace_all(line, L"<out>", browser->out_name);
    }
  } else {
    line = command_line::windows_command_line(
        setup.argv[0], std::vector<std::wstring>(setup.argv.begin() + 1, setup.argv.end()));
  }

  // With the browser's pipes, cmd.exe's redirections give the host its
  // input and output; cmd.exe itself has the null device.
  const ChildStreamSetup null_stream{ChildStream::null_device, {}};
  std::optional<Slot> in = make_slot(browser ? null_stream : setup.in, true, err);
  if (!in) return std::nullopt;
  std::optional<Slot> out = make_slot(browser ? null_stream : setup.out, false, err);
  if (!out) return std::nullopt;
  std::optional<Slot> error = make_slot(setup.err, false, err);
  if (!error) return std::nullopt;

  std::vector<HANDLE> inherited;
  for (const Slot* slot : {&*in, &*out, &*error}) {
    if (slot->theirs.handle != nullptr) inherited.push_back(slot->theirs.handle);
  }
  InheritList inherit(inherited);
  if (!inherited.empty() && !inherit.prepare(err)) return std::nullopt;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = inherit.ready ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in->theirs.handle;
  startup.StartupInfo.hStdOutput = out->theirs.handle;
  startup.StartupInfo.hStdError = error->theirs.handle;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  // Without a handle to pass the child inherits nothing, and needs no list.
  if (inherit.ready) {
    startup.lpAttributeList = inherit.attributes();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  if (browser) {
    // As a browser starts a host: no console window, nothing shown.
    startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    flags |= CREATE_NO_WINDOW;
  }
  std::wstring env;
  if (!setup.set_env.empty() || !setup.unset_env.empty()) env = environment_block(setup);

  PROCESS_INFORMATION process{};
  const BOOL created = CreateProcessW(
      application->c_str(), line.data(), nullptr, nullptr, inherit.ready ? TRUE : FALSE, flags,
      env.empty() ? nullptr : env.data(), setup.directory ? setup.directory->c_str() : nullptr,
      &startup.StartupInfo, &process);
  if (!created) {
    return fail_with(
        err, "cannot start " + path_to_utf8(*application) + ": " + error_text(GetLastError()));
  }
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  if (process.hProcess == nullptr) {
    // Wine starts a Linux program so, without a handle to keep or wait on.
    return fail_with(
        err, "started " + path_to_utf8(*application) + ", but the system gave no handle to it");
  }
  ChildProcess child;
  child.id = process.dwProcessId;
  child.handle = ProcessHandle(reinterpret_cast<intptr_t>(process.hProcess));
  if (browser) {
    // A child that fails here is ended by its owner going.
    if (!await_browser_pipes(*browser, child.handle, setup.browser_pipes_within, err)) {
      return std::nullopt;
    }
    child.input = std::move(browser->in.pipe);
    child.output = std::move(browser->out.pipe);
  } else {
    child.input = std::move(in->ours);
    child.output = std::move(out->ours);
  }
  return child;
}

IoStatus write_to_pipe(const Pipe& pipe, std::string_view bytes, Deadline deadline) {
  if (!pipe.held()) return IoStatus::failed;
  const HANDLE h = handle_of(pipe);
  while (!bytes.empty()) {
    Overlapped call;
    if (!call.ready()) return IoStatus::failed;
    const DWORD size = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1U << 30));
    const IoOutcome outcome =
        complete(h, call, WriteFile(h, bytes.data(), size, nullptr, &call.ov), deadline);
    if (outcome.status != IoStatus::ok) return outcome.status;
    if (outcome.bytes == 0) return IoStatus::failed;
    bytes.remove_prefix(outcome.bytes);
  }
  return IoStatus::ok;
}

Received read_from_pipe(const Pipe& pipe, char* buffer, size_t capacity, Deadline deadline) {
  if (!pipe.held()) return {IoStatus::failed};
  const HANDLE h = handle_of(pipe);
  Overlapped call;
  if (!call.ready()) return {IoStatus::failed};
  const DWORD size = static_cast<DWORD>(std::min<size_t>(capacity, 1U << 30));
  const IoOutcome outcome =
      complete(h, call, ReadFile(h, buffer, size, nullptr, &call.ov), deadline);
  if (outcome.status != IoStatus::ok) return {outcome.status};
  // Wine ends some pipes with a read of nothing rather than an error.
  if (outcome.bytes == 0) return {IoStatus::end};
  return {IoStatus::ok, outcome.bytes};
}

std::optional<int> wait_child(ChildProcess& child, Deadline deadline) {
  if (child.exit_code) return child.exit_code;
  if (!child.handle.held()) return std::nullopt;
  if (WaitForSingleObject(handle_of(child.handle), ms_until(deadline)) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(handle_of(child.handle), &code)) return std::nullopt;
  child.exit_code = static_cast<int>(code);
  return child.exit_code;
}

std::optional<ChildExit> collect_child(ChildProcess& child) {
  if (!child.handle.held() || child.exit_code) return std::nullopt;
  const HANDLE h = handle_of(child.handle);
  if (WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(h, &code)) return std::nullopt;
  child.exit_code = static_cast<int>(code);
  // The process object keeps its counters after the exit, while we hold it.
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  const uint64_t peak_kib =
      GetProcessMemoryInfo(h, &counters, sizeof counters) ? counters.PeakWorkingSetSize / 1024 : 0;
  return ChildExit{*child.exit_code, peak_kib};
}

bool signal_process(int64_t id, StopSignal signal) {
  if (id <= 0 || id > UINT32_MAX) return false;
  if (signal == StopSignal::interrupt || signal == StopSignal::hangup) return false;
  Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id)));
  if (process.handle == nullptr) return false;
  return TerminateProcess(process.handle, static_cast<UINT>(signal_code(signal))) != 0;
}

bool process_running(int64_t id) {
  if (id <= 0 || id > UINT32_MAX) return false;
  Handle process(
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id)));
  // Another user's process that we may not open still runs.
  if (process.handle == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  return WaitForSingleObject(process.handle, 0) == WAIT_TIMEOUT;
}

}  // namespace quelt::platform
