// A fresh directory for one test: in the system's temporary directory (TMPDIR
// on POSIX), with a name no other run can take, and removed with all its
// content by its owner.
#pragma once

#include <filesystem>
#include <string_view>

namespace quelt::test_support {

class TempDir {
 public:
  // Ends the test program with a message when no directory can be made:
  // nothing a test does without one would mean anything.
  TempDir();
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace quelt::test_support
