#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/memory.h"
#include "platform/posix/memory_posix.h"

namespace quelt::platform {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// From here on a block is mapped on its own: below it the heap serves, and a
// message of a few kilobytes costs no mmap and munmap.
constexpr size_t kSystemThreshold = 4 * kHugePage;

// A mapping of `size` bytes (a multiple of kHugePage) that starts on a huge
// page boundary, asked to be backed by huge pages. The hint may be refused;
// the pages are then ordinary ones.
char* map_aligned(size_t size) {
  void* raw =
      mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  char* const start = static_cast<char*>(raw);
  const size_t misalignment = reinterpret_cast<uintptr_t>(start) % kHugePage;
  const size_t head = misalignment == 0 ? 0 : kHugePage - misalignment;
  char* const aligned = start + head;
  if (head != 0) munmap(start, head);
  munmap(aligned + size, kHugePage - head);
  advise_huge_pages(aligned, size);
  return aligned;
}

size_t round_up(size_t size) { return (size + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void free_bytes(ByteBlock& block) noexcept {
  if (block.data == nullptr) return;
  if (block.from_system) {
    munmap(block.data, block.capacity);
  } else {
    std::free(block.data);
  }
  block.data = nullptr;
  block.capacity = 0;
}

ByteBlock allocate_bytes(size_t size) {
  ByteBlock block;
  if (size >= kSystemThreshold) {
    const size_t rounded = round_up(size);
    if (rounded < size) return block;
    block.data = map_aligned(rounded);
    if (block.data != nullptr) {
      block.capacity = rounded;
      block.from_system = true;
    }
    return block;
  }
  block.data = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
  if (block.data != nullptr) block.capacity = size;
  return block;
}

bool grow_bytes(ByteBlock& block, size_t size, size_t keep) {
  if (size <= block.capacity) return true;
  ByteBlock grown = allocate_bytes(size);
  if (grown.data == nullptr) return false;
  if (keep != 0) std::memcpy(grown.data, block.data, keep);
  block = std::move(grown);
  return true;
}

}  // namespace quelt::platform
