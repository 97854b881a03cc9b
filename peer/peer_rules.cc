#include "peer_rules.h"

#include "json/json.h"
#include "json/text.h"
#include "options/options.h"
#include "platform/error.h"

namespace quelt::peer {

namespace {

using options::Option;
using options::Takes;

constexpr Option kOptions[] = {
    {"--port", Takes::value, "N", "listen on port N (default: a port the system chooses)"},
    {"--ws-port", Takes::value, "N",
     "publish N as the WebSocket port in the record\n(default: $QUELT_PEER_WS_PORT when set)"},
    {"--ipc", Takes::value, "PATH", "write the record at PATH"},
    {"--config", Takes::value, "DIR",
     "profile directory: write the record as DIR's ipc.json\n(without --ipc or --config: where "
     "quelt-host looks)"},
    {"--minimized", Takes::nothing, "", "accepted and ignored, as the host passes it"},
    {"--exit-after-ms", Takes::value, "N", "stop by itself after N milliseconds"},
    {"--quiet", Takes::nothing, "", "print nothing when started"},
};

}  // namespace

std::string usage() {
  return options::usage("usage: quelt-peer [options]",
                        "A reference peer for quelt-host: listens on 127.0.0.1, writes the "
                        "discovery\nrecord ipc.json and answers request lines until it is "
                        "stopped.\n",
                        kOptions);
}

namespace {

constexpr std::string_view kBadRequestReply = "{\"ok\":false,\"error\":\"bad request\"}\n";
constexpr std::string_view kBadTokenReply = "{\"ok\":false,\"error\":\"bad token\"}\n";
constexpr std::string_view kPingReply = "{\"ok\":true}\n";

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
  std::optional<options::Parsed> parsed = options::parse(args, kOptions, err);
  if (!parsed) return std::nullopt;
  if (!parsed->arguments.empty()) {
    return fail_with(err, "unexpected argument " + platform::path_to_utf8(parsed->arguments[0]));
  }
  Options o;
  o.help = parsed->help;
  o.quiet = parsed->has("--quiet");
  // Every value given is checked; the last of an option given twice counts.
  auto number = [&](std::string_view name, uint64_t max) -> std::optional<uint64_t> {
    std::optional<uint64_t> n;
    for (const Path& text : parsed->all(name)) {
      n = options::whole_number(text, max);
      if (!n) {
        return fail_with(
            err, std::string(name) + " needs a whole number from 0 to " + std::to_string(max));
      }
    }
    return n;
  };
  // A GUI started by the host gets no options of ours, so the WebSocket port
  // to advertise can also come from the environment.
  if (ws_port_variable) {
    if (std::optional<uint64_t> n = options::whole_number(*ws_port_variable, UINT16_MAX)) {
      o.ws_port = static_cast<uint16_t>(*n);
    }
  }
  if (parsed->has("--port")) {
    std::optional<uint64_t> n = number("--port", UINT16_MAX);
    if (!n) return std::nullopt;
    o.port = static_cast<uint16_t>(*n);
  }
  if (parsed->has("--ws-port")) {
    std::optional<uint64_t> n = number("--ws-port", UINT16_MAX);
    if (!n) return std::nullopt;
    o.ws_port = static_cast<uint16_t>(*n);
  }
  if (parsed->has("--exit-after-ms")) {
    // One below the largest 32-bit value, which some systems read as "for ever".
    std::optional<uint64_t> n = number("--exit-after-ms", UINT32_MAX - 1);
    if (!n) return std::nullopt;
    o.exit_after = std::chrono::milliseconds(*n);
  }
  o.ipc = parsed->last("--ipc");
  o.config = parsed->last("--config");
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
