// quelt-peer's system services on POSIX systems (Linux).
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "peer_os.h"

namespace quelt::peer {
namespace {

// The signals that ask the peer to stop; filled by init_os.
sigset_t g_stop_signals;

int fd_of(const PeerSocket& socket) { return static_cast<int>(socket.handle); }

bool write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool read_urandom(unsigned char* out, size_t size) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return done == size;
}

}  // namespace

bool init_os() {
  // A client that hangs up before its reply is sent must not end the peer.
  ::signal(SIGPIPE, SIG_IGN);
  // Stop requests are taken by wait_for_stop with sigtimedwait, so they are
  // blocked here, before any thread starts, and every thread inherits that.
  // A signal the peer was started with ignored (SIGINT of a background job,
  // SIGHUP under nohup) stays ignored.
  sigemptyset(&g_stop_signals);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&g_stop_signals, sig);
  }
  return ::pthread_sigmask(SIG_BLOCK, &g_stop_signals, nullptr) == 0;
}

std::vector<Path> command_line(int argc, char** argv) {
  std::vector<Path> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::optional<Listener> listen_loopback(uint16_t port) {
  PeerSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.handle < 0) return std::nullopt;
  // A fixed port can be taken again at once after an earlier peer stopped.
  int one = 1;
  ::setsockopt(fd_of(socket), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_of(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_of(socket), SOMAXCONN) != 0) {
    return std::nullopt;
  }
  socklen_t size = sizeof address;
  if (::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return std::nullopt;
  }
  return Listener{std::move(socket), ntohs(address.sin_port)};
}

std::optional<PeerSocket> accept_connection(const PeerSocket& listener) {
  for (;;) {
    int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      // Replies are small and each completes an exchange: send them at once.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return PeerSocket(fd);
    }
    if (errno != EINTR) return std::nullopt;
  }
}

bool random_bytes(unsigned char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A kernel without getrandom still has the device.
      return errno == ENOSYS && read_urandom(out + done, size - done);
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool make_private_dir(PathView dir) {
  const Path name(dir);
  if (::mkdir(name.c_str(), 0700) == 0) return true;
  struct stat info {};
  return errno == EEXIST && ::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool replace_file(PathView path, std::string_view bytes, std::string_view temp_suffix) {
  const Path target(path);
  const Path temp = target + Path(temp_suffix);
  // O_EXCL: never write through a file or link that someone else put there.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = write_all_fd(fd, bytes);
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> read_file(PathView path) {
  const Path name(path);
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char block[4096];
  for (;;) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return content;
    }
    content.append(block, static_cast<size_t>(n));
  }
}

bool remove_file(PathView path) { return ::unlink(Path(path).c_str()) == 0; }

void wait_for_stop(std::optional<uint32_t> timeout_ms) {
  if (!timeout_ms) {
    for (;;) {
      int sig = 0;
      if (::sigwait(&g_stop_signals, &sig) == 0) return;
    }
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(*timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    wait.tv_nsec = static_cast<long>(left.count() % 1000000000);
    if (::sigtimedwait(&g_stop_signals, nullptr, &wait) >= 0) return;
    // EINTR: woken by something else; EAGAIN: the deadline is checked above.
  }
}

}  // namespace quelt::peer
