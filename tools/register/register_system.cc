#include "register_system.h"

#include "gui_link/profile.h"
#include "platform/command_line.h"
#include "platform/fs.h"
#include "register_rules.h"

namespace quelt::reg {
namespace {

using platform::Path;

std::optional<std::string> env_text(std::string_view name) {
  std::optional<Path> value = platform::env_var(name);
  if (!value || value->empty()) return std::nullopt;
  return platform::path_to_utf8(*value);
}

bool is_directory_text(std::string_view text) {
  std::optional<Path> path = platform::path_from_utf8(text);
  return path && platform::is_existing_directory(*path);
}

// A profile directory, unless all it holds is the manifests' directory:
// install makes that inside a Chromium-family profile directory (and
// LibreWolf's, Waterfox's, Floorp's) for a browser that is not there.
bool is_profile_dir(std::string_view text) {
  if (!is_directory_text(text)) return false;
  std::optional<Path> path = platform::path_from_utf8(text);
  std::optional<std::vector<Path>> entries = platform::directory_entries(*path);
  if (!entries || entries->size() != 1) return true;
  const std::string name = platform::path_to_utf8(entries->front());
  return name != "NativeMessagingHosts" && name != "native-messaging-hosts";
}

// A program of `browser` on PATH: only whether the file is there and may be
// run; nothing is started.
std::optional<std::string> program_on_path(Browser browser) {
  if (platform::kThisOs != Os::linux_os) return std::nullopt;
  std::optional<std::string> path = env_text("PATH");
  if (!path) return std::nullopt;
  for (const std::string& dir : command_line::split_posix_path_list(*path)) {
    if (dir.empty() || dir.front() != '/') continue;
    for (std::string_view program : linux_programs(browser)) {
      const std::string file = join(Os::linux_os, dir, program);
      std::optional<Path> p = platform::path_from_utf8(file);
      if (p && platform::entry_kind(*p) == platform::EntryKind::file &&
          platform::is_executable(*p)) {
        return file;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Bases bases_from_environment() {
  Bases bases;
  bases.home = env_text("HOME").value_or("");
  bases.xdg_config_home = env_text("XDG_CONFIG_HOME");
  bases.chrome_config_home = env_text("CHROME_CONFIG_HOME");
  bases.local_app_data = env_text("LOCALAPPDATA").value_or("");
  bases.app_data = env_text("APPDATA").value_or("");
  bases.program_files = env_text("ProgramFiles").value_or("");
  return bases;
}

bool exists_as_text(std::string_view text) {
  std::optional<Path> path = platform::path_from_utf8(text);
  return path && platform::entry_exists(*path);
}

std::optional<std::string> found_installed(Browser browser, const Bases& bases) {
  const Os os = platform::kThisOs;
  for (const std::string& dir : profile_dirs(os, browser, bases)) {
    if (is_profile_dir(dir)) return "profile " + dir;
  }
  if (std::optional<std::string> program = program_on_path(browser)) return "program " + *program;
  if (os != Os::linux_os) return std::nullopt;
  for (const SandboxedBrowser& s : sandboxed_browsers()) {
    if (s.browser != browser) continue;
    const std::string where = s.sandbox == Sandbox::flatpak
                                  ? join(os, join(os, join(os, bases.home, ".var"), "app"), s.id)
                                  : join(os, "/snap/bin", s.id);
    if (is_absolute(os, bases.home) && exists_as_text(where)) {
      return std::string(s.sandbox == Sandbox::flatpak ? "Flatpak " : "Snap ") + where;
    }
  }
  return std::nullopt;
}

bool is_our_manifest(std::string_view path, Browser browser, std::string_view name) {
  std::optional<Path> file = platform::path_from_utf8(path);
  std::optional<std::string> text =
      file ? platform::read_small_file(*file, kMaxSettingsFileSize) : std::nullopt;
  if (!text) return false;
  std::optional<ManifestContent> manifest = read_manifest(browser, *text, nullptr);
  return manifest && manifest->name == name;
}

}  // namespace quelt::reg
