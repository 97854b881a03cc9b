// The reader's scratch stack of values under construction.
#ifndef QUELT_JSON_VALUE_STACK_H_
#define QUELT_JSON_VALUE_STACK_H_

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "json/json.h"

namespace quelt::json_detail {

// Stack of values under construction, in chunks that never move. The first chunk lives in the
// stack object itself, so small documents need no scratch allocation; chunks above the top are
// released from the top down as containers close, keeping at most one spare.
class ValueStack {
 public:
  static constexpr size_t kChunkSlots = 1024;

  ValueStack() : top_(chunk(0)), limit_(chunk(0) + kChunkSlots) {}
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;
  ~ValueStack() {
    // Only a failed parse leaves values behind.
    size_t live = size();
    for (size_t i = 0; i < live; ++i) chunk(i / kChunkSlots)[i % kChunkSlots].~JsonValue();
    for (JsonValue* c : more_) std::free(c);
  }

  size_t size() const { return cur_ * kChunkSlots + static_cast<size_t>(top_ - chunk(cur_)); }

  // The first value pushed (the stack must hold one).
  JsonValue& bottom() { return chunk(0)[0]; }

  // A new null slot on top, or nullptr when memory runs out.
  JsonValue* push() {
    if (top_ == limit_ && !next_chunk()) return nullptr;
    JsonValue* slot = top_++;
    return new (slot) JsonValue();
  }

  // Moves the values from index `start` to the top (at least one) into `dst` and pops them.
  void pop_into(size_t start, void* dst) {
    size_t low_chunk = start / kChunkSlots;
    auto* out = static_cast<unsigned char*>(dst);
    if (low_chunk == cur_) {  // all in the top chunk: the common case
      JsonValue* first = chunk(cur_) + (start - cur_ * kChunkSlots);
      size_t count = static_cast<size_t>(top_ - first);
      if (count <= 2) {
        // Pairs such as coordinates are common; a library call costs more than the copy.
        std::memcpy(out, static_cast<const void*>(first), sizeof(JsonValue));
        if (count == 2) {
          std::memcpy(out + sizeof(JsonValue), static_cast<const void*>(first + 1),
                      sizeof(JsonValue));
        }
      } else {
        std::memcpy(out, static_cast<const void*>(first), count * sizeof(JsonValue));
      }
      top_ = first;
      return;
    }
    size_t end = size();
    for (size_t k = cur_;; --k) {
      size_t base = k * kChunkSlots;
      size_t lo = std::max(start, base);
      size_t hi = std::min(end, base + kChunkSlots);
      if (hi > lo) {
        std::memcpy(out + (lo - start) * sizeof(JsonValue),
                    static_cast<const void*>(chunk(k) + (lo - base)),
                    (hi - lo) * sizeof(JsonValue));
      }
      if (k == low_chunk) break;
      // Chunk k is empty now: it becomes the spare and anything above it goes back.
      release_above(k);
    }
    cur_ = low_chunk;
    top_ = chunk(cur_) + (start - low_chunk * kChunkSlots);
    limit_ = chunk(cur_) + kChunkSlots;
  }

 private:
  JsonValue* chunk(size_t k) {
    return k == 0 ? reinterpret_cast<JsonValue*>(first_) : more_[k - 1];
  }
  const JsonValue* chunk(size_t k) const {
    return k == 0 ? reinterpret_cast<const JsonValue*>(first_) : more_[k - 1];
  }

  bool next_chunk() {
    size_t next = cur_ + 1;
    if (next > more_.size()) {
      void* c = std::malloc(kChunkSlots * sizeof(JsonValue));
      if (c == nullptr) return false;
      try {
        more_.push_back(static_cast<JsonValue*>(c));
      } catch (const std::bad_alloc&) {
        std::free(c);  // the list of chunks could not grow: nothing may hold the chunk
        return false;
      }
    }
    cur_ = next;
    top_ = chunk(cur_);
    limit_ = top_ + kChunkSlots;
    return true;
  }

  void release_above(size_t k) {
    while (more_.size() > k) {
      std::free(more_.back());
      more_.pop_back();
    }
  }

  alignas(JsonValue) unsigned char first_[kChunkSlots * sizeof(JsonValue)];
  std::vector<JsonValue*> more_;  // chunks 1, 2, ...
  size_t cur_ = 0;
  JsonValue* top_;
  JsonValue* limit_;
};

}  // namespace quelt::json_detail

#endif  // QUELT_JSON_VALUE_STACK_H_
