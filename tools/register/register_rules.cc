#include "register_rules.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "json/json.h"
#include "json/text.h"
#include "options/options.h"
#include "platform/error.h"
#include "platform/windows_paths.h"

namespace quelt::reg {
namespace {

constexpr std::string_view kOriginPrefix = "chrome-extension://";
constexpr size_t kExtensionIdLength = 32;
constexpr size_t kMaxNameLength = 250;
constexpr size_t kMaxFirefoxIdLength = 80;

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_alnum(char c) { return is_lower_alnum(c) || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_guid_in_braces(std::string_view id) {
  // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
  constexpr std::string_view kShape = "{........-....-....-....-............}";
  if (id.size() != kShape.size()) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    char want = kShape[i];
    if (want == '.' ? !is_hex(id[i]) : id[i] != want) return false;
  }
  return true;
}

bool is_id_char(char c) { return is_alnum(c) || c == '.' || c == '-' || c == '_'; }

char separator(Os os) { return os == Os::windows ? '\\' : '/'; }
bool is_separator(Os os, char c) { return c == '/' || (os == Os::windows && c == '\\'); }

// Only the ASCII structure of a path matters to the Windows rules, so a
// byte-wise widening is enough for them.
std::wstring widen_bytes(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (char c : text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return wide;
}

std::string join_all(Os os, std::string_view base, std::initializer_list<std::string_view> parts) {
  std::string path(base);
  for (std::string_view part : parts) path = join(os, path, part);
  return path;
}

template <typename T>
void add_once(std::vector<T>& list, const T& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// What this tool knows of each browser, one row each, in the order of
// Browser. Paths are written with '/' and joined with the system's
// separator; an empty text means none is known.
struct BrowserFacts {
  std::string_view word;
  std::string_view linux_user;   // under the home directory
  std::string_view macos_user;   // under ~/Library/Application Support
  std::string_view windows_key;  // under Software, holding NativeMessagingHosts
  std::string_view linux_policy_dir;
  std::string_view windows_policy_key;  // under Software
  // For every user on Linux, the one the browser reads first first. None:
  // it reads another browser's (system_reads).
  std::array<std::string_view, 2> linux_system;
  Browser browser;
  // Another browser's registration this one reads: on Windows, and on
  // Linux for every user.
  std::optional<Browser> windows_reads;
  std::optional<Browser> system_reads;
  bool chromium_family;
};

constexpr BrowserFacts kFacts[] = {
    {"chrome",
     ".config/google-chrome/NativeMessagingHosts",
     "Google/Chrome/NativeMessagingHosts",
     "Google/Chrome",
     "/etc/opt/chrome/policies/managed",
     "Policies/Google/Chrome",
     {"/etc/opt/chrome/native-messaging-hosts"},
     Browser::chrome,
     {},
     {},
     true},
    {"chromium",
     ".config/chromium/NativeMessagingHosts",
     "Chromium/NativeMessagingHosts",
     "Chromium",
     "/etc/chromium/policies/managed",
     "Policies/Chromium",
     {"/etc/chromium/native-messaging-hosts"},
     Browser::chromium,
     {},
     {},
     true},
    {"edge",
     ".config/microsoft-edge/NativeMessagingHosts",
     "Microsoft Edge/NativeMessagingHosts",
     "Microsoft/Edge",
     "/etc/opt/edge/policies/managed",
     "Policies/Microsoft/Edge",
     {"/etc/opt/edge/native-messaging-hosts"},
     Browser::edge,
     {},
     {},
     true},
    {"brave",
     ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts",
     "BraveSoftware/Brave-Browser/NativeMessagingHosts",
     "BraveSoftware/Brave-Browser",
     "/etc/brave/policies/managed",
     "Policies/BraveSoftware/Brave",
     {},
     Browser::brave,
     Browser::chrome,
     Browser::chrome,
     true},
    // Vivaldi's packages have used both directories.
    {"vivaldi",
     ".config/vivaldi/NativeMessagingHosts",
     "Vivaldi/NativeMessagingHosts",
     "Vivaldi",
     "",
     "",
     {"/etc/opt/vivaldi/native-messaging-hosts", "/etc/vivaldi/native-messaging-hosts"},
     Browser::vivaldi,
     Browser::chrome,
     {},
     true},
    // Each Firefox build reads only the library directory it was configured
    // with: /usr/lib on Debian, /usr/lib64 on Fedora.
    {"firefox",
     ".mozilla/native-messaging-hosts",
     "Mozilla/NativeMessagingHosts",
     "Mozilla",
     "",
     "",
     {"/usr/lib/mozilla/native-messaging-hosts", "/usr/lib64/mozilla/native-messaging-hosts"},
     Browser::firefox,
     {},
     {},
     false},
};

constexpr bool rows_follow_browser_order() {
  for (size_t i = 0; i < std::size(kFacts); ++i) {
    if (static_cast<size_t>(kFacts[i].browser) != i || kAllBrowsers[i] != kFacts[i].browser) {
      return false;
    }
  }
  return std::size(kFacts) == std::size(kAllBrowsers);
}
static_assert(rows_follow_browser_order(), "one row per browser, in the order of Browser");

const BrowserFacts& facts(Browser browser) { return kFacts[static_cast<size_t>(browser)]; }

// `base` with the '/'-separated `relative` appended in the system's form.
std::string join_relative(Os os, std::string_view base, std::string_view relative) {
  std::string path(base);
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    path = join(os, path, relative.substr(0, slash));
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
  }
  return path;
}

// The '/'-separated `key` in the registry's form, with '\\'.
std::string registry_form(std::string_view key) {
  std::string text(key);
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

}  // namespace

std::string_view browser_word(Browser browser) { return facts(browser).word; }

std::optional<Browser> browser_from_word(std::string_view word) {
  for (const BrowserFacts& row : kFacts) {
    if (row.word == word) return row.browser;
  }
  return std::nullopt;
}

bool is_chromium_family(Browser browser) { return facts(browser).chromium_family; }

bool is_valid_host_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  if (name.front() == '.' || name.back() == '.') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '.') {
      if (name[i + 1] == '.') return false;  // never past the end: the last byte is no dot
    } else if (!is_lower_alnum(c) && c != '_') {
      return false;
    }
  }
  return true;
}

bool is_valid_origin(std::string_view origin) {
  if (origin.size() != kOriginPrefix.size() + kExtensionIdLength + 1) return false;
  if (origin.substr(0, kOriginPrefix.size()) != kOriginPrefix || origin.back() != '/') {
    return false;
  }
  std::string_view id = origin.substr(kOriginPrefix.size(), kExtensionIdLength);
  return std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

bool is_valid_firefox_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxFirefoxIdLength) return false;
  if (is_guid_in_braces(id)) return true;
  size_t at = id.find('@');
  if (at == std::string_view::npos || at + 1 == id.size()) return false;
  std::string_view local = id.substr(0, at);
  std::string_view domain = id.substr(at + 1);
  return std::all_of(local.begin(), local.end(), is_id_char) &&
         std::all_of(domain.begin(), domain.end(), is_id_char);
}

bool is_absolute(Os os, std::string_view path) {
  if (os == Os::windows) return windows_paths::is_absolute(widen_bytes(path));
  return !path.empty() && path.front() == '/';
}

bool is_acceptable_host_path(Os os, std::string_view path, std::string* err) {
  if (path.empty()) return fail_with(err, "the host path is empty");
  if (!is_valid_utf8(path)) return fail_with(err, "the host path is not UTF-8 text");
  for (char c : path) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return fail_with(err, "the host path holds a control character");
  }
  if (!is_absolute(os, path)) return fail_with(err, "the host path is not absolute");
  if (os == Os::windows && path.size() >= 4 && is_separator(os, path[0]) &&
      is_separator(os, path[1]) && path[2] == '.' && is_separator(os, path[3])) {
    return fail_with(err, "the host path names a device");
  }
  return true;
}

bool is_acceptable_manifest_path(Os os, std::string_view path, std::string* err) {
  if (os != Os::windows || path.empty() || is_absolute(os, path)) {
    return is_acceptable_host_path(os, path, err);
  }
  // Relative to the manifest's folder: no drive of its own ("C:x" is
  // relative to that drive's current folder) and no root.
  if (is_separator(os, path[0]) || path.find(':') != std::string_view::npos) {
    return fail_with(err, "the host path is neither absolute nor relative to the manifest");
  }
  std::string problem;
  std::string beside = "C:\\" + std::string(path);
  if (!is_acceptable_host_path(os, beside, &problem)) return fail_with(err, problem);
  return true;
}

std::optional<Os> os_from_word(std::string_view word) {
  if (word == "linux") return Os::linux_os;
  if (word == "macos") return Os::macos;
  if (word == "windows") return Os::windows;
  return std::nullopt;
}

bool same_path_text(Os os, std::string_view a, std::string_view b) {
  if (os != Os::windows) return a == b;
  if (a.size() != b.size()) return false;
  auto fold = [](char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c == '/' ? '\\' : c;
  };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string join(Os os, std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && !is_separator(os, path.back())) path += separator(os);
  path += name;
  return path;
}

std::optional<std::string> manifest_dir(Os os, Browser browser, std::string_view base) {
  if (!is_absolute(os, base)) return std::nullopt;
  switch (os) {
    case Os::linux_os:
      return join_relative(os, base, facts(browser).linux_user);
    case Os::macos:
      return join_relative(os, join_all(os, base, {"Library", "Application Support"}),
                           facts(browser).macos_user);
    case Os::windows:
      // Any directory will do there (the registry names the file); one of
      // ours, one per browser, so that each can be removed on its own.
      return join_all(os, base, {"quelt", "NativeMessagingHosts", browser_word(browser)});
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> system_manifest_dirs(Os os, Browser browser,
                                                             std::string_view base) {
  using Dirs = std::vector<std::string>;
  switch (os) {
    case Os::linux_os: {
      Dirs dirs;
      for (std::string_view dir : facts(browser).linux_system) {
        if (!dir.empty()) dirs.emplace_back(dir);
      }
      return dirs;
    }
    case Os::macos:
      break;
    case Os::windows:
      // As for one user: the registry names the file, so any directory will
      // do; one only administrators may write to.
      if (!is_absolute(os, base)) return std::nullopt;
      return Dirs{join_all(os, base, {"quelt", "NativeMessagingHosts", browser_word(browser)})};
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> manifest_dirs(Os os, Scope scope, Browser browser,
                                                      std::string_view base) {
  if (scope == Scope::system) return system_manifest_dirs(os, browser, base);
  std::optional<std::string> dir = manifest_dir(os, browser, base);
  if (!dir) return std::nullopt;
  return std::vector<std::string>{*dir};
}

std::vector<Browser> registrations_read_by(Os os, Scope scope, Browser browser) {
  std::optional<Browser> read;
  if (os == Os::windows) read = facts(browser).windows_reads;
  if (os == Os::linux_os && scope == Scope::system) read = facts(browser).system_reads;
  if (read) return {*read};
  return {};
}

std::vector<Browser> with_registrations_read(Os os, Scope scope,
                                             const std::vector<Browser>& chosen) {
  std::vector<Browser> wanted = chosen;
  for (Browser b : chosen) {
    for (Browser read : registrations_read_by(os, scope, b)) add_once(wanted, read);
  }
  std::vector<Browser> ordered;
  for (Browser b : kAllBrowsers) {
    if (std::find(wanted.begin(), wanted.end(), b) != wanted.end()) ordered.push_back(b);
  }
  return ordered;
}

std::string manifest_file_name(std::string_view name) { return std::string(name) + ".json"; }

std::string registry_key(Browser browser, std::string_view name) {
  return "Software\\" + registry_form(facts(browser).windows_key) + "\\NativeMessagingHosts\\" +
         std::string(name);
}

std::string manifest_json(Browser browser, std::string_view name, std::string_view host_path,
                          const std::vector<std::string>& origins,
                          const std::vector<std::string>& firefox_ids) {
  JsonObject manifest;
  manifest.insert("name", JsonValue::string(name));
  manifest.insert("description", JsonValue::string(kDescription));
  manifest.insert("path", JsonValue::string(host_path));
  manifest.insert("type", JsonValue::string("stdio"));
  JsonArray allowed;
  for (const std::string& item : is_chromium_family(browser) ? origins : firefox_ids) {
    allowed.push_back(JsonValue::string(item));
  }
  manifest.insert(is_chromium_family(browser) ? "allowed_origins" : "allowed_extensions",
                  JsonValue::array(std::move(allowed)));
  std::string text = write_json(JsonValue::object(std::move(manifest)));
  text += '\n';
  return text;
}

std::string_view allowed_member(Browser browser) {
  return is_chromium_family(browser) ? "allowed_origins" : "allowed_extensions";
}

std::optional<ManifestContent> read_manifest(Browser browser, std::string_view text,
                                             std::string* err) {
  std::optional<JsonValue> value =
      is_valid_utf8(text) ? parse_json_text(text) : std::optional<JsonValue>();
  if (!value) {
    return fail_with(err, "it is not JSON");
  }
  const JsonObject* object = value->as_object();
  if (object == nullptr) {
    return fail_with(err, "it is not a JSON object");
  }
  ManifestContent content;
  for (auto [member, target] : {std::pair{"name", &content.name}, {"path", &content.path}}) {
    const JsonValue* v = object->get(member);
    std::optional<std::string_view> s = v != nullptr ? v->as_string() : std::nullopt;
    if (!s) {
      return fail_with(err, std::string("it has no string \"") + member + "\"");
    }
    *target = *s;
  }
  const std::string member(allowed_member(browser));
  const JsonValue* list = object->get(member);
  const JsonArray* items = list != nullptr ? list->as_array() : nullptr;
  if (items == nullptr) {
    return fail_with(err, "it has no list \"" + member + "\"");
  }
  for (const JsonValue& item : *items) {
    std::optional<std::string_view> s = item.as_string();
    if (!s) {
      return fail_with(err, "\"" + member + "\" holds something other than text");
    }
    content.allowed.emplace_back(*s);
  }
  return content;
}

std::optional<std::string> linux_policy_dir(Browser browser) {
  std::string_view dir = facts(browser).linux_policy_dir;
  if (dir.empty()) return std::nullopt;
  return std::string(dir);
}

std::optional<std::string> windows_policy_key(Browser browser) {
  std::string_view key = facts(browser).windows_policy_key;
  if (key.empty()) return std::nullopt;
  return "Software\\" + registry_form(key);
}

std::optional<bool> user_level_hosts_policy(std::string_view text) {
  std::optional<JsonValue> value =
      is_valid_utf8(text) ? parse_json_text(text) : std::optional<JsonValue>();
  const JsonObject* object = value ? value->as_object() : nullptr;
  const JsonValue* member = object != nullptr ? object->get(kUserLevelHostsPolicy) : nullptr;
  return member != nullptr ? member->as_bool() : std::nullopt;
}

SandboxVerdict sandbox_verdict(const SandboxedBrowser& found, std::string_view where,
                               bool proxy_installed) {
  const std::string kind = found.sandbox == Sandbox::flatpak ? "a Flatpak" : "a Snap";
  const std::string name(browser_word(found.browser));
  const std::string what = name + " is installed as " + kind + " (" + std::string(where) + ")";
  if (found.browser == Browser::firefox && found.sandbox == Sandbox::snap) {
    return {true, what + ": it starts the host through the desktop portal, from these manifests",
            ""};
  }
  if (found.browser == Browser::firefox) {
    if (proxy_installed) {
      return {true,
              what +
                  ": it starts the host through xdg-native-messaging-proxy, which reads these "
                  "manifests",
              ""};
    }
    return {false, what + ": it can start the host only through xdg-native-messaging-proxy",
            "install xdg-native-messaging-proxy (your distribution's package), log in again, "
            "then restart Firefox"};
  }
  return {false,
          what + ": a sandboxed Chromium-family browser cannot start a host outside its sandbox",
          "install " + name + " from your distribution's or its maker's package to use quelt"};
}

namespace {

using options::Takes;

// Every option of every command; parse_arguments refuses those a command
// does not take.
constexpr options::Option kOptions[] = {
    {"--scope", Takes::value, "SCOPE", ""},   {"--host", Takes::value, "PATH", ""},
    {"--name", Takes::value, "NAME", ""},     {"--origin", Takes::value, "ORIGIN", ""},
    {"--firefox-id", Takes::value, "ID", ""}, {"--browser", Takes::value, "BROWSER", ""},
    {"--os", Takes::value, "OS", ""},         {"--version", Takes::nothing, "", ""},
};

// The commands, as ninja lists its tools: the word that names each and the
// options it takes besides --help.
struct CommandSpec {
  std::string_view word;
  std::array<std::string_view, 6> options;
  Command command;
};
constexpr CommandSpec kCommands[] = {
    {"install",
     {"--scope", "--host", "--name", "--origin", "--firefox-id", "--browser"},
     Command::install},
    {"uninstall", {"--scope", "--name", "--browser"}, Command::uninstall},
    {"doctor", {"--host", "--name", "--origin", "--firefox-id", "--browser"}, Command::doctor},
    {"manifest",
     {"--host", "--name", "--origin", "--firefox-id", "--browser", "--os"},
     Command::manifest},
};

const CommandSpec* command_named(std::string_view word) {
  for (const CommandSpec& spec : kCommands) {
    if (spec.word == word) return &spec;
  }
  return nullptr;
}

// The arguments as the shared reader takes them: in the system's form.
std::optional<options::Parsed> read_options(const std::vector<std::string>& args,
                                            std::string* err) {
  std::vector<platform::Path> paths;
  paths.reserve(args.size());
  for (const std::string& a : args) {
    std::optional<platform::Path> path = platform::path_from_utf8(a);
    if (!path) return fail_with(err, "an argument is not UTF-8 text: " + quoted(a));
    paths.push_back(std::move(*path));
  }
  return options::parse(paths, kOptions, err);
}

// The command word, alone, with only the options that command takes.
const CommandSpec* read_command(const options::Parsed& parsed, std::string* err) {
  if (parsed.arguments.empty()) {
    fail_with(err, "no command given (install, uninstall or doctor)");
    return nullptr;
  }
  const std::string word = platform::path_to_utf8(parsed.arguments[0]);
  const CommandSpec* spec = command_named(word);
  if (spec == nullptr) {
    fail_with(err, "unknown command " + quoted(word) + " (install, uninstall or doctor)");
    return nullptr;
  }
  if (parsed.arguments.size() > 1) {
    fail_with(err, "unexpected argument " + quoted(platform::path_to_utf8(parsed.arguments[1])) +
                       " for " + word);
    return nullptr;
  }
  for (const options::Parsed::Given& given : parsed.given) {
    if (std::find(spec->options.begin(), spec->options.end(), given.name) == spec->options.end()) {
      fail_with(err, "unexpected argument " + std::string(given.name) + " for " + word);
      return nullptr;
    }
  }
  return spec;
}

// The values of `option` as text.
std::vector<std::string> values(const options::Parsed& parsed, std::string_view option) {
  std::vector<std::string> texts;
  for (const platform::Path& v : parsed.all(option)) texts.push_back(platform::path_to_utf8(v));
  return texts;
}

// Every option's value, each judged on its own.
bool read_values(const options::Parsed& parsed, Request& request, std::string* err) {
  for (std::string_view once : {"--name", "--host", "--scope", "--os"}) {
    if (parsed.all(once).size() > 1) return fail_with(err, std::string(once) + " given twice");
  }
  for (const std::string& v : values(parsed, "--name")) {
    if (!is_valid_host_name(v)) {
      return fail_with(err, "invalid host name " + quoted(v) +
                                ": use lowercase letters, digits, '_' and '.', with no dot first, "
                                "last or after another dot (at most 250 characters)");
    }
    request.name = v;
  }
  for (const std::string& v : values(parsed, "--host")) request.host = v;
  for (const std::string& v : values(parsed, "--os")) {
    std::optional<Os> os = os_from_word(v);
    if (!os) return fail_with(err, "unknown system " + quoted(v) + " (linux, macos or windows)");
    request.os = *os;
  }
  for (const std::string& v : values(parsed, "--scope")) {
    if (v != "user" && v != "system") {
      return fail_with(err, "unknown scope " + quoted(v) + " (user or system)");
    }
    request.scope = v == "user" ? Scope::user : Scope::system;
  }
  for (const std::string& v : values(parsed, "--origin")) {
    if (!is_valid_origin(v)) {
      return fail_with(err, "invalid origin " + quoted(v) +
                                ": it must be chrome-extension://, the 32-letter extension id (a "
                                "to p), then /");
    }
    add_once(request.origins, v);
  }
  for (const std::string& v : values(parsed, "--firefox-id")) {
    if (!is_valid_firefox_id(v)) {
      return fail_with(err, "invalid Firefox add-on id " + quoted(v) +
                                ": it must be a GUID in braces or name@domain of letters, digits, "
                                "'.', '-' and '_' (at most 80 characters)");
    }
    add_once(request.firefox_ids, v);
  }
  return true;
}

// The browsers the command is for, in kAllBrowsers order: those named, else
// (install, manifest) every one with ids of its kind or (uninstall) all;
// each to be registered must have something to allow.
bool choose_browsers(const options::Parsed& parsed, Request& request, std::string* err) {
  std::vector<Browser> chosen;
  for (const std::string& v : values(parsed, "--browser")) {
    std::optional<Browser> b = browser_from_word(v);
    if (!b) {
      return fail_with(err, "unknown browser " + quoted(v) +
                                " (chrome, chromium, edge, brave, vivaldi or firefox)");
    }
    add_once(chosen, *b);
  }
  // manifest needs what install needs for one browser.
  const bool installing =
      request.command == Command::install || request.command == Command::manifest;
  if (request.command == Command::manifest) {
    if (chosen.size() != 1) return fail_with(err, "manifest needs exactly one --browser");
    if (!request.host) {
      return fail_with(err, "manifest needs --host: the path the package installs the host at");
    }
  }
  if (installing) {
    if (chosen.empty()) {
      for (Browser b : kAllBrowsers) {
        bool has_ids =
            is_chromium_family(b) ? !request.origins.empty() : !request.firefox_ids.empty();
        if (has_ids) chosen.push_back(b);
      }
      if (chosen.empty()) {
        return fail_with(err,
                         "nothing to allow: give --origin for Chrome, Chromium, Edge, Brave and "
                         "Vivaldi, or --firefox-id for Firefox");
      }
    }
    for (Browser b : chosen) {
      if (is_chromium_family(b) && request.origins.empty()) {
        return fail_with(err, std::string(browser_word(b)) + " needs at least one --origin");
      }
      if (!is_chromium_family(b) && request.firefox_ids.empty()) {
        return fail_with(err, "firefox needs at least one --firefox-id");
      }
    }
  } else if (chosen.empty() && request.command == Command::uninstall) {
    chosen.assign(std::begin(kAllBrowsers), std::end(kAllBrowsers));
  }
  for (Browser b : kAllBrowsers) {
    if (std::find(chosen.begin(), chosen.end(), b) != chosen.end()) request.browsers.push_back(b);
  }
  return true;
}

}  // namespace

std::optional<Request> parse_arguments(const std::vector<std::string>& args, std::string* err) {
  std::optional<options::Parsed> parsed = read_options(args, err);
  if (!parsed) return std::nullopt;
  Request request;
  if (parsed->help) return request;
  if (parsed->has("--version")) {
    if (args.size() > 1) return fail_with(err, "--version takes no arguments");
    request.command = Command::version;
    return request;
  }
  if (!parsed->arguments.empty() && platform::path_to_utf8(parsed->arguments[0]) == "help") {
    return request;
  }
  const CommandSpec* spec = read_command(*parsed, err);
  if (spec == nullptr) return std::nullopt;
  request.command = spec->command;
  if (!read_values(*parsed, request, err) || !choose_browsers(*parsed, request, err)) {
    return std::nullopt;
  }
  return request;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string usage_text() {
  return "usage:\n"
         "  quelt-register install [--scope user|system] [--host PATH] [--name NAME]\n"
         "                         [--origin ORIGIN]... [--firefox-id ID]...\n"
         "                         [--browser BROWSER]...\n"
         "  quelt-register uninstall [--scope user|system] [--name NAME]\n"
         "                           [--browser BROWSER]...\n"
         "  quelt-register doctor [--host PATH] [--name NAME] [--origin ORIGIN]...\n"
         "                        [--firefox-id ID]... [--browser BROWSER]...\n"
         "  quelt-register manifest --browser BROWSER --host PATH [--name NAME]\n"
         "                          [--origin ORIGIN]... [--firefox-id ID]... [--os OS]\n"
         "  quelt-register --help\n"
         "  quelt-register --version\n"
         "\n"
         "Registers the quelt native-messaging host with browsers, or removes that\n"
         "registration. doctor checks, one line each, what a browser needs to reach\n"
         "a running quelt GUI through the host, and says what to do about each fault.\n"
         "\n"
         "  --scope SCOPE      user (default): for the current user; system: for every\n"
         "                     user of this machine (the browsers' system directories\n"
         "                     on Linux, HKEY_LOCAL_MACHINE on Windows; needs root or\n"
         "                     an administrator)\n"
         "  --host PATH        absolute path of the host program (default: quelt-host\n"
         "                     beside this tool)\n"
         "  --name NAME        host name the extension connects to (default: " +
         std::string(kDefaultName) +
         ")\n"
         "  --origin ORIGIN    chrome-extension://<32-letter id>/ allowed to connect\n"
         "                     (Chrome, Chromium, Edge, Brave, Vivaldi); may be repeated\n"
         "  --firefox-id ID    Firefox add-on id allowed to connect; may be repeated\n"
         "  --browser BROWSER  chrome, chromium, edge, brave, vivaldi or firefox; may be\n"
         "                     repeated. install: default is every browser for which\n"
         "                     ids were given; uninstall: default is all of them;\n"
         "                     doctor: default is those with ids given or a manifest\n"
         "                     in place\n"
         "\n"
         "doctor: --host is the host to check (default: the one the manifests name);\n"
         "--origin and --firefox-id are ids the manifests must allow.\n"
         "\n"
         "manifest prints the manifest install would write for one browser, for a\n"
         "package that ships it as its own file; the host need not exist yet.\n"
         "--os linux|macos|windows: the system the package is for (default: this\n"
         "one); for windows --host may also be relative to the manifest's folder,\n"
         "as the browsers there read it.\n"
         "\n"
         "Exit status: 0 done (doctor: every check passed), 1 a file or registry\n"
         "operation failed (doctor: a check failed), 2 invalid input.";
}

std::string version_text() { return "quelt-register " QUELT_VERSION; }

}  // namespace quelt::reg
