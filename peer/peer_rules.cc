#include "peer_rules.h"

#include "json/json.h"
#include "json/text.h"
#include "platform/error.h"

namespace quelt::peer {

const std::string_view kUsage =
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

namespace {

constexpr std::string_view kBadRequestReply = "{\"ok\":false,\"error\":\"bad request\"}\n";
constexpr std::string_view kBadTokenReply = "{\"ok\":false,\"error\":\"bad token\"}\n";
constexpr std::string_view kPingReply = "{\"ok\":true}\n";

// Arguments are kept in the system's own form so that paths pass unchanged;
// option names are plain ASCII and compare unit by unit.
bool is_option(PathView arg, std::string_view name) {
  if (arg.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (arg[i] != static_cast<platform::PathChar>(static_cast<unsigned char>(name[i]))) {
      return false;
    }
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

}  // namespace

std::optional<Options> parse_options(const std::vector<Path>& args,
                                     const std::optional<Path>& ws_port_variable,
                                     std::string* err) {
  Options o;
  // A GUI started by the host gets no options of ours, so the WebSocket port
  // to advertise can also come from the environment.
  if (ws_port_variable) {
    if (std::optional<uint64_t> n = parse_number(*ws_port_variable, UINT16_MAX)) {
      o.ws_port = static_cast<uint16_t>(*n);
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const Path& arg = args[i];
    const bool has_value = i + 1 < args.size();
    auto number_value = [&](uint64_t max) -> std::optional<uint64_t> {
      if (!has_value) {
        fail_with(err, platform::path_to_utf8(arg) + " needs a value");
        return std::nullopt;
      }
      std::optional<uint64_t> n = parse_number(args[++i], max);
      if (!n) {
        fail_with(err, platform::path_to_utf8(arg) + " needs a whole number from 0 to " +
                           std::to_string(max));
      }
      return n;
    };
    auto path_value = [&]() -> std::optional<Path> {
      if (!has_value) {
        fail_with(err, platform::path_to_utf8(arg) + " needs a value");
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
      if (!n) return std::nullopt;
      o.port = static_cast<uint16_t>(*n);
    } else if (is_option(arg, "--ws-port")) {
      std::optional<uint64_t> n = number_value(UINT16_MAX);
      if (!n) return std::nullopt;
      o.ws_port = static_cast<uint16_t>(*n);
    } else if (is_option(arg, "--exit-after-ms")) {
      // One below the largest 32-bit value, which some systems read as "for ever".
      std::optional<uint64_t> n = number_value(UINT32_MAX - 1);
      if (!n) return std::nullopt;
      o.exit_after = std::chrono::milliseconds(*n);
    } else if (is_option(arg, "--ipc")) {
      o.ipc = path_value();
      if (!o.ipc) return std::nullopt;
    } else if (is_option(arg, "--config")) {
      o.config = path_value();
      if (!o.config) return std::nullopt;
    } else {
      fail_with(err, (!arg.empty() && arg[0] == '-' ? "unknown option " : "unexpected argument ") +
                         platform::path_to_utf8(arg));
      return std::nullopt;
    }
  }
  return o;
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

}  // namespace quelt::peer
