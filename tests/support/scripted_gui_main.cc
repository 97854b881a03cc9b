// scripted-gui: the scripted GUI as a program of its own, for scripts that
// need a GUI whose replies they choose (tools/measure_memory.sh) and for a
// test that runs a GUI as another user: it listens on 127.0.0.1, writes
// DIR/ipc.json or reports its port, and answers every request line, of any
// size, with the same reply until it is asked to stop.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "options/options.h"
#include "platform/args.h"
#include "platform/stop.h"
#include "platform/system.h"
#include "scripted_gui.h"

namespace {

namespace options = quelt::options;
namespace platform = quelt::platform;
namespace support = quelt::test_support;

// The reply file can be as long as the longest line the host takes.
constexpr size_t kMaxReplySize = size_t{64} << 20;

constexpr options::Option kOptions[] = {
    {"--config", options::Takes::value, "DIR", "write the discovery record DIR/ipc.json"},
    {"--report",
     options::Takes::nothing,
     {},
     "print the port on a line once listening, and when asked to stop the\n"
     "connections accepted and the bytes received, on a line"},
    {"--reply", options::Takes::value, "TEXT",
     "answer every line with TEXT and a line feed (default: {\"ok\":true})"},
    {"--reply-file", options::Takes::value, "FILE",
     "answer every line with the bytes of FILE, which end with a line feed"},
};

constexpr std::string_view kSynopsis =
    "usage: scripted-gui (--config DIR | --report) [--reply TEXT | --reply-file FILE]";

std::string usage_text() {
  return options::usage(kSynopsis, "A GUI that answers every line alike.", kOptions);
}

int fail(const std::string& what, bool with_usage) {
  std::fprintf(stderr, "scripted-gui: %s\n", what.c_str());
  if (with_usage) {
    const std::string text = usage_text();
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string err;
  if (!platform::catch_stop_requests(&err)) return fail(err, false);
  std::optional<options::Parsed> parsed =
      options::parse(platform::program_arguments(argc, argv), kOptions, &err);
  if (!parsed) return fail(err, true);
  if (parsed->help) {
    const std::string text = usage_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  const std::optional<platform::Path> config = parsed->last("--config");
  const bool report = parsed->has("--report");
  if ((!config && !report) || !parsed->arguments.empty()) {
    return fail("--config DIR or --report, and no arguments", true);
  }

  support::ScriptedGui gui;
  gui.keep_no_lines();
  if (const std::optional<platform::Path> text = parsed->last("--reply")) {
    gui.set_fallback(support::GuiStep::reply(*text + "\n"));
  }
  if (const std::optional<platform::Path> file = parsed->last("--reply-file")) {
    std::optional<std::string> reply = platform::read_small_file(*file, kMaxReplySize);
    if (!reply || reply->empty() || reply->back() != '\n') {
      return fail("cannot read a reply ending with a line feed from " + *file, false);
    }
    gui.set_fallback(support::GuiStep::reply(std::move(*reply)));
  }
  if (config) gui.publish(*config, "t");
  if (report &&
      (std::printf("%u\n", static_cast<unsigned>(gui.port())) < 0 || std::fflush(stdout) != 0)) {
    return fail("cannot report the port", false);
  }
  platform::wait_for_stop_request(std::nullopt);
  if (report && std::printf("%zu %llu\n", gui.connections(),
                            static_cast<unsigned long long>(gui.bytes_received())) < 0) {
    return fail("cannot report what was received", false);
  }
  return 0;
}
