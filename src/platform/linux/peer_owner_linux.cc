// The owner of the far end of a loopback TCP connection, from the kernel's
// socket diagnostics (netlink), or from /proc/net/tcp where netlink is shut.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/net.h"
#include "platform/posix/fd_posix.h"

namespace quelt::platform {
namespace {

// Both ends of the connection, IPv4 only: loopback connections go to 127.0.0.1.
struct Ends {
  sockaddr_in local{};
  sockaddr_in remote{};
};

std::optional<Ends> ends_of(int fd) {
  Ends ends;
  socklen_t size = sizeof ends.local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &size) != 0 ||
      ends.local.sin_family != AF_INET) {
    return std::nullopt;
  }
  size = sizeof ends.remote;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ends.remote), &size) != 0 ||
      ends.remote.sin_family != AF_INET) {
    return std::nullopt;
  }
  return ends;
}

// What one lookup found: the owner's uid, no such socket, or no answer.
struct Lookup {
  enum Kind { found, not_found, not_ready, unavailable } kind = unavailable;
  uid_t uid = 0;
};

// Asks for the one socket whose local end is the listener's port and whose
// remote end is ours: the far side of this very connection, which carries the uid
// of the listener that accepted it.
Lookup ask_netlink(const Ends& ends) {
  Fd nl{socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (nl.handle < 0) return {};
  timeval tv{1, 0};
  setsockopt(nl.handle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  request.body.id.idiag_sport = ends.remote.sin_port;
  request.body.id.idiag_dport = ends.local.sin_port;
  request.body.id.idiag_src[0] = ends.remote.sin_addr.s_addr;
  request.body.id.idiag_dst[0] = ends.local.sin_addr.s_addr;
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(nl.handle, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
    return {};
  }
  alignas(nlmsghdr) char reply[8192];
  ssize_t n;
  do {
    n = recv(nl.handle, reply, sizeof reply, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return {};
  auto* header = reinterpret_cast<nlmsghdr*>(reply);
  if (!NLMSG_OK(header, static_cast<unsigned>(n))) return {};
  if (header->nlmsg_type == NLMSG_ERROR) {
    auto* error = static_cast<nlmsgerr*>(NLMSG_DATA(header));
    if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT) {
      return {Lookup::not_found};
    }
    return {};
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    return {};
  }
  auto* found = static_cast<inet_diag_msg*>(NLMSG_DATA(header));
  // A connection the far side has not yet taken up carries no owner.
  if (found->idiag_state == TCP_SYN_RECV) return {Lookup::not_ready};
  return {Lookup::found, found->idiag_uid};
}

// The same question through the table in /proc: slower, and only tried when
// netlink cannot be asked at all.
// `table` is /proc/net/tcp, or tcp6 with `mapped` set, where a program listening on
// both families holds IPv4 connections under mapped addresses.
Lookup ask_proc_table(const char* path, bool mapped, const Ends& ends) {
  std::FILE* table = std::fopen(path, "re");
  if (table == nullptr) return {};
  // The table prints addresses as in-memory words and ports as numbers.
  const char* prefix = mapped ? "0000000000000000FFFF0000" : "";
  char want_local[64];
  char want_remote[64];
  std::snprintf(want_local, sizeof want_local, "%s%08X:%04X", prefix, ends.remote.sin_addr.s_addr,
                ntohs(ends.remote.sin_port));
  std::snprintf(want_remote, sizeof want_remote, "%s%08X:%04X", prefix, ends.local.sin_addr.s_addr,
                ntohs(ends.local.sin_port));
  Lookup result{Lookup::not_found};
  char line[512];
  while (std::fgets(line, sizeof line, table) != nullptr) {
    char local[64];
    char remote[64];
    unsigned state = 0;
    unsigned long uid = 0;
    if (std::sscanf(line, " %*s %63s %63s %x %*s %*s %*s %lu", local, remote, &state, &uid) != 4) {
      continue;
    }
    if (std::strcmp(local, want_local) != 0 || std::strcmp(remote, want_remote) != 0) continue;
    result = state == TCP_SYN_RECV ? Lookup{Lookup::not_ready}
                                   : Lookup{Lookup::found, static_cast<uid_t>(uid)};
    break;
  }
  std::fclose(table);
  return result;
}

Lookup ask_proc(const Ends& ends) {
  Lookup v4 = ask_proc_table("/proc/net/tcp", false, ends);
  if (v4.kind != Lookup::not_found) return v4;
  Lookup v6 = ask_proc_table("/proc/net/tcp6", true, ends);
  return v6.kind == Lookup::unavailable ? v4 : v6;
}

}  // namespace

PeerOwner loopback_peer_owner(const Socket& socket) {
  std::optional<Ends> ends = ends_of(static_cast<int>(socket.handle));
  if (!ends) return PeerOwner::other_user;
  // The far side may still be a half-open request for a moment after our
  // connect returned; it is asked again rather than judged.
  for (int round = 0; round < 50; ++round) {
    Lookup lookup = ask_netlink(*ends);
    if (lookup.kind == Lookup::unavailable) lookup = ask_proc(*ends);
    switch (lookup.kind) {
      case Lookup::found:
        return lookup.uid == geteuid() ? PeerOwner::same_user : PeerOwner::other_user;
      case Lookup::unavailable:
        return PeerOwner::unknown;
      case Lookup::not_found:
      case Lookup::not_ready:
        usleep(1000);
        break;
    }
  }
  // The system answers but does not know this connection: nothing vouches for it.
  return PeerOwner::other_user;
}

}  // namespace quelt::platform
