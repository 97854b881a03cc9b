#include <windows.h>

#include <cstring>

#include "platform/args.h"
#include "platform/command_line.h"

namespace quelt::platform {
namespace {

Path from_ansi(const char* text) {
  const int size = static_cast<int>(std::strlen(text));
  if (size == 0) return Path();
  const int n = MultiByteToWideChar(CP_ACP, 0, text, size, nullptr, 0);
  Path wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, size, wide.data(), n);
  return wide;
}

}  // namespace

std::vector<Path> program_arguments(int argc, char** argv) {
  std::vector<Path> args;
  if (const wchar_t* line = GetCommandLineW()) {
    std::vector<std::wstring> words = command_line::split_windows_command_line(line);
    args.assign(words.begin() + 1, words.end());
    return args;
  }
  for (int i = 1; i < argc; ++i) args.push_back(from_ansi(argv[i]));
  return args;
}

}  // namespace quelt::platform
