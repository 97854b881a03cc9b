// The program the child test starts. Its arguments are steps, done in order:
//   echo            copies standard input to standard output until its end
//   exit N          ends with code N (else the code is 0 after the last step)
//   sleep MS        waits
//   cwd             prints the working directory
//   env NAME        prints the variable's value, or <unset>
//   stderr TEXT     writes a line to standard error
//   args ARG...     prints each remaining argument, one a line
//   holds H PATH    prints "held" when handle H ("stdin" or a value) is the
//                   file PATH here, else "not held"
#include <filesystem>
#include <string>
#include <vector>

#include "child_test_platform.h"
#include "platform/args.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/std_streams.h"
#include "platform/system.h"

namespace {

using namespace quelt;

void put(const std::string& text) {
  const std::string line = text + "\n";
  platform::write_stdout(line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (const platform::Path& a : platform::program_arguments(argc, argv)) {
    args.push_back(platform::path_to_utf8(a));
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& step = args[i];
    const bool has_value = i + 1 < args.size();
    if (step == "echo") {
      char block[65536];
      while (size_t n = platform::read_stdin(block, sizeof block)) {
        if (!platform::write_stdout(block, n)) return 2;
      }
    } else if (step == "exit" && has_value) {
      return std::stoi(args[++i]);
    } else if (step == "sleep" && has_value) {
      platform::pause(std::chrono::milliseconds(std::stoll(args[++i])));
    } else if (step == "cwd") {
      const std::u8string dir = std::filesystem::current_path().u8string();
      put(std::string(dir.begin(), dir.end()));
    } else if (step == "env" && has_value) {
      const std::optional<platform::Path> value = platform::env_var(args[++i]);
      put(value ? platform::path_to_utf8(*value) : "<unset>");
    } else if (step == "stderr" && has_value) {
      platform::print_line(platform::Console::err, args[++i]);
    } else if (step == "args") {
      while (++i < args.size()) put(args[i]);
    } else if (step == "holds" && i + 2 < args.size()) {
      const std::u8string path(args[i + 2].begin(), args[i + 2].end());
      put(child_test::refers_to(args[i + 1], std::filesystem::path(path)) ? "held" : "not held");
      i += 2;
    } else {
      platform::print_line(platform::Console::err, "child-helper: unknown step " + step);
      return 100;
    }
  }
  return 0;
}
