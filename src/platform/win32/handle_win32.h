// Owners of the Windows handles that the win32 implementations open: kernel
// objects (files, processes), directory searches and registry keys.
#pragma once

#include <windows.h>

#include "platform/owned.h"

namespace quelt::platform {

struct HandleTraits {
  using Handle = HANDLE;
  static Handle none() { return INVALID_HANDLE_VALUE; }
  // Some calls report failure with a null handle instead: nothing to close.
  static bool close(Handle h) { return h == nullptr || CloseHandle(h) != 0; }
};
using Handle = Owned<HandleTraits>;

struct SearchTraits {
  using Handle = HANDLE;
  static Handle none() { return INVALID_HANDLE_VALUE; }
  static bool close(Handle h) { return FindClose(h) != 0; }
};
using Search = Owned<SearchTraits>;

struct KeyTraits {
  using Handle = HKEY;
  static Handle none() { return nullptr; }
  static bool close(Handle h) { return RegCloseKey(h) == ERROR_SUCCESS; }
};
using Key = Owned<KeyTraits>;

}  // namespace quelt::platform
