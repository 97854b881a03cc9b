#include <windows.h>

#include <initializer_list>

#include "platform/std_streams.h"

namespace quelt::platform {

void prepare_process() {
  // Reads and writes go straight to the standard handles with ReadFile and
  // WriteFile, so no C runtime text mode or code page ever touches the bytes.
  // Our parent may have made them inheritable; a program we start must not
  // get its pipes, or the parent would never see us end.
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
}

size_t read_stdin(char* data, size_t size) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return 0;
  DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  DWORD got = 0;
  // A broken pipe, any other error and a zero-byte read all mean the end.
  if (!ReadFile(in, data, chunk, &got, nullptr)) return 0;
  return got;
}

// The browser made the pipe, with the buffer it chose; a reader cannot grow it.
void expect_stdin_bytes(size_t) {}

bool write_stdout(const char* data, size_t size) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  while (size > 0) {
    DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD put = 0;
    if (!WriteFile(out, data, chunk, &put, nullptr) || put == 0) return false;
    data += put;
    size -= put;
  }
  return true;
}

}  // namespace quelt::platform
