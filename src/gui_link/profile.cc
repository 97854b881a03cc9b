#include "gui_link/profile.h"

#include "json/text.h"

namespace quelt {

std::optional<platform::Path> profile_dir() {
  std::optional<platform::Path> exe = platform::executable_path();
  if (!exe) return std::nullopt;
  std::optional<platform::Path> exe_dir = platform::parent_dir(*exe);
  if (!exe_dir) return std::nullopt;

  std::optional<platform::Path> candidate = platform::env_var("QUELT_CONFIG");
  if (!candidate) {
    // Only when the variable is absent does the pointer file speak.
    std::optional<std::string> content = platform::read_small_file(
        platform::join_path(*exe_dir, kPointerFileName), platform::kMaxSettingsFileSize);
    if (!content || !is_valid_utf8(*content)) return std::nullopt;
    candidate = platform::path_from_utf8(trim_white_space(*content));
    if (!candidate) return std::nullopt;
  }
  // Relative paths are never resolved: against which directory would be a guess.
  if (!platform::is_absolute_path(*candidate)) return std::nullopt;
  if (!platform::is_existing_directory(*candidate)) return std::nullopt;
  return candidate;
}

}  // namespace quelt
