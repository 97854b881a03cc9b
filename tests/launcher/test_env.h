// Setting the environment from a test, on either platform.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace quelt::test {

inline void set_env(const char* name, const std::optional<std::filesystem::path>& value) {
#if defined(_WIN32)
  std::wstring wide(name, name + strlen(name));
  SetEnvironmentVariableW(wide.c_str(), value ? value->native().c_str() : nullptr);
#else
  if (value) {
    setenv(name, value->native().c_str(), 1);
  } else {
    unsetenv(name);
  }
#endif
}

}  // namespace quelt::test
