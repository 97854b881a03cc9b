// Lines of text for a person on standard output or standard error (the
// streams as raw bytes are in std_streams.h).
#pragma once

#include <string_view>

namespace quelt::platform {

enum class Console { out, err };

// Writes one line of UTF-8 text and a line break, flushed. A Windows console
// is given the text as UTF-16 so that every character shows; a file or a
// pipe gets the bytes and a line feed.
void print_line(Console which, std::string_view line);

}  // namespace quelt::platform
