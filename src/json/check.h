// Whether text is a JSON object, asked without building anything: the GUI's reply line, up to
// 64 MiB, is only checked, never kept as values.
#ifndef QUELT_JSON_CHECK_H_
#define QUELT_JSON_CHECK_H_

#include <string_view>

namespace quelt {

// True when `utf8_text` (valid UTF-8) is exactly one JSON value by the rules of
// parse_json_text, white space around it allowed, and that value is an object. Allocates
// nothing, so it cannot fail for want of memory.
bool is_json_object(std::string_view utf8_text);

}  // namespace quelt

#endif  // QUELT_JSON_CHECK_H_
