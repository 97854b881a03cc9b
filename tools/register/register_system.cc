/*
 * Works out what this machine offers a browser's host: the base directories from the environment,
 * signs that a browser is installed, whether a manifest names a given host, and how a host behaves
 * once started. Paths arrive as UTF-8 text and are converted just before the system is asked; text
 * that does not convert counts as not found or as a failed start. Both functions that start a
 * child collect its output through read_up_to, against a deadline fixed before the start, so a
 * slow start leaves less time for reading.
 */
#include "register_system.h"

#include <algorithm>
#include <cstring>

#include "frames.h"
#include "gui_link/profile.h"
#include "platform/child.h"
#include "platform/command_line.h"
#include "platform/fs.h"
#include "register_rules.h"

namespace quelt::reg {
namespace {

using platform::Path;

std::optional<std::string> env_text(std::string_view name) {
  std::optional<Path> value = platform::env_var(name);
  // A variable set to nothing counts as unset, so an empty XDG_CONFIG_HOME does not become an
  // empty base directory.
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
  // Only a lone entry is judged by its name. A directory that is empty, cannot be listed or holds
  // more counts as a profile: NativeMessagingHosts alone gives false, NativeMessagingHosts beside
  // Default gives true.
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
    // Empty and relative entries would depend on the working directory; skipping them keeps the
    // returned path absolute.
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
  // The first sign wins: a profile directory, then a program on PATH, then a Flatpak or Snap. The
  // last two are looked for on Linux only.
  for (const std::string& dir : profile_dirs(os, browser, bases)) {
    if (is_profile_dir(dir)) return "profile " + dir;
  }
  if (std::optional<std::string> program = program_on_path(browser)) return "program " + *program;
  if (os != Os::linux_os) return std::nullopt;
  for (const SandboxedBrowser& s : sandboxed_browsers()) {
    if (s.browser != browser) continue;
    // With home /home/u a Flatpak is looked for at /home/u/.var/app/<id>, its data directory, and
    // a Snap at its command /snap/bin/<id>.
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
  // Whatever cannot be read or parsed is not ours, so a caller that removes files on a true answer
  // leaves it alone.
  if (!text) return false;
  std::optional<ManifestContent> manifest = read_manifest(browser, *text, nullptr);
  return manifest && manifest->name == name;
}

namespace {

// The frame a browser would send, written by the host's own frame writer.
std::string frame_of(std::string_view message) {
  std::string frame;
  const ByteStreams into{nullptr, [&frame](const char* bytes, size_t n) {
                           frame.append(bytes, n);
                           return true;
                         }};
  write_frame(into, message);
  return frame;
}

std::optional<platform::Path> path_of(std::string_view text) {
  return platform::path_from_utf8(text);
}

// Up to `n` bytes of the host's output before the deadline; fewer when it
// ends first.
std::string read_up_to(const platform::Pipe& pipe, size_t n, platform::Clock::time_point deadline,
                       bool* ended) {
  std::string got;
  char buffer[8192];
  // One read may return less than asked, hence the loop. It never asks for more than is still
  // missing, so bytes after the header stay in the pipe for the payload read. `ended` is written
  // only when a read fails, so callers set it to false first.
  while (got.size() < n) {
    const size_t want = std::min(sizeof buffer, n - got.size());
    platform::Received r = platform::read_from_pipe(pipe, buffer, want, deadline);
    if (r.status != platform::IoStatus::ok) {
      *ended = r.status != platform::IoStatus::timed_out;
      break;
    }
    got.append(buffer, r.size);
  }
  return got;
}

}  // namespace

LaunchOutcome launch_host(const HostLaunch& launch, std::string_view message,
                          platform::Duration within, platform::Duration* elapsed) {
  LaunchOutcome outcome;
  platform::ChildSetup setup;
  std::optional<platform::Path> program = path_of(launch.program);
  std::optional<platform::Path> directory = path_of(launch.directory);
  if (!program || !directory) {
    outcome.start_error = "the path cannot name a file";
    return outcome;
  }
  setup.argv.push_back(*program);
  for (const std::string& a : launch.arguments) {
    std::optional<platform::Path> arg = path_of(a);
    if (!arg) {
      outcome.start_error = "an argument is not text the system takes";
      return outcome;
    }
    setup.argv.push_back(*arg);
  }
  setup.directory = *directory;
  if (!launch.windows_command_line.empty()) {
    setup.raw_command_line = path_of(launch.windows_command_line);
    setup.browser_named_pipes = launch.through_cmd;
  }
  setup.err = {platform::ChildStream::null_device, {}};
  const platform::Clock::time_point start = platform::Clock::now();
  // Taken before the start, so creating the process also uses up `within`.
  const platform::Clock::time_point deadline = start + within;
  std::string err;
  std::optional<platform::ChildProcess> child = platform::start_child(setup, &err);
  if (!child) {
    outcome.start_error = err;
    return outcome;
  }
  outcome.started = true;
  if (platform::write_to_pipe(child->input, frame_of(message), deadline) !=
      platform::IoStatus::ok) {
    // A host that reads nothing and ends: its status says why.
  }
  bool ended = false;
  const std::string header = read_up_to(child->output, 4, deadline, &ended);
  if (header.size() == 4) {
    uint32_t size = 0;
    // The length is little-endian, so the last byte goes in first: 2C 01 00 00 gives 0, 0, 1, then
    // 1 * 256 + 44 = 300. The cast keeps bytes from 0x80 up from being sign-extended over the
    // higher bits.
    for (int i = 3; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(header[i]);
    // Checked before the payload is read, so a senseless length is never waited for: the text
    // "Hell" would read as 1819043144. The sample of what follows is at most 60 bytes and has its
    // own 200 ms, which may run past the deadline.
    if (size == 0 || size > kMaxReplyToBrowser) {
      // Text where a length should be, most likely: show what it says.
      std::string more = read_up_to(
          child->output, 60, platform::Clock::now() + std::chrono::milliseconds(200), &ended);
      outcome.stray = header + more;
    } else {
      std::string payload = read_up_to(child->output, size, deadline, &ended);
      if (payload.size() == size) {
        // `elapsed` is written only for a complete reply; callers must look at `reply` before
        // using it. A payload cut short by the host's end sets neither, and the exit status below
        // explains it.
        outcome.reply = std::move(payload);
        *elapsed = platform::Clock::now() - start;
      } else if (!ended) {
        outcome.timed_out = true;
      }
    }
  } else if (!header.empty()) {
    // One to three bytes cannot hold a length, so they are reported as stray output.
    outcome.stray = header;
  } else if (!ended) {
    outcome.timed_out = true;
  }
  // Held open until the reading is over, so that the host does not see its input end before it
  // answers. Closed before the wait below, since a host that reads until end of input would
  // otherwise not finish.
  child->input.close();
  if (!outcome.reply && outcome.stray.empty()) {
    // Ended early, or still running at the deadline.
    outcome.exit_status = platform::wait_child(*child, deadline);
    // A status proves that the host ended, so it overrides a timeout noted while reading.
    if (outcome.exit_status) outcome.timed_out = false;
  }
  return outcome;
}

std::optional<std::string> output_of(const std::vector<std::string>& argv,
                                     platform::Duration within) {
  platform::ChildSetup setup;
  for (const std::string& a : argv) {
    std::optional<platform::Path> arg = path_of(a);
    if (!arg) return std::nullopt;
    setup.argv.push_back(*arg);
  }
  setup.in = {platform::ChildStream::null_device, {}};
  setup.err = {platform::ChildStream::null_device, {}};
  const platform::Clock::time_point deadline = platform::Clock::now() + within;
  std::optional<platform::ChildProcess> child = platform::start_child(setup, nullptr);
  if (!child) return std::nullopt;
  bool ended = false;
  // Read before waiting: a child that fills the pipe would block and not end.
  std::string out = read_up_to(child->output, 64 * 1024, deadline, &ended);
  // Any exit status will do; a program that reports failure still has its output returned.
  if (!platform::wait_child(*child, deadline)) return std::nullopt;
  return out;
}

}  // namespace quelt::reg
