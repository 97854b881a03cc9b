// The command lines of the programs here, read one way: options of two
// hyphens, each a flag or one that takes a value (`--port 8080` or
// `--port=8080`), and the arguments that are not options. `--help` is known
// to every program; an option the program does not know is refused, and so
// is one whose value is missing. `--` ends the options: everything after it
// is an argument, even when it starts with a hyphen. Arguments stay in the
// system's own form (platform::Path), so that paths pass unchanged; option
// names are ASCII.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace quelt::options {

enum class Takes { nothing, value };

struct Option {
  std::string_view name;  // with its hyphens: "--port"
  Takes takes = Takes::nothing;
  std::string_view value_name;  // in the usage: "N" shows "--port N"
  std::string_view help;        // in the usage; "\n" starts another line of it
};

struct Parsed {
  struct Given {
    std::string_view name;  // as the option list spells it
    platform::Path value;   // empty for a flag
  };
  std::vector<Given> given;               // every option, in the order given
  std::vector<platform::Path> arguments;  // the arguments that are not options, in order
  bool help = false;                      // --help was given

  bool has(std::string_view name) const;
  // The value given last for the option; nothing when it was not given.
  std::optional<platform::Path> last(std::string_view name) const;
  // Every value given for the option, in order.
  std::vector<platform::Path> all(std::string_view name) const;
};

// Reads `args` (the arguments after the program's name) against `known`.
// Failures follow platform/error.h; the reason names the argument.
std::optional<Parsed> parse(const std::vector<platform::Path>& args, std::span<const Option> known,
                            std::string* err);

// The usage text: `synopsis` (its lines as given), `description`, then each
// option with its value and its help beside it, --help last.
std::string usage(std::string_view synopsis, std::string_view description,
                  std::span<const Option> known);

// A whole number of decimal digits from 0 to `max`; nothing for anything else.
std::optional<uint64_t> whole_number(platform::PathView text, uint64_t max);

}  // namespace quelt::options
