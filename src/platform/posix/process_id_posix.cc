#include <unistd.h>

#include "platform/process_id.h"

namespace quelt::platform {

uint64_t current_process_id() { return static_cast<uint64_t>(getpid()); }

}  // namespace quelt::platform
