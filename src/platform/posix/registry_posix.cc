#include "platform/error.h"
#include "platform/registry.h"

namespace quelt::platform {

constexpr std::string_view kNoRegistry = "there is no registry on this system";

std::string_view hive_word(RegistryHive hive) {
  return hive == RegistryHive::current_user ? "HKCU" : "HKLM";
}

bool set_registry_default(RegistryHive, std::string_view, PathView, std::string* err) {
  return fail_with(err, std::string(kNoRegistry));
}

std::optional<Path> registry_default(RegistryHive, std::string_view, std::string* err,
                                     RegistryView) {
  return fail_with(err, std::string(kNoRegistry));
}

std::optional<uint32_t> registry_dword(RegistryHive, std::string_view, std::string_view) {
  return std::nullopt;
}

std::optional<std::vector<std::string>> registry_texts(RegistryHive, std::string_view) {
  return std::nullopt;
}

std::optional<Removal> delete_registry_key(RegistryHive, std::string_view, std::string* err) {
  return fail_with(err, std::string(kNoRegistry));
}

std::optional<Removal> delete_empty_registry_key(RegistryHive, std::string_view, std::string* err) {
  return fail_with(err, std::string(kNoRegistry));
}

}  // namespace quelt::platform
