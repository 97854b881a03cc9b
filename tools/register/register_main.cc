// quelt-register: writes or removes the native-messaging host manifest of
// quelt-host for Chrome, Chromium, Edge and Firefox, for the current user.
#include <string>
#include <string_view>
#include <vector>

#include "register_os.h"
#include "register_rules.h"

namespace quelt::reg {
namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kInvalid = 2;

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

// The host path to write into the manifests, checked; or why it is refused.
struct HostChoice {
  std::string path;
  std::string problem;
};

HostChoice choose_host(Os os, const Request& request) {
  HostChoice choice;
  if (request.host) {
    choice.path = *request.host;
  } else {
    std::optional<std::string> self = own_executable_path();
    std::optional<std::string> dir = self ? parent_directory(*self) : std::nullopt;
    if (!dir) {
      choice.problem = "cannot find this program's directory; give --host";
      return choice;
    }
    choice.path = join(os, *dir, os == Os::windows ? "quelt-host.exe" : "quelt-host");
  }
  if (std::optional<std::string> problem = host_path_problem(os, choice.path)) {
    choice.problem = *problem + ": " + quoted(choice.path);
    return choice;
  }
  switch (check_host(choice.path)) {
    case HostState::usable:
      break;
    case HostState::missing:
      choice.problem = "the host program does not exist: " + quoted(choice.path);
      break;
    case HostState::not_a_file:
      choice.problem = "the host path does not name a file: " + quoted(choice.path);
      break;
    case HostState::not_executable:
      choice.problem = "the host program is not executable: " + quoted(choice.path);
      break;
  }
  return choice;
}

struct Target {
  Browser browser;
  std::string dir;
  std::string path;
};

int install(Os os, const Request& request, const std::vector<Target>& targets) {
  HostChoice host = choose_host(os, request);
  if (!host.problem.empty()) return refuse(host.problem);
  for (const Target& t : targets) {
    std::string word(browser_word(t.browser));
    std::string content =
        manifest_json(t.browser, request.name, host.path, request.origins, request.firefox_ids);
    Outcome wrote = write_file_atomically(t.dir, t.path, content);
    if (!wrote.ok())
      return fail("cannot write the " + word + " manifest " + t.path + ": " + wrote.error);
    print_line("wrote " + word + " manifest " + t.path);
    if (os == Os::windows) {
      std::string key = registry_key(t.browser, request.name);
      Outcome set = set_user_registry_default(key, t.path);
      if (!set.ok()) return fail("cannot set " + registry_display(key) + ": " + set.error);
      print_line("set " + word + " registry key " + registry_display(key) + " = " + t.path);
    }
  }
  return kDone;
}

int uninstall(Os os, const Request& request, const std::vector<Target>& targets) {
  int status = kDone;
  for (const Target& t : targets) {
    std::string word(browser_word(t.browser));
    // The key first, so that no browser is left pointing at a missing file.
    if (os == Os::windows) {
      std::string key = registry_key(t.browser, request.name);
      RemoveOutcome gone = delete_user_registry_key(key);
      if (gone.result == Removal::removed) {
        print_line("removed " + word + " registry key " + registry_display(key));
      } else if (gone.result == Removal::absent) {
        print_line("no " + word + " registry key " + registry_display(key));
      } else {
        status = fail("cannot delete " + registry_display(key) + ": " + gone.error);
      }
    }
    RemoveOutcome gone = remove_file(t.path);
    if (gone.result == Removal::removed) {
      print_line("removed " + word + " manifest " + t.path);
    } else if (gone.result == Removal::absent) {
      print_line("no " + word + " manifest at " + t.path);
    } else {
      status = fail("cannot remove the " + word + " manifest " + t.path + ": " + gone.error);
    }
  }
  return status;
}

int run(const std::vector<std::string>& args) {
  Parsed parsed = parse_arguments(args);
  if (!parsed.request) return refuse(parsed.error);
  const Request& request = *parsed.request;
  if (request.command == Command::help) {
    print_line(usage_text());
    return kDone;
  }
  Os os = current_os();
  std::optional<std::string> base = base_directory();
  std::string_view base_name = os == Os::windows ? "LOCALAPPDATA" : "HOME";
  if (!base || base->empty()) return fail(std::string(base_name) + " is not set");
  std::vector<Target> targets;
  for (Browser b : request.browsers) {
    std::optional<std::string> dir = manifest_dir(os, b, *base);
    if (!dir) return fail(std::string(base_name) + " is not an absolute path: " + *base);
    std::string path = join(os, *dir, manifest_file_name(request.name));
    targets.push_back({b, *dir, path});
  }
  return request.command == Command::install ? install(os, request, targets)
                                             : uninstall(os, request, targets);
}

}  // namespace
}  // namespace quelt::reg

int main(int argc, char** argv) {
  return quelt::reg::run(quelt::reg::program_arguments(argc, argv));
}
