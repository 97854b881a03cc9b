// What the child test needs of one system: a file handle (descriptor) of
// ours that a child could inherit, and the helper's check of whether a
// handle it was told of is that file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::child_test {

// A file of ours open for reading, inheritable, until its owner goes.
struct InheritableFile {
  intptr_t handle = -1;
  std::string value;  // the handle as decimal text, for a child's command line
  InheritableFile() = default;
  InheritableFile(const InheritableFile&) = delete;
  InheritableFile& operator=(const InheritableFile&) = delete;
  ~InheritableFile();
};

// Opens `path`; false when it cannot.
bool open_inheritable(const std::filesystem::path& path, InheritableFile& file);

// True when `handle` ("stdin", or a value as decimal text) is, in this
// process, the file at `path`.
bool refers_to(std::string_view handle, const std::filesystem::path& path);

}  // namespace quelt::child_test
