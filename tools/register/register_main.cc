// quelt-register: writes or removes the native-messaging host manifest of
// quelt-host for Chrome, Chromium, Edge, Brave, Vivaldi and Firefox, for the
// current user or for every user of the machine.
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

// A command line the tool cannot read: the reason, then how to write one.
int refuse_with_usage(std::string_view why) {
  print_error("quelt-register: " + std::string(why));
  print_error(usage_text());
  return kInvalid;
}

int fail(std::string_view why) {
  print_error("quelt-register: " + std::string(why));
  return kFailed;
}

bool exists_as_text(std::string_view text) {
  std::optional<Path> path = platform::path_from_utf8(text);
  return path && platform::entry_exists(*path);
}

platform::RegistryHive hive_of(Scope scope) {
  return scope == Scope::user ? platform::RegistryHive::current_user
                              : platform::RegistryHive::local_machine;
}

std::string registry_display(Scope scope, std::string_view key) {
  return std::string(platform::hive_word(hive_of(scope))) + "\\" + std::string(key);
}

// The host that goes with this tool, in the directory `dir`, as text: the
// one beside it, else, where packages put programs people do not run in
// <prefix>/lib, <prefix>/lib/quelt/quelt-host for a tool in <prefix>/bin.
std::string beside_tool(Os os, PathView dir) {
  const std::string dir_text = platform::path_to_utf8(dir);
  std::string beside = join(os, dir_text, os == Os::windows ? "quelt-host.exe" : "quelt-host");
  std::optional<Path> prefix = platform::parent_dir(dir);
  if (os == Os::windows || !prefix || exists_as_text(beside)) return beside;
  std::string packaged =
      join(os, join(os, join(os, platform::path_to_utf8(*prefix), "lib"), "quelt"), "quelt-host");
  return exists_as_text(packaged) ? packaged : beside;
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
    return fail_with(err, problem + ": " + quoted(text));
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
  bool keyed;         // the registry names it (Windows: the first of a browser's)
};

// On Windows the manifests lie in directories of ours,
// <base>\quelt\NativeMessagingHosts\<browser>; those left empty go with the
// last manifest, so that an uninstall leaves nothing behind.
void remove_our_empty_dirs(const Target& target) {
  std::optional<Path> dir = target.dir;
  for (int level = 0; level < 3 && dir; ++level) {
    if (!platform::remove_empty_directory(*dir, nullptr)) return;
    dir = platform::parent_dir(*dir);
  }
}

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
    if (os == Os::windows && t.keyed) {
      std::string key = registry_key(t.browser, request.name);
      std::string shown_key = registry_display(request.scope, key);
      if (!platform::set_registry_default(hive_of(request.scope), key, t.path, &err)) {
        return fail("cannot set " + shown_key + ": " + err);
      }
      print_line("set " + word + " registry key " + shown_key + " = " + t.shown);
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
    if (os == Os::windows && t.keyed) {
      std::string key = registry_key(t.browser, request.name);
      std::string shown_key = registry_display(request.scope, key);
      std::optional<platform::Removal> gone =
          platform::delete_registry_key(hive_of(request.scope), key, &err);
      if (gone == platform::Removal::removed) {
        print_line("removed " + word + " registry key " + shown_key);
      } else if (gone == platform::Removal::absent) {
        print_line("no " + word + " registry key " + shown_key);
      } else {
        status = fail("cannot delete " + shown_key + ": " + err);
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
    if (os == Os::windows) remove_our_empty_dirs(t);
  }
  return status;
}

// Where the manifests go: HOME, or on Windows LOCALAPPDATA (ProgramFiles
// for every user).
struct Base {
  std::string name;  // the variable, for messages
  std::string path;
};

std::optional<Base> manifest_base(Os os, Scope scope, std::string* err) {
  const bool system = scope == Scope::system;
  Base base{os == Os::windows ? (system ? "ProgramFiles" : "LOCALAPPDATA") : "HOME", ""};
  std::optional<Path> path = platform::env_var(base.name);
  if (!path || path->empty()) return fail_with(err, base.name + " is not set");
  base.path = platform::path_to_utf8(*path);
  return base;
}

// Every manifest file the request names, with its directory, in the order
// written; install also takes the registrations each browser reads.
std::optional<std::vector<Target>> targets_of(Os os, const Request& request, const Base& base,
                                              std::string* err) {
  const bool system = request.scope == Scope::system;
  std::vector<Browser> browsers = request.command == Command::install
                                      ? with_registrations_read(os, request.scope, request.browsers)
                                      : request.browsers;
  std::vector<Target> targets;
  for (Browser b : browsers) {
    std::optional<std::vector<std::string>> dirs = manifest_dirs(os, request.scope, b, base.path);
    if (!dirs && system && os != Os::windows) {
      return fail_with(err, "no place for every user's " + std::string(browser_word(b)) +
                                " manifest on this system");
    }
    if (!dirs) return fail_with(err, base.name + " is not an absolute path: " + base.path);
    if (dirs->empty()) {
      print_line(std::string(browser_word(b)) + " reads chrome's registration");
    }
    for (const std::string& dir : *dirs) {
      std::string path = join(os, dir, manifest_file_name(request.name));
      std::optional<Path> dir_path = platform::path_from_utf8(dir);
      std::optional<Path> file_path = platform::path_from_utf8(path);
      if (!dir_path || !file_path) return fail_with(err, "unusable path " + quoted(path));
      targets.push_back(
          {b, std::move(*dir_path), std::move(*file_path), path, &dir == &dirs->front()});
    }
  }
  return targets;
}

int run_help(Os /*os*/, const Request& /*request*/) {
  print_line(usage_text());
  return kDone;
}

int run_version(Os /*os*/, const Request& /*request*/) {
  print_line(version_text());
  return kDone;
}

int run_manifest(Os os, const Request& request) {
  std::string problem;
  if (!is_acceptable_manifest_path(request.os.value_or(os), *request.host, &problem)) {
    return refuse(problem + ": " + quoted(*request.host));
  }
  std::string text = manifest_json(request.browsers.front(), request.name, *request.host,
                                   request.origins, request.firefox_ids);
  text.pop_back();  // print_line ends the line as the system does
  print_line(text);
  return kDone;
}

int run_doctor(Os os, const Request& request) {
  std::string err;
  std::optional<Base> base = manifest_base(os, request.scope, &err);
  if (!base) return fail(err);
  if (!is_absolute(os, base->path)) {
    return fail(base->name + " is not an absolute path: " + base->path);
  }
  std::optional<Path> self = platform::executable_path();
  std::optional<Path> dir = self ? platform::parent_dir(*self) : std::nullopt;
  return doctor(request, base->path, dir ? std::optional(beside_tool(os, *dir)) : std::nullopt);
}

int run_install_or_uninstall(Os os, const Request& request) {
  std::string err;
  std::optional<Base> base = manifest_base(os, request.scope, &err);
  std::optional<std::vector<Target>> targets =
      base ? targets_of(os, request, *base, &err) : std::nullopt;
  if (!targets) return fail(err);
  return request.command == Command::install ? install(os, request, *targets)
                                             : uninstall(os, request, *targets);
}

// What each command runs, as ninja chooses its tools.
struct CommandRun {
  Command command;
  int (*run)(Os os, const Request& request);
};
constexpr CommandRun kRuns[] = {
    {Command::help, run_help},
    {Command::version, run_version},
    {Command::install, run_install_or_uninstall},
    {Command::uninstall, run_install_or_uninstall},
    {Command::doctor, run_doctor},
    {Command::manifest, run_manifest},
};

int run(const std::vector<Path>& arguments) {
  // The rules take the arguments as text.
  std::vector<std::string> args;
  args.reserve(arguments.size());
  for (const Path& a : arguments) args.push_back(platform::path_to_utf8(a));
  std::string err;
  std::optional<Request> request = parse_arguments(args, &err);
  if (!request) return refuse_with_usage(err);
  for (const CommandRun& entry : kRuns) {
    if (entry.command == request->command) return entry.run(platform::kThisOs, *request);
  }
  return refuse_with_usage("no such command");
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
