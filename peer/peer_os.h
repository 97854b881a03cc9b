// The operating-system services quelt-peer needs, one implementation per
// platform: loopback listening sockets, the system's randomness, the discovery
// record's file, and waiting for a request to stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net.h"
#include "platform/system.h"

namespace quelt::peer {

using platform::Path;
using platform::PathView;

// An open socket, closed by its destructor; never inherited by processes
// started later.
using PeerSocket = platform::Socket;

// Must run first, before any other thread exists: starts networking, keeps a
// closed connection from killing the process, and routes stop requests
// (signals, console events) to wait_for_stop.
bool init_os();

// The program's arguments after its name, exactly as the system gave them.
std::vector<Path> command_line(int argc, char** argv);

struct Listener {
  PeerSocket socket;
  uint16_t port = 0;  // the port actually bound
};

// Listens on 127.0.0.1:`port`; port 0 lets the system choose.
std::optional<Listener> listen_loopback(uint16_t port);

// Blocks until a client connects; nothing when accepting failed.
std::optional<PeerSocket> accept_connection(const PeerSocket& listener);

// Fills `out` from the system's cryptographic random source.
bool random_bytes(unsigned char* out, size_t size);

// Creates the directory, private to the user where the system has modes.
// True when it exists afterwards.
bool make_private_dir(PathView dir);

// Replaces the file at `path` with `bytes` in one step, readers see the old
// or the new content and never a part: the bytes go to `path` +
// `temp_suffix` first (a new file, readable by the user only), which is then
// renamed over `path`.
bool replace_file(PathView path, std::string_view bytes, std::string_view temp_suffix);

// Whole content of a file; nothing when it cannot be read.
std::optional<std::string> read_file(PathView path);

bool remove_file(PathView path);

// Blocks until the process is asked to stop or, when given, `timeout_ms`
// have passed.
void wait_for_stop(std::optional<uint32_t> timeout_ms);

}  // namespace quelt::peer
