/* The least one sendNativeMessage can cost, as the yardstick for quelt-host's
 * start-up: the browser starts a process, hands it one frame and waits for
 * one reply frame. This one reads the frame, reads the discovery record the
 * host would read ($QUELT_CONFIG/ipc.json: the same open and read the host
 * cannot avoid, but none of its checks of owner and mode), picks the port and
 * token out of it by plain string search, splices ,"token":"..." in before
 * the payload's last closing brace, sends that as one line to
 * 127.0.0.1:PORT, reads the reply line and writes it back as a frame. No JSON
 * parsing, no check of who listens on the port. Plain C and linked
 * statically, so the only start-up counted is the C library's own.
 *   QUELT_CONFIG=DIR minimal-oneshot
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int read_exact(int fd, char* out, size_t n) {
  while (n > 0) {
    ssize_t k = read(fd, out, n);
    if (k <= 0) return 0;
    out += k;
    n -= (size_t)k;
  }
  return 1;
}

static int write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t k = write(fd, data, n);
    if (k <= 0) return 0;
    data += k;
    n -= (size_t)k;
  }
  return 1;
}

static const char kTokenKey[] = ",\"token\":\"";

int main(void) {
  unsigned char header[4];
  if (!read_exact(0, (char*)header, 4)) return 1;
  const size_t n = header[0] | header[1] << 8 | header[2] << 16 | (uint32_t)header[3] << 24;

  const char* dir = getenv("QUELT_CONFIG");
  if (dir == NULL) return 1;
  char path[4096];
  const size_t dir_size = strlen(dir);
  if (dir_size + sizeof "/ipc.json" > sizeof path) return 1;
  memcpy(path, dir, dir_size);
  memcpy(path + dir_size, "/ipc.json", sizeof "/ipc.json");
  char record[4096];
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  ssize_t record_size = read(fd, record, sizeof record - 1);
  close(fd);
  if (record_size <= 0) return 1;
  record[record_size] = '\0';
  const char* port_at = strstr(record, "\"port\":");
  const char* token = strstr(record, "\"token\":\"");
  if (port_at == NULL || token == NULL) return 1;
  const int port = atoi(port_at + 7);
  token += 9;
  const char* token_end = strchr(token, '"');
  if (token_end == NULL) return 1;
  const size_t token_size = (size_t)(token_end - token);

  /* The payload, then room for the token member, its closing and the line feed. */
  const size_t room = sizeof kTokenKey - 1 + token_size + 3;
  char* line = malloc(n + room);
  if (line == NULL || !read_exact(0, line, n)) return 1;
  size_t brace = n;
  while (brace > 0 && line[brace - 1] != '}') --brace;
  if (brace == 0) return 1;
  char* at = line + brace - 1;
  memcpy(at, kTokenKey, sizeof kTokenKey - 1);
  at += sizeof kTokenKey - 1;
  memcpy(at, token, token_size);
  at += token_size;
  memcpy(at, "\"}\n", 3);
  at += 3;

  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((uint16_t)port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sock < 0 || connect(sock, (struct sockaddr*)&address, sizeof address) != 0) return 1;
  if (!write_all(sock, line, (size_t)(at - line))) return 1;

  /* The reply goes out as a frame: four bytes of length kept free before it. */
  static char reply[4 + 65536];
  size_t got = 0;
  const char* newline = NULL;
  while (newline == NULL) {
    if (got == sizeof reply - 4) return 1;
    ssize_t k = recv(sock, reply + 4 + got, sizeof reply - 4 - got, 0);
    if (k <= 0) return 1;
    newline = memchr(reply + 4 + got, '\n', (size_t)k);
    got += (size_t)k;
  }
  const uint32_t size = (uint32_t)(newline - (reply + 4));
  for (int i = 0; i < 4; ++i) reply[i] = (char)(size >> (8 * i));
  return write_all(1, reply, 4 + size) ? 0 : 1;
}
