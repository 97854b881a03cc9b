/*
 * Makes a randomly named directory and ties it to one object, which removes the tree when it is
 * destroyed or assigned over. An empty path_ means that the object owns nothing, and moves leave
 * their source that way. Removal errors are ignored.
 */
#include "temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>

namespace quelt::test_support {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (!error) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      // Two 32-bit draws fill the 16 hex digits of the name.
      const unsigned long long suffix =
          (static_cast<unsigned long long>(random()) << 32) | random();
      char name[40];
      std::snprintf(name, sizeof name, "quelt-test-%016llx", suffix);
      fs::path candidate = base / name;
      // create_directory is false, without an error, when the name is taken.
      if (fs::create_directory(candidate, error)) {
        fs::permissions(candidate, fs::perms::owner_all, error);
        path_ = std::move(candidate);
        return;
      }
      // A taken name leaves `error` clear and leads to another draw; a real error ends the
      // attempts.
      if (error) break;
    }
  }
  std::fprintf(stderr, "cannot make a temporary directory: %s\n", error.message().c_str());
  std::abort();
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

// The explicit clear is needed because a moved-from path is not guaranteed to be empty.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

}  // namespace quelt::test_support
