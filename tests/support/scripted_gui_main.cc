// scripted-gui: the scripted GUI as a program of its own, for scripts that
// need a GUI whose replies they choose (tools/measure_memory.sh): it listens
// on 127.0.0.1, writes DIR/ipc.json, and answers every request line, of any
// size, with the same reply until it is asked to stop.
#include <cstdio>
#include <optional>
#include <string>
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
    {"--reply-file", options::Takes::value, "FILE",
     "answer every line with the bytes of FILE, which end with a line feed\n"
     "(default: {\"ok\":true})"},
};

int fail(const std::string& what, bool with_usage) {
  std::fprintf(stderr, "scripted-gui: %s\n", what.c_str());
  if (with_usage) {
    const std::string text = options::usage("scripted-gui --config DIR [--reply-file FILE]",
                                            "A GUI that answers every line alike.", kOptions);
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
    const std::string text = options::usage("scripted-gui --config DIR [--reply-file FILE]",
                                            "A GUI that answers every line alike.", kOptions);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  const std::optional<platform::Path> config = parsed->last("--config");
  if (!config || !parsed->arguments.empty()) return fail("--config DIR, and nothing else", true);

  support::ScriptedGui gui;
  gui.keep_no_lines();
  if (const std::optional<platform::Path> file = parsed->last("--reply-file")) {
    std::optional<std::string> reply = platform::read_small_file(*file, kMaxReplySize);
    if (!reply || reply->empty() || reply->back() != '\n') {
      return fail("cannot read a reply ending with a line feed from " + *file, false);
    }
    gui.set_fallback(support::GuiStep::reply(std::move(*reply)));
  }
  gui.publish(*config, "t");
  platform::wait_for_stop_request(std::nullopt);
  return 0;
}
