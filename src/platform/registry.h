// The current user's part of the Windows registry. Elsewhere there is no
// registry, and every operation fails saying so.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/system.h"

namespace quelt::platform {

// Sets the default value of HKEY_CURRENT_USER\`key` (UTF-8 text) to `value`
// as REG_SZ, creating the key. Failures follow platform/error.h.
bool set_user_registry_default(std::string_view key, PathView value, std::string* err);

// The default value of HKEY_CURRENT_USER\`key` when it is text (REG_SZ);
// a missing key or value fails with the reason saying so.
std::optional<Path> user_registry_default(std::string_view key, std::string* err);

// Deletes the key HKEY_CURRENT_USER\`key`, which must have no subkeys; a
// missing key is `absent`.
std::optional<Removal> delete_user_registry_key(std::string_view key, std::string* err);

}  // namespace quelt::platform
