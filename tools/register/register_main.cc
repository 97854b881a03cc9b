// quelt-register: writes or removes the native-messaging host manifests of
// quelt-host (and on Windows their registry keys) for every browser of the
// table in browsers.cc, for the current user or for every user of the
// machine, and checks what a browser would find.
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
#include "register_system.h"
#include "register_trace.h"

namespace quelt::reg {
namespace {

using platform::Path;
using platform::PathView;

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

// One place a command writes or removes, with the browsers chosen that
// read it there.
struct Target {
  Place place;
  std::vector<Browser> browsers;
  Path dir;
  Path path;
  std::string shown;  // the manifest's path as text, in messages and in the registry
};

std::string words_of(const std::vector<Browser>& browsers) {
  std::string text;
  for (Browser b : browsers) text += (text.empty() ? "" : ", ") + std::string(browser_word(b));
  return text;
}

// "chrome" or "chrome (also for chrome-beta, brave)".
std::string who(const Target& t) {
  std::string text(browser_word(t.browsers.front()));
  if (t.browsers.size() > 1) {
    text += " (also for " +
            words_of(std::vector<Browser>(t.browsers.begin() + 1, t.browsers.end())) + ")";
  }
  return text;
}

std::optional<Target> target_of(Os os, const Place& place, Browser browser, std::string_view name,
                                std::string* err) {
  const std::string path = manifest_path(os, place, name);
  std::optional<Path> dir_path = platform::path_from_utf8(place.dir);
  std::optional<Path> file_path = platform::path_from_utf8(path);
  if (!dir_path || !file_path) return fail_with(err, "unusable path " + quoted(path));
  return Target{place, {browser}, std::move(*dir_path), std::move(*file_path), path};
}

// Removes the directories and keys above a removed registration that were
// made for it and now hold nothing, so that an uninstall leaves nothing.
void remove_what_was_made(Os os, const Target& t, const Bases& bases) {
  for (const std::string& dir : made_dirs(os, t.place, bases)) {
    std::optional<Path> path = platform::path_from_utf8(dir);
    if (!path || !platform::remove_empty_directory(*path, nullptr)) break;
  }
  if (os != Os::windows || t.place.key.empty()) return;
  for (const std::string& key : made_keys(t.place.key)) {
    std::optional<platform::Removal> gone =
        platform::delete_empty_registry_key(hive_of(t.place.scope), key, nullptr);
    if (!gone) break;
  }
}

// What the first release wrote where no browser reads: removed when it is
// ours (a manifest naming this host, a key naming that manifest).
void remove_stale(Os os, const Request& request, const Bases& bases) {
  std::string err;
  for (const Place& place : stale_places(os, request.scope, bases, request.name)) {
    std::optional<Target> t = target_of(os, place, place.owner, request.name, &err);
    if (!t) continue;
    if (os == Os::windows) {
      const platform::RegistryHive hive = hive_of(place.scope);
      std::optional<Path> value = platform::registry_default(hive, place.key, nullptr);
      if (!value || !same_path_text(os, platform::path_to_utf8(*value), t->shown)) continue;
      if (platform::delete_registry_key(hive, place.key, &err)) {
        print_line("removed registry key " + registry_display(place.scope, place.key) +
                   ", which no browser reads");
      }
    }
    if (is_our_manifest(t->shown, place.owner, request.name) &&
        platform::remove_file(t->path, nullptr) == platform::Removal::removed) {
      print_line("removed " + t->shown + ", which no browser reads");
    }
    remove_what_was_made(os, *t, bases);
  }
}

int install(Os os, const Request& request, const std::vector<Target>& targets, const Bases& bases) {
  std::string err;
  std::optional<std::string> host = choose_host(os, request, &err);
  if (!host) return refuse(err);
  for (const Target& t : targets) {
    const Browser b = t.browsers.front();
    std::string content =
        manifest_json(b, request.name, *host, request.origins, request.firefox_ids);
    if (!platform::make_directories(t.dir, &err) ||
        !platform::replace_file(t.path, content, platform::FileAccess::everyone_reads, &err)) {
      return fail("cannot write the " + who(t) + " manifest " + t.shown + ": " + err);
    }
    print_line("wrote " + who(t) + " manifest " + t.shown);
    if (os == Os::windows) {
      const std::string shown_key = registry_display(request.scope, t.place.key);
      if (!platform::set_registry_default(hive_of(request.scope), t.place.key, t.path, &err)) {
        return fail("cannot set " + shown_key + ": " + err);
      }
      print_line("set " + who(t) + " registry key " + shown_key + " = " + t.shown);
    }
  }
  remove_stale(os, request, bases);
  return kDone;
}

int uninstall(Os os, const Request& request, const std::vector<Target>& targets,
              const Bases& bases) {
  int status = kDone;
  std::string err;
  for (const Target& t : targets) {
    // The key first, so that no browser is left pointing at a missing file.
    if (os == Os::windows) {
      const std::string shown_key = registry_display(request.scope, t.place.key);
      std::optional<platform::Removal> gone =
          platform::delete_registry_key(hive_of(request.scope), t.place.key, &err);
      if (gone == platform::Removal::removed) {
        print_line("removed " + who(t) + " registry key " + shown_key);
      } else if (gone == platform::Removal::absent) {
        if (!request.browsers.empty()) print_line("no " + who(t) + " registry key " + shown_key);
      } else {
        status = fail("cannot delete " + shown_key + ": " + err);
      }
    }
    std::optional<platform::Removal> gone = platform::remove_file(t.path, &err);
    if (gone == platform::Removal::removed) {
      print_line("removed " + who(t) + " manifest " + t.shown);
    } else if (gone == platform::Removal::absent) {
      // Every browser of the table is looked at when none is named: only
      // what was there is worth a line then.
      if (!request.browsers.empty()) print_line("no " + who(t) + " manifest at " + t.shown);
    } else {
      status = fail("cannot remove the " + who(t) + " manifest " + t.shown + ": " + err);
    }
    remove_what_was_made(os, t, bases);
  }
  remove_stale(os, request, bases);
  return status;
}

// The browsers a command is for when none was named: install takes those
// installed for this user that have ids (for every user: every browser of
// the table, as a package does, so that one installed later finds the host
// too); uninstall, places and manifest every one.
std::optional<std::vector<Browser>> browsers_for(const Request& request, const Bases& bases,
                                                 std::string* err) {
  if (!request.browsers.empty()) return request.browsers;
  std::vector<Browser> chosen;
  std::vector<std::string> found_as;  // how each chosen one was found (one user)
  const bool installing = request.command == Command::install;
  for (Browser b : all_browsers()) {
    if (installing && !has_ids(request, b)) continue;
    if (installing && request.scope == Scope::user) {
      std::optional<std::string> how = found_installed(b, bases);
      if (!how) continue;
      // Found, but with no place of one user's known here (Opera on Linux):
      // said, as it cannot be registered for one user at all.
      std::optional<std::vector<Place>> places = places_written(
          platform::kThisOs, request.scope, b, bases, request.custom, request.name, nullptr);
      if (places && places->empty()) {
        print_line("found " + std::string(browser_word(b)) + ": " + *how +
                   "; it reads no per-user place known here: register it for every user "
                   "(--scope system, as root)");
        continue;
      }
      found_as.push_back(*how);
    }
    chosen.push_back(b);
  }
  if (chosen.empty()) {
    return fail_with(err,
                     "no browser with ids given is installed for this user (none has a profile "
                     "or a program here): name one with --browser, or give --browser all");
  }
  for (size_t i = 0; i < found_as.size(); ++i) {
    print_line("found " + std::string(browser_word(chosen[i])) + ": " + found_as[i]);
  }
  return chosen;
}

// Every place the request names, each once, in the order written.
std::optional<std::vector<Target>> targets_of(Os os, const Request& request, const Bases& bases,
                                              std::string* err) {
  std::optional<std::vector<Browser>> browsers = browsers_for(request, bases, err);
  if (!browsers) return std::nullopt;
  std::vector<Target> targets;
  for (Browser b : *browsers) {
    std::optional<std::vector<Place>> places =
        places_written(os, request.scope, b, bases, request.custom, request.name, err);
    if (!places) return std::nullopt;
    // A browser named on its own that cannot be registered here is a
    // request that cannot be met; "all" takes those that can.
    if (places->empty() && !request.every_browser && !request.browsers.empty() &&
        request.command == Command::install) {
      return fail_with(err, std::string(browser_word(b)) + " reads no " +
                                (request.scope == Scope::user ? "per-user" : "every user's") +
                                " place known on this system" +
                                (request.scope == Scope::user
                                     ? ": register it for every user (--scope system, as root)"
                                     : ""));
    }
    for (const Place& place : *places) {
      bool shared = false;
      for (Target& t : targets) {
        if (t.place.dir == place.dir && t.place.key == place.key) {
          t.browsers.push_back(b);
          shared = true;
        }
      }
      if (shared) continue;
      std::optional<Target> t = target_of(os, place, b, request.name, err);
      if (!t) return std::nullopt;
      targets.push_back(std::move(*t));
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

// A place of one's own that does not fit the browser is input to change.
std::optional<std::string> custom_problem(Os os, const Request& request) {
  std::string err;
  for (Browser b : request.browsers) {
    if (request.custom.any() && !custom_applies(os, request.scope, b, request.custom, &err)) {
      return err;
    }
  }
  return std::nullopt;
}

int run_doctor(Os os, const Request& request) {
  if (std::optional<std::string> problem = custom_problem(os, request)) return refuse(*problem);
  const Bases bases = bases_from_environment();
  std::optional<Path> self = platform::executable_path();
  std::optional<Path> dir = self ? platform::parent_dir(*self) : std::nullopt;
  return doctor(request, bases, dir ? std::optional(beside_tool(os, *dir)) : std::nullopt);
}

int run_install_or_uninstall(Os os, const Request& request) {
  std::string err;
  if (std::optional<std::string> problem = custom_problem(os, request)) return refuse(*problem);
  const Bases bases = bases_from_environment();
  std::optional<std::vector<Target>> targets = targets_of(os, request, bases, &err);
  if (!targets) return fail(err);
  return request.command == Command::install ? install(os, request, *targets, bases)
                                             : uninstall(os, request, *targets, bases);
}

// Every place install would write, one line each, for packages and tests:
// "<word>\t<manifest>" (Windows: "<word>\t<key>\t<manifest>"), the word being
// the first row that writes the place. For another system only every
// user's places, Windows' under %ProgramFiles%.
int run_places(Os os, const Request& request) {
  const Os target_os = request.os.value_or(os);
  Bases bases = bases_from_environment();
  if (target_os != os) {
    if (request.scope == Scope::user) {
      return refuse("places --scope user lists this system's places only");
    }
    bases = Bases{};
    bases.program_files = "%ProgramFiles%";
  }
  std::string err;
  std::optional<std::vector<Target>> targets = targets_of(target_os, request, bases, &err);
  if (!targets) return fail(err);
  for (const Target& t : *targets) {
    std::string line(browser_word(t.place.owner));
    if (target_os == Os::windows) line += "\t" + t.place.key;
    print_line(line + "\t" + t.shown);
  }
  return kDone;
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
    {Command::places, run_places},
    {Command::trace,
     [](Os os, const Request& request) {
       std::optional<Path> self = platform::executable_path();
       std::optional<Path> dir = self ? platform::parent_dir(*self) : std::nullopt;
       return trace_command(request, dir ? std::optional(beside_tool(os, *dir)) : std::nullopt);
     }},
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
