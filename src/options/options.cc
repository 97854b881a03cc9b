#include "options/options.h"

#include <algorithm>

#include "platform/error.h"

namespace quelt::options {
namespace {

constexpr Option kHelp = {"--help", Takes::nothing, "", "print this text"};

// Option names are ASCII and compare unit by unit, whatever the system's
// character type.
bool same_text(platform::PathView arg, std::string_view name) {
  return arg.size() == name.size() &&
         std::equal(name.begin(), name.end(), arg.begin(), [](char n, platform::PathChar a) {
           return a == static_cast<platform::PathChar>(static_cast<unsigned char>(n));
         });
}

bool starts_with_hyphen(platform::PathView arg) { return !arg.empty() && arg[0] == '-'; }

std::string shown(platform::PathView arg) { return "\"" + platform::path_to_utf8(arg) + "\""; }

// The option `arg` names, up to an '=' that gives its value.
const Option* find_option(platform::PathView arg, std::span<const Option> known, size_t* name_end) {
  const size_t equals = arg.find(static_cast<platform::PathChar>('='));
  *name_end = equals == platform::PathView::npos ? arg.size() : equals;
  const platform::PathView name = arg.substr(0, *name_end);
  for (const Option& option : known) {
    if (same_text(name, option.name)) return &option;
  }
  return same_text(name, kHelp.name) ? &kHelp : nullptr;
}

}  // namespace

bool Parsed::has(std::string_view name) const {
  return std::any_of(given.begin(), given.end(), [name](const Given& g) { return g.name == name; });
}

std::optional<platform::Path> Parsed::last(std::string_view name) const {
  for (auto it = given.rbegin(); it != given.rend(); ++it) {
    if (it->name == name) return it->value;
  }
  return std::nullopt;
}

std::vector<platform::Path> Parsed::all(std::string_view name) const {
  std::vector<platform::Path> values;
  for (const Given& g : given) {
    if (g.name == name) values.push_back(g.value);
  }
  return values;
}

std::optional<Parsed> parse(const std::vector<platform::Path>& args, std::span<const Option> known,
                            std::string* err) {
  Parsed parsed;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const platform::Path& arg = args[i];
    if (options_ended || !starts_with_hyphen(arg)) {
      parsed.arguments.push_back(arg);
      continue;
    }
    if (same_text(arg, "--")) {
      options_ended = true;
      continue;
    }
    size_t name_end = 0;
    const Option* option = find_option(arg, known, &name_end);
    if (option == nullptr) return fail_with(err, "unknown option " + shown(arg));
    const bool inline_value = name_end < arg.size();
    Parsed::Given given{option->name, {}};
    if (option->takes == Takes::nothing) {
      if (inline_value) return fail_with(err, std::string(option->name) + " takes no value");
    } else if (inline_value) {
      given.value = arg.substr(name_end + 1);
    } else if (i + 1 < args.size()) {
      given.value = args[++i];
    } else {
      return fail_with(err, std::string(option->name) + " needs a value");
    }
    if (option == &kHelp) {
      parsed.help = true;
      continue;
    }
    parsed.given.push_back(std::move(given));
  }
  return parsed;
}

std::string usage(std::string_view synopsis, std::string_view description,
                  std::span<const Option> known) {
  std::vector<Option> listed(known.begin(), known.end());
  listed.push_back(kHelp);
  auto heading = [](const Option& option) {
    std::string text(option.name);
    if (option.takes == Takes::value) text.append(" ").append(option.value_name);
    return text;
  };
  size_t width = 0;
  for (const Option& option : listed) width = std::max(width, heading(option).size());
  std::string text(synopsis);
  if (!description.empty()) text.append("\n").append(description);
  text += "\n";
  for (const Option& option : listed) {
    std::string line = "  " + heading(option);
    line.resize(width + 4, ' ');
    std::string_view help = option.help;
    for (;;) {
      const size_t end = help.find('\n');
      text += line;
      text.append(help.substr(0, end)).append("\n");
      if (end == std::string_view::npos) break;
      help.remove_prefix(end + 1);
      line.assign(width + 4, ' ');
    }
  }
  return text;
}

std::optional<uint64_t> whole_number(platform::PathView text, uint64_t max) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (platform::PathChar c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (digit > max || value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace quelt::options
