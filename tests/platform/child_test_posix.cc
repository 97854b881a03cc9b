/*
 * Marks a file by its descriptor number: one process opens it and passes the number on as text,
 * another looks that number up among its own descriptors and compares the file behind it with a
 * path.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_test_platform.h"

namespace quelt::child_test {

InheritableFile::~InheritableFile() {
  if (handle >= 0) close(static_cast<int>(handle));
}

bool open_inheritable(const std::filesystem::path& path, InheritableFile& file) {
  // Without O_CLOEXEC: only the start's own closing keeps it from a child.
  file.handle = open(path.c_str(), O_RDONLY);
  file.value = std::to_string(file.handle);
  return file.handle >= 0;
}

bool refers_to(std::string_view handle, const std::filesystem::path& path) {
  const int fd = handle == "stdin" ? 0 : std::stoi(std::string(handle));
  struct stat held {};
  struct stat named {};
  // Device and inode together identify a file however its path is spelled. A number that is not
  // open here fails fstat and gives false.
  return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace quelt::child_test
