// Runs a fuzz target's checks over the files of its seed directories, without libFuzzer, so that
// the seeds are tests of every build (and of every form of the kernels). A failed check aborts.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "json_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  size_t files = 0;
  for (int i = 1; i < argc; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
      const std::string bytes = quelt::json_testing::read_binary(entry.path());
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      ++files;
    }
  }
  std::printf("%zu seeds checked\n", files);
  return files == 0 ? 1 : 0;
}
