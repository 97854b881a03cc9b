#include "host_under_test.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "child.h"

namespace quelt::test_support {

std::vector<std::string> host_command() {
  std::vector<std::string> argv;
  if (host_runs_under_wine()) argv.emplace_back(std::getenv("QUELT_TEST_WRAPPER"));
  // A host built for another processor runs under its emulator (qemu), which
  // changes nothing else: its paths and processes are this system's.
  const char* emulator = std::getenv("QUELT_TEST_EMULATOR");
  if (emulator != nullptr && *emulator != '\0') argv.emplace_back(emulator);
  const char* host = std::getenv("QUELT_TEST_HOST");
  argv.emplace_back(host != nullptr ? host : "quelt-host");
  return argv;
}

bool host_runs_under_wine() {
  const char* wrapper = std::getenv("QUELT_TEST_WRAPPER");
  return wrapper != nullptr && *wrapper != '\0';
}

std::string host_path(const std::filesystem::path& linux_path) {
  std::string path = linux_path.string();
  if (!host_runs_under_wine()) return path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

std::string exe_name(const std::string& base) {
  return host_runs_under_wine() ? base + ".exe" : base;
}

bool end_host_started_process(int64_t pid) {
  if (!host_runs_under_wine()) return end_process(pid);
  ChildOptions options;
  options.argv = {std::getenv("QUELT_TEST_WRAPPER"), "taskkill", "/F", "/PID", std::to_string(pid)};
  options.in = ChildStream::null_device;
  options.out = ChildStream::file;
  // taskkill fails for a process that has already ended; either way it is
  // gone once taskkill has run.
  std::optional<Child> taskkill = spawn_child(options);
  return taskkill && wait_exit(*taskkill, std::chrono::seconds(60)).has_value();
}

}  // namespace quelt::test_support
