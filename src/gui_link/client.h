// The host's one link to the GUI: a request line out, a reply line back, on a
// connection kept open between messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "gui_link/connection.h"
#include "gui_link/trace.h"
#include "json/compact.h"
#include "platform/clock.h"
#include "platform/system.h"

namespace quelt {

struct RequestFailure {
  // This call started the GUI, and the GUI did not accept a connection in time.
  bool starting = false;
};

struct GuiClient;

// Starts the GUI and waits for it: a connection, or the failure to hand back.
using LaunchResult = std::variant<GuiConnection, RequestFailure>;
using LaunchStep = std::function<LaunchResult(const GuiClient&)>;

inline constexpr size_t kReceiveBufferSize = 8192;
// The longest reply line accepted, line feed included: the largest message a
// browser carries. A GUI streaming past it without a line feed breaks the
// exchange rather than the host's memory.
inline constexpr size_t kMaxReplyLine = 64u * 1024 * 1024;

struct GuiClient {
  platform::Path ipc_path;
  std::optional<GuiConnection> connection;
  platform::Duration io_timeout = std::chrono::seconds(15);
  platform::Duration start_timeout = std::chrono::seconds(20);
  // A GUI instance that timed out or answered garbage is not contacted again
  // while the record names its port.
  std::optional<uint16_t> dead_port;
  LaunchStep launch;
  // The user's trace of this run; nothing when it is off.
  std::unique_ptr<Trace> trace;
};

// Whether a request that finds no GUI runs the launch step.
enum class StartPolicy { may_start, never_start };

// The key of the member each request line carries the connection's token in.
inline constexpr std::string_view kTokenKey = "token";

// Sends `message` with the member "token" set as one line and returns the
// reply line as received (untrimmed), trying twice. `message` is compacted
// with kTokenKey left out.
std::variant<std::string, RequestFailure> request(GuiClient& client, const CompactObject& message,
                                                  StartPolicy policy);

// One connection attempt, written to the trace.
void trace_connect(Trace& trace, const ConnectReport& report);

// The ping the host sends of its own accord, bare of any member but "type",
// ready for request; nothing only for want of memory.
std::optional<CompactObject> bare_ping();

}  // namespace quelt
