#include <cstdlib>

#include "platform/memory.h"

// The heap serves every size: large pages on Windows need a privilege that
// an ordinary user's process does not hold.
namespace quelt::platform {

void free_bytes(ByteBlock& block) noexcept {
  std::free(block.data);
  block.data = nullptr;
  block.capacity = 0;
}

ByteBlock allocate_bytes(size_t size) {
  ByteBlock block;
  block.data = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
  if (block.data != nullptr) block.capacity = size;
  return block;
}

bool grow_bytes(ByteBlock& block, size_t size, size_t keep) {
  if (size <= block.capacity) return true;
  (void)keep;  // realloc keeps everything
  char* grown = static_cast<char*>(std::realloc(block.data, size));
  if (grown == nullptr) return false;
  block.data = grown;
  block.capacity = size;
  return true;
}

}  // namespace quelt::platform
