// bcrypt.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <climits>
#include <cstdio>

#include "platform/error.h"
#include "platform/random.h"

namespace quelt::platform {

bool random_bytes(unsigned char* out, size_t size, std::string* err) {
  while (size > 0) {
    const ULONG chunk = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    const NTSTATUS status = BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
      return fail_with(err, std::string("BCryptGenRandom failed with status ") + code);
    }
    out += chunk;
    size -= chunk;
  }
  return true;
}

}  // namespace quelt::platform
