#include "platform/error.h"
#include "platform/registry.h"

namespace quelt::platform {

constexpr std::string_view kNoRegistry = "there is no registry on this system";

bool set_user_registry_default(std::string_view, PathView, std::string* err) {
  return fail_with(err, std::string(kNoRegistry));
}

std::optional<Path> user_registry_default(std::string_view, std::string* err) {
  return fail_with(err, std::string(kNoRegistry));
}

std::optional<Removal> delete_user_registry_key(std::string_view, std::string* err) {
  return fail_with(err, std::string(kNoRegistry));
}

}  // namespace quelt::platform
