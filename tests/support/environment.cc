/*
 * Changes environment variables and files beside the executable, and undoes the change when the
 * scope ends. Each constructor saves the old state before replacing it, with nothing standing for
 * a variable or file that was absent. The destructor passes that state to set_env or put, the same
 * calls that made the change.
 */
#include "environment.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "platform/system.h"

namespace quelt::test_support {
namespace fs = std::filesystem;

void set_env(const std::string& name, const std::optional<fs::path>& value) {
#if defined(_WIN32)
  // Copying char by char gives the right wide name only for ASCII.
  const std::wstring wide(name.begin(), name.end());
  SetEnvironmentVariableW(wide.c_str(), value ? value->native().c_str() : nullptr);
#else
  if (value) {
    setenv(name.c_str(), value->native().c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

ScopedEnv::ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
  for (const auto& [name, value] : values) {
    std::optional<platform::Path> old = platform::env_var(name);
    saved_[name] = old ? std::optional<fs::path>(*old) : std::nullopt;
    set_env(name, value ? std::optional<fs::path>(*value) : std::nullopt);
  }
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) set_env(name, value);
}

fs::path executable_dir() {
  std::optional<platform::Path> exe = platform::executable_path();
  return exe ? fs::path(*exe).parent_path() : fs::path();
}

ScopedFileBesideExecutable::ScopedFileBesideExecutable(const std::string& name,
                                                       const std::optional<std::string>& content)
    : path_(executable_dir() / name) {
  std::ifstream in(path_, std::ios::binary);
  if (in) {
    saved_ = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Windows can refuse to remove a file that is still open, and put removes it next.
  in.close();
  put(content);
}

ScopedFileBesideExecutable::~ScopedFileBesideExecutable() { put(saved_); }

void ScopedFileBesideExecutable::put(const std::optional<std::string>& content) const {
  std::error_code ignored;
  // Removing first is what makes nothing mean "no such file"; a file already missing is no
  // problem.
  fs::remove(path_, ignored);
  if (content) std::ofstream(path_, std::ios::binary) << *content;
}

}  // namespace quelt::test_support
