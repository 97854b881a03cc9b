// What a kept child is on every system: its moves. Starting, ending and
// talking to it are each system's (posix/child_posix.cc, win32/child_win32.cc).
#include "platform/child.h"

#include <utility>

namespace quelt::platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id(std::exchange(other.id, -1)),
      handle(std::move(other.handle)),
      input(std::move(other.input)),
      output(std::move(other.output)),
      exit_code(other.exit_code) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    ChildProcess old(std::move(*this));
    id = std::exchange(other.id, -1);
    handle = std::move(other.handle);
    input = std::move(other.input);
    output = std::move(other.output);
    exit_code = other.exit_code;
  }
  return *this;
}

}  // namespace quelt::platform
