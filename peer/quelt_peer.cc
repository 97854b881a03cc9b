// quelt-peer: a stand-in for the quelt GUI on its side of the host's loopback
// link. It listens on 127.0.0.1, publishes its port and token in the
// discovery record, and answers every request line: "ping" with ok, any other
// message with an echo of it, and lines it cannot take with an error.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "gui_link/discovery.h"
#include "json/json.h"
#include "json/text.h"
#include "peer_os.h"
#include "platform/process_id.h"

namespace quelt::peer {
namespace {

constexpr std::string_view kUsage =
    "usage: quelt-peer [options]\n"
    "A reference peer for quelt-host: listens on 127.0.0.1, writes the discovery\n"
    "record ipc.json and answers request lines until it is stopped.\n"
    "\n"
    "  --port N           listen on port N (default: a port the system chooses)\n"
    "  --ws-port N        publish N as the WebSocket port in the record\n"
    "                     (default: $QUELT_PEER_WS_PORT when set)\n"
    "  --ipc PATH         write the record at PATH\n"
    "  --config DIR       profile directory: write the record as DIR's ipc.json\n"
    "                     (without --ipc or --config: where quelt-host looks)\n"
    "  --minimized        accepted and ignored, as the host passes it\n"
    "  --exit-after-ms N  stop by itself after N milliseconds\n"
    "  --quiet            print nothing when started\n"
    "  --help             print this text\n";

constexpr std::string_view kBadRequestReply = "{\"ok\":false,\"error\":\"bad request\"}\n";
constexpr std::string_view kBadTokenReply = "{\"ok\":false,\"error\":\"bad token\"}\n";
constexpr std::string_view kPingReply = "{\"ok\":true}\n";

constexpr size_t kTokenBytes = 16;
constexpr size_t kReceiveBlock = 64 * 1024;

struct Options {
  uint16_t port = 0;
  std::optional<uint16_t> ws_port;
  std::optional<Path> ipc;
  std::optional<Path> config;
  std::optional<uint32_t> exit_after_ms;
  bool quiet = false;
  bool help = false;
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the command line was accepted
};

// Arguments are kept in the system's own form so that paths pass unchanged;
// option names are plain ASCII and compare unit by unit.
bool is_option(PathView arg, std::string_view name) {
  if (arg.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (arg[i] != static_cast<platform::PathChar>(static_cast<unsigned char>(name[i])))
      return false;
  }
  return true;
}

std::optional<uint64_t> parse_number(PathView arg, uint64_t max) {
  if (arg.empty() || arg.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (platform::PathChar c : arg) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

ParsedOptions parse_options(const std::vector<Path>& args) {
  ParsedOptions parsed;
  Options& o = parsed.options;
  // A GUI started by the host gets no options of ours, so the WebSocket port
  // to advertise can also come from the environment.
  if (std::optional<Path> ws = platform::env_var("QUELT_PEER_WS_PORT")) {
    if (std::optional<uint64_t> n = parse_number(*ws, UINT16_MAX)) {
      o.ws_port = static_cast<uint16_t>(*n);
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const Path& arg = args[i];
    const bool has_value = i + 1 < args.size();
    auto number_value = [&](uint64_t max) -> std::optional<uint64_t> {
      if (!has_value) {
        parsed.error = platform::path_to_utf8(arg) + " needs a value";
        return std::nullopt;
      }
      std::optional<uint64_t> n = parse_number(args[++i], max);
      if (!n) {
        parsed.error =
            platform::path_to_utf8(arg) + " needs a whole number from 0 to " + std::to_string(max);
      }
      return n;
    };
    auto path_value = [&]() -> std::optional<Path> {
      if (!has_value) {
        parsed.error = platform::path_to_utf8(arg) + " needs a value";
        return std::nullopt;
      }
      return args[++i];
    };

    if (is_option(arg, "--minimized")) {
      // The host asks for a GUI without a window; there is none here.
    } else if (is_option(arg, "--quiet")) {
      o.quiet = true;
    } else if (is_option(arg, "--help")) {
      o.help = true;
    } else if (is_option(arg, "--port")) {
      std::optional<uint64_t> n = number_value(UINT16_MAX);
      if (!n) return parsed;
      o.port = static_cast<uint16_t>(*n);
    } else if (is_option(arg, "--ws-port")) {
      std::optional<uint64_t> n = number_value(UINT16_MAX);
      if (!n) return parsed;
      o.ws_port = static_cast<uint16_t>(*n);
    } else if (is_option(arg, "--exit-after-ms")) {
      // One below the largest 32-bit value, which some systems read as "for ever".
      std::optional<uint64_t> n = number_value(UINT32_MAX - 1);
      if (!n) return parsed;
      o.exit_after_ms = static_cast<uint32_t>(*n);
    } else if (is_option(arg, "--ipc")) {
      o.ipc = path_value();
      if (!o.ipc) return parsed;
    } else if (is_option(arg, "--config")) {
      o.config = path_value();
      if (!o.config) return parsed;
    } else {
      parsed.error = (!arg.empty() && arg[0] == '-' ? "unknown option " : "unexpected argument ") +
                     platform::path_to_utf8(arg);
      return parsed;
    }
  }
  return parsed;
}

std::string to_hex(const unsigned char* bytes, size_t size) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0x0F];
  }
  return hex;
}

std::optional<std::string> random_hex(size_t size) {
  std::vector<unsigned char> bytes(size);
  if (!random_bytes(bytes.data(), bytes.size())) return std::nullopt;
  return to_hex(bytes.data(), bytes.size());
}

// Takes the same time wherever the first difference is, so that replies do
// not reveal how much of a guessed token was right.
bool same_secret(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < secret.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
  }
  return difference == 0;
}

// The reply line, ended by a line feed, to one request line given without its
// line feed.
std::string answer_line(std::string_view line, std::string_view token) {
  if (!is_valid_utf8(line)) return std::string(kBadRequestReply);
  std::optional<JsonValue> value = parse_json_text(trim_white_space(line));
  JsonObject* message = value ? value->as_object() : nullptr;
  if (message == nullptr) return std::string(kBadRequestReply);

  const JsonValue* sent = message->get("token");
  std::optional<std::string_view> sent_token = sent ? sent->as_string() : std::nullopt;
  if (!sent_token || !same_secret(*sent_token, token)) return std::string(kBadTokenReply);

  const JsonValue* type = message->get("type");
  if (type != nullptr && type->as_string() == std::string_view("ping")) {
    return std::string(kPingReply);
  }
  // The echo must never carry the secret back.
  message->erase("token");
  std::string reply = "{\"ok\":true,\"echo\":";
  write_json(*value, reply);
  reply += "}\n";
  return reply;
}

// Answers line after line until the client hangs up. A line may come in any
// number of pieces, and one receive may hold several lines.
void serve_connection(PeerSocket socket, const std::string& token) {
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

void accept_connections(const PeerSocket& listener, const std::string& token) {
  for (;;) {
    std::optional<PeerSocket> connection = accept_connection(listener);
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
    }
  }
}

// Connection threads may sit in a receive for ever; ending the process is
// the one way to stop them all at once, and nothing is left to release.
[[noreturn]] void exit_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void print_error(const std::string& message) {
  std::fprintf(stderr, "quelt-peer: %s\n", message.c_str());
}

// Removes the record only while it is still ours: a newer peer may have
// replaced it in the meantime.
void remove_own_record(PathView path, std::string_view token) {
  std::optional<std::string> bytes = read_file(path);
  if (!bytes) return;
  std::optional<JsonValue> value = parse_json_bytes(*bytes);
  const JsonObject* record = value ? value->as_object() : nullptr;
  const JsonValue* stored = record ? record->get("token") : nullptr;
  if (stored != nullptr && stored->as_string() == token) remove_file(path);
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

PidFile write_pid_file(PathView record_path, std::string_view temp_suffix) {
  PidFile pid{
      platform::join_path(platform::parent_dir(record_path).value_or(Path()), "quelt-peer.pid"),
      std::to_string(platform::current_process_id()) + "\n"};
  if (!replace_file(pid.path, pid.text, ".tmp-" + std::string(temp_suffix))) pid.path.clear();
  return pid;
}

// Removes the pid file only while it is still ours, as with the record.
void remove_own_pid_file(const PidFile& pid) {
  if (!pid.path.empty() && read_file(pid.path) == pid.text) remove_file(pid.path);
}

void stop_when_record_removed(const Path& record_path, const PidFile& pid) {
  // Two misses in a row: a record being replaced is never missing, but a
  // system may report a file that is being renamed over as absent once.
  for (int missing = 0; missing < 2;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    missing = platform::entry_exists(record_path) ? 0 : missing + 1;
  }
  remove_own_pid_file(pid);
  exit_now(0);
}

int run(int argc, char** argv) {
  if (!init_os()) {
    print_error("cannot set up networking and signals");
    return 1;
  }
  ParsedOptions parsed = parse_options(command_line(argc, argv));
  if (!parsed.error.empty()) {
    print_error(parsed.error + " (see --help)");
    return 2;
  }
  const Options& options = parsed.options;
  if (options.help) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return 0;
  }

  std::optional<std::string> token = random_hex(kTokenBytes);
  std::optional<std::string> temp_suffix = random_hex(8);
  if (!token || !temp_suffix) {
    print_error("cannot read the system's random source");
    return 1;
  }
  std::optional<Listener> listener = listen_loopback(options.port);
  if (!listener) {
    print_error("cannot listen on 127.0.0.1:" + std::to_string(options.port));
    return 1;
  }
  const Path record_path = options.ipc      ? *options.ipc
                           : options.config ? platform::join_path(*options.config, "ipc.json")
                                            : resolve_ipc_path();

  // Connections that arrive once the record is out queue on the listener
  // until this thread takes them.
  try {
    std::thread(accept_connections, std::cref(listener->socket), std::cref(*token)).detach();
  } catch (const std::system_error&) {
    print_error("cannot start a thread");
    return 1;
  }
  // From here on other threads run: leave only through exit_now.

  const Path record_dir = platform::parent_dir(record_path).value_or(Path(1, '.'));
  make_private_dir(record_dir);
  // The host believes a record only in a directory that is ours alone; one
  // written anywhere else would either be ignored or be open to tampering.
  std::string why;
  if (!platform::is_private_dir(record_dir, &why)) {
    print_error("refusing to write the discovery record into " +
                platform::path_to_utf8(record_dir) + ": " + why);
    exit_now(1);
  }
  const PidFile pid_file = write_pid_file(record_path, *temp_suffix);
  JsonObject record;
  record.insert("port", JsonValue::from_unsigned(listener->port));
  record.insert("token", JsonValue::string(*token));
  if (options.ws_port) record.insert("ws_port", JsonValue::from_unsigned(*options.ws_port));
  const std::string record_text = write_json(JsonValue::object(std::move(record)));
  if (!replace_file(record_path, record_text, ".tmp-" + *temp_suffix)) {
    print_error("cannot write the discovery record " + platform::path_to_utf8(record_path));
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
  }
  wait_for_stop(options.exit_after_ms);
  remove_own_record(record_path, *token);
  remove_own_pid_file(pid_file);
  exit_now(0);
}

}  // namespace
}  // namespace quelt::peer

int main(int argc, char** argv) { return quelt::peer::run(argc, argv); }
