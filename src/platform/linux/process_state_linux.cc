// Whether a process runs, as Linux tells it: a signal reaches an ended
// process that its parent has not collected yet, so its state decides.
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/child.h"

namespace quelt::platform {

bool process_running(int64_t id) {
  if (id <= 0) return false;
  if (kill(static_cast<pid_t>(id), 0) != 0 && errno != EPERM) return false;
  // An ended process stays until its parent collects it; its state there is Z.
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  if (!stat) return kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name_end = text.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= text.size() ||
         (text[name_end + 2] != 'Z' && text[name_end + 2] != 'X');
}

}  // namespace quelt::platform
