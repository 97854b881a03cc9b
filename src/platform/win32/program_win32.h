// The program that a start on Windows runs, found as create_process and
// start_child both find it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelt::platform {

// The application name CreateProcessW is given for `program`: one without a
// separator is looked for beside our executable, in the system directories
// and along PATH (command_line::resolve_windows_program). Nothing when it
// cannot be found.
std::optional<std::wstring> find_program(std::wstring_view program);

}  // namespace quelt::platform
