// Rules of quelt-peer as pure work on values: its command line, its token's
// text, and the reply to each request line. The program around them is
// quelt_peer.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/system.h"

namespace quelt::peer {

using platform::Path;
using platform::PathView;

// The text --help prints.
std::string usage();

struct Options {
  uint16_t port = 0;
  std::optional<uint16_t> ws_port;
  std::optional<Path> ipc;
  std::optional<Path> config;
  std::optional<platform::Duration> exit_after;
  bool quiet = false;
  bool help = false;
};

// Reads the arguments after the program's name; `ws_port_variable` is the
// value of QUELT_PEER_WS_PORT, the WebSocket port to advertise when no
// option gives one. Failures follow platform/error.h.
std::optional<Options> parse_options(const std::vector<Path>& args,
                                     const std::optional<Path>& ws_port_variable, std::string* err);

// Lowercase hexadecimal digits, two per byte.
std::string to_hex(const unsigned char* bytes, size_t size);

// The reply line, ended by a line feed, to one request line given without
// its line feed: "ping" gets ok, any other message with the right token an
// echo of it without the token, and lines it cannot take an error.
std::string answer_line(std::string_view line, std::string_view token);

}  // namespace quelt::peer
