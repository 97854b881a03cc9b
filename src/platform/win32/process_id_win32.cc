#include <windows.h>

#include "platform/process_id.h"

namespace quelt::platform {

uint64_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace quelt::platform
