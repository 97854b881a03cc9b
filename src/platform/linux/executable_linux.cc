// Where the running program is, as Linux tells it: /proc/self/exe. Other
// systems have calls of their own for it.
#include <unistd.h>

#include "platform/system.h"

namespace quelt::platform {

std::optional<Path> executable_path() {
  std::string buffer(256, '\0');
  while (true) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace quelt::platform
