#include "register_doctor.h"

#include <algorithm>
#include <chrono>
#include <variant>
#include <vector>

#include "gui_link/client.h"
#include "gui_link/discovery.h"
#include "gui_link/profile.h"
#include "json/json.h"
#include "json/text.h"
#include "launch_rules.h"
#include "launcher/launcher.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "register_system.h"

namespace quelt::reg {
namespace {

using platform::Path;

constexpr std::string_view kTick = "\xE2\x9C\x93";   // U+2713
constexpr std::string_view kCross = "\xE2\x9C\x97";  // U+2717
constexpr std::string_view kDash = "\xE2\x80\x94";   // U+2014
constexpr auto kPingTimeout = std::chrono::seconds(5);

// The checks as they are made: printed one a line, or with --json kept for
// one document at the end.
struct Report {
  bool all_passed = true;
  bool json = false;
  std::optional<Browser> browser;  // what the checks are about now
  JsonArray checks;

  void pass(std::string_view what) { add("pass", what, "", nullptr); }
  // What is worth knowing but is no fault.
  void note(std::string_view what) { add("note", what, "", nullptr); }
  void fail(std::string_view what, std::string_view to_do) {
    all_passed = false;
    add("fail", what, to_do, nullptr);
  }
  // A fault the browser shows the extension in words of its own.
  void fail(std::string_view what, std::string_view to_do, BrowserError says) {
    all_passed = false;
    add("fail", what, to_do, &says);
  }
  void fail(std::string_view what, std::string_view to_do,
            const std::optional<BrowserError>& says) {
    all_passed = false;
    add("fail", what, to_do, says ? &*says : nullptr);
  }

  void add(std::string_view result, std::string_view what, std::string_view to_do,
           const BrowserError* says) {
    if (json) {
      JsonObject check;
      check.insert("result", JsonValue::string(result));
      check.insert("browser", browser ? JsonValue::string(browser_word(*browser)) : JsonValue());
      check.insert("what", JsonValue::string(what));
      if (!to_do.empty()) check.insert("to_do", JsonValue::string(to_do));
      if (says) check.insert("browser_says", JsonValue::string(browser_error_text(*says)));
      checks.push_back(JsonValue::object(std::move(check)));
      return;
    }
    std::string line;
    if (result == "pass") line = std::string(kTick) + " " + std::string(what);
    if (result == "note") line = "  " + std::string(what);
    if (result == "fail") {
      line = std::string(kCross) + " " + std::string(what);
      if (says) line += " (the browser says \"" + std::string(browser_error_text(*says)) + "\")";
      line += " " + std::string(kDash) + " " + std::string(to_do);
    }
    platform::print_line(platform::Console::out, line);
  }

  void print_document() {
    if (!json) return;
    JsonObject doc;
    doc.insert("version", JsonValue::string(version_text()));
    doc.insert("ok", JsonValue::boolean(all_passed));
    doc.insert("checks", JsonValue::array(std::move(checks)));
    platform::print_line(platform::Console::out, write_json(JsonValue::object(std::move(doc))));
  }
};

// The install command that would put `browser`'s registration right,
// keeping `kept`, ids a manifest allows now.
std::string install_hint(const Request& request, Browser browser,
                         const std::vector<std::string>& kept = {}) {
  std::string hint = "run quelt-register install --browser " + std::string(browser_word(browser));
  if (request.name != kDefaultName) hint += " --name " + request.name;
  if (request.host) hint += " --host " + quoted(*request.host);
  const bool chromium = is_chromium_family(browser);
  std::vector<std::string> ids = kept;
  for (const std::string& id : chromium ? request.origins : request.firefox_ids) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  const std::string option = chromium ? " --origin " : " --firefox-id ";
  if (ids.empty()) hint += option + (chromium ? "<your extension's origin>" : "<your add-on id>");
  for (const std::string& id : ids) hint += option + id;
  return hint;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + quoted(item);
  return text;
}

bool exists(std::string_view path_text) { return exists_as_text(path_text); }

// A registration a browser finds at one of its places: the manifest's path,
// and on Windows where the key that names it is.
struct Found {
  Place place;
  std::string manifest;  // as text
  std::string where;     // the file, or the key as people write it (with its view)
};

std::string key_display(const Place& place) {
  std::string text = std::string(platform::hive_word(place.scope == Scope::user
                                                         ? platform::RegistryHive::current_user
                                                         : platform::RegistryHive::local_machine)) +
                     "\\" + place.key;
  if (place.view == View::wow32) text += " (32-bit view)";
  return text;
}

// The registration at `place`, when there is one.
std::optional<Found> registration_at(const Place& place, const Request& request) {
  const Os os = platform::kThisOs;
  if (os == Os::windows) {
    const platform::RegistryHive hive = place.scope == Scope::user
                                            ? platform::RegistryHive::current_user
                                            : platform::RegistryHive::local_machine;
    std::optional<Path> value = platform::registry_default(hive, place.key, nullptr, place.view);
    if (!value) return std::nullopt;
    return Found{place, platform::path_to_utf8(*value), key_display(place)};
  }
  const std::string file = manifest_path(os, place, request.name);
  if (!exists(file)) return std::nullopt;
  return Found{place, file, file};
}

// How to take a registration away, as a command.
std::string removal_command(const Found& found) {
  if (platform::kThisOs != Os::windows) return "rm " + quoted(found.manifest);
  std::string key = key_display(found.place);
  const bool wow32 = found.place.view == View::wow32;
  if (wow32) key.resize(key.size() - std::string_view(" (32-bit view)").size());
  return "reg delete " + quoted(key) + " /f" + (wow32 ? " /reg:32" : "");
}

// The managed policy files of `browser` on Linux, in name order, as
// Chromium reads them.
struct PolicyFile {
  std::string path;
  std::string text;
};
std::vector<PolicyFile> linux_policy_files(Browser browser) {
  std::vector<PolicyFile> files;
  std::optional<std::string> dir = linux_policy_dir(browser);
  std::optional<Path> dir_path = dir ? platform::path_from_utf8(*dir) : std::nullopt;
  std::optional<std::vector<Path>> names =
      dir_path ? platform::directory_entries(*dir_path) : std::nullopt;
  if (!names) return files;
  std::sort(names->begin(), names->end());
  for (const Path& name : *names) {
    const std::string file = join(platform::kThisOs, *dir, platform::path_to_utf8(name));
    if (file.size() < 5 || file.substr(file.size() - 5) != ".json") continue;
    std::optional<Path> path = platform::path_from_utf8(file);
    std::optional<std::string> text =
        path ? platform::read_small_file(*path, kMaxSettingsFileSize) : std::nullopt;
    if (text) files.push_back({file, std::move(*text)});
  }
  return files;
}

// Where a policy forbids per-user hosts for `browser`: the file or key that
// says so; nothing when none does.
std::optional<std::string> user_level_hosts_forbidden_by(Browser browser) {
  if (!is_chromium_family(browser)) return std::nullopt;
  if (platform::kThisOs == Os::windows) {
    std::optional<std::string> key = windows_policy_key(browser);
    if (!key) return std::nullopt;
    for (platform::RegistryHive hive :
         {platform::RegistryHive::local_machine, platform::RegistryHive::current_user}) {
      std::optional<uint32_t> value = platform::registry_dword(hive, *key, kUserLevelHostsPolicy);
      if (value && *value == 0) {
        return std::string(platform::hive_word(hive)) + "\\" + *key;
      }
    }
    return std::nullopt;
  }
  for (const PolicyFile& file : linux_policy_files(browser)) {
    if (user_level_hosts_policy(file.text) == false) return file.path;
  }
  return std::nullopt;
}

// Every registration `browser` would find, in the order it reads them, the
// user's included; the first is the one it uses unless a policy drops them.
std::vector<Found> registrations(Browser browser, const Request& request, const Bases& bases) {
  std::vector<Found> found;
  for (const Place& place :
       places_read(platform::kThisOs, browser, bases, request.custom, request.name)) {
    if (std::optional<Found> f = registration_at(place, request)) found.push_back(std::move(*f));
  }
  return found;
}

// The browsers to check: those named, else those installed for this user or
// with a registration in a place of their own (not one they only fall back
// to, which is another browser's).
std::vector<Browser> browsers_to_check(const Request& request, const Bases& bases) {
  if (!request.browsers.empty()) return request.browsers;
  std::vector<Browser> chosen;
  for (Browser b : all_browsers()) {
    bool registered = false;
    for (const Found& f : registrations(b, request, bases)) registered |= f.place.written;
    if (registered || found_installed(b, bases)) chosen.push_back(b);
  }
  return chosen;
}

// The registration the browser uses: the first it finds, the user's unless
// a policy forbids them. Reports which it is, what it shadows, and why there
// is none.
// `all` is every registration the browser would find were the user's allowed.
std::optional<Found> registration_used(Report& report, Browser browser, const Request& request,
                                       const Bases& bases, const std::vector<Found>& all,
                                       const std::string& hint) {
  const std::string word(browser_word(browser));
  std::optional<std::string> forbidden_by = user_level_hosts_forbidden_by(browser);
  std::vector<Found> found;
  for (const Found& f : all) {
    // The policy drops the user's own places, not a fallback read after
    // every user's (Vivaldi's look at Chrome's per-user file).
    if (!forbidden_by || f.place.scope != Scope::user || !f.place.written) {
      found.push_back(f);
      continue;
    }
    report.fail("the policy " + std::string(kUserLevelHostsPolicy) + " in " + *forbidden_by +
                    " makes " + word + " ignore your registration " + f.where,
                "ask your administrator to install quelt-host for every user (quelt-register "
                "install --scope system), or to lift the policy");
  }
  if (found.empty()) {
    if (!forbidden_by) {
      std::vector<Place> read =
          places_read(platform::kThisOs, browser, bases, request.custom, request.name, true);
      std::string where;
      if (!read.empty()) {
        where = platform::kThisOs == Os::windows
                    ? key_display(read.front())
                    : manifest_path(platform::kThisOs, read.front(), request.name);
      }
      report.fail(where.empty() ? "no place known where " + word + " reads a manifest"
                                : "no " + word + " manifest at " + where,
                  hint, BrowserError::not_found);
    }
    return std::nullopt;
  }
  const Found& used = found.front();
  const std::string scope_words =
      used.place.scope == Scope::user ? "your registration " : "the registration for every user ";
  std::string what = word + " uses " + scope_words + used.where;
  if (platform::kThisOs == Os::windows) what += " = " + quoted(used.manifest);
  report.pass(what);
  for (size_t i = 1; i < found.size(); ++i) {
    report.note(word + " reads " + used.where + " before " + found[i].where +
                ", which it therefore never uses");
  }
  return used;
}

// The manifest of the registration used, read and checked for the host name.
std::optional<ManifestContent> used_manifest(Report& report, Browser browser, const Found& used,
                                             const Request& request, const std::string& hint) {
  const std::string word(browser_word(browser));
  const std::string& shown = used.manifest;
  std::optional<Path> file = platform::path_from_utf8(shown);
  if (!file) {
    report.fail("the " + word + " manifest's path cannot name a file: " + quoted(shown), hint,
                BrowserError::not_found);
    return std::nullopt;
  }
  std::optional<std::string> text = platform::read_small_file(*file, kMaxSettingsFileSize);
  if (!text) {
    report.fail(platform::entry_exists(*file) ? "cannot read the " + word + " manifest " + shown
                                              : "no " + word + " manifest at " + shown,
                hint, BrowserError::not_found);
    return std::nullopt;
  }
  std::string err;
  std::optional<ManifestContent> manifest = read_manifest(browser, *text, &err);
  if (!manifest) {
    report.fail("the " + word + " manifest " + shown + " is unusable: " + err, hint,
                BrowserError::not_found);
    return std::nullopt;
  }
  if (manifest->name != request.name) {
    report.fail("the " + word + " manifest " + shown + " names host " + quoted(manifest->name) +
                    ", not " + quoted(request.name),
                hint, BrowserError::not_found);
    return std::nullopt;
  }
  report.pass(word + " manifest " + shown);
  return manifest;
}

// The host the manifest names: whether it can run. Its path, when the path
// can name a file: even a host that cannot run says where it would look and
// what it would start.
std::optional<std::string> check_manifest_host(Report& report, Browser browser,
                                               const ManifestContent& manifest,
                                               const std::string& hint) {
  const std::string word(browser_word(browser));
  std::string err;
  std::optional<Path> host_path;
  if (is_acceptable_host_path(platform::kThisOs, manifest.path, &err)) {
    host_path = platform::path_from_utf8(manifest.path);
    if (!host_path) err = "the host path cannot name a file";
  }
  if (host_path && is_usable_host(*host_path, manifest.path, &err)) {
    report.pass(word + " host " + quoted(manifest.path) + " is an executable program");
  } else {
    report.fail("the " + word + " manifest's host: " + err,
                "install quelt-host and " + hint + " --host <its path>", BrowserError::exited);
  }
  if (!host_path) return std::nullopt;
  return manifest.path;
}

// That the manifest allows every id given (or any, when none was).
void check_allowed_ids(Report& report, Browser browser, const ManifestContent& manifest,
                       const Request& request, const std::string& hint) {
  const std::string word(browser_word(browser));
  const std::string member(allowed_member(browser));
  const std::vector<std::string>& wanted =
      is_chromium_family(browser) ? request.origins : request.firefox_ids;
  std::vector<std::string> missing;
  for (const std::string& id : wanted) {
    if (std::find(manifest.allowed.begin(), manifest.allowed.end(), id) == manifest.allowed.end()) {
      missing.push_back(id);
    }
  }
  if (!missing.empty()) {
    report.fail("the " + word + " manifest's " + member + " lacks " + joined(missing),
                install_hint(request, browser, manifest.allowed), BrowserError::forbidden);
  } else if (manifest.allowed.empty()) {
    report.fail("the " + word + " manifest's " + member + " is empty", hint,
                BrowserError::forbidden);
  } else {
    report.pass(word + " manifest allows " + joined(wanted.empty() ? manifest.allowed : wanted));
  }
}

// Who may change the file at `path` and the directory that holds it: a
// manifest or host that another user may change is a way into the browser's
// user. The reason when someone else may; nothing when only the user or the
// administrator may.
std::optional<std::string> changed_by_others(std::string_view path) {
  std::optional<Path> file = platform::path_from_utf8(path);
  if (!file) return std::nullopt;
  std::optional<Path> dir = platform::parent_dir(*file);
  for (const std::optional<Path>& entry : {std::optional<Path>(file), dir}) {
    if (!entry) continue;
    std::optional<platform::Ownership> o = platform::entry_ownership(*entry);
    if (!o) continue;
    const std::string shown = quoted(platform::path_to_utf8(*entry));
    if (o->owner == platform::Ownership::Owner::other_user) {
      return shown + " belongs to another user";
    }
    if (o->others_may_write) return "others than its owner may write to " + shown;
  }
  return std::nullopt;
}

void check_who_may_change(Report& report, std::string_view what, std::string_view path) {
  if (std::optional<std::string> why = changed_by_others(path)) {
    report.fail("another user may change the " + std::string(what) + ": " + *why,
                "make it and its directory yours (or root's) and writable by their owner alone, "
                "e.g. chmod go-w");
  }
}

// A list policy of `browser` as it applies: every managed policy file's list
// on Linux, the list's key under HKLM and HKCU on Windows.
std::vector<std::string> policy_list_of(Browser browser, std::string_view policy,
                                        std::string* where) {
  std::vector<std::string> list;
  auto take = [&](const std::vector<std::string>& items, const std::string& from) {
    if (!items.empty() && where->empty()) *where = from;
    list.insert(list.end(), items.begin(), items.end());
  };
  if (platform::kThisOs == Os::windows) {
    std::optional<std::string> key = windows_policy_key(browser);
    if (!key) return list;
    for (platform::RegistryHive hive :
         {platform::RegistryHive::local_machine, platform::RegistryHive::current_user}) {
      const std::string list_key = *key + "\\" + std::string(policy);
      if (std::optional<std::vector<std::string>> items =
              platform::registry_texts(hive, list_key)) {
        take(*items, std::string(platform::hive_word(hive)) + "\\" + list_key);
      }
    }
    return list;
  }
  for (const PolicyFile& file : linux_policy_files(browser)) {
    if (std::optional<std::vector<std::string>> items = policy_list(file.text, policy)) {
      take(*items, file.path);
    }
  }
  return list;
}

// Whether the policies let `browser` start the host at all.
void check_block_lists(Report& report, Browser browser, const Request& request) {
  if (!is_chromium_family(browser)) return;
  std::string blocked_in;
  std::string allowed_in;
  const std::vector<std::string> block = policy_list_of(browser, kBlocklistPolicy, &blocked_in);
  const std::vector<std::string> allow = policy_list_of(browser, kAllowlistPolicy, &allowed_in);
  if (!allowed_by_policy(request.name, allow, block)) {
    report.fail("the policy " + std::string(kBlocklistPolicy) + " in " + blocked_in + " blocks " +
                    quoted(request.name),
                "ask your administrator to add " + quoted(request.name) + " to " +
                    std::string(kAllowlistPolicy),
                BrowserError::forbidden);
  }
}

// Windows: whether a Chromium-family browser starts hosts directly (the
// policy), and whether cmd.exe, through which it otherwise starts them, is
// switched off by policy.
bool launches_directly(Browser browser) {
  std::optional<std::string> key = windows_policy_key(browser);
  if (!key || platform::kThisOs != Os::windows) return false;
  for (platform::RegistryHive hive :
       {platform::RegistryHive::local_machine, platform::RegistryHive::current_user}) {
    std::optional<uint32_t> v = platform::registry_dword(hive, *key, kLaunchDirectlyPolicy);
    if (v) return *v != 0;
  }
  return false;
}

std::optional<std::string> cmd_disabled_by() {
  constexpr std::string_view kKey = "Software\\Policies\\Microsoft\\Windows\\System";
  for (platform::RegistryHive hive :
       {platform::RegistryHive::local_machine, platform::RegistryHive::current_user}) {
    std::optional<uint32_t> v = platform::registry_dword(hive, kKey, "DisableCMD");
    if (v && (*v == 1 || *v == 2)) {
      return std::string(platform::hive_word(hive)) + "\\" + std::string(kKey) + " DisableCMD";
    }
  }
  return std::nullopt;
}

constexpr auto kLaunchDeadline = std::chrono::seconds(20);

// Starts the manifest's host as `browser` would and sends it a ping.
void check_launch(Report& report, Browser browser, const Found& used,
                  const ManifestContent& manifest, const Request& request) {
  const std::string word(browser_word(browser));
  const std::vector<std::string>& ids =
      is_chromium_family(browser) ? request.origins : request.firefox_ids;
  const std::string caller = !ids.empty()                ? ids.front()
                             : !manifest.allowed.empty() ? manifest.allowed.front()
                                                         : "";
  std::optional<Path> comspec_path = platform::env_var("COMSPEC");
  const std::string comspec = comspec_path ? platform::path_to_utf8(*comspec_path) : "";
  std::string err;
  std::optional<HostLaunch> launch =
      host_launch(platform::kThisOs, family(browser), manifest.path, used.manifest, caller, comspec,
                  launches_directly(browser), &err);
  if (!launch) {
    report.fail(word + " could not start its host: " + err, "set COMSPEC to cmd.exe's path",
                BrowserError::exited);
    return;
  }
  if (launch->through_cmd) {
    if (std::optional<std::string> by = cmd_disabled_by()) {
      report.fail("cmd.exe is switched off by the policy " + *by + ", and " + word +
                      " starts hosts through it",
                  "ask your administrator to set the policy " + std::string(kLaunchDirectlyPolicy) +
                      " for " + word,
                  BrowserError::exited);
      return;
    }
  }
  platform::Duration elapsed{};
  const LaunchOutcome outcome =
      launch_host(*launch, R"({"type":"ping"})", kLaunchDeadline, &elapsed);
  const LaunchVerdict verdict = launch_verdict(outcome);
  const std::string how =
      launch->windows_command_line.empty() ? "" : " (" + launch->windows_command_line + ")";
  if (verdict.works) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    report.pass(word + " starts its host as it would" + how + ": " + verdict.what + " in " +
                std::to_string(ms) + " ms");
  } else {
    report.fail(word + " starts its host as it would" + how + ": " + verdict.what, verdict.to_do,
                verdict.browser_says);
  }
}

// Checks one browser's registration, step by step as the browser reads it;
// the host path its manifest names when that path is acceptable. A
// registration that is not ours and fails shadows any later one: the hint
// then says what to remove.
std::optional<std::string> check_browser(Report& report, const Request& request, Browser browser,
                                         const Bases& bases) {
  std::string hint = install_hint(request, browser);
  if (std::optional<std::string> how = found_installed(browser, bases)) {
    report.note(std::string(browser_word(browser)) + " is installed for you (" + *how + ")");
  }
  if (evidence(browser) == Evidence::reported || evidence(browser) == Evidence::unknown) {
    report.note("where " + std::string(browser_word(browser)) + " reads its hosts is " +
                std::string(evidence_words(evidence(browser))));
  }
  const std::vector<Found> all = registrations(browser, request, bases);
  std::optional<Found> used = registration_used(report, browser, request, bases, all, hint);
  if (!used) return std::nullopt;
  const bool shadows = all.size() > 1 && !used->place.written;
  if (shadows || (all.size() > 1 && used->place.scope == Scope::user)) {
    hint =
        "remove the registration " + used->where + " (" + removal_command(*used) + ") or " + hint;
  }
  std::optional<ManifestContent> manifest = used_manifest(report, browser, *used, request, hint);
  if (!manifest) return std::nullopt;
  check_who_may_change(report, std::string(browser_word(browser)) + " manifest", used->manifest);
  std::optional<std::string> host = check_manifest_host(report, browser, *manifest, hint);
  if (host) check_who_may_change(report, std::string(browser_word(browser)) + " host", *host);
  check_allowed_ids(report, browser, *manifest, request, hint);
  check_block_lists(report, browser, request);
  if (request.launch && host) check_launch(report, browser, *used, *manifest, request);
  return host;
}

// Which browsers of the table not checked above are installed for this
// user, and for each one that has no registration, the command that makes
// it.
void check_inventory(Report& report, const Request& request, const Bases& bases,
                     const std::vector<Browser>& checked) {
  for (Browser b : all_browsers()) {
    if (std::find(checked.begin(), checked.end(), b) != checked.end()) continue;
    std::optional<std::string> how = found_installed(b, bases);
    if (!how) continue;
    const std::string word(browser_word(b));
    if (registrations(b, request, bases).empty()) {
      report.fail(word + " is installed (" + *how + ") but not registered",
                  install_hint(request, b), BrowserError::not_found);
    } else {
      report.pass(word + " is installed (" + *how + ") and registered");
    }
  }
}

// Checks the discovery record the host at `host` would read and pings the
// GUI it names; whether a GUI answered.
bool check_gui(Report& report, const std::optional<Path>& host) {
  const Path ipc = host ? resolve_ipc_path(*host) : resolve_ipc_path();
  const std::string shown = platform::path_to_utf8(ipc);
  if (ipc.empty()) {
    report.fail("the host has no place to look for the discovery record",
                "set QUELT_CONFIG or TMPDIR");
    return false;
  }
  if (!platform::entry_exists(ipc)) {
    report.fail("no discovery record at " + shown,
                "start the quelt GUI (with the profile the host uses, if any)");
    return false;
  }
  std::optional<IpcInfo> info = read_ipc_info(ipc);
  if (!info) {
    std::optional<Path> dir = platform::parent_dir(ipc);
    std::string why;
    if (dir && !is_private_dir(*dir, &why)) {
      report.fail(
          "the discovery record " + shown + " is not trusted, as its directory is not: " + why,
          "make " + quoted(platform::path_to_utf8(*dir)) +
              " yours alone (no write access for others), then restart the quelt GUI");
    } else if (std::optional<std::string> bytes =
                   platform::read_small_file(ipc, kMaxSettingsFileSize);
               bytes && !parse_ipc_info(*bytes)) {
      report.fail("the discovery record " + shown + " is not a valid record",
                  "restart the quelt GUI so that it writes the record again");
    } else {
      report.fail("the discovery record " + shown +
                      " is not trusted: it is another user's, or others may write to it",
                  "remove it and restart the quelt GUI");
    }
    return false;
  }
  report.pass("discovery record " + shown + " (port " + std::to_string(info->port) + ")");

  // request() sends the token only over a connection that connect_gui
  // opened, one the host itself would use.
  GuiClient client;
  client.ipc_path = ipc;
  client.io_timeout = kPingTimeout;
  std::optional<CompactObject> ping = bare_ping();
  std::variant<std::string, RequestFailure> reply =
      ping ? request(client, *ping, StartPolicy::never_start) : RequestFailure{};
  const std::string where = "port " + std::to_string(info->port);
  if (std::holds_alternative<RequestFailure>(reply)) {
    report.fail("no GUI answers on " + where + " (or it is another user's)",
                "start the quelt GUI; if it runs, restart it");
    return false;
  }
  const std::string& line = std::get<std::string>(reply);
  std::optional<JsonValue> value =
      is_valid_utf8(line) ? parse_json_text(line) : std::optional<JsonValue>();
  const JsonObject* object = value ? value->as_object() : nullptr;
  const JsonValue* ok_member = object != nullptr ? object->get("ok") : nullptr;
  std::optional<bool> ok = ok_member != nullptr ? ok_member->as_bool() : std::nullopt;
  if (!ok || !*ok) {
    report.fail("the GUI on " + where + " answered a ping with " +
                    quoted(is_valid_utf8(line) ? trim_white_space(line) : "(not UTF-8)"),
                "restart the quelt GUI");
    return false;
  }
  report.pass("the GUI answers a ping on " + where);
  return true;
}

void check_gui_program(Report& report, const std::optional<Path>& host, bool gui_answers) {
  const GuiCandidate first = gui_candidates(host).front();
  const std::string shown = platform::path_to_utf8(first.program);
  std::string err;
  switch (first.source) {
    case GuiSource::configured:
      if (is_usable_host(first.program, shown, &err)) {
        report.pass("the host would start " + quoted(shown) + " (QUELT_GUI_BIN)");
      } else {
        report.fail("QUELT_GUI_BIN: " + err, "point QUELT_GUI_BIN at the quelt GUI or unset it");
      }
      break;
    case GuiSource::beside_host:
      if (is_usable_host(first.program, shown, &err)) {
        report.pass("the host would start " + quoted(shown) + " (beside the host)");
      } else {
        report.fail("the GUI beside the host: " + err, "reinstall the quelt GUI");
      }
      break;
    case GuiSource::search: {
      const std::string what =
          "no GUI beside the host and QUELT_GUI_BIN unset: the host would "
          "search for " +
          quoted(shown);
      if (gui_answers) {
        report.pass(what);
      } else {
        report.fail(what, "put the quelt GUI beside the host or set QUELT_GUI_BIN");
      }
      break;
    }
  }
}

// Browsers packaged in a sandbox (Linux): what works there is said as plainly
// as what does not, since a sandbox makes a browser fail without a word.
// The first of `programs` that is there: the system's own, never one
// found along PATH, so that nothing in the environment picks what runs.
std::optional<std::string> system_program(std::initializer_list<std::string_view> programs) {
  for (std::string_view p : programs) {
    if (exists(p)) return std::string(p);
  }
  return std::nullopt;
}

constexpr auto kAskDeadline = std::chrono::seconds(5);

// Whether the proxy's user service runs, as systemd tells it.
std::optional<bool> proxy_service_active() {
  std::optional<std::string> systemctl = system_program({"/usr/bin/systemctl", "/bin/systemctl"});
  if (!systemctl) return std::nullopt;
  std::optional<std::string> out = output_of(
      {*systemctl, "--user", "is-active", "xdg-native-messaging-proxy.service"}, kAskDeadline);
  if (!out || out->empty()) return std::nullopt;
  return out->rfind("active\n", 0) == 0;
}

// What the portal's permission store says of the host for the Snap `app`.
std::optional<bool> portal_allows(std::string_view host_name, std::string_view app) {
  std::optional<std::string> gdbus = system_program({"/usr/bin/gdbus", "/bin/gdbus"});
  if (!gdbus) return std::nullopt;
  std::optional<std::string> out = output_of(
      {*gdbus, "call", "--session", "--dest", "org.freedesktop.impl.portal.PermissionStore",
       "--object-path", "/org/freedesktop/impl/portal/PermissionStore", "--method",
       "org.freedesktop.impl.portal.PermissionStore.Lookup", "webextensions",
       std::string(host_name)},
      kAskDeadline);
  if (!out) return std::nullopt;
  return portal_permission(*out, app);
}

// Browsers packaged in a sandbox (Linux): what works there is said as plainly
// as what does not, since a sandbox makes a browser fail without a word.
void check_sandboxes(Report& report, std::string_view home, std::string_view host_name) {
  if (platform::kThisOs != Os::linux_os) return;
  const Os os = platform::kThisOs;
  bool proxy = false;
  for (std::string_view place :
       {"/usr/libexec/xdg-native-messaging-proxy", "/usr/lib/xdg-native-messaging-proxy",
        "/usr/share/dbus-1/services/org.freedesktop.NativeMessagingProxy.service"}) {
    proxy = proxy || exists(place);
  }
  for (const SandboxedBrowser& b : sandboxed_browsers()) {
    const std::string where = b.sandbox == Sandbox::flatpak
                                  ? join(os, join(os, join(os, home, ".var"), "app"), b.id)
                                  : join(os, "/snap/bin", b.id);
    if (!exists(where)) continue;
    const bool firefox_family = !is_chromium_family(b.browser);
    std::optional<bool> active;
    std::optional<bool> allows;
    if (firefox_family && b.sandbox == Sandbox::flatpak && proxy) active = proxy_service_active();
    if (firefox_family && b.sandbox == Sandbox::snap) {
      allows = portal_allows(host_name, "snap." + std::string(b.id));
    }
    SandboxVerdict verdict = sandbox_verdict(b, where, proxy, active, allows, host_name);
    if (verdict.works) {
      report.pass(verdict.what);
    } else {
      report.fail(verdict.what, verdict.to_do);
    }
  }
}

}  // namespace

bool is_usable_host(platform::PathView path, std::string_view shown, std::string* err) {
  std::optional<platform::EntryKind> kind = platform::entry_kind(path);
  if (!kind) return fail_with(err, "the program does not exist: " + quoted(shown));
  if (*kind != platform::EntryKind::file) {
    return fail_with(err, "the path does not name a file: " + quoted(shown));
  }
  if (!platform::is_executable(path)) {
    return fail_with(err, "the program is not executable: " + quoted(shown));
  }
  return true;
}

int doctor(const Request& request, const Bases& bases,
           const std::optional<std::string>& default_host) {
  Report report;
  report.json = request.json;
  std::optional<std::string> host_text = request.host;
  std::vector<Browser> browsers = browsers_to_check(request, bases);
  if (browsers.empty()) {
    report.fail("no browser found installed or registered",
                "run quelt-register install with --origin or --firefox-id (and --browser)");
  }
  for (Browser b : browsers) {
    report.browser = b;
    std::optional<std::string> named = check_browser(report, request, b, bases);
    report.browser.reset();
    if (!host_text) host_text = named;
  }
  check_inventory(report, request, bases, browsers);
  check_sandboxes(report, bases.home, request.name);
  if (!host_text) host_text = default_host;
  std::optional<Path> host = host_text ? platform::path_from_utf8(*host_text) : std::nullopt;
  const bool answers = check_gui(report, host);
  check_gui_program(report, host, answers);
  report.print_document();
  return report.all_passed ? 0 : 1;
}

}  // namespace quelt::reg
