/*
 * Switches the host's event log on or off through a marker file, and prints what was logged. The
 * directory is the one holding the discovery record, worked out from the host's path, so tool and
 * host must arrive at the same place. No running host is contacted: the marker is all that passes
 * the setting on. Each action prints its result and returns 0, or 1 after a message on the error
 * stream.
 */
#include "register_trace.h"

#include <string_view>

#include "gui_link/discovery.h"
#include "gui_link/trace.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/system.h"

namespace quelt::reg {
namespace {

using platform::Path;
using platform::PathView;

constexpr int kDone = 0;
constexpr int kFailed = 1;

void print_line(std::string_view line) { platform::print_line(platform::Console::out, line); }

int fail(std::string_view why) {
  platform::print_line(platform::Console::err, "quelt-register: " + std::string(why));
  return kFailed;
}

std::string shown(PathView path) { return quoted(platform::path_to_utf8(path)); }

// Where the host looks for the discovery record, and so for the marker.
Path record_path(const Request& request, const std::optional<std::string>& default_host) {
  // A host named in the request goes before the default one. With neither, or with a path that
  // does not convert, the record is resolved without a program path.
  const std::optional<std::string>& host = request.host ? request.host : default_host;
  std::optional<Path> program = host ? platform::path_from_utf8(*host) : std::nullopt;
  return program ? resolve_ipc_path(*program) : resolve_ipc_path();
}

constexpr std::string_view kMarkerText =
    "While this file is here, quelt-host writes a line per event to host-trace.log beside it\n"
    "(never a message, a token or a reply). quelt-register trace off removes it.\n";

int trace_on(PathView dir) {
  // Made as the GUI makes it, private, when the host would look there first.
  std::string err;
  // A directory that already exists keeps its permissions; the check below then decides whether
  // they will do.
  if (!platform::is_existing_directory(dir) && !platform::make_directory(dir, &err)) {
    return fail("cannot create " + shown(dir) + ": " + err);
  }
  std::string why;
  // Checked before writing, so a refusal leaves no marker behind that the host would ignore.
  if (!is_private_dir(dir, &why)) {
    return fail("the host would not believe a marker in " + shown(dir) + ": " + why +
                "; make it yours alone (no write access for others)");
  }
  const Path marker = platform::join_path(dir, kTraceMarkerName);
  if (!platform::replace_file(marker, kMarkerText, platform::FileAccess::owner_only, &err)) {
    return fail("cannot write " + shown(marker) + ": " + err);
  }
  print_line("trace on: a host started from now on writes " +
             shown(platform::join_path(dir, kTraceFileName)) +
             " (a browser keeps a running host; restart the extension to trace it from its start)");
  return kDone;
}

int trace_off(PathView dir) {
  const Path marker = platform::join_path(dir, kTraceMarkerName);
  std::string err;
  // Nothing means the removal failed; a marker that was not there is a success of its own kind, so
  // switching off twice returns 0 both times.
  std::optional<platform::Removal> removed = platform::remove_file(marker, &err);
  if (!removed) return fail("cannot remove " + shown(marker) + ": " + err);
  print_line(std::string(*removed == platform::Removal::removed ? "trace off"
                                                                : "trace off (it was not on)") +
             "; what was written stays in " + shown(platform::join_path(dir, kTraceFileName)) +
             " until you remove it");
  return kDone;
}

// Prints the older file, then the current one, as the host would trust them.
int trace_show(PathView dir) {
  // A directory that cannot be opened as private reads as "trace off", without a reason; the log
  // files are still tried.
  std::optional<platform::OpenDirectory> opened = open_private_dir(dir, nullptr);
  const bool on = opened && is_trace_marker_trusted(*opened);
  print_line(std::string(on ? "trace on" : "trace off") + ", in " + shown(dir));
  for (std::string_view name : {kOlderTraceFileName, kTraceFileName}) {
    const Path path = platform::join_path(dir, name);
    // A line longer than the bound is written into a file of its own, so a
    // file may pass it by that line.
    std::optional<std::string> text = read_trusted_file(path, 2 * kTraceFileLimit);
    // A log that is absent or not trusted is passed over and does not make the command fail.
    if (!text) continue;
    print_line("--- " + platform::path_to_utf8(path));
    std::string_view rest = *text;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      // Without a newline `end` is npos and substr takes all that is left. "a\n\nb" prints "a", an
      // empty line and "b"; a final newline adds no empty line, because `rest` is then empty and
      // the loop stops.
      print_line(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  return kDone;
}

}  // namespace

int trace_command(const Request& request, const std::optional<std::string>& default_host) {
  const Path ipc = record_path(request, default_host);
  std::optional<Path> dir = ipc.empty() ? std::nullopt : platform::parent_dir(ipc);
  if (!dir) return fail("the host has no place to look for its discovery record; set QUELT_CONFIG");
  if (request.action == "on") return trace_on(*dir);
  if (request.action == "off") return trace_off(*dir);
  // Any action other than on or off ends here, where files are only read.
  return trace_show(*dir);
}

}  // namespace quelt::reg
