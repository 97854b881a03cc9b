// A stand-in for the quelt GUI inside the test process: a loopback listener
// served by one thread that answers each request line by a script, records
// what it was sent, and publishes a discovery record. Every wait is bounded,
// and the destructor stops the thread whatever state the peers are in.
#pragma once

#include <sys/types.h>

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

  uint16_t port() const { return port_; }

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
    int fd = -1;
    std::string pending;
    bool closed_by_peer = false;
  };

  void serve();
  void accept_new();
  void read_from(size_t index);
  void answer(size_t index);
  void close_conn(Conn& conn);

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Conn> conns_;
  std::vector<ReceivedLine> lines_;
  std::deque<GuiStep> script_;
  GuiStep fallback_ = GuiStep::reply("{\"ok\":true}\n");
  std::thread thread_;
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
