// Native-messaging frames as bytes, written out independently of the host's
// own code so that tests check it rather than repeat it: a 4-byte
// little-endian length, then that many bytes of payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::test_support {

std::string frame_header(uint32_t length);
std::string frame(std::string_view payload);

// The length a header announces; nothing unless `header` holds 4 bytes.
std::optional<uint32_t> frame_length(std::string_view header);

}  // namespace quelt::test_support
