#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstring>

#include "platform/args.h"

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
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 1; i < count; ++i) args.emplace_back(wide[i]);
    LocalFree(wide);
    return args;
  }
  for (int i = 1; i < argc; ++i) args.push_back(from_ansi(argv[i]));
  return args;
}

}  // namespace quelt::platform
