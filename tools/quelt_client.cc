// A browser stand-in for trying the host by hand: starts quelt-host with pipes,
// sends each JSON message as a native-messaging frame, and prints every reply
// as one JSON line.
//
//   quelt-client [--host PATH] [--quiet] [--] [JSON ...]
//
// Messages come from the command line, or, when there are none, one per line
// from standard input. Without --host the host beside this program is used.
// A message that starts with a hyphen (a bare negative number) goes after --.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "child.h"
#include "frame_bytes.h"
#include "options/options.h"
#include "platform/args.h"
#include "platform/system.h"

namespace {

namespace support = quelt::test_support;
using quelt::options::Option;
using quelt::options::Takes;

constexpr Option kOptions[] = {
    {"--host", Takes::value, "PATH", "the host to start (default: quelt-host beside this program)"},
    {"--quiet", Takes::nothing, "", "print only the replies, one a line"},
};

std::string usage() {
  return quelt::options::usage(
      "usage: quelt-client [options] [--] [JSON ...]",
      "Plays the browser: starts quelt-host, sends each JSON message as a frame\n"
      "(from the arguments, or else one a line from standard input) and prints\n"
      "each reply.\n",
      kOptions);
}

// quelt-host in this program's directory; the bare name when that directory
// cannot be found.
std::string sibling_host() {
  std::optional<quelt::platform::Path> self = quelt::platform::executable_path();
  std::optional<quelt::platform::Path> dir =
      self ? quelt::platform::parent_dir(*self) : std::nullopt;
  return dir ? quelt::platform::join_path(*dir, "quelt-host") : "quelt-host";
}

}  // namespace

int main(int argc, char** argv) {
  std::string err;
  std::optional<quelt::options::Parsed> parsed =
      quelt::options::parse(quelt::platform::program_arguments(argc, argv), kOptions, &err);
  if (!parsed) {
    std::cerr << "quelt-client: " << err << "\n" << usage();
    return 2;
  }
  if (parsed->help) {
    std::cout << usage();
    return 0;
  }
  std::string host = parsed->last("--host").value_or("");
  const bool quiet = parsed->has("--quiet");
  const std::vector<std::string>& messages = parsed->arguments;
  if (host.empty()) host = sibling_host();

  support::ChildOptions options;
  options.argv = {host};
  std::optional<support::Child> child = support::spawn_child(options, &err);
  if (!child) {
    std::cerr << "quelt-client: " << err << "\n";
    return 1;
  }
  auto exchange = [&](const std::string& message) {
    if (!quiet) std::cout << "> " << message << "\n" << std::flush;
    if (!support::write_all(*child, support::frame(message))) return false;
    // The host may wait up to 20 s for a GUI it started, then 15 s per read.
    std::optional<std::string> reply = support::read_reply(*child, std::chrono::seconds(60));
    if (!reply) return false;
    std::cout << (quiet ? "" : "< ") << *reply << "\n" << std::flush;
    return true;
  };
  bool ok = true;
  if (messages.empty()) {
    for (std::string line; ok && std::getline(std::cin, line);) {
      if (!line.empty()) ok = exchange(line);
    }
  } else {
    for (const std::string& m : messages) {
      if (!(ok = exchange(m))) break;
    }
  }
  if (!ok) std::cerr << "quelt-client: the host sent no reply\n";
  support::close_input(*child);
  std::optional<int> status = support::wait_exit(*child, std::chrono::seconds(10));
  if (!status || *status != 0) {
    std::cerr << "quelt-client: the host did not end cleanly\n";
    ok = false;
  }
  return ok ? 0 : 1;
}
