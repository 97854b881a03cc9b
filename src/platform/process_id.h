// The running process's id, as the system's own tools (kill, taskkill) take
// it. One implementation per platform.
#pragma once

#include <cstdint>

namespace quelt::platform {

uint64_t current_process_id();

}  // namespace quelt::platform
