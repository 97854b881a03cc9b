/*
 * Finds the profile directory by letting the environment variable decide alone when it is set and
 * reading the pointer file only when it is not, so a relative or missing directory in the variable
 * yields nothing instead of falling back.
 */
#include "gui_link/profile.h"

#include "json/text.h"

namespace quelt {

std::optional<platform::Path> path_from_pointer(std::string_view content) {
  if (!is_valid_utf8(content)) return std::nullopt;
  // Trimming lets the file end in a line feed: "/srv/q\n" names /srv/q.
  std::optional<platform::Path> path = platform::path_from_utf8(trim_white_space(content));
  // Relative paths are never resolved: against which directory would be a guess.
  if (!path || !platform::is_absolute_path(*path)) return std::nullopt;
  return path;
}

std::optional<platform::Path> profile_dir() {
  std::optional<platform::Path> exe = platform::executable_path();
  if (!exe) return std::nullopt;
  return profile_dir(*exe);
}

std::optional<platform::Path> profile_dir(platform::PathView host_program) {
  std::optional<platform::Path> exe_dir = platform::parent_dir(host_program);
  // This comes before the variable is read, so a program path without a parent yields nothing even
  // when QUELT_CONFIG is set.
  if (!exe_dir) return std::nullopt;

  std::optional<platform::Path> candidate = platform::env_var("QUELT_CONFIG");
  if (candidate) {
    if (!platform::is_absolute_path(*candidate)) return std::nullopt;
  } else {
    // Only when the variable is absent does the pointer file speak.
    std::optional<std::string> content = platform::read_small_file(
        platform::join_path(*exe_dir, kPointerFileName), kMaxSettingsFileSize);
    if (!content) return std::nullopt;
    candidate = path_from_pointer(*content);
    if (!candidate) return std::nullopt;
  }
  // Both sources meet here, the only check that the directory exists.
  if (!platform::is_existing_directory(*candidate)) return std::nullopt;
  return candidate;
}

}  // namespace quelt
