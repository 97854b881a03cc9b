// The system's cryptographic random source.
#pragma once

#include <cstddef>
#include <string>

namespace quelt::platform {

// Fills `out` with `size` random bytes; failures follow platform/error.h.
bool random_bytes(unsigned char* out, size_t size, std::string* err);

}  // namespace quelt::platform
