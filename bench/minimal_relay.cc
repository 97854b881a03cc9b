// The least a relay can do, as the yardstick for quelt-host: read a frame,
// send its payload as a line to 127.0.0.1:PORT, read the reply line, write it
// back as a frame. No JSON, no checks. With --echo it skips the socket and
// writes each frame straight back (the pipe's own round trip). With
// --huge-pages a body of 8 MiB or more lives in an anonymous mapping advised
// MADV_HUGEPAGE, as the host's large buffers do: the fastest relay of a large
// frame short of splice, where the heap's 4 KiB pages cost a fault each. With
// --big-pipe it also grows its standard-input pipe to 1 MiB for a large body,
// as quelt-host does.
//   minimal-relay [--huge-pages] [--big-pipe] PORT | minimal-relay --echo
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool read_exact(int fd, char* out, size_t n) {
  while (n > 0) {
    ssize_t k = read(fd, out, n);
    if (k <= 0) return false;
    out += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t k = write(fd, data, n);
    if (k <= 0) return false;
    data += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Both parts in one call, so that a small frame reaches the reader at once.
bool writev_all(int fd, iovec (&parts)[2]) {
  size_t index = 0;
  while (index < 2) {
    ssize_t k = writev(fd, parts + index, static_cast<int>(2 - index));
    if (k <= 0) return false;
    size_t done = static_cast<size_t>(k);
    while (index < 2 && done >= parts[index].iov_len) done -= parts[index++].iov_len;
    if (index < 2) {
      parts[index].iov_base = static_cast<char*>(parts[index].iov_base) + done;
      parts[index].iov_len -= done;
    }
  }
  return true;
}

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugeFrom = size_t{8} << 20;

// The body buffer: heap memory, or for large bodies with --huge-pages a
// mapping aligned to a huge page and advised to use them.
struct Body {
  char* data = nullptr;
  size_t capacity = 0;
  size_t mapped = 0;  // bytes mapped at `base`; 0 for heap memory
  char* base = nullptr;

  Body() = default;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body() { release(); }

  void release() {
    if (mapped != 0) {
      munmap(base, mapped);
    } else {
      delete[] data;
    }
    data = base = nullptr;
    capacity = mapped = 0;
  }

  bool reserve(size_t size, bool huge_pages) {
    if (size <= capacity) return true;
    release();
    if (!huge_pages || size < kHugeFrom) {
      data = new char[size];
      capacity = size;
      return true;
    }
    const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* p = mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    base = static_cast<char*>(p);
    mapped = rounded + kHugePage;
    const uintptr_t at = reinterpret_cast<uintptr_t>(base);
    data = reinterpret_cast<char*>((at + kHugePage - 1) / kHugePage * kHugePage);
    madvise(data, rounded, MADV_HUGEPAGE);
    capacity = rounded;
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool huge_pages = false;
  bool big_pipe = false;
  for (; argc > 2; --argc, ++argv) {
    if (std::strcmp(argv[1], "--huge-pages") == 0) {
      huge_pages = true;
    } else if (std::strcmp(argv[1], "--big-pipe") == 0) {
      big_pipe = true;
    } else {
      return 2;
    }
  }
  if (argc != 2) return 2;
  const bool echo = std::strcmp(argv[1], "--echo") == 0;
  int sock = -1;
  if (!echo) {
    sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
    int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  // The body and its line feed, in one buffer sized for the largest frame so
  // far (one frame of n bytes: exactly n + 1), left uninitialised: the read
  // fills it, and the line leaves in one send without moving a byte.
  Body body;
  std::string line;
  char buffer[8192];
  while (true) {
    unsigned char header[4];
    if (!read_exact(0, reinterpret_cast<char*>(header), 4)) return 0;
    uint32_t n =
        header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
    if (!body.reserve(size_t{n} + 1, huge_pages)) return 1;
    // As quelt-host does for a large body: the pipe grown to 1 MiB, so that
    // the body comes in 64 hand-overs rather than 1,024.
    if (big_pipe && n >= (1u << 20) && fcntl(0, F_GETPIPE_SZ) < (1 << 20)) {
      fcntl(0, F_SETPIPE_SZ, 1 << 20);
    }
    if (!read_exact(0, body.data, n)) return 0;
    if (echo) {
      iovec parts[2] = {{header, 4}, {body.data, n}};
      writev_all(1, parts);
      continue;
    }
    body.data[n] = '\n';
    if (!write_all(sock, body.data, size_t{n} + 1)) return 1;
    line.assign(4, '\0');
    while (true) {
      ssize_t k = recv(sock, buffer, sizeof buffer, 0);
      if (k <= 0) return 1;
      const char* nl = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<size_t>(k)));
      line.append(buffer, nl ? static_cast<size_t>(nl - buffer) : static_cast<size_t>(k));
      if (nl) break;
    }
    uint32_t size = static_cast<uint32_t>(line.size() - 4);
    for (int i = 0; i < 4; ++i) line[i] = static_cast<char>((size >> (8 * i)) & 0xff);
    write_all(1, line.data(), line.size());
  }
}
