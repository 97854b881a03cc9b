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
#include "launcher/launcher.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/registry.h"

namespace quelt::reg {
namespace {

using platform::Path;

constexpr std::string_view kTick = "\xE2\x9C\x93";   // U+2713
constexpr std::string_view kCross = "\xE2\x9C\x97";  // U+2717
constexpr std::string_view kDash = "\xE2\x80\x94";   // U+2014
constexpr auto kPingTimeout = std::chrono::seconds(5);

struct Report {
  bool all_passed = true;

  void pass(std::string_view what) const {
    platform::print_line(platform::Console::out, std::string(kTick) + " " + std::string(what));
  }
  void fail(std::string_view what, std::string_view to_do) {
    all_passed = false;
    platform::print_line(platform::Console::out, std::string(kCross) + " " + std::string(what) +
                                                     " " + std::string(kDash) + " " +
                                                     std::string(to_do));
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

// The manifest path of `browser` as text; nothing when `base` gives none.
std::optional<std::string> manifest_path(Browser browser, const Request& request,
                                         std::string_view base) {
  std::optional<std::string> dir = manifest_dir(platform::kThisOs, browser, base);
  if (!dir) return std::nullopt;
  return join(platform::kThisOs, *dir, manifest_file_name(request.name));
}

// The browsers to check: those given, else those with ids given or a
// manifest in place.
std::vector<Browser> browsers_to_check(const Request& request, std::string_view base) {
  if (!request.browsers.empty()) return request.browsers;
  std::vector<Browser> chosen;
  for (Browser b : kAllBrowsers) {
    bool has_ids = is_chromium_family(b) ? !request.origins.empty() : !request.firefox_ids.empty();
    std::optional<std::string> path = manifest_path(b, request, base);
    std::optional<Path> file = path ? platform::path_from_utf8(*path) : std::nullopt;
    if (has_ids || (file && platform::entry_exists(*file))) chosen.push_back(b);
  }
  return chosen;
}

// Checks one browser's registration; the host path its manifest names when
// that path is acceptable.
std::optional<std::string> check_browser(Report& report, const Request& request, Browser browser,
                                         std::string_view base) {
  const std::string word(browser_word(browser));
  const std::string hint = install_hint(request, browser);
  std::optional<std::string> shown = manifest_path(browser, request, base);
  std::optional<Path> file = shown ? platform::path_from_utf8(*shown) : std::nullopt;
  if (!file) {
    report.fail("no place for the " + word + " manifest", "set HOME to your home directory");
    return std::nullopt;
  }
  std::string err;
  if (platform::kThisOs == Os::windows) {
    const std::string key = "HKCU\\" + registry_key(browser, request.name);
    std::optional<Path> value =
        platform::user_registry_default(registry_key(browser, request.name), &err);
    if (!value) {
      report.fail(word + " registry key " + key + ": " + err, hint);
    } else if (!same_path_text(platform::kThisOs, platform::path_to_utf8(*value), *shown)) {
      report.fail(word + " registry key " + key + " names " +
                      quoted(platform::path_to_utf8(*value)) + ", not " + quoted(*shown),
                  hint);
    } else {
      report.pass(word + " registry key " + key + " names the manifest");
    }
  }
  std::optional<std::string> text = platform::read_small_file(*file, kMaxSettingsFileSize);
  if (!text) {
    report.fail(platform::entry_exists(*file) ? "cannot read the " + word + " manifest " + *shown
                                              : "no " + word + " manifest at " + *shown,
                hint);
    return std::nullopt;
  }
  std::optional<ManifestContent> manifest = read_manifest(browser, *text, &err);
  if (!manifest) {
    report.fail("the " + word + " manifest " + *shown + " is unusable: " + err, hint);
    return std::nullopt;
  }
  if (manifest->name != request.name) {
    report.fail("the " + word + " manifest " + *shown + " names host " + quoted(manifest->name) +
                    ", not " + quoted(request.name),
                hint);
    return std::nullopt;
  }
  report.pass(word + " manifest " + *shown);

  std::optional<std::string> host;
  std::optional<Path> host_path;
  if (is_acceptable_host_path(platform::kThisOs, manifest->path, &err)) {
    host_path = platform::path_from_utf8(manifest->path);
    if (!host_path) err = "the host path cannot name a file";
  }
  // Even a host that cannot run says where it would look and what it would start.
  if (host_path) host = manifest->path;
  if (host_path && is_usable_host(*host_path, manifest->path, &err)) {
    report.pass(word + " host " + quoted(manifest->path) + " is an executable program");
  } else {
    report.fail("the " + word + " manifest's host: " + err,
                "install quelt-host and " + hint + " --host <its path>");
  }

  const std::string member(allowed_member(browser));
  const std::vector<std::string>& wanted =
      is_chromium_family(browser) ? request.origins : request.firefox_ids;
  std::vector<std::string> missing;
  for (const std::string& id : wanted) {
    if (std::find(manifest->allowed.begin(), manifest->allowed.end(), id) ==
        manifest->allowed.end()) {
      missing.push_back(id);
    }
  }
  if (!missing.empty()) {
    report.fail("the " + word + " manifest's " + member + " lacks " + joined(missing),
                install_hint(request, browser, manifest->allowed));
  } else if (manifest->allowed.empty()) {
    report.fail("the " + word + " manifest's " + member + " is empty", hint);
  } else {
    report.pass(word + " manifest allows " + joined(wanted.empty() ? manifest->allowed : wanted));
  }
  return host;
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

int doctor(const Request& request, std::string_view base,
           const std::optional<std::string>& default_host) {
  Report report;
  std::optional<std::string> host_text = request.host;
  std::vector<Browser> browsers = browsers_to_check(request, base);
  if (browsers.empty()) {
    report.fail("no browser manifest found",
                "run quelt-register install with --origin or --firefox-id");
  }
  for (Browser b : browsers) {
    std::optional<std::string> named = check_browser(report, request, b, base);
    if (!host_text) host_text = named;
  }
  if (!host_text) host_text = default_host;
  std::optional<Path> host = host_text ? platform::path_from_utf8(*host_text) : std::nullopt;
  const bool answers = check_gui(report, host);
  check_gui_program(report, host, answers);
  return report.all_passed ? 0 : 1;
}

}  // namespace quelt::reg
