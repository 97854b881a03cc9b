// The Windows registry: the current user's part and the machine's. Elsewhere
// there is no registry, and every operation fails saying so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/system.h"

namespace quelt::platform {

// HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE (its native view).
enum class RegistryHive { current_user, local_machine };

// "HKCU" or "HKLM", as people and reg.exe write them.
std::string_view hive_word(RegistryHive hive);

// Sets the default value of `hive`\`key` (UTF-8 text) to `value` as REG_SZ,
// creating the key. Failures follow platform/error.h.
bool set_registry_default(RegistryHive hive, std::string_view key, PathView value,
                          std::string* err);

// Which view a read takes: the process's own, or on 64-bit Windows the
// 32-bit programs' copy of HKLM\Software (WOW6432Node) or the 64-bit one.
enum class RegistryView { native, wow32, wow64 };

// The default value of `hive`\`key` when it is text (REG_SZ); a missing key
// or value fails with the reason saying so.
std::optional<Path> registry_default(RegistryHive hive, std::string_view key, std::string* err,
                                     RegistryView view = RegistryView::native);

// The value `name` of `hive`\`key` when it is a REG_DWORD; nothing when the
// key or the value is missing or of another type.
std::optional<uint32_t> registry_dword(RegistryHive hive, std::string_view key,
                                       std::string_view name);

// The text (REG_SZ) data of every value of `hive`\`key`, as a list policy
// keeps its items ("1", "2", ...); nothing when the key is missing.
std::optional<std::vector<std::string>> registry_texts(RegistryHive hive, std::string_view key);

// Deletes the key `hive`\`key`, which must have no subkeys; a missing key is
// `absent`.
std::optional<Removal> delete_registry_key(RegistryHive hive, std::string_view key,
                                           std::string* err);

// Deletes `hive`\`key` only when it holds neither subkeys nor values; a key
// that holds anything stays, and that is a failure.
std::optional<Removal> delete_empty_registry_key(RegistryHive hive, std::string_view key,
                                                 std::string* err);

}  // namespace quelt::platform
