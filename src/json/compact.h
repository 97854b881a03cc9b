// Straight from the bytes of a JSON object to the text write_json gives for it, without a tree
// in between: a 64 MiB array of small numbers would need sixteen bytes per element as values,
// but its text needs about two.
#ifndef QUELT_JSON_COMPACT_H_
#define QUELT_JSON_COMPACT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/memory.h"

namespace quelt {

// The compact text of an object with the member under one key left out (a repeat of it too),
// and the place where a member under that key belongs in key order.
struct CompactObject {
  platform::ByteBlock block;  // holds the text
  size_t size = 0;            // of the text
  // Offset of the gap: just after the '{', or at the ',' or '}' that ends the member before it.
  size_t gap = 0;
  bool members_before_gap = false;
  bool members_after_gap = false;
  // Offsets of the compact text of the value under the looked-up key; begin == end when absent.
  size_t looked_up_begin = 0;
  size_t looked_up_end = 0;

  std::string_view text() const { return {block.data, size}; }
  std::string_view looked_up() const {
    return {block.data + looked_up_begin, looked_up_end - looked_up_begin};
  }
};

// Why compact_object gave nothing: the bytes are no JSON object, or memory ran out before that
// was known.
enum class CompactFailure { invalid, no_memory };

// Reads `bytes` by the rules of parse_json_bytes and writes the object it holds as write_json
// would, with the top-level member `left_out` dropped; `look_up` names a top-level member whose
// value text is wanted. Nothing when the bytes do not parse, the value is no object, or memory
// runs out; `failure`, when given, receives which.
std::optional<CompactObject> compact_object(std::string_view bytes, std::string_view left_out,
                                            std::string_view look_up,
                                            CompactFailure* failure = nullptr);

// The same for the `size` bytes at the start of `text`, which the compact text is written over:
// a message costs its own size once, not twice. The block is used up either way.
std::optional<CompactObject> compact_object(platform::ByteBlock text, size_t size,
                                            std::string_view left_out, std::string_view look_up,
                                            CompactFailure* failure = nullptr);

// The text with a member put in the gap, in three pieces, so that a large text is sent without
// being copied: the text before the gap, the member with the comma it needs, the rest.
struct FilledGap {
  std::string_view head;
  std::string member;
  std::string_view tail;
};

// `value` is the member's value as JSON text; `key` needs no escape.
FilledGap fill_gap(const CompactObject& object, std::string_view key, std::string_view value);

}  // namespace quelt

#endif  // QUELT_JSON_COMPACT_H_
