// The scripted stand-in for the quelt GUI, inside a test or benchmark process
// (and as the program scripted-gui): a loopback listener on the platform's
// sockets, a thread that accepts and one per connection, answering each
// request line by a script, recording what it was sent, and publishing a
// discovery record. Every wait is bounded, every call's outcome is checked,
// and the destructor stops the threads whatever state the peers are in.
// quelt-peer is the stand-in that behaves as the GUI does; this one does
// what a test tells it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace quelt::test_support {

// What the GUI does with one request line.
struct GuiStep {
  std::string bytes;         // written in one send; may be empty
  bool close_after = false;  // then close the connection

  static GuiStep reply(std::string bytes) { return {std::move(bytes), false}; }
  static GuiStep reply_and_close(std::string bytes) { return {std::move(bytes), true}; }
  static GuiStep close_without_reply() { return {"", true}; }
  static GuiStep never_reply() { return {"", false}; }
};

struct ReceivedLine {
  size_t connection;  // index in accept order, from 0
  std::string line;   // with its line feed
};

class ScriptedGui {
 public:
  // Listens on 127.0.0.1:`port`; 0 picks a free port.
  explicit ScriptedGui(uint16_t port = 0);
  ~ScriptedGui();
  ScriptedGui(const ScriptedGui&) = delete;
  ScriptedGui& operator=(const ScriptedGui&) = delete;

  uint16_t port() const { return listener_.port; }

  // From now on lines are counted but not kept: for many lines, or huge ones.
  void keep_no_lines();
  // What was received so far, lines kept or not: the lines, every byte, and
  // of the last complete line its size without the line feed and its first
  // kHeadSize bytes. Final for a line once its reply has been read: the
  // reply leaves only after the whole line was counted.
  size_t line_count();
  uint64_t bytes_received();
  uint64_t last_line_size();
  std::string last_line_head();
  static constexpr size_t kHeadSize = 4096;

  // Steps for the next request lines, in order, whatever connection they
  // come on; once they are used up every line gets `fallback`.
  void script(std::vector<GuiStep> steps);
  void set_fallback(GuiStep step);

  // Writes `dir`/ipc.json naming this GUI's port.
  void publish(const std::filesystem::path& dir, std::string_view token,
               std::optional<uint32_t> ws_port = std::nullopt) const;

  // Connections accepted so far; ones the kernel has queued but the thread
  // has not yet accepted are waited for, so a count taken after the host
  // answered is final.
  size_t connections();
  std::vector<ReceivedLine> lines();
  std::vector<std::string> line_texts();
  // The texts of the lines received so far, which are then forgotten.
  std::vector<std::string> take_line_texts();

  // Sends bytes unasked on the newest open connection.
  bool push(std::string_view bytes);

  // Waits until the peer (the host) closed connection `index`.
  bool wait_closed_by_peer(size_t index, int timeout_ms);

  // Shuts down every open connection of every live instance: frees a client
  // that a fault left waiting for a reply for ever.
  static void disconnect_everywhere();

 private:
  struct Conn {
    platform::Socket socket;
    bool open = true;
    bool closed_by_peer = false;
    bool served = false;  // its thread is done with it
  };

  void accept_connections();
  void serve(Conn& conn, size_t index);
  // With the lock held: the reply to the line just received.
  void answer(Conn& conn);

  platform::Listener listener_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Conn> conns_;  // a deque: each connection's thread holds its own
  std::vector<ReceivedLine> lines_;
  bool keep_lines_ = true;
  size_t line_count_ = 0;
  uint64_t bytes_ = 0;
  uint64_t last_line_size_ = 0;
  std::string last_line_head_;
  std::deque<GuiStep> script_;
  GuiStep fallback_ = GuiStep::reply("{\"ok\":true}\n");
  std::vector<std::thread> connection_threads_;
  std::thread accept_thread_;
};

// Writes `dir`/ipc.json with exactly `bytes`, mode 0600, replacing any record
// at once so that a reader never sees half of it.
void write_record(const std::filesystem::path& dir, std::string_view bytes);
// A record naming `port`, `token` and optionally `ws_port`; the token is
// written as a JSON string.
std::string record_text(uint32_t port, std::string_view token,
                        std::optional<uint32_t> ws_port = std::nullopt);
std::string json_string(std::string_view text);

// A loopback port that nobody listens on at the moment of the call.
uint16_t unused_port();

}  // namespace quelt::test_support
