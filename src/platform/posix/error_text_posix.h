// The system's words for an errno value, safe to call from any thread.
#pragma once

#include <string>
#include <system_error>

namespace quelt::platform {

inline std::string errno_text(int error) { return std::generic_category().message(error); }

}  // namespace quelt::platform
