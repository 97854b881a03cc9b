// Runs the built quelt-peer ($QUELT_TEST_PEER) as the host meets it: a
// process that publishes its discovery record and answers request lines on
// 127.0.0.1. Every wait is bounded, so a faulty peer fails a test instead of
// hanging it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/json.h"

extern char** environ;

namespace quelt::test {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 20000;
// How long a reply that must not come is waited for.
constexpr int kQuietMs = 200;

constexpr std::string_view kPing = R"({"ok":true})";
constexpr std::string_view kBadToken = R"({"ok":false,"error":"bad token"})";
constexpr std::string_view kBadRequest = R"({"ok":false,"error":"bad request"})";

std::string peer_program() {
  const char* path = std::getenv("QUELT_TEST_PEER");
  return path != nullptr ? path : "";
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quelt-peer-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The peer as a child process, its output in files. The destructor kills
// whatever is still running, so no test leaves a peer behind.
struct Peer {
  pid_t pid = -1;
  fs::path out_path;
  fs::path err_path;
  std::optional<int> exit_code;  // once reaped; -1 for any end but a plain exit

  Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    if (pid > 0 && !exit_code) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  std::string out() const { return read_whole(out_path).value_or(""); }
  std::string err() const { return read_whole(err_path).value_or(""); }
};

bool start_peer(Peer& peer, const fs::path& dir, const std::vector<std::string>& args) {
  const std::string program = peer_program();
  peer.out_path = dir / "peer.out";
  peer.err_path = dir / "peer.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, peer.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, peer.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // A test run in the background inherits SIGINT ignored; the peer must see
  // the signals as a terminal would send them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, sig);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int rc = ::posix_spawn(&peer.pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) peer.pid = -1;
  return rc == 0;
}

// The exit code, or nothing when the peer is still running after timeout_ms.
std::optional<int> wait_exit(Peer& peer, int timeout_ms) {
  if (peer.exit_code) return peer.exit_code;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(peer.pid, &status, WNOHANG);
    if (done == peer.pid) {
      peer.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return peer.exit_code;
    }
    if (done < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The record's content once the file exists; it is renamed into place whole,
// so existing means complete.
std::optional<std::string> wait_for_record(Peer& peer, const fs::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::optional<std::string> content = read_whole(path)) return content;
    if (wait_exit(peer, 0)) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

struct Record {
  uint16_t port = 0;
  std::string token;
  std::optional<uint64_t> ws_port;
  size_t members = 0;
};

std::optional<Record> parse_record(const std::string& text) {
  std::optional<JsonValue> value = parse_json_bytes(text);
  const JsonObject* object = value ? value->as_object() : nullptr;
  if (object == nullptr) return std::nullopt;
  const JsonValue* port = object->get("port");
  const JsonValue* token = object->get("token");
  if (port == nullptr || token == nullptr || !port->as_unsigned() || !token->as_string() ||
      *port->as_unsigned() > 65535) {
    return std::nullopt;
  }
  Record record;
  record.port = static_cast<uint16_t>(*port->as_unsigned());
  record.token = std::string(*token->as_string());
  if (const JsonValue* ws = object->get("ws_port")) record.ws_port = ws->as_unsigned();
  record.members = object->size();
  return record;
}

// A client connection with a receive time-out and a line buffer.
struct Client {
  int fd = -1;
  std::string pending;

  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool connect_client(Client& client, uint16_t port) {
  client.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client.fd < 0) return false;
  timeval timeout{kWaitMs / 1000, 0};
  ::setsockopt(client.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(client.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(client.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool send_text(Client& client, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(client.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One reply line without its line feed; nothing on time-out or end.
std::optional<std::string> read_line(Client& client) {
  for (;;) {
    size_t end = client.pending.find('\n');
    if (end != std::string::npos) {
      std::string line = client.pending.substr(0, end);
      client.pending.erase(0, end + 1);
      return line;
    }
    char block[65536];
    ssize_t n = ::recv(client.fd, block, sizeof block, 0);
    if (n <= 0) return std::nullopt;
    client.pending.append(block, static_cast<size_t>(n));
  }
}

// True when nothing arrives for a while: a reply to half a line would.
bool stays_silent(Client& client) {
  if (!client.pending.empty()) return false;
  pollfd p{client.fd, POLLIN, 0};
  return ::poll(&p, 1, kQuietMs) == 0;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The echo reply for a message given as JSON text: the object as the
// project's writer spells it.
std::string echo_of(std::string_view json) {
  std::optional<JsonValue> value = parse_json_bytes(json);
  EXPECT_TRUE(value && value->as_object()) << json;
  return "{\"ok\":true,\"echo\":" + (value ? write_json(*value) : std::string()) + "}";
}

// A peer started with its record at dir/quelt/ipc.json, one level of
// directory for the peer to create.
struct Running {
  TempDir dir;
  Peer peer;
  fs::path record_path;
  Record record;
};

void start_running(Running& r, std::vector<std::string> extra = {}) {
  ASSERT_FALSE(peer_program().empty()) << "QUELT_TEST_PEER names no program";
  ASSERT_FALSE(r.dir.path.empty());
  r.record_path = r.dir.path / "quelt" / "ipc.json";
  std::vector<std::string> args = {"--ipc", r.record_path.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  ASSERT_TRUE(start_peer(r.peer, r.dir.path, args));
  std::optional<std::string> text = wait_for_record(r.peer, r.record_path);
  ASSERT_TRUE(text.has_value()) << "no record; stderr: " << r.peer.err();
  std::optional<Record> record = parse_record(*text);
  ASSERT_TRUE(record.has_value()) << *text;
  r.record = *record;
}

TEST(QueltPeer, PublishesAPrivateRecordNamingItsListener) {
  Running r;
  ASSERT_NO_FATAL_FAILURE(start_running(r, {"--ws-port", "4567", "--quiet"}));

  struct stat info {};
  ASSERT_EQ(::lstat(r.record_path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::lstat(r.record_path.parent_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // Nothing but the record: the temporary file was renamed, not left.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(r.record_path.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"ipc.json"});

  EXPECT_EQ(r.record.members, 3u);
  EXPECT_NE(r.record.port, 0);
  EXPECT_EQ(r.record.ws_port, 4567u);
  EXPECT_GE(r.record.token.size(), 32u);
  EXPECT_EQ(r.record.token.find_first_not_of("0123456789abcdef"), std::string::npos)
      << r.record.token;

  // The record names the port it actually listens on.
  Client client;
  ASSERT_TRUE(connect_client(client, r.record.port));
  ASSERT_TRUE(send_text(client, R"({"token":")" + r.record.token +
                                    R"(","type":"ping"})"
                                    "\n"));
  EXPECT_EQ(read_line(client), kPing);
  EXPECT_EQ(r.peer.out(), "");
}

TEST(QueltPeer, TwoPeersMakeDifferentTokens) {
  Running a;
  Running b;
  ASSERT_NO_FATAL_FAILURE(start_running(a, {"--quiet"}));
  ASSERT_NO_FATAL_FAILURE(start_running(b, {"--quiet"}));
  EXPECT_NE(a.record.token, b.record.token);
  EXPECT_NE(a.record.port, b.record.port);
}

TEST(QueltPeer, AnswersEveryLineInOrder) {
  struct Case {
    const char* name;
    std::string sent;  // TOKEN stands for the peer's token
    std::vector<std::string> replies;
  };
  const std::string long_text(200 * 1024, 'x');
  const std::vector<Case> cases = {
      {"ping",
       R"({"token":"TOKEN","type":"ping"})"
       "\n",
       {std::string(kPing)}},
      {"ping with more members",
       R"({"type":"ping","x":[1,2],"token":"TOKEN"})"
       "\n",
       {std::string(kPing)}},
      {"white space around the object",
       " \t{\"type\":\"ping\",\"token\":\"TOKEN\"} \r\n",
       {std::string(kPing)}},
      {"echo without the token",
       R"({"url":"https://example.org/","type":"open","token":"TOKEN","n":[1,-2,null,true,{}]})"
       "\n",
       {echo_of(R"({"n":[1,-2,null,true,{}],"type":"open","url":"https://example.org/"})")}},
      {"echo of a message without type",
       R"({"token":"TOKEN"})"
       "\n",
       {echo_of("{}")}},
      {"echo of a type that is not a string",
       R"({"token":"TOKEN","type":["ping"]})"
       "\n",
       {echo_of(R"({"type":["ping"]})")}},
      {"echo of text outside ASCII and escapes",
       "{\"token\":\"TOKEN\",\"s\":\"\xC3\xA9\\u00e9\\n\\\"q\\\"\"}\n",
       {echo_of("{\"s\":\"\xC3\xA9\xC3\xA9\\n\\\"q\\\"\"}")}},
      {"a line far longer than any buffer",
       R"({"token":"TOKEN","big":")" + long_text + "\"}\n",
       {echo_of(R"({"big":")" + long_text + "\"}")}},
      {"wrong token",
       R"({"token":"nope","type":"ping"})"
       "\n",
       {std::string(kBadToken)}},
      {"token with one more character",
       R"({"token":"TOKEN0","type":"ping"})"
       "\n",
       {std::string(kBadToken)}},
      {"token that is a number",
       R"({"token":42,"type":"ping"})"
       "\n",
       {std::string(kBadToken)}},
      {"no token",
       R"({"type":"ping"})"
       "\n",
       {std::string(kBadToken)}},
      {"empty token",
       R"({"token":"","type":"ping"})"
       "\n",
       {std::string(kBadToken)}},
      {"not JSON", "hello\n", {std::string(kBadRequest)}},
      {"empty line", "\n", {std::string(kBadRequest)}},
      {"array",
       R"(["TOKEN"])"
       "\n",
       {std::string(kBadRequest)}},
      {"text after the object",
       R"({"token":"TOKEN","type":"ping"} x)"
       "\n",
       {std::string(kBadRequest)}},
      {"cut-off object",
       R"({"token":"TOKEN","type":)"
       "\n",
       {std::string(kBadRequest)}},
      {"invalid UTF-8", "{\"token\":\"TOKEN\",\"s\":\"\xFF\"}\n", {std::string(kBadRequest)}},
      {"byte-order mark",
       "\xEF\xBB\xBF{\"token\":\"TOKEN\",\"type\":\"ping\"}\n",
       {std::string(kBadRequest)}},
      {"two lines in one segment",
       R"({"token":"TOKEN","type":"ping"})"
       "\n"
       R"({"token":"TOKEN","type":"open","id":2})"
       "\n",
       {std::string(kPing), echo_of(R"({"id":2,"type":"open"})")}},
      {"good and bad lines mixed in one segment",
       "nope\n"
       R"({"token":"x"})"
       "\n"
       R"({"token":"TOKEN","id":3})"
       "\n\n",
       {std::string(kBadRequest), std::string(kBadToken), echo_of(R"({"id":3})"),
        std::string(kBadRequest)}},
  };

  Running r;
  ASSERT_NO_FATAL_FAILURE(start_running(r, {"--quiet"}));
  // One connection for every case: requests follow each other on it.
  Client client;
  ASSERT_TRUE(connect_client(client, r.record.port));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(send_text(client, replace_all(c.sent, "TOKEN", r.record.token)));
    for (const std::string& expected : c.replies) {
      std::optional<std::string> reply = read_line(client);
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(*reply, expected);
    }
  }
  // A surplus reply would have shifted every later one; after the last case
  // only silence shows it.
  EXPECT_TRUE(stays_silent(client)) << "more replies than lines";
}

TEST(QueltPeer, AnswersALineOnlyOnceItsLastPieceArrives) {
  Running r;
  ASSERT_NO_FATAL_FAILURE(start_running(r, {"--quiet"}));
  Client client;
  ASSERT_TRUE(connect_client(client, r.record.port));
  // The cuts fall inside the token and inside a two-byte character.
  const std::string line =
      "{\"type\":\"open\",\"s\":\"\xC3\xA9\",\"token\":\"" + r.record.token + "\"}\n";
  const size_t cuts[] = {5, line.find('\xA9'), line.find("token") + 12};
  size_t from = 0;
  for (size_t cut : cuts) {
    ASSERT_TRUE(send_text(client, std::string_view(line).substr(from, cut - from)));
    EXPECT_TRUE(stays_silent(client));
    from = cut;
  }
  ASSERT_TRUE(send_text(client, std::string_view(line).substr(from)));
  EXPECT_EQ(read_line(client), echo_of("{\"s\":\"\xC3\xA9\",\"type\":\"open\"}"));
}

TEST(QueltPeer, ServesConnectionsSideBySide) {
  Running r;
  ASSERT_NO_FATAL_FAILURE(start_running(r, {"--quiet"}));
  const std::string ping = R"({"token":")" + r.record.token +
                           R"(","type":"ping"})"
                           "\n";
  // The first client stops halfway through a line; a peer that served one
  // connection at a time would never get to the second.
  Client first;
  Client second;
  ASSERT_TRUE(connect_client(first, r.record.port));
  ASSERT_TRUE(send_text(first, ping.substr(0, 10)));
  ASSERT_TRUE(connect_client(second, r.record.port));
  ASSERT_TRUE(send_text(second, ping));
  EXPECT_EQ(read_line(second), kPing);
  ASSERT_TRUE(send_text(first, ping.substr(10)));
  EXPECT_EQ(read_line(first), kPing);

  // A client that leaves in the middle of a line harms nobody else.
  {
    Client leaving;
    ASSERT_TRUE(connect_client(leaving, r.record.port));
    ASSERT_TRUE(send_text(leaving, ping.substr(0, 10)));
  }
  second.close();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(send_text(first, ping));
    EXPECT_EQ(read_line(first), kPing);
  }
  Client third;
  ASSERT_TRUE(connect_client(third, r.record.port));
  ASSERT_TRUE(send_text(third, ping));
  EXPECT_EQ(read_line(third), kPing);
}

TEST(QueltPeer, StopsOnSignalAndRemovesItsRecord) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    Running r;
    ASSERT_NO_FATAL_FAILURE(start_running(r));
    // An open connection does not keep the peer alive.
    Client client;
    ASSERT_TRUE(connect_client(client, r.record.port));
    ASSERT_EQ(::kill(r.peer.pid, sig), 0);
    EXPECT_EQ(wait_exit(r.peer, kWaitMs), 0);
    EXPECT_FALSE(fs::exists(r.record_path));
    // It says where it is, but never the secret.
    const std::string out = r.peer.out();
    EXPECT_NE(out.find(r.record_path.string()), std::string::npos) << out;
    EXPECT_NE(out.find(std::to_string(r.record.port)), std::string::npos) << out;
    EXPECT_EQ(out.find(r.record.token), std::string::npos);
    EXPECT_EQ(r.peer.err(), "");
  }
}

TEST(QueltPeer, LeavesARecordThatIsNoLongerItsOwn) {
  Running r;
  ASSERT_NO_FATAL_FAILURE(start_running(r, {"--quiet"}));
  const std::string newer = R"({"port":1,"token":"another peer's"})";
  { std::ofstream(r.record_path, std::ios::binary | std::ios::trunc) << newer; }
  ASSERT_EQ(::kill(r.peer.pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(r.peer, kWaitMs), 0);
  EXPECT_EQ(read_whole(r.record_path), newer);
}

TEST(QueltPeer, TakesTheHostsArgumentsAndStopsByItself) {
  ASSERT_FALSE(peer_program().empty()) << "QUELT_TEST_PEER names no program";
  TempDir dir;
  const fs::path profile = dir.path / "profile";
  fs::create_directory(profile);
  // As the host starts a GUI, plus a time limit long enough to see the record.
  Peer peer;
  ASSERT_TRUE(start_peer(peer, dir.path,
                         {"--minimized", "--config", profile.string(), "--exit-after-ms", "3000"}));
  std::optional<std::string> text = wait_for_record(peer, profile / "ipc.json");
  ASSERT_TRUE(text.has_value()) << peer.err();
  std::optional<Record> record = parse_record(*text);
  ASSERT_TRUE(record.has_value()) << *text;
  EXPECT_EQ(record->members, 2u);
  EXPECT_FALSE(record->ws_port.has_value());
  EXPECT_EQ(wait_exit(peer, kWaitMs + 5000), 0);
  EXPECT_FALSE(fs::exists(profile / "ipc.json"));
  EXPECT_EQ(peer.err(), "");
}

TEST(QueltPeer, RefusesBadCommandLines) {
  ASSERT_FALSE(peer_program().empty()) << "QUELT_TEST_PEER names no program";
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--port"},
      {"--port", "65536"},
      {"--port", "x"},
      {"--port", "-1"},
      {"--ws-port", "1e3"},
      {"--exit-after-ms", ""},
      {"stray"},
      {"--config"},
      {"--ipc"},
  };
  for (const std::vector<std::string>& extra : cases) {
    SCOPED_TRACE(extra.front() + (extra.size() > 1 ? " " + extra[1] : ""));
    TempDir dir;
    const fs::path record_path = dir.path / "ipc.json";
    std::vector<std::string> args = {"--ipc", record_path.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    Peer peer;
    ASSERT_TRUE(start_peer(peer, dir.path, args));
    EXPECT_EQ(wait_exit(peer, kWaitMs), 2);
    EXPECT_NE(peer.err(), "");
    EXPECT_FALSE(fs::exists(record_path));
  }

  TempDir dir;
  Peer peer;
  ASSERT_TRUE(start_peer(peer, dir.path, {"--help", "--ipc", (dir.path / "ipc.json").string()}));
  EXPECT_EQ(wait_exit(peer, kWaitMs), 0);
  EXPECT_NE(peer.out().find("--exit-after-ms"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path / "ipc.json"));
}

}  // namespace
}  // namespace quelt::test
