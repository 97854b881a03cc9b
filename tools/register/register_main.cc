// quelt-register: writes or removes the native-messaging host manifest of
// quelt-host for Chrome, Chromium, Edge and Firefox, for the current user.
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/args.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "register_doctor.h"
#include "register_rules.h"

namespace quelt::reg {
namespace {

using platform::Path;
using platform::PathView;

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kInvalid = 2;

void print_line(std::string_view line) { platform::print_line(platform::Console::out, line); }

void print_error(std::string_view line) { platform::print_line(platform::Console::err, line); }

int refuse(std::string_view why) {
  print_error("quelt-register: " + std::string(why));
  print_error("quelt-register: see quelt-register --help");
  return kInvalid;
}

int fail(std::string_view why) {
  print_error("quelt-register: " + std::string(why));
  return kFailed;
}

std::string registry_display(std::string_view key) { return "HKCU\\" + std::string(key); }

// The host beside this tool, in the directory `dir`, as text.
std::string beside_tool(Os os, PathView dir) {
  return join(os, platform::path_to_utf8(dir), os == Os::windows ? "quelt-host.exe" : "quelt-host");
}

// The host path to write into the manifests, as UTF-8 text, checked.
std::optional<std::string> choose_host(Os os, const Request& request, std::string* err) {
  std::string text;
  if (request.host) {
    text = *request.host;
  } else {
    std::optional<Path> self = platform::executable_path();
    std::optional<Path> dir = self ? platform::parent_dir(*self) : std::nullopt;
    if (!dir) {
      fail_with(err, "cannot find this program's directory; give --host");
      return std::nullopt;
    }
    text = beside_tool(os, *dir);
  }
  std::string problem;
  if (!is_acceptable_host_path(os, text, &problem)) {
    fail_with(err, problem + ": " + quoted(text));
    return std::nullopt;
  }
  std::optional<Path> path = platform::path_from_utf8(text);
  if (!path || !is_usable_host(*path, text, err)) {
    if (!path) fail_with(err, "the host program does not exist: " + quoted(text));
    return std::nullopt;
  }
  return text;
}

struct Target {
  Browser browser;
  Path dir;
  Path path;
  std::string shown;  // the path as text, in messages and in the registry
};

int install(Os os, const Request& request, const std::vector<Target>& targets) {
  std::string err;
  std::optional<std::string> host = choose_host(os, request, &err);
  if (!host) return refuse(err);
  for (const Target& t : targets) {
    std::string word(browser_word(t.browser));
    std::string content =
        manifest_json(t.browser, request.name, *host, request.origins, request.firefox_ids);
    if (!platform::make_directories(t.dir, &err) ||
        !platform::replace_file(t.path, content, platform::FileAccess::everyone_reads, &err)) {
      return fail("cannot write the " + word + " manifest " + t.shown + ": " + err);
    }
    print_line("wrote " + word + " manifest " + t.shown);
    if (os == Os::windows) {
      std::string key = registry_key(t.browser, request.name);
      if (!platform::set_user_registry_default(key, t.path, &err)) {
        return fail("cannot set " + registry_display(key) + ": " + err);
      }
      print_line("set " + word + " registry key " + registry_display(key) + " = " + t.shown);
    }
  }
  return kDone;
}

int uninstall(Os os, const Request& request, const std::vector<Target>& targets) {
  int status = kDone;
  std::string err;
  for (const Target& t : targets) {
    std::string word(browser_word(t.browser));
    // The key first, so that no browser is left pointing at a missing file.
    if (os == Os::windows) {
      std::string key = registry_key(t.browser, request.name);
      std::optional<platform::Removal> gone = platform::delete_user_registry_key(key, &err);
      if (gone == platform::Removal::removed) {
        print_line("removed " + word + " registry key " + registry_display(key));
      } else if (gone == platform::Removal::absent) {
        print_line("no " + word + " registry key " + registry_display(key));
      } else {
        status = fail("cannot delete " + registry_display(key) + ": " + err);
      }
    }
    std::optional<platform::Removal> gone = platform::remove_file(t.path, &err);
    if (gone == platform::Removal::removed) {
      print_line("removed " + word + " manifest " + t.shown);
    } else if (gone == platform::Removal::absent) {
      print_line("no " + word + " manifest at " + t.shown);
    } else {
      status = fail("cannot remove the " + word + " manifest " + t.shown + ": " + err);
    }
  }
  return status;
}

int run(const std::vector<Path>& arguments) {
  // The rules take the arguments as text.
  std::vector<std::string> args;
  args.reserve(arguments.size());
  for (const Path& a : arguments) args.push_back(platform::path_to_utf8(a));
  std::string err;
  std::optional<Request> parsed = parse_arguments(args, &err);
  if (!parsed) return refuse(err);
  const Request& request = *parsed;
  if (request.command == Command::help) {
    print_line(usage_text());
    return kDone;
  }
  const Os os = platform::kThisOs;
  std::string_view base_name = os == Os::windows ? "LOCALAPPDATA" : "HOME";
  std::optional<Path> base_path = platform::env_var(base_name);
  if (!base_path || base_path->empty()) return fail(std::string(base_name) + " is not set");
  const std::string base = platform::path_to_utf8(*base_path);
  if (request.command == Command::doctor) {
    if (!is_absolute(os, base)) {
      return fail(std::string(base_name) + " is not an absolute path: " + base);
    }
    std::optional<Path> self = platform::executable_path();
    std::optional<Path> dir = self ? platform::parent_dir(*self) : std::nullopt;
    return doctor(request, base, dir ? std::optional(beside_tool(os, *dir)) : std::nullopt);
  }
  std::vector<Target> targets;
  for (Browser b : request.browsers) {
    std::optional<std::string> dir = manifest_dir(os, b, base);
    if (!dir) return fail(std::string(base_name) + " is not an absolute path: " + base);
    std::string path = join(os, *dir, manifest_file_name(request.name));
    std::optional<Path> dir_path = platform::path_from_utf8(*dir);
    std::optional<Path> file_path = platform::path_from_utf8(path);
    if (!dir_path || !file_path) return fail("unusable path " + quoted(path));
    targets.push_back({b, std::move(*dir_path), std::move(*file_path), path});
  }
  return request.command == Command::install ? install(os, request, targets)
                                             : uninstall(os, request, targets);
}

}  // namespace
}  // namespace quelt::reg

int main(int argc, char** argv) {
  // Out of memory anywhere: a line that says so and the status of a failed
  // operation, never an abort. The line needs no memory of its own.
  try {
    return quelt::reg::run(quelt::platform::program_arguments(argc, argv));
  } catch (const std::bad_alloc&) {
    std::fputs("quelt-register: out of memory\n", stderr);
    return 1;
  }
}
