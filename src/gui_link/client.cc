#include "gui_link/client.h"

#include <cstring>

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
    if (newline != nullptr) {
      line.append(buffer, static_cast<const char*>(newline) - buffer + 1);
      return ExchangeResult::success;
    }
    line.append(buffer, got.size);
  }
}

ExchangeResult exchange(const GuiConnection& connection, std::string_view request_line,
                        std::string& reply) {
  std::optional<platform::Socket> reader = platform::duplicate_socket(connection.socket, nullptr);
  if (!reader) return ExchangeResult::broken;
  platform::IoStatus sent = platform::send_all(connection.socket, request_line);
  if (sent != platform::IoStatus::ok) return exchange_failure(sent);
  ExchangeResult read = read_line(*reader, reply);
  if (read != ExchangeResult::success) return read;
  if (!is_valid_utf8(reply)) return ExchangeResult::broken;
  std::optional<JsonValue> value = parse_json_text(trim_white_space(reply));
  if (!value || value->as_object() == nullptr) return ExchangeResult::unresponsive;
  return ExchangeResult::success;
}

// The message as one compact line; the caller keeps its object, token included.
std::string request_line(JsonObject& message) {
  JsonValue wrapped = JsonValue::object(std::move(message));
  std::string line;
  write_json(wrapped, line);
  line += '\n';
  message = std::move(*wrapped.as_object());
  return line;
}

}  // namespace

std::variant<std::string, RequestFailure> request(GuiClient& client, JsonObject& message,
                                                  StartPolicy policy) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!client.connection) {
      client.connection = connect_gui(client.ipc_path, client.dead_port, client.io_timeout);
    }
    if (!client.connection) {
      if (policy != StartPolicy::may_start || !client.launch) {
        return RequestFailure{.starting = false};
      }
      LaunchResult launched = client.launch(client);
      if (RequestFailure* failure = std::get_if<RequestFailure>(&launched)) return *failure;
      client.connection = std::move(std::get<GuiConnection>(launched));
    }
    message.insert("token", JsonValue::string(client.connection->token));
    std::string reply;
    ExchangeResult outcome = exchange(*client.connection, request_line(message), reply);
    if (outcome == ExchangeResult::success) return reply;
    if (outcome == ExchangeResult::unresponsive) {
      client.dead_port = platform::peer_port(client.connection->socket);
    }
    client.connection.reset();
  }
  return RequestFailure{.starting = false};
}

}  // namespace quelt
