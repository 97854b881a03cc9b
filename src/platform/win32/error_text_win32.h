// The system's words for a Windows error code: "error 5 (Access is denied)".
#pragma once

#include <windows.h>

#include <string>

#include "platform/system.h"

namespace quelt::platform {

inline std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n > 0 && buffer != nullptr) text.assign(buffer, n);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  std::string out = "error " + std::to_string(code);
  if (!text.empty()) out += " (" + path_to_utf8(text) + ")";
  return out;
}

}  // namespace quelt::platform
