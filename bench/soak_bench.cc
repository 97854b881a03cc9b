// Soak run: 100,000 messages through one host to a GUI that misbehaves in
// turns, every reply checked, and the host's descriptor count and resident
// memory printed every 1,000 messages. Both must stay flat.
//
//   soak_bench HOST [MESSAGES]
//
// The GUI runs in this process on 127.0.0.1. Each message is a ping that
// names what the GUI does with it; the turns, and the reply the browser must
// get for each:
//   answer      reply                                   -> the reply
//   drop        close without a reply, and close the
//               next connection right after accepting   -> "quelt is not running"
//   cut         half a reply, close, restart            -> "quelt is not running"
//   garbage     a line that is not JSON, restart        -> "quelt is not running"
//   bad-utf8    a reply with invalid UTF-8 once; the
//               host retries on a new connection        -> the reply
//   restart     reply, then a new port, record, token   -> the reply
// A restart closes the listener and every connection, listens on a new port
// and replaces the record with a new token; every request line must carry
// the token of the record that was current when its connection opened.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child.h"
#include "frame_bytes.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "platform/system.h"
#include "temp_dir.h"

namespace {

namespace support = quelt::test_support;
using quelt::platform::IoStatus;
using quelt::platform::Listener;
using quelt::platform::Socket;

constexpr const char* kTurns[] = {"answer", "drop", "cut", "garbage", "bad-utf8", "restart"};
constexpr size_t kTurnCount = sizeof kTurns / sizeof kTurns[0];
const std::string kNotRunning = R"({"ok":false,"error":"quelt is not running"})";

std::string answer_for(long n) { return "{\"ok\":true,\"n\":" + std::to_string(n) + "}"; }

std::string expected_reply(long n) {
  const std::string_view turn = kTurns[n % kTurnCount];
  if (turn == "drop" || turn == "cut" || turn == "garbage") return kNotRunning;
  return answer_for(n);
}

// The value of a member in a compact line we wrote ourselves: no escapes.
std::string member(std::string_view line, std::string_view name, bool quoted) {
  const std::string key = "\"" + std::string(name) + "\":" + (quoted ? "\"" : "");
  const size_t at = line.find(key);
  if (at == std::string_view::npos) return {};
  const size_t begin = at + key.size();
  const size_t end = line.find_first_of(quoted ? "\"" : ",}", begin);
  return std::string(line.substr(begin, end - begin));
}

struct SoakGui {
  std::string record_path;
  std::optional<Listener> listener;
  std::string token;
  std::atomic<unsigned> generation{0};
  // The generation whose listener the GUI waits on, 0 while it is busy.
  std::atomic<unsigned> idle_generation{0};
  std::atomic<bool> drop_next_accept{false};
  long bad_utf8_sent_for = -1;
  std::atomic<long> wrong_tokens{0};
  std::atomic<bool> stopping{false};
  std::atomic<bool> finished{false};
  std::deque<uint16_t> recent_ports;

  bool restart() {
    listener.reset();
    std::string err;
    // Never one of the last ports this GUI had: the host rightly keeps
    // avoiding a port that answered garbage for as long as the record names
    // it. (Never any earlier port would soon use up the system's range.)
    do {
      listener = quelt::platform::listen_loopback(0, &err);
      if (!listener) {
        std::fprintf(stderr, "soak: cannot listen: %s\n", err.c_str());
        return false;
      }
    } while (std::find(recent_ports.begin(), recent_ports.end(), listener->port) !=
             recent_ports.end());
    recent_ports.push_back(listener->port);
    if (recent_ports.size() > 16) recent_ports.pop_front();
    token = "t" + std::to_string(getpid()) + "-" + std::to_string(generation + 1);
    const std::string record =
        "{\"port\":" + std::to_string(listener->port) + ",\"token\":\"" + token + "\"}";
    if (!quelt::platform::replace_file(record_path, record, quelt::platform::FileAccess::owner_only,
                                       &err)) {
      std::fprintf(stderr, "soak: cannot write the record: %s\n", err.c_str());
      return false;
    }
    ++generation;
    return true;
  }

  // One connection, line by line, until it closes or a turn ends it.
  // Returns false when the GUI must restart.
  bool serve(const Socket& connection, const std::string& connection_token) {
    std::string pending;
    char buffer[8192];
    while (true) {
      size_t newline;
      while ((newline = pending.find('\n')) == std::string::npos) {
        quelt::platform::Received got =
            quelt::platform::receive_some(connection, buffer, sizeof buffer);
        if (got.status != IoStatus::ok) return true;
        pending.append(buffer, got.size);
      }
      const std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      if (member(line, "type", true) == "quit") {
        stopping = true;
        return true;
      }
      if (member(line, "token", true) != connection_token) ++wrong_tokens;
      const long n = std::atol(member(line, "n", false).c_str());
      const std::string turn = member(line, "do", true);
      if (turn == "drop") {
        drop_next_accept = true;
        return true;
      }
      if (turn == "cut") {
        quelt::platform::send_all(connection, "{\"ok\":tr");
        return false;
      }
      if (turn == "garbage") {
        quelt::platform::send_all(connection, "garbage\n");
        return false;
      }
      if (turn == "bad-utf8" && bad_utf8_sent_for != n) {
        bad_utf8_sent_for = n;
        quelt::platform::send_all(connection, "{\"ok\":\"\xff\"}\n");
        continue;  // the host gives the connection up and comes again
      }
      quelt::platform::send_all(connection, answer_for(n) + "\n");
      if (turn == "restart") return false;
    }
  }

  void run() {
    while (!stopping) {
      idle_generation = generation.load();
      std::optional<Socket> connection =
          quelt::platform::accept_connection(listener->socket, nullptr);
      idle_generation = 0;
      if (!connection) continue;
      if (drop_next_accept) {
        drop_next_accept = false;
        continue;
      }
      const bool keep_going = serve(*connection, token);
      connection.reset();  // closed before a new record can name a new port
      if (!keep_going && !restart()) std::exit(2);
    }
    finished = true;
  }
};

long count_descriptors(long pid) {
  long count = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
  for (int fd = 0; fd < 4096; ++fd) {
    if (access((dir + std::to_string(fd)).c_str(), F_OK) == 0) ++count;
  }
  return count;
}

long resident_kib(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: soak_bench HOST [MESSAGES]\n");
    return 2;
  }
  const long messages = argc > 2 ? std::atol(argv[2]) : 100000;
  const quelt::test_support::TempDir dir;
  const std::string profile = dir.path().string();

  SoakGui gui;
  gui.record_path = profile + "/ipc.json";
  if (!gui.restart()) return 2;
  // Detached: on an early failure the process ends with the GUI inside it.
  std::thread([&gui] { gui.run(); }).detach();

  support::ChildOptions options;
  options.argv = {argv[1]};
  options.env = {"QUELT_CONFIG=" + profile, "QUELT_GUI_BIN=" + profile + "/no-gui"};
  std::optional<support::Child> host = support::spawn_child(options);
  if (!host) return 2;

  std::printf("%10s %12s %10s %10s\n", "messages", "wrong", "host fds", "host KiB");
  long wrong = 0;
  for (long n = 0; n < messages; ++n) {
    // A restart takes a moment (the record reaches the disk); the next
    // message goes out once the GUI listens on its new port, so that every
    // reply is known in advance.
    const std::string_view turn = kTurns[n % kTurnCount];
    const bool restarts = turn == "cut" || turn == "garbage" || turn == "restart";
    const unsigned before = gui.generation;
    const std::string message = "{\"type\":\"ping\",\"n\":" + std::to_string(n) + ",\"do\":\"" +
                                kTurns[n % kTurnCount] + "\"}";
    if (!support::write_all(*host, support::frame(message))) {
      std::fprintf(stderr, "soak: the host is gone after %ld messages\n", n);
      return 1;
    }
    std::optional<std::string> reply = support::read_reply(*host, std::chrono::seconds(60));
    if (reply != expected_reply(n)) {
      if (++wrong <= 10) {
        std::fprintf(stderr, "soak: message %ld (%s): got %s\n", n, kTurns[n % kTurnCount],
                     reply ? reply->c_str() : "(no reply)");
      }
    }
    const auto deadline = quelt::platform::Clock::now() + std::chrono::seconds(60);
    while (restarts && (gui.idle_generation == 0 || gui.idle_generation <= before)) {
      if (quelt::platform::Clock::now() > deadline) {
        std::fprintf(stderr,
                     "soak: the GUI did not restart after message %ld (generation %u, port %u, "
                     "waiting: %s, dropping the next connection: %s)\n",
                     n, gui.generation.load(), gui.listener ? gui.listener->port : 0,
                     gui.idle_generation != 0 ? "yes" : "no", gui.drop_next_accept ? "yes" : "no");
        if (std::getenv("SOAK_HOLD")) std::this_thread::sleep_for(std::chrono::seconds(600));
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if ((n + 1) % 1000 == 0) {
      std::printf("%10ld %12ld %10ld %10ld\n", n + 1, wrong,
                  count_descriptors(static_cast<long>(support::pid(*host))),
                  resident_kib(static_cast<long>(support::pid(*host))));
      std::fflush(stdout);
    }
  }

  support::close_input(*host);
  std::optional<int> status = support::wait_exit(*host, std::chrono::seconds(30));
  // Wake the GUI out of its accept so that its thread ends.
  gui.stopping = true;
  if (std::optional<Socket> wake =
          quelt::platform::connect_loopback(gui.listener->port, std::chrono::milliseconds(600),
                                            std::chrono::milliseconds(0), nullptr)) {
    quelt::platform::send_all(*wake, "{\"type\":\"quit\"}\n");
  }
  for (int i = 0; i < 5000 && !gui.finished; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::printf(
      "replies checked: %ld, wrong: %ld, request lines with a stale token: %ld, "
      "host exit: %d\n",
      messages, wrong, gui.wrong_tokens.load(), status.value_or(-1));
  return wrong == 0 && gui.wrong_tokens == 0 && status == 0 ? 0 : 1;
}
