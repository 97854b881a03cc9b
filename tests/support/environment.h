// What a test changes around the program under test for one scope, put back
// afterwards: environment variables, and files beside the test executable
// (where the host looks for its pointer file and a GUI program).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quelt::test_support {

// Sets a variable, or removes it when `value` is nothing.
void set_env(const std::string& name, const std::optional<std::filesystem::path>& value);

// Sets or removes variables for one scope, then puts them back.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::filesystem::path>> saved_;
};

// The directory of the running test executable.
std::filesystem::path executable_dir();

// The file `name` beside the test executable holds `content` (nothing: there
// is no such file) for one scope; whatever was there before is put back.
// Each test executable that plants one has a directory of its own.
class ScopedFileBesideExecutable {
 public:
  ScopedFileBesideExecutable(const std::string& name, const std::optional<std::string>& content);
  ~ScopedFileBesideExecutable();
  ScopedFileBesideExecutable(const ScopedFileBesideExecutable&) = delete;
  ScopedFileBesideExecutable& operator=(const ScopedFileBesideExecutable&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void put(const std::optional<std::string>& content) const;

 private:
  std::filesystem::path path_;
  std::optional<std::string> saved_;
};

}  // namespace quelt::test_support
