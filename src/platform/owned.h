// One owner for a handle of the system (a descriptor, a socket, a Windows
// handle or key): its destructor closes it, a move hands it on, nothing
// copies it. The traits say what a handle is, which value holds none, and
// how the system closes one:
//
//   struct Traits {
//     using Handle = int;
//     static Handle none() { return -1; }
//     static bool close(Handle h);  // false when the system reports a failure
//   };
#pragma once

#include <utility>

namespace quelt::platform {

template <typename Traits>
struct Owned {
  using Handle = typename Traits::Handle;

  Handle handle = Traits::none();

  Owned() = default;
  explicit Owned(Handle h) : handle(h) {}
  Owned(Owned&& other) noexcept : handle(std::exchange(other.handle, Traits::none())) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      close();
      handle = std::exchange(other.handle, Traits::none());
    }
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { close(); }

  bool held() const { return handle != Traits::none(); }

  // Closes it now; false when the system reports that the close failed (for
  // a file just written, its bytes may then be lost). Closed either way.
  bool close() {
    if (!held()) return true;
    return Traits::close(std::exchange(handle, Traits::none()));
  }
};

}  // namespace quelt::platform
