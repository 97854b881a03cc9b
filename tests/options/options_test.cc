#include "options/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt::options {
namespace {

using platform::Path;

constexpr Option kKnown[] = {
    {"--port", Takes::value, "N", "listen on N"},
    {"--quiet", Takes::nothing, "", "say nothing"},
    {"--name", Takes::value, "NAME", "the name\nof the thing"},
};

Path path_of(const std::string& text) { return Path(text.begin(), text.end()); }

std::vector<Path> paths_of(const std::vector<std::string>& texts) {
  std::vector<Path> paths;
  for (const std::string& t : texts) paths.push_back(path_of(t));
  return paths;
}

// What was read, spelled out: each option with its value, then the arguments, or the reason.
std::string read(const std::vector<std::string>& args) {
  std::string err;
  std::optional<Parsed> parsed = parse(paths_of(args), kKnown, &err);
  if (!parsed) return "refused: " + err;
  std::string out;
  for (const Parsed::Given& g : parsed->given) {
    out += std::string(g.name) + "=" + platform::path_to_utf8(g.value) + " ";
  }
  for (const Path& a : parsed->arguments) out += "[" + platform::path_to_utf8(a) + "] ";
  if (parsed->help) out += "help";
  return out;
}

TEST(Options, ReadsFlagsValuesAndArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string read;
  };
  const Case cases[] = {
      {{}, ""},
      {{"--quiet"}, "--quiet= "},
      {{"--port", "80", "--port=81"}, "--port=80 --port=81 "},
      {{"--port", "-1"}, "--port=-1 "},  // a value may start with a hyphen
      {{"--name="}, "--name= "},
      {{"--name=a=b"}, "--name=a=b "},
      {{"x", "--quiet", "y"}, "--quiet= [x] [y] "},
      {{"--", "--quiet", "-1"}, "[--quiet] [-1] "},
      {{"--help", "--port", "1"}, "--port=1 help"},
      {{"--bogus"}, "refused: unknown option \"--bogus\""},
      {{"-q"}, "refused: unknown option \"-q\""},
      {{"-"}, "refused: unknown option \"-\""},
      {{"--quietly"}, "refused: unknown option \"--quietly\""},
      {{"--port"}, "refused: --port needs a value"},
      {{"--quiet=1"}, "refused: --quiet takes no value"},
      {{"--help=1"}, "refused: --help takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(read(c.args), c.read);
  }
}

TEST(Options, LastAndAllValuesOfAnOption) {
  std::optional<Parsed> parsed =
      parse(paths_of({"--port", "1", "--quiet", "--port", "2"}), kKnown, nullptr);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->last("--port"), path_of("2"));
  EXPECT_EQ(parsed->all("--port"), paths_of({"1", "2"}));
  EXPECT_TRUE(parsed->has("--quiet"));
  EXPECT_FALSE(parsed->has("--name"));
  EXPECT_EQ(parsed->last("--name"), std::nullopt);
}

TEST(Options, UsageListsEveryOptionWithItsValueAndHelpLast) {
  EXPECT_EQ(usage("usage: thing [options]", "Does a thing.\n", kKnown),
            "usage: thing [options]\n"
            "Does a thing.\n"
            "\n"
            "  --port N     listen on N\n"
            "  --quiet      say nothing\n"
            "  --name NAME  the name\n"
            "               of the thing\n"
            "  --help       print this text\n");
}

TEST(Options, WholeNumbersWithinTheirBound) {
  struct Case {
    std::string text;
    uint64_t max;
    std::optional<uint64_t> value;
  };
  const Case cases[] = {
      {"0", 65535, 0},
      {"65535", 65535, 65535},
      {"65536", 65535, std::nullopt},
      {"007", 10, 7},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, std::nullopt},
      {"5", 0, std::nullopt},
      {"", 10, std::nullopt},
      {"-1", 10, std::nullopt},
      {"1e3", 10000, std::nullopt},
      {" 1", 10, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(whole_number(path_of(c.text), c.max), c.value) << c.text;
}

}  // namespace
}  // namespace quelt::options
