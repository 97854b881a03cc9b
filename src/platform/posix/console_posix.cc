#include <cstdio>

#include "platform/console.h"

namespace quelt::platform {

void print_line(Console which, std::string_view line) {
  FILE* stream = which == Console::out ? stdout : stderr;
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace quelt::platform
