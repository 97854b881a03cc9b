/*
 * Plays the server side of a line protocol on one background thread: serve() polls the wake pipe,
 * the listener and the open connections, read_from() cuts the input into lines, and answer()
 * spends one step on each. mutex_ guards connections, recorded lines and steps, and stays held
 * while a reply is sent. A closed connection keeps its slot with fd -1, so an index stays valid as
 * long as the object lives. The free functions build and write the discovery record and find a
 * port.
 */
#include "scripted_gui.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/clock.h"

namespace quelt::test_support {
namespace {

// A GUI that cannot hand its reply over within this long is stuck on a host
// that stopped reading; the test then fails instead of hanging.
constexpr int kSendTimeoutMs = 5000;

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a vanished peer into an
// error return, where SIGPIPE would end the test process.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void set_send_timeout(int fd) {
  timeval tv{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

uint16_t local_port(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  return ntohs(address.sin_port);
}

// Live instances, for disconnect_everywhere(). This lock is taken before an instance's mutex_, and
// a pointer in the list stays usable while it is held, since the destructor needs it to remove
// itself.
std::mutex instances_mutex;
std::vector<ScriptedGui*> instances;

}  // namespace

ScriptedGui::ScriptedGui(uint16_t port) {
  // Non-blocking, so that accept_new() can empty the queue and then return to the poll loop.
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener_ < 0) throw std::runtime_error("scripted GUI: socket");
  int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback(port);
  if (bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0) {
    close(listener_);
    throw std::runtime_error("scripted GUI: cannot listen on 127.0.0.1");
  }
  // With `port` 0 the kernel has chosen one by now.
  port_ = local_port(listener_);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(listener_);
    throw std::runtime_error("scripted GUI: pipe");
  }
  // Started only once the listener and the pipe exist, as serve() polls both.
  thread_ = std::thread([this] { serve(); });
  std::lock_guard lock(instances_mutex);
  instances.push_back(this);
}

ScriptedGui::~ScriptedGui() {
  {
    // Off the list first, so that disconnect_everywhere() cannot reach an object that is being
    // torn down.
    std::lock_guard lock(instances_mutex);
    std::erase(instances, this);
  }
  // One byte makes the wake pipe readable, which ends serve(). The join must come before the
  // closes below, because until then the thread may still be polling these descriptors.
  char stop = 1;
  while (write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  for (Conn& conn : conns_) close_conn(conn);
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

void ScriptedGui::script(std::vector<GuiStep> steps) {
  std::lock_guard lock(mutex_);
  for (GuiStep& step : steps) script_.push_back(std::move(step));
}

void ScriptedGui::set_fallback(GuiStep step) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(step);
}

void ScriptedGui::publish(const std::filesystem::path& dir, std::string_view token,
                          std::optional<uint32_t> ws_port) const {
  write_record(dir, record_text(port_, token, ws_port));
}

size_t ScriptedGui::connections() {
  const auto deadline = platform::Clock::now() + std::chrono::seconds(5);
  while (true) {
    {
      // The lock is released between tries, since serve() needs it to accept what is queued. After
      // 5 s the count is returned as it stands. Closed connections keep their slots and so count
      // too.
      std::lock_guard lock(mutex_);
      // Under the lock a connection is either still queued or counted.
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 0) == 0 || platform::Clock::now() > deadline) {
        return conns_.size();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<ReceivedLine> ScriptedGui::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> ScriptedGui::line_texts() {
  std::vector<std::string> texts;
  for (const ReceivedLine& received : lines()) texts.push_back(received.line);
  return texts;
}

std::vector<std::string> ScriptedGui::take_line_texts() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> texts;
  for (ReceivedLine& received : lines_) texts.push_back(std::move(received.line));
  lines_.clear();
  return texts;
}

bool ScriptedGui::push(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  // Newest first, skipping closed slots. The result is false when none is open or the send fails.
  for (auto it = conns_.rbegin(); it != conns_.rend(); ++it) {
    if (it->fd >= 0) return send_all(it->fd, bytes);
  }
  return false;
}

bool ScriptedGui::wait_closed_by_peer(size_t index, int timeout_ms) {
  std::unique_lock lock(mutex_);
  // An index that has not been accepted yet just keeps waiting. A connection closed by a
  // close_after step does not satisfy this, since answer() leaves closed_by_peer unset.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return index < conns_.size() && conns_[index].closed_by_peer; });
}

void ScriptedGui::disconnect_everywhere() {
  std::lock_guard all(instances_mutex);
  for (ScriptedGui* gui : instances) {
    std::lock_guard lock(gui->mutex_);
    // Shut down rather than closed: the serving thread may be polling them.
    for (Conn& conn : gui->conns_) {
      // The shutdown makes the connection readable, so read_from() sees its end and does the
      // closing on the serving thread.
      if (conn.fd >= 0) shutdown(conn.fd, SHUT_RDWR);
    }
  }
}

void ScriptedGui::serve() {
  while (true) {
    // Slots 0 and 1 are fixed, and fds[k + 2] belongs to connection owners[k]. With connections 0
    // and 2 open and 1 closed, owners is {0, 2} and fds[3] is connection 2.
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    std::vector<size_t> owners;
    {
      std::lock_guard lock(mutex_);
      for (size_t i = 0; i < conns_.size(); ++i) {
        if (conns_[i].fd < 0) continue;
        fds.push_back({conns_[i].fd, POLLIN, 0});
        owners.push_back(i);
      }
    }
    // The time-out only guards against a lost wake-up.
    int n = poll(fds.data(), fds.size(), 1000);
    if (n < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    std::lock_guard lock(mutex_);
    // This may grow conns_ and move its elements, which is why owners holds indexes and not
    // pointers. New connections are first polled in the next round.
    if (fds[1].revents != 0) accept_new();
    for (size_t k = 0; k < owners.size(); ++k) {
      if (fds[k + 2].revents != 0) read_from(owners[k]);
    }
  }
}

void ScriptedGui::accept_new() {
  while (true) {
    // On Linux the accepted socket does not inherit the listener's non-blocking mode. Sends on it
    // therefore block, up to the time-out set below, and read_from() passes MSG_DONTWAIT.
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    set_send_timeout(fd);
    conns_.push_back(Conn{fd, {}, false});
    changed_.notify_all();
  }
}

void ScriptedGui::read_from(size_t index) {
  char buffer[65536];
  ssize_t n = recv(conns_[index].fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  // End of input and a hard error such as a reset both count as closed by the peer.
  if (n <= 0) {
    conns_[index].closed_by_peer = true;
    close_conn(conns_[index]);
    changed_.notify_all();
    return;
  }
  conns_[index].pending.append(buffer, static_cast<size_t>(n));
  size_t newline;
  // A piece without a line feed stays in pending for the next read. When answer() closes the
  // connection it also clears pending, so lines that arrived behind a close_after step are neither
  // recorded nor answered.
  while (conns_[index].fd >= 0 &&
         (newline = conns_[index].pending.find('\n')) != std::string::npos) {
    std::string line = conns_[index].pending.substr(0, newline + 1);
    conns_[index].pending.erase(0, newline + 1);
    // Recorded before the answer goes out and under the same lock, so a test that has seen the
    // reply also finds the line in lines().
    lines_.push_back({index, std::move(line)});
    answer(index);
  }
  changed_.notify_all();
}

void ScriptedGui::answer(size_t index) {
  GuiStep step = fallback_;
  if (!script_.empty()) {
    step = std::move(script_.front());
    script_.pop_front();
  }
  if (!step.bytes.empty()) send_all(conns_[index].fd, step.bytes);
  if (step.close_after) close_conn(conns_[index]);
}

// A repeated call changes nothing, so the destructor can run it over every slot.
void ScriptedGui::close_conn(Conn& conn) {
  if (conn.fd >= 0) close(conn.fd);
  conn.fd = -1;
  conn.pending.clear();
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string record_text(uint32_t port, std::string_view token, std::optional<uint32_t> ws_port) {
  std::string text = "{\"port\":" + std::to_string(port) + ",\"token\":" + json_string(token);
  if (ws_port) text += ",\"ws_port\":" + std::to_string(*ws_port);
  return text + "}";
}

void write_record(const std::filesystem::path& dir, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  // Process id and counter keep concurrent writers apart. The file lies in `dir` itself because
  // rename cannot cross file systems.
  const std::string temp =
      (dir / (".ipc.json." + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1))))
          .string();
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + temp);
  // The umask may have taken bits away, never added any; make it exact.
  bool ok = fchmod(fd, 0600) == 0;
  while (ok && !bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) bytes.remove_prefix(static_cast<size_t>(n));
  }
  // close is called first, so that it runs even after a failed write; its own failure counts too.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), (dir / "ipc.json").c_str()) != 0) {
    unlink(temp.c_str());
    throw std::runtime_error("cannot write the record in " + dir.string());
  }
}

uint16_t unused_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address = loopback(0);
  uint16_t port = 0;
  // Binding to port 0 makes the kernel pick a free one, which the close below gives back. A result
  // of 0 means failure.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    port = local_port(fd);
  }
  close(fd);
  return port;
}

}  // namespace quelt::test_support
