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

bool is_separator(Os os, char c) { return c == '/' || (os == Os::windows && c == '\\'); }

template <typename T>
void add_once(std::vector<T>& list, const T& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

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

std::optional<bool> user_level_hosts_policy(std::string_view text) {
  std::optional<JsonValue> value =
      is_valid_utf8(text) ? parse_json_text(text) : std::optional<JsonValue>();
  const JsonObject* object = value ? value->as_object() : nullptr;
  const JsonValue* member = object != nullptr ? object->get(kUserLevelHostsPolicy) : nullptr;
  return member != nullptr ? member->as_bool() : std::nullopt;
}

SandboxVerdict sandbox_verdict(const SandboxedBrowser& found, std::string_view where,
                               bool proxy_installed, std::optional<bool> proxy_active,
                               std::optional<bool> portal_allows, std::string_view host_name) {
  const std::string kind = found.sandbox == Sandbox::flatpak ? "a Flatpak" : "a Snap";
  const std::string name(browser_word(found.browser));
  const std::string what = name + " is installed as " + kind + " (" + std::string(where) + ")";
  const bool firefox_family = !is_chromium_family(found.browser);
  if (firefox_family && found.sandbox == Sandbox::snap) {
    const std::string app = "snap." + std::string(found.id);
    if (portal_allows == false) {
      return {false, what + ": the desktop portal has denied it the host " + quoted(host_name),
              "allow it: flatpak permission-set webextensions " + std::string(host_name) + " " +
                  app + " yes (then restart " + name + ")"};
    }
    return {true, what + ": it starts the host through the desktop portal, from these manifests",
            ""};
  }
  if (firefox_family) {
    if (!proxy_installed) {
      return {false, what + ": it can start the host only through xdg-native-messaging-proxy",
              "install xdg-native-messaging-proxy (your distribution's package), log in again, "
              "then restart " +
                  name};
    }
    if (proxy_active == false) {
      return {
          false,
          what +
              ": it starts the host through xdg-native-messaging-proxy, whose user "
              "service is installed but not running",
          "systemctl --user enable --now xdg-native-messaging-proxy.service, then restart " + name};
    }
    return {true,
            what +
                ": it starts the host through xdg-native-messaging-proxy, which reads these "
                "manifests" +
                (proxy_active ? "" : " (whether its user service runs could not be told)"),
            ""};
  }
  return {false,
          what + ": a sandboxed Chromium-family browser cannot start a host outside its sandbox",
          "install " + name + " from your distribution's or its maker's package to use quelt"};
}

std::optional<bool> portal_permission(std::string_view lookup_output, std::string_view app_id) {
  const std::string key = "'" + std::string(app_id) + "': ['";
  const size_t at = lookup_output.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = lookup_output.substr(at + key.size());
  if (rest.substr(0, 4) == "yes'") return true;
  if (rest.substr(0, 3) == "no'") return false;
  return std::nullopt;
}

namespace {

using options::Takes;

// Every option of every command; parse_arguments refuses those a command
// does not take.
constexpr options::Option kOptions[] = {
    {"--scope", Takes::value, "SCOPE", ""},
    {"--host", Takes::value, "PATH", ""},
    {"--name", Takes::value, "NAME", ""},
    {"--origin", Takes::value, "ORIGIN", ""},
    {"--firefox-id", Takes::value, "ID", ""},
    {"--browser", Takes::value, "BROWSER", ""},
    {"--os", Takes::value, "OS", ""},
    {"--user-data-dir", Takes::value, "DIR", ""},
    {"--manifest-dir", Takes::value, "DIR", ""},
    {"--registry-key", Takes::value, "KEY", ""},
    {"--launch", Takes::nothing, "", ""},
    {"--json", Takes::nothing, "", ""},
    {"--version", Takes::nothing, "", ""},
};

// The commands, as ninja lists its tools: the word that names each and the
// options it takes besides --help.
struct CommandSpec {
  std::string_view word;
  std::array<std::string_view, 10> options;
  Command command;
  // The words one of which must follow the command; none for most.
  std::array<std::string_view, 3> actions{};
};
constexpr CommandSpec kCommands[] = {
    {"install",
     {"--scope", "--host", "--name", "--origin", "--firefox-id", "--browser", "--user-data-dir",
      "--manifest-dir", "--registry-key"},
     Command::install},
    {"uninstall",
     {"--scope", "--name", "--browser", "--user-data-dir", "--manifest-dir", "--registry-key"},
     Command::uninstall},
    {"doctor",
     {"--host", "--name", "--origin", "--firefox-id", "--browser", "--user-data-dir",
      "--manifest-dir", "--registry-key", "--launch", "--json"},
     Command::doctor},
    {"manifest",
     {"--host", "--name", "--origin", "--firefox-id", "--browser", "--os"},
     Command::manifest},
    {"places", {"--scope", "--name", "--browser", "--os"}, Command::places},
    {"trace", {"--host"}, Command::trace, {"on", "off", "show"}},
};

constexpr std::string_view kCommandWords = "install, uninstall, doctor, manifest, places or trace";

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
    fail_with(err, "no command given (" + std::string(kCommandWords) + ")");
    return nullptr;
  }
  const std::string word = platform::path_to_utf8(parsed.arguments[0]);
  const CommandSpec* spec = command_named(word);
  if (spec == nullptr) {
    fail_with(err, "unknown command " + quoted(word) + " (" + std::string(kCommandWords) + ")");
    return nullptr;
  }
  const size_t actions = spec->actions.front().empty() ? 0 : 1;
  if (actions == 1) {
    const std::string action =
        parsed.arguments.size() > 1 ? platform::path_to_utf8(parsed.arguments[1]) : "";
    if (std::find(spec->actions.begin(), spec->actions.end(), action) == spec->actions.end() ||
        action.empty()) {
      fail_with(err, word + " takes one of " + std::string(spec->actions[0]) + ", " +
                         std::string(spec->actions[1]) + " or " + std::string(spec->actions[2]));
      return nullptr;
    }
  }
  if (parsed.arguments.size() > 1 + actions) {
    fail_with(err, "unexpected argument " +
                       quoted(platform::path_to_utf8(parsed.arguments[1 + actions])) + " for " +
                       word);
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
  for (std::string_view once : {"--name", "--host", "--scope", "--os", "--user-data-dir",
                                "--manifest-dir", "--registry-key"}) {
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
  request.launch = parsed.has("--launch");
  request.json = parsed.has("--json");
  for (const std::string& v : values(parsed, "--user-data-dir")) request.custom.user_data_dir = v;
  for (const std::string& v : values(parsed, "--manifest-dir")) request.custom.manifest_dir = v;
  for (const std::string& v : values(parsed, "--registry-key")) {
    if (!is_acceptable_registry_key(v)) {
      return fail_with(err,
                       "invalid registry key " + quoted(v) +
                           ": give the key under HKCU or HKLM that holds NativeMessagingHosts, "
                           "such as Software\\Vendor\\Browser");
    }
    request.custom.registry_key = v;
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

// The browsers named, in the table's order ("all" names every row); each
// to be registered must have something to allow. Which browsers a command
// takes when none is named depends on what is installed, and is the
// program's to choose.
bool choose_browsers(const options::Parsed& parsed, Request& request, std::string* err) {
  std::vector<Browser> chosen;
  for (const std::string& v : values(parsed, "--browser")) {
    if (v == "all") {
      chosen.assign(all_browsers().begin(), all_browsers().end());
      continue;
    }
    std::optional<Browser> b = browser_from_word(v);
    if (!b) {
      return fail_with(err, "unknown browser " + quoted(v) + " (" + browser_words() + ")");
    }
    add_once(chosen, *b);
  }
  const bool installing =
      request.command == Command::install || request.command == Command::manifest;
  if (request.command == Command::manifest) {
    if (chosen.size() != 1) return fail_with(err, "manifest needs exactly one --browser");
    if (!request.host) {
      return fail_with(err, "manifest needs --host: the path the package installs the host at");
    }
  }
  if (request.custom.any() && chosen.size() != 1) {
    return fail_with(err,
                     "a place of your own (--user-data-dir, --manifest-dir, --registry-key) "
                     "is for exactly one --browser");
  }
  if (installing && request.origins.empty() && request.firefox_ids.empty()) {
    return fail_with(err,
                     "nothing to allow: give --origin for the Chromium family (Chrome, Chromium, "
                     "Edge, Brave, Vivaldi, Opera, ...), or --firefox-id for the Firefox family "
                     "(Firefox, Thunderbird, LibreWolf, Waterfox, ...)");
  }
  // "all" registers those of each family that has ids; a browser named on
  // its own must have them.
  const bool everything = chosen.size() == all_browsers().size();
  request.every_browser = everything;
  std::vector<Browser> kept;
  for (Browser b : all_browsers()) {
    if (std::find(chosen.begin(), chosen.end(), b) == chosen.end()) continue;
    if (installing && !has_ids(request, b)) {
      if (everything) continue;
      return fail_with(err, std::string(browser_word(b)) + " needs at least one " +
                                (is_chromium_family(b) ? "--origin" : "--firefox-id"));
    }
    kept.push_back(b);
  }
  request.browsers = std::move(kept);
  return true;
}

}  // namespace

bool has_ids(const Request& request, Browser browser) {
  return is_chromium_family(browser) ? !request.origins.empty() : !request.firefox_ids.empty();
}

std::string browser_words() {
  std::string words;
  for (Browser b : all_browsers()) {
    words += std::string(words.empty() ? "" : ", ") + std::string(browser_word(b));
  }
  return words + " or all";
}

bool is_acceptable_registry_key(std::string_view key) {
  if (key.empty() || key.size() > 200 || key.front() == '\\' || key.back() == '\\') return false;
  if (key.find("\\\\") != std::string_view::npos) return false;
  for (char c : key) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return is_valid_utf8(key);
}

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
  if (!spec->actions.front().empty()) request.action = platform::path_to_utf8(parsed->arguments[1]);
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

namespace {

// `text` broken at spaces into lines of at most `width`, each after `indent`.
std::string wrapped(std::string_view text, std::string_view indent, size_t width) {
  std::string out;
  std::string line(indent);
  while (!text.empty()) {
    const size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    if (line.size() > indent.size() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line = indent;
    }
    if (line.size() > indent.size()) line += ' ';
    line += word;
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  }
  return out + line + "\n";
}

}  // namespace

std::string usage_text() {
  return "usage:\n"
         "  quelt-register install [--scope user|system] [--host PATH] [--name NAME]\n"
         "                         [--origin ORIGIN]... [--firefox-id ID]...\n"
         "                         [--browser BROWSER]... [PLACE]\n"
         "  quelt-register uninstall [--scope user|system] [--name NAME]\n"
         "                           [--browser BROWSER]... [PLACE]\n"
         "  quelt-register doctor [--host PATH] [--name NAME] [--origin ORIGIN]...\n"
         "                        [--firefox-id ID]... [--browser BROWSER]... [PLACE]\n"
         "                        [--launch] [--json]\n"
         "  quelt-register manifest --browser BROWSER --host PATH [--name NAME]\n"
         "                          [--origin ORIGIN]... [--firefox-id ID]... [--os OS]\n"
         "  quelt-register places [--scope user|system] [--name NAME]\n"
         "                        [--browser BROWSER]... [--os OS]\n"
         "  quelt-register trace on|off|show [--host PATH]\n"
         "  quelt-register --help\n"
         "  quelt-register --version\n"
         "\n"
         "Registers the quelt native-messaging host with browsers, or removes that\n"
         "registration. doctor checks, one line each, what a browser needs to reach\n"
         "a running quelt GUI through the host, in the order the browser reads its\n"
         "registrations, and says what to do about each fault.\n"
         "\n"
         "  --scope SCOPE      user (default): for the current user; system: for every\n"
         "                     user of this machine (the browsers' system directories\n"
         "                     on Linux and macOS, HKEY_LOCAL_MACHINE on Windows; needs\n"
         "                     root or an administrator)\n"
         "  --host PATH        absolute path of the host program (default: quelt-host\n"
         "                     beside this tool)\n"
         "  --name NAME        host name the extension connects to (default: " +
         std::string(kDefaultName) +
         ")\n"
         "  --origin ORIGIN    chrome-extension://<32-letter id>/ allowed to connect\n"
         "                     (the Chromium family); may be repeated\n"
         "  --firefox-id ID    add-on id allowed to connect (the Firefox family); may be\n"
         "                     repeated\n"
         "  --browser BROWSER  a browser of the list below, or all; may be repeated.\n"
         "                     install: default is, for one user, every\n"
         "                     browser installed for this user (a profile or a program\n"
         "                     of it is found) and, for every user, every browser,\n"
         "                     each where ids of its family were given; uninstall and\n"
         "                     places: every browser; doctor: those installed or\n"
         "                     registered\n"
         "\n"
         "Browsers:\n" +
         wrapped(browser_words(), "  ", 76) +
         "\n"
         "PLACE, for one --browser whose manifests are not where the table says:\n"
         "  --user-data-dir DIR  a Chromium-family browser started with\n"
         "                       --user-data-dir DIR (Linux, macOS): its manifests are\n"
         "                       in DIR/NativeMessagingHosts\n"
         "  --manifest-dir DIR   the directory the browser reads manifests from (a\n"
         "                       portable install); on Windows where the manifest goes\n"
         "  --registry-key KEY   Windows: the key under HKCU or HKLM holding\n"
         "                       NativeMessagingHosts that the browser reads\n"
         "\n"
         "doctor: --host is the host to check (default: the one the manifests name);\n"
         "--origin and --firefox-id are ids the manifests must allow. --launch also\n"
         "starts each browser's host as that browser would and sends it a ping;\n"
         "--json prints every check as one JSON document (docs/troubleshooting.md).\n"
         "\n"
         "manifest prints the manifest install would write for one browser, for a\n"
         "package that ships it as its own file; the host need not exist yet.\n"
         "places prints every place install would write, one a line:\n"
         "BROWSER<tab>MANIFEST, on Windows BROWSER<tab>KEY<tab>MANIFEST.\n"
         "--os linux|macos|windows: the system the package is for (default: this\n"
         "one; another system's places are listed for every user only); for\n"
         "windows --host may also be relative to the manifest's folder, as the\n"
         "browsers there read it.\n"
         "\n"
         "trace on|off|show switches the host's trace (of --host) for you, or prints it.\n"
         "\n"
         "Exit status: 0 done (doctor: every check passed), 1 a file or registry\n"
         "operation failed (doctor: a check failed), 2 invalid input.";
}

std::string version_text() { return "quelt-register " QUELT_VERSION; }

}  // namespace quelt::reg
