// Windows path rules as pure text work, compiled on every platform so that
// the native tests cover them. Paths are wide text exactly as they came from
// their source; nothing here touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelt::windows_paths {

// A path is absolute when it has both a prefix and a root: C:\x, \\server\share,
// \\.\device and \\?\anything. C:x, \x and the empty text are not.
bool is_absolute(std::wstring_view path);

// Appends `name` with one backslash between, unless `dir` is empty, already
// ends in a separator, or is a bare drive designator such as C:.
std::wstring join_path(std::wstring_view dir, std::wstring_view name);

// The path without its last component; nothing when there is no parent.
std::optional<std::wstring> parent_dir(std::wstring_view path);

}  // namespace quelt::windows_paths
