// Text rules for starting a program: Windows command-line quoting, PATH
// splitting on both platforms, and the Windows search for a program. Pure
// functions, compiled everywhere so the native tests cover them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::command_line {

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring quote_windows_argument(std::wstring_view argument);

// A command line split as CommandLineToArgvW splits it: the program first
// (up to the next double quote when it starts with one, else up to white
// space), then arguments between spaces or tabs, where 2n backslashes and a
// double quote give n backslashes and switch quoting, 2n+1 give n and a
// double quote, other backslashes stay, and "" within quotes is one double
// quote. Here so that no program needs shell32.dll for it.
std::vector<std::wstring> split_windows_command_line(std::wstring_view line);

// "program" between double quotes as given, then each argument after a space.
std::wstring windows_command_line(std::wstring_view program,
                                  const std::vector<std::wstring>& arguments);

// PATH entries split at ';', a double quote switching quoting on and off (the
// quotes are dropped); empty entries skipped.
std::vector<std::wstring> split_windows_path_list(std::wstring_view path);

// PATH entries split at ':', empty entries skipped (an empty entry would mean
// the current directory, which is never searched).
std::vector<std::string> split_posix_path_list(std::string_view path);

// Where Windows looks for a program, and how it tells that a path exists.
struct WindowsSearch {
  std::wstring exe_dir;
  std::wstring system_dir;
  std::wstring windows_dir;
  std::optional<std::wstring> path_variable;
  std::function<bool(const std::wstring&)> exists;
};

// The application name CreateProcessW is given for `program`; nothing when it
// cannot be created. The current directory is never searched.
std::optional<std::wstring> resolve_windows_program(std::wstring_view program,
                                                    const WindowsSearch& search);

}  // namespace quelt::command_line
