#include "gui_link/client.h"

#include <cstring>
#include <new>

#include "json/check.h"
#include "json/json.h"
#include "json/text.h"

namespace quelt {
namespace {

enum class ExchangeResult { success, broken, unresponsive };

ExchangeResult exchange_failure(platform::IoStatus status) {
  return status == platform::IoStatus::timed_out ? ExchangeResult::unresponsive
                                                 : ExchangeResult::broken;
}

// Reads up to and including the first line feed, or to the end of the stream.
// Whatever follows the line feed in the same receive is dropped.
ExchangeResult read_line(const platform::Socket& reader, std::string& line) {
  char buffer[kReceiveBufferSize];
  while (true) {
    platform::Received got = platform::receive_some(reader, buffer, sizeof buffer);
    if (got.status == platform::IoStatus::end) {
      return line.empty() ? ExchangeResult::broken : ExchangeResult::success;
    }
    if (got.status != platform::IoStatus::ok) return exchange_failure(got.status);
    const void* newline = std::memchr(buffer, '\n', got.size);
    const size_t take = newline != nullptr
                            ? static_cast<size_t>(static_cast<const char*>(newline) - buffer) + 1
                            : got.size;
    if (take > kMaxReplyLine - line.size()) return ExchangeResult::broken;
    line.append(buffer, take);
    if (newline != nullptr) return ExchangeResult::success;
  }
}

// Sends the line in as few calls as possible without copying a large piece:
// small pieces are joined, a large one goes out on its own.
platform::IoStatus send_line(const platform::Socket& socket, const FilledGap& line) {
  constexpr size_t kJoinLimit = 64 * 1024;
  const std::string_view pieces[] = {line.head, line.member, line.tail, "\n"};
  std::string joined;
  for (std::string_view piece : pieces) {
    if (piece.size() <= kJoinLimit) {
      joined.append(piece);
      continue;
    }
    if (!joined.empty()) {
      platform::IoStatus sent = platform::send_all(socket, joined);
      if (sent != platform::IoStatus::ok) return sent;
      joined.clear();
    }
    platform::IoStatus sent = platform::send_all(socket, piece);
    if (sent != platform::IoStatus::ok) return sent;
  }
  return platform::send_all(socket, joined);
}

ExchangeResult exchange(const GuiConnection& connection, const FilledGap& request_line,
                        std::string& reply) {
  // On Windows the reply is read through a second handle to the connection,
  // made for the exchange and closed at its end, as the host's Windows
  // exchange has always read it: a handle that cannot be made counts as a
  // broken connection. The system itself needs no such handle (both share
  // the one socket's state), so it stays only to keep that behaviour;
  // elsewhere it would share the very same open socket (its time-outs, its
  // receive buffer) and only cost two system calls.
  std::optional<platform::Socket> second;
  if (platform::kThisOs == platform::Os::windows) {
    second = platform::duplicate_socket(connection.socket, nullptr);
    if (!second) return ExchangeResult::broken;
  }
  platform::IoStatus sent = send_line(connection.socket, request_line);
  if (sent != platform::IoStatus::ok) return exchange_failure(sent);
  ExchangeResult read = read_line(second ? *second : connection.socket, reply);
  if (read != ExchangeResult::success) return read;
  if (!is_valid_utf8(reply)) return ExchangeResult::broken;
  // Checked, not read: no value is built, so the check needs no memory and
  // cannot take a healthy GUI for a dead one when memory runs short. Holding
  // the line itself may still fail for want of memory; request() takes that
  // for a broken connection.
  if (!is_json_object(trim_white_space(reply))) return ExchangeResult::unresponsive;
  return ExchangeResult::success;
}

}  // namespace

[[gnu::cold]] void trace_connect(Trace& trace, const ConnectReport& report) {
  std::string fields;
  if (report.port) fields += trace_field("port", std::to_string(*report.port));
  fields += trace_field("outcome", outcome_word(report.outcome));
  trace_event(trace, "connect", fields);
}

std::variant<std::string, RequestFailure> request(GuiClient& client, const CompactObject& message,
                                                  StartPolicy policy) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!client.connection) {
      ConnectReport report;
      client.connection = connect_gui(client.ipc_path, client.dead_port, client.io_timeout,
                                      client.trace ? &report : nullptr);
      if (client.trace) trace_connect(*client.trace, report);
    }
    if (!client.connection) {
      if (policy != StartPolicy::may_start || !client.launch) {
        return RequestFailure{.starting = false};
      }
      LaunchResult launched = client.launch(client);
      if (RequestFailure* failure = std::get_if<RequestFailure>(&launched)) return *failure;
      client.connection = std::move(std::get<GuiConnection>(launched));
    }
    std::string reply;
    ExchangeResult outcome = ExchangeResult::broken;
    // Out of memory for the line or the reply, the exchange is broken: the
    // connection goes, and with it whatever the GUI still had to send.
    try {
      const std::string token = write_json(JsonValue::string(client.connection->token));
      outcome = exchange(*client.connection, fill_gap(message, kTokenKey, token), reply);
    } catch (const std::bad_alloc&) {
      outcome = ExchangeResult::broken;
    }
    if (outcome == ExchangeResult::success) return reply;
    if (outcome == ExchangeResult::unresponsive) {
      client.dead_port = platform::peer_port(client.connection->socket);
    }
    if (client.trace) {
      trace_event(*client.trace, "exchange",
                  trace_field("outcome", outcome == ExchangeResult::unresponsive
                                             ? "no-json-object-or-timed-out(port-now-dead)"
                                             : "broken(connection-closed)"));
    }
    client.connection.reset();
  }
  return RequestFailure{.starting = false};
}

std::optional<CompactObject> bare_ping() {
  return compact_object(R"({"type":"ping"})", kTokenKey, "type");
}

}  // namespace quelt
