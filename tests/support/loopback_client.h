// A client of a loopback server that speaks in lines, such as a GUI on its
// side of the host's link: connect, send text, read reply lines. Every wait
// is bounded, so a faulty server fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net.h"

namespace quelt::test_support {

struct LoopbackClient {
  platform::Socket socket;
  std::string pending;  // received bytes after the last line handed out
};

// Connects to 127.0.0.1:`port`; sends and receives then wait at most 20 s.
std::optional<LoopbackClient> connect_client(uint16_t port);

bool send_text(LoopbackClient& client, std::string_view bytes);

// One line without its line feed; nothing at the end of the connection or
// after `within`.
std::optional<std::string> read_line(LoopbackClient& client,
                                     std::chrono::milliseconds within = std::chrono::seconds(20));

// True when nothing arrives for `quiet` (a reply that must not come would).
bool stays_silent(LoopbackClient& client,
                  std::chrono::milliseconds quiet = std::chrono::milliseconds(200));

}  // namespace quelt::test_support
