#include "platform/windows_paths.h"

namespace quelt::windows_paths {
namespace {

bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }
bool is_ascii_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// Which characters end a component: verbatim paths know only the backslash.
enum class Separators { backslash_only, both };

// Length of the component that starts at `from`, up to the next separator.
size_t component_end(std::wstring_view path, size_t from, Separators separators) {
  const bool backslash_only = separators == Separators::backslash_only;
  size_t i = from;
  while (i < path.size() && !(backslash_only ? path[i] == L'\\' : is_sep(path[i]))) ++i;
  return i;
}

// Length of the prefix together with its root, or nothing for a path
// without a prefix. A drive without a separator after it has a prefix but
// no root: `rooted` tells.
struct Prefix {
  size_t length;  // prefix and root
  bool rooted;
};

std::optional<Prefix> prefix_of(std::wstring_view p) {
  if (p.substr(0, 4) == L"\\\\?\\") {
    // Verbatim: only backslashes separate, and the root is implied. With
    // UNC\ the server and share belong to the prefix.
    size_t at = 4;
    if (p.substr(4, 4) == L"UNC\\") {
      at = component_end(p, 8, Separators::backslash_only);
      if (at < p.size()) at = component_end(p, at + 1, Separators::backslash_only);
    } else {
      at = component_end(p, 4, Separators::backslash_only);
    }
    if (at < p.size()) ++at;  // the separator after the prefix
    return Prefix{at, true};
  }
  if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
    if (p.size() >= 4 && p[2] == L'.' && is_sep(p[3])) {
      size_t end = component_end(p, 4, Separators::both);
      if (end == 4) return std::nullopt;
      return Prefix{end < p.size() ? end + 1 : end, true};
    }
    size_t server_end = component_end(p, 2, Separators::both);
    if (server_end == 2 || server_end >= p.size()) return std::nullopt;
    size_t share_end = component_end(p, server_end + 1, Separators::both);
    if (share_end == server_end + 1) return std::nullopt;
    return Prefix{share_end < p.size() ? share_end + 1 : share_end, true};
  }
  if (p.size() >= 2 && is_ascii_letter(p[0]) && p[1] == L':') {
    bool rooted = p.size() >= 3 && is_sep(p[2]);
    return Prefix{rooted ? size_t{3} : size_t{2}, rooted};
  }
  return std::nullopt;
}

}  // namespace

bool is_absolute(std::wstring_view path) {
  std::optional<Prefix> prefix = prefix_of(path);
  return prefix && prefix->rooted;
}

std::wstring join_path(std::wstring_view dir, std::wstring_view name) {
  std::wstring out(dir);
  bool bare_drive = dir.size() == 2 && is_ascii_letter(dir[0]) && dir[1] == L':';
  if (!dir.empty() && !is_sep(dir.back()) && !bare_drive) out += L'\\';
  out += name;
  return out;
}

std::optional<std::wstring> parent_dir(std::wstring_view path) {
  std::optional<Prefix> prefix = prefix_of(path);
  const bool verbatim = path.substr(0, 4) == L"\\\\?\\";
  size_t start = 0;
  if (prefix) {
    start = prefix->length;
  } else if (!path.empty() && is_sep(path[0])) {
    start = 1;
  }
  // Trailing separators do not make a component of their own.
  size_t end = path.size();
  while (end > start && (verbatim ? path[end - 1] == L'\\' : is_sep(path[end - 1]))) --end;
  if (end == start) return std::nullopt;  // only a prefix or root: no parent
  size_t cut = end;
  while (cut > start && !(verbatim ? path[cut - 1] == L'\\' : is_sep(path[cut - 1]))) --cut;
  if (cut == start) return std::wstring(path.substr(0, start));
  // Drop the separator(s) before the last component, keeping a root.
  while (cut > start && (verbatim ? path[cut - 1] == L'\\' : is_sep(path[cut - 1]))) --cut;
  return std::wstring(path.substr(0, cut));
}

}  // namespace quelt::windows_paths
