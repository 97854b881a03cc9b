// The built host that the end-to-end tests drive: $QUELT_TEST_HOST, run
// through $QUELT_TEST_WRAPPER (tools/wine-run.sh) when that is set, or
// through $QUELT_TEST_EMULATOR (qemu, for a host built for another processor).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quelt::test_support {

std::vector<std::string> host_command();
bool host_runs_under_wine();

// A path as the host sees it: under Wine the Linux file system is drive Z:.
std::string host_path(const std::filesystem::path& linux_path);

// A program's file name on the host's platform: NAME.exe under Wine.
std::string exe_name(const std::string& base);

// Ends a process that the host started, by the id it wrote in its pid file:
// a Linux process id natively, a Windows one (through taskkill) under Wine.
bool end_host_started_process(int64_t pid);

}  // namespace quelt::test_support
