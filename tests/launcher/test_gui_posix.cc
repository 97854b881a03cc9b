// A stand-in GUI that the host really starts. It appends one JSON line to
// $QUELT_TEST_GUI_LOG telling what it received: its arguments, whether its
// standard streams are the null device, and which other descriptors it
// inherited. Then it hands over to $QUELT_TEST_GUI_THEN (same arguments),
// or stays for $QUELT_TEST_GUI_STAY_MS.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "json/json.h"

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

}  // namespace

int main(int argc, char** argv) {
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
  if (const char* then = getenv("QUELT_TEST_GUI_THEN")) {
    argv[0] = const_cast<char*>(then);
    pid_t pid = 0;
    return posix_spawn(&pid, then, nullptr, nullptr, argv, environ) == 0 ? 0 : 1;
  }
  if (const char* stay = getenv("QUELT_TEST_GUI_STAY_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(atoi(stay)));
  }
  return 0;
}
