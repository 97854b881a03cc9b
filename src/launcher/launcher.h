// Starting the GUI when a message finds it absent, and waiting until it takes
// connections.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "gui_link/client.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace quelt {

inline constexpr std::string_view kGuiEnvVar = "QUELT_GUI_BIN";
// The bare name searched for when no other candidate could be started.
inline constexpr std::string_view kGuiSearchName = "quelt-gui";
// The GUI's file name beside the host.
inline constexpr std::string_view kGuiFileName =
    platform::kThisOs == platform::Os::windows ? "quelt-gui.exe" : "quelt-gui";
// How long wait_for_gui pauses before each connection attempt.
inline constexpr std::chrono::milliseconds kPollInterval{300};

using OptionalDir = std::optional<platform::Path>;
using SpawnFn = std::function<bool(const platform::Path& program, const OptionalDir& dir)>;

// The program with --minimized, and --config with the directory when given.
platform::Command gui_command(const platform::Path& program, const OptionalDir& dir);

// Two creation tries: detached first, then with the system's defaults.
bool spawn_gui(const platform::Path& program, const OptionalDir& dir);

// Where a GUI candidate comes from.
enum class GuiSource { configured, beside_host, search };

struct GuiCandidate {
  platform::Path program;
  GuiSource source = GuiSource::search;
};

// The programs that start_gui tries, in order, for the host program at
// `host_program` (nothing: no directory of its own is known): QUELT_GUI_BIN
// when set, the GUI beside the host when it exists, then the bare name to
// be found by search, which always ends the list.
std::vector<GuiCandidate> gui_candidates(const std::optional<platform::Path>& host_program);

// Tries the candidates in order (QUELT_GUI_BIN, the GUI beside the host, the
// GUI by search) until one is created; `spawn` is spawn_gui outside tests.
// The program created goes to `started` when one is given.
bool start_gui(const SpawnFn& spawn = spawn_gui, platform::Path* started = nullptr);

// Polls connect_gui every kPollInterval until it connects or `start_timeout`
// has passed since the call; a poll begun before the deadline runs to its end.
// The number of attempts made goes to `polls` when one is given.
std::optional<GuiConnection> wait_for_gui(platform::PathView ipc_path,
                                          std::optional<uint16_t> dead_port,
                                          platform::Duration io_timeout,
                                          platform::Duration start_timeout,
                                          unsigned* polls = nullptr);

// The launch step of a request: start_gui, then wait_for_gui.
LaunchResult launch_gui(const GuiClient& client);

}  // namespace quelt
