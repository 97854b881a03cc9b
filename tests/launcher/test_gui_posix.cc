// A stand-in GUI that the host really starts. It appends one JSON line to
// $QUELT_TEST_GUI_LOG telling what it received: its arguments, whether its
// standard streams are the null device, and which other descriptors it
// inherited. Then it hands over to $QUELT_TEST_GUI_THEN (same arguments),
// or stays for $QUELT_TEST_GUI_STAY_MS.
//
// While it runs, its pid is in test-gui.pid in the profile directory given
// by --config, so that the test can end it; it stops early once that file is
// removed (with the directory, say), and removes the file when it ends.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "json/json.h"
#include "platform/clock.h"

extern char** environ;

namespace {

bool is_null_device(int fd) {
  struct stat st;
  struct stat null;
  return fstat(fd, &st) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) &&
         st.st_rdev == null.st_rdev;
}

quelt::JsonArray inherited_descriptors() {
  quelt::JsonArray fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    int fd = atoi(entry->d_name);
    if (entry->d_name[0] != '.' && fd > 2 && fd != own) {
      fds.push_back(quelt::JsonValue::from_unsigned(static_cast<uint64_t>(fd)));
    }
  }
  closedir(dir);
  return fds;
}

// test-gui.pid in the directory that follows --config; empty without one.
std::string pid_file_path(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--config") {
      std::string dir = argv[i + 1];
      if (!dir.empty() && dir.back() != '/') dir += '/';
      return dir + "test-gui.pid";
    }
  }
  return "";
}

void write_pid_file(const std::string& path) {
  if (path.empty()) return;
  const std::string text = std::to_string(getpid()) + "\n";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!write(fd, text.data(), text.size());
  close(fd);
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pid_file = pid_file_path(argc, argv);
  write_pid_file(pid_file);
  quelt::JsonArray args;
  for (int i = 1; i < argc; ++i) args.push_back(quelt::JsonValue::string(argv[i]));
  quelt::JsonObject report;
  report.insert("args", quelt::JsonValue::array(std::move(args)));
  report.insert("null_streams", quelt::JsonValue::boolean(is_null_device(0) && is_null_device(1) &&
                                                          is_null_device(2)));
  report.insert("fds", quelt::JsonValue::array(inherited_descriptors()));
  report.insert("pid", quelt::JsonValue::from_unsigned(static_cast<uint64_t>(getpid())));
  std::string line = quelt::write_json(quelt::JsonValue::object(std::move(report))) + "\n";
  if (const char* log = getenv("QUELT_TEST_GUI_LOG")) {
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!write(fd, line.data(), line.size());
      close(fd);
    }
  }
  int status = 0;
  if (const char* then = getenv("QUELT_TEST_GUI_THEN")) {
    argv[0] = const_cast<char*>(then);
    pid_t pid = 0;
    status = posix_spawn(&pid, then, nullptr, nullptr, argv, environ) == 0 ? 0 : 1;
  } else if (const char* stay = getenv("QUELT_TEST_GUI_STAY_MS")) {
    const auto until = quelt::platform::Clock::now() + std::chrono::milliseconds(atoi(stay));
    while (quelt::platform::Clock::now() < until && (pid_file.empty() || exists(pid_file))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (!pid_file.empty()) unlink(pid_file.c_str());
  return status;
}
