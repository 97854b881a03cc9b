#include <windows.h>

#include <cstdio>

#include "platform/console.h"
#include "platform/system.h"

namespace quelt::platform {

void print_line(Console which, std::string_view line) {
  HANDLE h = GetStdHandle(which == Console::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode)) {
    if (std::optional<Path> text = path_from_utf8(std::string(line) + "\r\n")) {
      const Path& wide = *text;
      DWORD written = 0;
      WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
      return;
    }
  }
  FILE* stream = which == Console::out ? stdout : stderr;
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace quelt::platform
