// Fuzz target for the rules that turn the pointer file's content into a
// profile path, and for the Windows path rules beside them. A path taken from
// the pointer is valid UTF-8 text, absolute, free of white space at its ends
// and of NUL bytes, and reading it back as a pointer gives it again; added
// white space around it changes nothing. The Windows rules never fail on any
// text: the parent of a path is a prefix of it, and joining a name to a
// parent gives back a path that has that parent.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "gui_link/profile.h"
#include "json/text.h"
#include "platform/windows_paths.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Each byte as one wide character: the Windows rules are about separators,
// colons, dots and letters, all ASCII.
std::wstring widen(std::string_view text) { return std::wstring(text.begin(), text.end()); }

void check_windows_rules(std::string_view text) {
  const std::wstring path = widen(text);
  const bool absolute = quelt::windows_paths::is_absolute(path);
  std::optional<std::wstring> parent = quelt::windows_paths::parent_dir(path);
  if (parent) {
    check(path.compare(0, parent->size(), *parent) == 0);
  }
  const std::wstring joined = quelt::windows_paths::join_path(path, L"ipc.json");
  check(joined.size() >= path.size() + 8);
  check(joined.compare(0, path.size(), path) == 0);
  // A name joined to an absolute directory stays absolute.
  if (absolute) check(quelt::windows_paths::is_absolute(joined));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  check_windows_rules(content);

  const std::optional<quelt::platform::Path> path = quelt::path_from_pointer(content);
  const std::optional<quelt::platform::Path> padded =
      quelt::path_from_pointer("\r\n " + std::string(content) + "\n\t ");
  check(path == padded);
  if (!path) return 0;

  check(quelt::is_valid_utf8(content));
  check(quelt::platform::is_absolute_path(*path));
  const std::string text = quelt::platform::path_to_utf8(*path);
  check(text.find('\0') == std::string::npos);
  check(quelt::trim_white_space(text) == text);
  check(quelt::path_from_pointer(text) == path);
  return 0;
}
