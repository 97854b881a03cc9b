// quelt-peer: a stand-in for the quelt GUI on its side of the host's loopback
// link. It listens on 127.0.0.1, publishes its port and token in the
// discovery record, and answers every request line: "ping" with ok, any other
// message with an echo of it, and lines it cannot take with an error.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "gui_link/discovery.h"
#include "gui_link/profile.h"
#include "json/json.h"
#include "peer_rules.h"
#include "platform/args.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "platform/process_id.h"
#include "platform/random.h"
#include "platform/stop.h"

namespace quelt::peer {
namespace {

constexpr size_t kTokenBytes = 16;
constexpr size_t kReceiveBlock = 64 * 1024;

std::optional<std::string> random_hex(size_t size, std::string* err) {
  std::vector<unsigned char> bytes(size);
  if (!platform::random_bytes(bytes.data(), bytes.size(), err)) return std::nullopt;
  return to_hex(bytes.data(), bytes.size());
}

// Connection threads may sit in a receive for ever; ending the process is
// the one way to stop them all at once, and nothing is left to release.
[[noreturn]] void exit_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// Out of memory on any thread ends the peer with a line that says so and the
// status of a failure, never an abort. The line needs no memory of its own.
[[noreturn]] void out_of_memory() {
  std::fputs("quelt-peer: out of memory\n", stderr);
  exit_now(1);
}

// Answers line after line until the client hangs up. A line may come in any
// number of pieces, and one receive may hold several lines.
void serve_lines(platform::Socket socket, const std::string& token) {
  std::string pending;  // received bytes after the last complete line
  std::vector<char> block(kReceiveBlock);
  for (;;) {
    platform::Received got = platform::receive_some(socket, block.data(), block.size());
    if (got.status != platform::IoStatus::ok) return;
    // Everything already pending is known to hold no line feed.
    size_t search_from = pending.size();
    pending.append(block.data(), got.size);
    size_t line_start = 0;
    std::string replies;
    for (size_t end; (end = pending.find('\n', search_from)) != std::string::npos;) {
      replies += answer_line(std::string_view(pending).substr(line_start, end - line_start), token);
      line_start = search_from = end + 1;
    }
    pending.erase(0, line_start);
    if (!replies.empty() && platform::send_all(socket, replies) != platform::IoStatus::ok) return;
  }
}

void serve_connection(platform::Socket socket, const std::string& token) {
  try {
    serve_lines(std::move(socket), token);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}

void accept_connections(const platform::Socket& listener, const std::string& token) {
  for (;;) {
    // A failed accept is nobody's to hear about: the next one is tried.
    std::optional<platform::Socket> connection = platform::accept_connection(listener, nullptr);
    if (!connection) {
      // Out of descriptors or a client that left before being accepted:
      // pause so that a lasting fault does not spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    try {
      std::thread(serve_connection, std::move(*connection), std::cref(token)).detach();
    } catch (const std::system_error&) {
      // No thread to spare: the connection is closed with its socket.
    } catch (const std::bad_alloc&) {
      out_of_memory();
    }
  }
}

void accept_or_end(const platform::Socket& listener, const std::string& token) {
  try {
    accept_connections(listener, token);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}

void print_error(const std::string& message) {
  std::fprintf(stderr, "quelt-peer: %s\n", message.c_str());
}

// Removes the record only while it is still ours: a newer peer may have
// replaced it in the meantime.
void remove_own_record(PathView path, std::string_view token) {
  std::optional<std::string> bytes = platform::read_small_file(path, kMaxSettingsFileSize);
  if (!bytes) return;
  std::optional<JsonValue> value = parse_json_bytes(*bytes);
  const JsonObject* record = value ? value->as_object() : nullptr;
  const JsonValue* stored = record ? record->get("token") : nullptr;
  // Stopping goes on whether or not the removal works.
  if (stored != nullptr && stored->as_string() == token) platform::remove_file(path, nullptr);
}

// The pid file beside the record, for whoever started the peer and must stop
// it: a GUI that the host starts belongs to nobody, so tests and scripts find
// it here. It holds the process id as decimal text and a line feed, is
// written before the record (whoever sees the record finds it) and is removed
// when the peer stops normally. The peer also stops by itself once its record
// is gone, so removing the record or the whole profile directory ends it.
struct PidFile {
  Path path;
  std::string text;
};

PidFile write_pid_file(PathView record_path) {
  PidFile pid{
      platform::join_path(platform::parent_dir(record_path).value_or(Path()), "quelt-peer.pid"),
      std::to_string(platform::current_process_id()) + "\n"};
  if (!platform::replace_file(pid.path, pid.text, platform::FileAccess::owner_only, nullptr)) {
    pid.path.clear();
  }
  return pid;
}

// Removes the pid file only while it is still ours, as with the record.
void remove_own_pid_file(const PidFile& pid) {
  if (!pid.path.empty() && platform::read_small_file(pid.path, kMaxSettingsFileSize) == pid.text) {
    platform::remove_file(pid.path, nullptr);
  }
}

void watch_record(const Path& record_path, const PidFile& pid) {
  // Two misses in a row: a record being replaced is never missing, but a
  // system may report a file that is being renamed over as absent once.
  for (int missing = 0; missing < 2;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    missing = platform::entry_exists(record_path) ? 0 : missing + 1;
  }
  remove_own_pid_file(pid);
  exit_now(0);
}

void stop_when_record_removed(const Path& record_path, const PidFile& pid) {
  try {
    watch_record(record_path, pid);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}

int run(int argc, char** argv) {
  std::string err;
  if (!platform::catch_stop_requests(&err)) {
    print_error(err);
    return 1;
  }
  std::optional<Options> parsed = parse_options(platform::program_arguments(argc, argv),
                                                platform::env_var("QUELT_PEER_WS_PORT"), &err);
  if (!parsed) {
    print_error(err);
    const std::string text = usage();
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 2;
  }
  const Options& options = *parsed;
  if (options.help) {
    const std::string text = usage();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }

  std::optional<std::string> token = random_hex(kTokenBytes, &err);
  if (!token) {
    print_error("cannot read the system's random source: " + err);
    return 1;
  }
  std::optional<platform::Listener> listener = platform::listen_loopback(options.port, &err);
  if (!listener) {
    print_error(err);
    return 1;
  }
  const Path record_path = options.ipc      ? *options.ipc
                           : options.config ? platform::join_path(*options.config, "ipc.json")
                                            : resolve_ipc_path();

  // Connections that arrive once the record is out queue on the listener
  // until this thread takes them.
  try {
    std::thread(accept_or_end, std::cref(listener->socket), std::cref(*token)).detach();
  } catch (const std::system_error&) {
    print_error("cannot start a thread");
    return 1;
  }
  // From here on other threads run: leave only through exit_now.

  const Path record_dir = platform::parent_dir(record_path).value_or(Path(1, '.'));
  // A directory that cannot be made shows up in the check below.
  platform::make_directory(record_dir, nullptr);
  // The host believes a record only in a directory that is ours alone; one
  // written anywhere else would either be ignored or be open to tampering.
  if (!is_private_dir(record_dir, &err)) {
    print_error("refusing to write the discovery record into " +
                platform::path_to_utf8(record_dir) + ": " + err);
    exit_now(1);
  }
  const PidFile pid_file = write_pid_file(record_path);
  JsonObject record;
  record.insert("port", JsonValue::from_unsigned(listener->port));
  record.insert("token", JsonValue::string(*token));
  if (options.ws_port) record.insert("ws_port", JsonValue::from_unsigned(*options.ws_port));
  const std::string record_text = write_json(JsonValue::object(std::move(record)));
  if (!platform::replace_file(record_path, record_text, platform::FileAccess::owner_only, &err)) {
    print_error("cannot write the discovery record " + platform::path_to_utf8(record_path) + ": " +
                err);
    remove_own_pid_file(pid_file);
    exit_now(1);
  }
  if (!options.quiet) {
    std::printf("quelt-peer listening on 127.0.0.1:%u, discovery record %s\n",
                static_cast<unsigned>(listener->port), platform::path_to_utf8(record_path).c_str());
    std::fflush(stdout);
  }

  try {
    std::thread(stop_when_record_removed, std::cref(record_path), std::cref(pid_file)).detach();
  } catch (const std::system_error&) {
    // Without the watch the peer still stops on request.
  } catch (const std::bad_alloc&) {
    // Nor does it need the memory for one.
  }
  platform::wait_for_stop_request(options.exit_after);
  remove_own_record(record_path, *token);
  remove_own_pid_file(pid_file);
  exit_now(0);
}

}  // namespace
}  // namespace quelt::peer

int main(int argc, char** argv) {
  try {
    return quelt::peer::run(argc, argv);
  } catch (const std::bad_alloc&) {
    quelt::peer::out_of_memory();
  }
}
