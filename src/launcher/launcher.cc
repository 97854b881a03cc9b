#include "launcher/launcher.h"

#include "gui_link/profile.h"

namespace quelt {
namespace {

platform::Path ascii_path(std::string_view text) {
  return platform::Path(text.begin(), text.end());
}

}  // namespace

platform::Command gui_command(const platform::Path& program, const OptionalDir& dir) {
  platform::Command command{program, {ascii_path("--minimized")}};
  if (dir) {
    command.arguments.push_back(ascii_path("--config"));
    command.arguments.push_back(*dir);
  }
  return command;
}

bool spawn_gui(const platform::Path& program, const OptionalDir& dir) {
  // The launcher reports no reason for a failed start.
  if (platform::create_process(gui_command(program, dir), platform::StartMode::detached, nullptr)) {
    return true;
  }
  // Whatever the first failure was (a job that forbids breakaway, a missing
  // program), the plain creation is tried once.
  return platform::create_process(gui_command(program, dir), platform::StartMode::system_defaults,
                                  nullptr);
}

std::vector<GuiCandidate> gui_candidates(const std::optional<platform::Path>& host_program) {
  std::vector<GuiCandidate> candidates;
  if (std::optional<platform::Path> configured = platform::env_var(kGuiEnvVar)) {
    candidates.push_back({*configured, GuiSource::configured});
  }
  std::optional<platform::Path> exe_dir =
      host_program ? platform::parent_dir(*host_program) : std::nullopt;
  if (exe_dir) {
    platform::Path beside = platform::join_path(*exe_dir, kGuiFileName);
    if (platform::entry_exists(beside)) candidates.push_back({beside, GuiSource::beside_host});
  }
  candidates.push_back({ascii_path(kGuiSearchName), GuiSource::search});
  return candidates;
}

bool start_gui(const SpawnFn& spawn, platform::Path* started) {
  const OptionalDir dir = profile_dir();
  const std::vector<GuiCandidate> candidates = gui_candidates(platform::executable_path());
  for (const GuiCandidate& candidate : candidates) {
    if (started != nullptr) *started = candidate.program;
    if (spawn(candidate.program, dir)) return true;
    // With a profile directory the GUI beside the host, the one installed with it, gets a
    // second call before the search (which would find that same file first): a creation that
    // failed for a passing reason (the file being replaced by an update, say) gets one more
    // chance. This is how the host has always started it; launcher_test pins the calls.
    if (candidate.source == GuiSource::beside_host && dir && spawn(candidate.program, dir)) {
      return true;
    }
  }
  return false;
}

std::optional<GuiConnection> wait_for_gui(platform::PathView ipc_path,
                                          std::optional<uint16_t> dead_port,
                                          platform::Duration io_timeout,
                                          platform::Duration start_timeout, unsigned* polls) {
  const platform::Clock::time_point deadline = platform::Clock::now() + start_timeout;
  unsigned unused = 0;
  unsigned& count = polls != nullptr ? *polls : unused;
  count = 0;
  while (platform::Clock::now() < deadline) {
    platform::pause(kPollInterval);
    ++count;
    if (std::optional<GuiConnection> connection = connect_gui(ipc_path, dead_port, io_timeout)) {
      return connection;
    }
  }
  return std::nullopt;
}

LaunchResult launch_gui(const GuiClient& client) {
  platform::Path program;
  const bool started = start_gui(spawn_gui, client.trace ? &program : nullptr);
  if (client.trace) {
    trace_event(*client.trace, "gui-start",
                started ? trace_field("program", platform::path_to_utf8(program)) +
                              trace_field("outcome", "created")
                        : trace_field("outcome", "no-candidate-could-be-created"));
  }
  if (!started) return RequestFailure{.starting = false};
  unsigned polls = 0;
  std::optional<GuiConnection> connection = wait_for_gui(
      client.ipc_path, client.dead_port, client.io_timeout, client.start_timeout, &polls);
  if (client.trace) {
    trace_event(*client.trace, "gui-wait",
                trace_field("polls", std::to_string(polls)) +
                    trace_field("outcome", connection ? "connected" : "timed-out"));
  }
  if (!connection) return RequestFailure{.starting = true};
  return std::move(*connection);
}

}  // namespace quelt
