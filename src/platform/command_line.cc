#include "platform/command_line.h"

#include "platform/windows_paths.h"

namespace quelt::command_line {
namespace {

bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

bool ends_with_exe(std::wstring_view s) {
  if (s.size() < 4) return false;
  std::wstring_view tail = s.substr(s.size() - 4);
  auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c + (L'a' - L'A') : c; };
  return tail[0] == L'.' && lower(tail[1]) == L'e' && lower(tail[2]) == L'x' &&
         lower(tail[3]) == L'e';
}

}  // namespace

std::wstring quote_windows_argument(std::wstring_view argument) {
  const bool quoted = argument.empty() || argument.find_first_of(L" \t") != std::wstring_view::npos;
  std::wstring out;
  if (quoted) out += L'"';
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; any
    // other run of backslashes stays as it is.
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  // Before the closing quote they would escape it: doubled.
  out.append(quoted ? backslashes * 2 : backslashes, L'\\');
  if (quoted) out += L'"';
  return out;
}

std::wstring windows_command_line(std::wstring_view program,
                                  const std::vector<std::wstring>& arguments) {
  std::wstring line = L"\"";
  line += program;
  line += L'"';
  for (const std::wstring& argument : arguments) {
    line += L' ';
    line += quote_windows_argument(argument);
  }
  return line;
}

std::vector<std::wstring> split_windows_command_line(std::wstring_view line) {
  std::vector<std::wstring> words;
  size_t i = 0;
  std::wstring program;
  if (!line.empty() && line[0] == L'"') {
    const size_t close = line.find(L'"', 1);
    program = std::wstring(line.substr(1, close == std::wstring_view::npos ? close : close - 1));
    i = close == std::wstring_view::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && line[i] != L' ' && line[i] != L'\t') program += line[i++];
  }
  words.push_back(std::move(program));
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::wstring word;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(line[i]))) {
      if (line[i] == L'\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == L'\\') ++n, ++i;
        if (i < line.size() && line[i] == L'"') {
          word.append(n / 2, L'\\');
          if (n % 2 == 1) {
            word += L'"';
            ++i;
          }
        } else {
          word.append(n, L'\\');
        }
        continue;
      }
      if (line[i] == L'"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          word += L'"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      word += line[i++];
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::vector<std::wstring> split_windows_path_list(std::wstring_view path) {
  std::vector<std::wstring> entries;
  std::wstring entry;
  bool in_quotes = false;
  for (wchar_t c : path) {
    if (c == L'"') {
      in_quotes = !in_quotes;
    } else if (c == L';' && !in_quotes) {
      if (!entry.empty()) entries.push_back(std::move(entry));
      entry.clear();
    } else {
      entry += c;
    }
  }
  if (!entry.empty()) entries.push_back(std::move(entry));
  return entries;
}

std::vector<std::string> split_posix_path_list(std::string_view path) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) entries.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

std::optional<std::wstring> resolve_windows_program(std::wstring_view program,
                                                    const WindowsSearch& search) {
  if (program.empty() || is_sep(program.back())) return std::nullopt;
  const bool has_sep = program.find_first_of(L"\\/") != std::wstring_view::npos;
  if (has_sep) {
    if (ends_with_exe(program)) return std::wstring(program);
    std::wstring with_exe = std::wstring(program) + L".exe";
    if (search.exists(with_exe)) return with_exe;
    return std::wstring(program);
  }
  std::wstring name(program);
  if (name.find(L'.') == std::wstring::npos) name += L".exe";
  std::vector<std::wstring> dirs = {search.exe_dir, search.system_dir, search.windows_dir};
  if (search.path_variable) {
    for (std::wstring& entry : split_windows_path_list(*search.path_variable)) {
      dirs.push_back(std::move(entry));
    }
  }
  for (const std::wstring& dir : dirs) {
    if (dir.empty()) continue;
    std::wstring candidate = windows_paths::join_path(dir, name);
    if (search.exists(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace quelt::command_line
