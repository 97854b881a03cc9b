// Memory for buffers that may be large: a message body and the text made
// from it. One implementation per platform.
#pragma once

#include <cstddef>
#include <utility>

namespace quelt::platform {

struct ByteBlock;

// Gives the block's memory back; the block is then empty.
void free_bytes(ByteBlock& block) noexcept;

// Owns `capacity` uninitialised bytes at `data`. Large blocks come straight
// from the system in whole pages, backed by huge pages where the system
// allows: filling 64 MiB then takes 32 page faults instead of 16,384, which
// on a virtual machine cost more than reading the bytes (docs/performance.md). Small
// blocks come from the heap, so that a small message costs no system call.
struct ByteBlock {
  char* data = nullptr;
  size_t capacity = 0;
  bool from_system = false;

  ByteBlock() = default;
  ByteBlock(ByteBlock&& other) noexcept
      : data(std::exchange(other.data, nullptr)),
        capacity(std::exchange(other.capacity, 0)),
        from_system(other.from_system) {}
  ByteBlock& operator=(ByteBlock&& other) noexcept {
    if (this != &other) {
      free_bytes(*this);
      data = std::exchange(other.data, nullptr);
      capacity = std::exchange(other.capacity, 0);
      from_system = other.from_system;
    }
    return *this;
  }
  ByteBlock(const ByteBlock&) = delete;
  ByteBlock& operator=(const ByteBlock&) = delete;
  ~ByteBlock() { free_bytes(*this); }
};

// A block of at least `size` bytes; an empty block when memory runs out.
ByteBlock allocate_bytes(size_t size);

// Makes room for at least `size` bytes, keeping the first `keep`; false, with
// the block unchanged, when memory runs out.
bool grow_bytes(ByteBlock& block, size_t size, size_t keep);

}  // namespace quelt::platform
