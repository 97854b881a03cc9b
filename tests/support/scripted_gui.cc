#include "scripted_gui.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/clock.h"
#include "platform/fs.h"

namespace quelt::test_support {
namespace {

using platform::Clock;
using platform::IoStatus;

// A GUI that cannot hand its reply over within this long is stuck on a host
// that stopped reading; the test then fails instead of hanging.
constexpr auto kSendTimeout = std::chrono::seconds(5);
// Large enough that a 64 MiB line arrives in few receives.
constexpr size_t kReceiveBlock = size_t{1} << 20;

// Nothing a test does with a GUI that could not be set up would mean
// anything: end with the reason, as TempDir does.
[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "scripted GUI: %s\n", what.c_str());
  std::abort();
}

// Only a failure to start the wake-up is worth a word; the acceptor then
// stops within its guard time.
void say(const std::string& what) { std::fprintf(stderr, "scripted GUI: %s\n", what.c_str()); }

// Live instances, for disconnect_everywhere(). This lock is taken before an instance's mutex_, and
// a pointer in the list stays usable while it is held, since the destructor needs it to remove
// itself.
std::mutex instances_mutex;
std::vector<ScriptedGui*> instances;

}  // namespace

ScriptedGui::ScriptedGui(uint16_t port) {
  std::string err;
  std::optional<platform::Listener> listener = platform::listen_loopback(port, &err);
  if (!listener) give_up(err);
  listener_ = std::move(*listener);
  accept_thread_ = std::thread([this] { accept_connections(); });
  std::lock_guard lock(instances_mutex);
  instances.push_back(this);
}

ScriptedGui::~ScriptedGui() {
  {
    std::lock_guard lock(instances_mutex);
    std::erase(instances, this);
  }
  stopping_ = true;
  // Wakes the acceptor; the connection itself is never served.
  std::string err;
  if (!platform::connect_loopback(listener_.port, std::chrono::seconds(1), {}, &err)) {
    say("cannot wake the acceptor: " + err);
  }
  accept_thread_.join();
  {
    std::lock_guard lock(mutex_);
    for (Conn& conn : conns_) {
      if (conn.open) platform::shut_down(conn.socket);
    }
  }
  for (std::thread& thread : connection_threads_) {
    if (thread.joinable()) thread.join();
  }
}

void ScriptedGui::keep_no_lines() {
  std::lock_guard lock(mutex_);
  keep_lines_ = false;
}

size_t ScriptedGui::line_count() {
  std::lock_guard lock(mutex_);
  return line_count_;
}

uint64_t ScriptedGui::bytes_received() {
  std::lock_guard lock(mutex_);
  return bytes_;
}

uint64_t ScriptedGui::last_line_size() {
  std::lock_guard lock(mutex_);
  return last_line_size_;
}

std::string ScriptedGui::last_line_head() {
  std::lock_guard lock(mutex_);
  return last_line_head_;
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
  write_record(dir, record_text(listener_.port, token, ws_port));
}

size_t ScriptedGui::connections() {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (true) {
    {
      std::lock_guard lock(mutex_);
      // Under the lock a connection is either still queued or counted: the
      // acceptor takes one only while it holds the lock.
      if (platform::wait_readable(listener_.socket, {}) != IoStatus::ok ||
          Clock::now() > deadline) {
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
  for (auto it = conns_.rbegin(); it != conns_.rend(); ++it) {
    if (it->open) return platform::send_all(it->socket, bytes) == IoStatus::ok;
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
    // Shut down rather than closed: their threads may be receiving on them.
    for (Conn& conn : gui->conns_) {
      if (conn.open) platform::shut_down(conn.socket);
    }
  }
}

void ScriptedGui::accept_connections() {
  while (!stopping_) {
    // The time-out only guards against a lost wake-up.
    const IoStatus ready = platform::wait_readable(listener_.socket, std::chrono::seconds(1));
    if (stopping_) return;
    if (ready == IoStatus::timed_out) continue;
    if (ready != IoStatus::ok) give_up("cannot wait for connections");
    std::lock_guard lock(mutex_);
    std::string err;
    std::optional<platform::Socket> socket = platform::accept_connection(listener_.socket, &err);
    if (!socket) give_up(err);
    if (!platform::set_send_timeout(*socket, kSendTimeout, &err)) give_up(err);
    // A benchmark's thousands of runs would otherwise leave as many ended
    // threads behind.
    for (size_t i = 0; i < connection_threads_.size(); ++i) {
      if (conns_[i].served && connection_threads_[i].joinable()) connection_threads_[i].join();
    }
    Conn& conn = conns_.emplace_back(Conn{std::move(*socket)});
    const size_t index = conns_.size() - 1;
    connection_threads_.emplace_back([this, &conn, index] { serve(conn, index); });
    changed_.notify_all();
  }
}

void ScriptedGui::serve(Conn& conn, size_t index) {
  std::vector<char> block(kReceiveBlock);
  std::string line;  // the line so far, when lines are kept
  uint64_t line_size = 0;
  std::string head;
  while (true) {
    // Only this thread receives on the connection, or closes it.
    const platform::Received got = platform::receive_some(conn.socket, block.data(), block.size());
    std::lock_guard lock(mutex_);
    if (got.status != IoStatus::ok) {
      conn.closed_by_peer = true;
      conn.open = false;
      conn.socket.close();
      conn.served = true;
      changed_.notify_all();
      return;
    }
    bytes_ += got.size;
    const char* at = block.data();
    const char* const end = at + got.size;
    while (conn.open && at < end) {
      const auto* newline = static_cast<const char*>(std::memchr(at, '\n', end - at));
      const size_t take = static_cast<size_t>((newline != nullptr ? newline : end) - at);
      if (keep_lines_) line.append(at, take + (newline != nullptr ? 1 : 0));
      if (head.size() < kHeadSize) head.append(at, std::min(take, kHeadSize - head.size()));
      line_size += take;
      if (newline == nullptr) break;
      ++line_count_;
      if (keep_lines_) lines_.push_back({index, std::exchange(line, {})});
      last_line_head_ = std::exchange(head, {});
      last_line_size_ = std::exchange(line_size, 0);
      at = newline + 1;
      answer(conn);
    }
    conn.served = !conn.open;
    changed_.notify_all();
    if (conn.served) return;
  }
}

void ScriptedGui::answer(Conn& conn) {
  std::optional<GuiStep> scripted;
  if (!script_.empty()) {
    scripted = std::move(script_.front());
    script_.pop_front();
  }
  // The fallback is sent in place: it may be a line of 64 MiB.
  const GuiStep& step = scripted ? *scripted : fallback_;
  bool close = step.close_after;
  // A reply that cannot be handed over goes with its connection: the host
  // has stopped reading, and the test sees it gone.
  if (!step.bytes.empty() && platform::send_all(conn.socket, step.bytes) != IoStatus::ok) {
    close = true;
  }
  if (close) {
    conn.open = false;
    conn.socket.close();
  }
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
  std::string err;
  if (!platform::replace_file((dir / "ipc.json").native(), bytes, platform::FileAccess::owner_only,
                              &err)) {
    give_up("cannot write the record in " + dir.string() + ": " + err);
  }
}

uint16_t unused_port() {
  std::string err;
  std::optional<platform::Listener> listener = platform::listen_loopback(0, &err);
  if (!listener) give_up(err);
  return listener->port;
}

}  // namespace quelt::test_support
