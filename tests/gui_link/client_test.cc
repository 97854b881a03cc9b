// The GUI link against a scripted GUI in the same process: where the record
// is looked for, what makes it valid, the connection, and the request
// exchange with its retry, dead port and launch step. A short io_timeout
// keeps the time-out paths fast.
#include "gui_link/client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gui_link/connection.h"
#include "gui_link/discovery.h"
#include "gui_link/profile.h"
#include "json/json.h"
#include "scripted_gui.h"

namespace quelt {
namespace {

using namespace quelt::test_support;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kShortTimeout{300};
const std::string kToken = "secret";

// Sets or removes environment variables for one scope, then puts them back.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      apply(name, value);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) apply(name, value);
  }

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string exe_dir() {
  std::optional<platform::Path> exe = platform::executable_path();
  return exe ? platform::parent_dir(*exe).value_or("") : "";
}

// The pointer file beside this executable (which has a directory of its own)
// for one scope; whatever was there before is put back.
class ScopedPointerFile {
 public:
  explicit ScopedPointerFile(std::optional<std::string> content)
      : path_(exe_dir() + "/" + std::string(kPointerFileName)) {
    std::ifstream in(path_, std::ios::binary);
    if (in) {
      std::stringstream s;
      s << in.rdbuf();
      saved_ = s.str();
    }
    put(content);
  }
  ~ScopedPointerFile() { put(saved_); }

 private:
  void put(const std::optional<std::string>& content) const {
    unlink(path_.c_str());
    if (content) std::ofstream(path_, std::ios::binary) << *content;
  }
  std::string path_;
  std::optional<std::string> saved_;
};

std::string write_file(const TempDir& dir, std::string_view name, std::string_view content) {
  std::string path = dir.file(name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

JsonObject object_of(std::string_view text) {
  std::optional<JsonValue> value = parse_json_text(text);
  if (!value || value->as_object() == nullptr) throw std::runtime_error("bad test JSON");
  return *value->as_object();
}

// The reply, or a failure spelled out, so that one comparison shows both.
std::string outcome(const std::variant<std::string, RequestFailure>& result) {
  if (const RequestFailure* failure = std::get_if<RequestFailure>(&result)) {
    return failure->starting ? "failure(starting)" : "failure";
  }
  return std::get<std::string>(result);
}

struct Link {
  TempDir dir;
  GuiClient client;
  int launches = 0;

  Link() {
    client.ipc_path = dir.file("ipc.json");
    client.io_timeout = kShortTimeout;
  }

  // Bounded: a request stuck on a GUI that never answers is freed by cutting
  // the GUI's connections, and counts as a failed test. The message lives and
  // dies on the requesting thread, as in the host.
  std::string ask(std::string_view message = R"({"type":"x"})",
                  StartPolicy policy = StartPolicy::never_start) {
    std::future<std::string> result = std::async(std::launch::async, [&] {
      JsonObject object = object_of(message);
      return outcome(request(client, object, policy));
    });
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "request did not return";
      ScriptedGui::disconnect_everywhere();
    }
    return result.get();
  }

  // A launch step that counts its calls and answers with `result`.
  void launch_gives(std::function<LaunchResult(const GuiClient&)> result) {
    client.launch = [this, result](const GuiClient& c) {
      ++launches;
      return result(c);
    };
  }
};

std::string token_line(std::string_view type = "x") {
  return "{\"token\":\"" + kToken + "\",\"type\":\"" + std::string(type) + "\"}\n";
}

TEST(TimeoutMillis, RoundsUpToWholeMillisecondsAndCapsAtNoTimeout) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  struct Case {
    platform::Duration span;
    uint32_t ms;
  };
  const std::vector<Case> cases = {
      {seconds(0), 0},
      {nanoseconds(1), 1},
      {nanoseconds(999'999), 1},
      {nanoseconds(1'000'000), 1},
      {nanoseconds(1'000'001), 2},
      {nanoseconds(999'999'999), 1000},
      {seconds(1) + nanoseconds(100), 1001},
      {seconds(15), 15000},
      {seconds(4'294'967) + nanoseconds(294'000'000), 0xFFFFFFFEu},
      {seconds(4'294'967) + nanoseconds(294'000'001), 0xFFFFFFFFu},
      {seconds(4'294'967) + nanoseconds(295'000'001), 0xFFFFFFFFu},
      {seconds(4'294'967) + nanoseconds(296'000'000), 0xFFFFFFFFu},
      {seconds(4'294'968), 0xFFFFFFFFu},
      {seconds(INT64_MAX / 1'000'000'000), 0xFFFFFFFFu},
      {platform::Duration::max(), 0xFFFFFFFFu},
      {nanoseconds(-1), 0},
      {platform::Duration::min(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timeout_millis(c.span), c.ms) << c.span.count() << " ns";
  }
}

TEST(ParseIpcInfo, AcceptsOnlyRecordsWithAnUnsignedPortAndAStringToken) {
  struct Case {
    std::string bytes;
    std::optional<uint16_t> port;  // none: refused
    std::string token = "t";
    std::optional<uint16_t> ws_port = std::nullopt;
  };
  const std::vector<Case> cases = {
      {R"({"port":8080,"token":"t"})", 8080},
      {" \r\n\t{\"token\":\"t\",\"extra\":[1],\"port\":8080}\n ", 8080},
      {R"({"port":0,"token":"t"})", 0},
      {R"({"port":65535,"token":"t"})", 65535},
      {R"({"port":65536,"token":"t"})", std::nullopt},
      {R"({"port":18446744073709551616,"token":"t"})", std::nullopt},
      {R"({"port":8080.0,"token":"t"})", std::nullopt},
      {R"({"port":8.08e3,"token":"t"})", std::nullopt},
      {R"({"port":"8080","token":"t"})", std::nullopt},
      {R"({"port":-1,"token":"t"})", std::nullopt},
      {R"({"port":-0,"token":"t"})", std::nullopt},
      {R"({"port":true,"token":"t"})", std::nullopt},
      {R"({"port":null,"token":"t"})", std::nullopt},
      {R"({"token":"t"})", std::nullopt},
      {R"({"Port":8080,"PORT":8080,"token":"t"})", std::nullopt},
      {R"({"port":1,"port":2,"token":"t"})", 2},
      {R"({"port":70000,"port":2,"token":"t"})", 2},
      {R"({"port":2,"port":70000,"token":"t"})", std::nullopt},
      {R"({"port":1})", std::nullopt},
      {R"({"port":1,"token":""})", 1, ""},
      {R"({"port":1,"token":5})", std::nullopt},
      {R"({"port":1,"token":null})", std::nullopt},
      {R"({"port":1,"token":"a\"b\\c\u00e9"})", 1, "a\"b\\c\xC3\xA9"},
      {"{\"port\":1,\"token\":\"\xFF\"}", std::nullopt},
      {"{\"port\":1,\"token\":\"t\",\"x\":\"\xC0\x80\"}", std::nullopt},
      {"\xEF\xBB\xBF{\"port\":1,\"token\":\"t\"}", std::nullopt},
      {R"({"port":1,"token":"t"} x)", std::nullopt},
      {R"([{"port":1,"token":"t"}])", std::nullopt},
      {"", std::nullopt},
      {" \n", std::nullopt},
      {R"({"port":1,"token":"t","ws_port":9000})", 1, "t", 9000},
      {R"({"port":1,"token":"t","ws_port":0})", 1, "t", 0},
      {R"({"port":1,"token":"t","ws_port":65535})", 1, "t", 65535},
      {R"({"port":1,"token":"t","ws_port":70000})", 1},
      {R"({"port":1,"token":"t","ws_port":65536})", 1},
      {R"({"port":1,"token":"t","ws_port":9000.0})", 1},
      {R"({"port":1,"token":"t","ws_port":"9000"})", 1},
      {R"({"port":1,"token":"t","ws_port":-1})", 1},
      {R"({"port":1,"token":"t","ws_port":null})", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::optional<IpcInfo> info = parse_ipc_info(c.bytes);
    ASSERT_EQ(info.has_value(), c.port.has_value());
    if (!info) continue;
    EXPECT_EQ(info->port, *c.port);
    EXPECT_EQ(info->token, c.token);
    EXPECT_EQ(info->ws_port, c.ws_port);
  }
}

TEST(ReadIpcInfo, ReadsOnlyARegularFileOfOurOwnThatNobodyElseMayChange) {
  TempDir dir;
  const std::string good = record_text(4242, "t", 9000);
  EXPECT_FALSE(read_ipc_info(dir.file("missing.json")));
  EXPECT_FALSE(read_ipc_info(dir.path())) << "a directory";
  EXPECT_FALSE(read_ipc_info("")) << "the empty path";
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::future<bool> read =
      std::async(std::launch::async, [&] { return read_ipc_info(fifo).has_value(); });
  if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "a FIFO nobody writes to stalled the reader";
    close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets it go on
  }
  EXPECT_FALSE(read.get()) << "a FIFO";

  struct Mode {
    mode_t mode;
    bool believed;
  };
  for (Mode m : std::vector<Mode>{{0600, true},
                                  {0400, true},
                                  {0644, true},
                                  {0640, true},
                                  {0700, true},
                                  {0660, false},
                                  {0620, false},
                                  {0606, false},
                                  {0602, false},
                                  {0666, false}}) {
    SCOPED_TRACE(m.mode);
    write_record(dir.path(), good);
    ASSERT_EQ(chmod(dir.file("ipc.json").c_str(), m.mode), 0);
    std::optional<IpcInfo> info = read_ipc_info(dir.file("ipc.json"));
    ASSERT_EQ(info.has_value(), m.believed);
    if (info) {
      EXPECT_EQ(info->port, 4242);
      EXPECT_EQ(info->ws_port, 9000);
    }
  }
  if (geteuid() == 0) {
    write_record(dir.path(), good);
    ASSERT_EQ(chown(dir.file("ipc.json").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(read_ipc_info(dir.file("ipc.json"))) << "owned by another user";
  }
}

TEST(ProfileDir, QueltConfigDecidesWheneverSetAndIsTakenVerbatim) {
  TempDir dir;
  TempDir other;
  const std::string file = write_file(dir, "plain", "x");
  ASSERT_EQ(symlink(other.path().c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()), 0);
  struct Case {
    std::string value;
    bool returned;
  };
  const std::vector<Case> cases = {
      {dir.path(), true},
      {dir.path() + "/", true},
      {dir.path() + "//", true},
      {dir.file("link"), true},
      {"", false},
      {"tmp", false},
      {"./" + dir.path(), false},
      {" " + dir.path(), false},
      {dir.path() + " ", false},
      {dir.path() + "\n", false},
      {file, false},
      {dir.file("missing"), false},
      {dir.file("dangling"), false},
  };
  // With and without a pointer file naming another directory: once the
  // variable is set, the file is never read.
  for (bool pointer : {false, true}) {
    ScopedPointerFile pointer_file(pointer ? std::optional(other.path()) : std::nullopt);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.value);
      ScopedEnv env({{"QUELT_CONFIG", c.value}});
      EXPECT_EQ(profile_dir(), c.returned ? std::optional(c.value) : std::nullopt);
    }
  }
}

TEST(ProfileDir, PointerFileBesideTheExecutableIsTrimmedAndChecked) {
  TempDir dir;
  const std::string file = write_file(dir, "plain", "x");
  const std::string d = dir.path();
  struct Case {
    std::optional<std::string> content;  // none: no file
    std::optional<std::string> result;
  };
  const std::vector<Case> cases = {
      {d, d},
      {d + "\r\n", d},
      {" \t" + d + " \n\n", d},
      {"\xC2\xA0" + d + "\xE3\x80\x80\xE2\x80\xA8", d},
      {d + "/", d + "/"},
      {"\xEF\xBB\xBF" + d, std::nullopt},
      {"\"" + d + "\"", std::nullopt},
      {d + "\n" + d, std::nullopt},
      {d + "\xFF", std::nullopt},
      {std::string("/\0t\0m\0p\0", 8), std::nullopt},
      {std::string("\xFF\xFE/\0t\0m\0p\0", 10), std::nullopt},
      {d + std::string("\0", 1) + "x", std::nullopt},
      {"", std::nullopt},
      {" \r\n\t", std::nullopt},
      {"tmp", std::nullopt},
      {file, std::nullopt},
      {d + "/missing", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  ScopedEnv env({{"QUELT_CONFIG", std::nullopt}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.value_or("(no file)"));
    ScopedPointerFile pointer(c.content);
    EXPECT_EQ(profile_dir(), c.result);
  }
}

TEST(ResolveIpcPath, ProfileDirectoryThenAppDataThenTemporaryDirectory) {
  TempDir dir;
  using Env = std::map<std::string, std::optional<std::string>>;
  struct Case {
    const char* name;
    Env env;
    std::optional<std::string> pointer;
    std::string path;
  };
  const std::string d = dir.path();
  const std::vector<Case> cases = {
      {"QUELT_CONFIG", {{"QUELT_CONFIG", d}, {"APPDATA", "/app"}}, std::nullopt, d + "/ipc.json"},
      {"QUELT_CONFIG ending in a separator",
       {{"QUELT_CONFIG", d + "/"}, {"APPDATA", "/app"}},
       std::nullopt,
       d + "/ipc.json"},
      {"pointer file", {{"QUELT_CONFIG", std::nullopt}, {"APPDATA", "/app"}}, d, d + "/ipc.json"},
      {"unusable QUELT_CONFIG falls through to APPDATA",
       {{"QUELT_CONFIG", d + "/missing"}, {"APPDATA", "/app"}},
       d,
       "/app/quelt/ipc.json"},
      {"APPDATA ending in a separator",
       {{"QUELT_CONFIG", std::nullopt}, {"APPDATA", "/app/"}},
       std::nullopt,
       "/app/quelt/ipc.json"},
      {"APPDATA relative, used as it is",
       {{"QUELT_CONFIG", std::nullopt}, {"APPDATA", "rel"}},
       std::nullopt,
       "rel/quelt/ipc.json"},
      {"APPDATA empty", {{"QUELT_CONFIG", ""}, {"APPDATA", ""}}, std::nullopt, "quelt/ipc.json"},
      {"TMPDIR",
       {{"QUELT_CONFIG", std::nullopt}, {"APPDATA", std::nullopt}, {"TMPDIR", "/t/"}},
       std::nullopt,
       "/t/quelt/ipc.json"},
      {"no TMPDIR",
       {{"QUELT_CONFIG", std::nullopt}, {"APPDATA", std::nullopt}, {"TMPDIR", std::nullopt}},
       std::nullopt,
       "/tmp/quelt/ipc.json"},
      {"empty TMPDIR",
       {{"QUELT_CONFIG", std::nullopt}, {"APPDATA", std::nullopt}, {"TMPDIR", ""}},
       std::nullopt,
       "/tmp/quelt/ipc.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(c.env);
    ScopedPointerFile pointer(c.pointer);
    EXPECT_EQ(resolve_ipc_path(), c.path);
  }
}

TEST(ConnectGui, ConnectsToTheRecordsPortUnlessItIsDead) {
  TempDir dir;
  const std::string path = dir.file("ipc.json");
  ScriptedGui gui;
  EXPECT_FALSE(connect_gui(path, std::nullopt, kShortTimeout)) << "no record";

  gui.publish(dir.path(), kToken);
  EXPECT_FALSE(connect_gui(path, gui.port(), kShortTimeout)) << "dead port";
  EXPECT_EQ(gui.connections(), 0u);

  std::optional<GuiConnection> connection =
      connect_gui(path, static_cast<uint16_t>(gui.port() ^ 1), std::chrono::milliseconds(1500));
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->token, kToken);
  EXPECT_EQ(gui.connections(), 1u);
  const int fd = static_cast<int>(connection->socket.handle);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking";
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "not inherited";
  int nodelay = 0;
  socklen_t size = sizeof nodelay;
  ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size), 0);
  EXPECT_NE(nodelay, 0);
  for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    timeval tv{};
    size = sizeof tv;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, option, &tv, &size), 0);
    EXPECT_EQ(tv.tv_sec, 1);
    EXPECT_EQ(tv.tv_usec, 500'000);
  }
  EXPECT_EQ(platform::peer_port(connection->socket), gui.port());

  std::optional<GuiConnection> untimed =
      connect_gui(path, std::nullopt, platform::Duration::zero());
  ASSERT_TRUE(untimed);
  timeval tv{1, 1};
  size = sizeof tv;
  ASSERT_EQ(
      getsockopt(static_cast<int>(untimed->socket.handle), SOL_SOCKET, SO_RCVTIMEO, &tv, &size), 0);
  EXPECT_EQ(tv.tv_sec, 0) << "a zero time-out leaves the option unset";
  EXPECT_EQ(tv.tv_usec, 0);

  write_record(dir.path(), record_text(unused_port(), kToken));
  EXPECT_FALSE(connect_gui(path, std::nullopt, kShortTimeout)) << "nobody listens";
}

TEST(ConnectGui, GivesUpAfterTheConnectTimeOut) {
  // A listener whose backlog is full leaves further handshakes unanswered.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  std::vector<int> fillers;
  bool full = false;
  for (int i = 0; i < 16 && !full; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    fillers.push_back(fd);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    pollfd p{fd, POLLOUT, 0};
    full = poll(&p, 1, 200) == 0;
  }
  TempDir dir;
  write_record(dir.path(), record_text(ntohs(address.sin_port), kToken));
  if (full) {
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(connect_gui(dir.file("ipc.json"), std::nullopt, kShortTimeout));
    const Clock::duration waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(550));
    EXPECT_LT(waited, std::chrono::seconds(5));
  }
  for (int fd : fillers) close(fd);
  close(listener);
  if (!full) GTEST_SKIP() << "the kernel kept accepting handshakes";
}

TEST(Request, OneConnectionServesEveryRequestAndTheMessageKeepsTheToken) {
  Link link;
  ScriptedGui gui;
  gui.publish(link.dir.path(), kToken);
  const std::string reply = "  {\"b\":1,\"a\":2}\r\n";
  gui.set_fallback(GuiStep::reply(reply));
  for (std::string_view message :
       {R"({"type":"x"})", R"({"token":7,"type":"x"})", R"({"type":"x","token":"old"})"}) {
    SCOPED_TRACE(message);
    JsonObject object = object_of(message);
    EXPECT_EQ(outcome(request(link.client, object, StartPolicy::never_start)), reply)
        << "returned untrimmed";
    const JsonValue* token = object.get("token");
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->as_string(), kToken);
    EXPECT_EQ(object.size(), 2u);
  }
  EXPECT_EQ(gui.line_texts(), std::vector<std::string>(3, token_line()));
  EXPECT_EQ(gui.connections(), 1u);
  EXPECT_TRUE(link.client.connection.has_value());
}

TEST(Request, AcceptedReplyLinesAreReturnedUpToTheirLineFeed) {
  auto padded = [](size_t line_size) {
    // A JSON object of exactly line_size bytes with its line feed.
    return "{\"p\":\"" + std::string(line_size - 9, 'p') + "\"}\n";
  };
  struct Case {
    std::string sent;
    std::string returned;
  };
  const std::vector<Case> cases = {
      {"{\"ok\":true}\n", "{\"ok\":true}\n"},
      {"{}\xC2\xA0\n", "{}\xC2\xA0\n"},
      {"\xE2\x80\x83{}\r\n", "\xE2\x80\x83{}\r\n"},
      {padded(8191), padded(8191)},
      {padded(8192), padded(8192)},
      {padded(8193), padded(8193)},
      {padded(16385), padded(16385)},
      {padded(200000), padded(200000)},
      // The second line came in the same receive and is dropped.
      {"{\"n\":1}\n{\"n\":2}\n", "{\"n\":1}\n"},
      {"{\"n\":3}\n", "{\"n\":3}\n"},
  };
  Link link;
  ScriptedGui gui;
  gui.publish(link.dir.path(), kToken);
  for (const Case& c : cases) gui.script({GuiStep::reply(c.sent)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent.substr(0, 40));
    EXPECT_EQ(link.ask(), c.returned);
  }
  EXPECT_EQ(gui.connections(), 1u);
  EXPECT_FALSE(link.client.dead_port);
}

TEST(Request, BytesArrivingAfterAnExchangeBeginTheNextReply) {
  Link link;
  ScriptedGui gui;
  gui.publish(link.dir.path(), kToken);
  gui.script(
      {GuiStep::reply("{\"n\":1}\n"), GuiStep::never_reply(), GuiStep::reply("{\"n\":3}\n")});
  EXPECT_EQ(link.ask(), "{\"n\":1}\n");
  ASSERT_TRUE(gui.push("{\"late\":true}\n"));
  // The late line already waits in the socket: it is not cleared away before
  // the next request, and answers it.
  EXPECT_EQ(link.ask(), "{\"late\":true}\n");
  EXPECT_EQ(link.ask(), "{\"n\":3}\n");
  EXPECT_EQ(gui.connections(), 1u);
  EXPECT_EQ(gui.lines().size(), 3u);
}

TEST(Request, ReplyEndedByCloseIsAcceptedAndTheNextRequestReconnects) {
  Link link;
  ScriptedGui gui;
  gui.publish(link.dir.path(), kToken);
  gui.script({GuiStep::reply_and_close("{\"a\":1}")});
  EXPECT_EQ(link.ask(), "{\"a\":1}");
  EXPECT_TRUE(link.client.connection.has_value()) << "kept until an exchange fails";
  EXPECT_EQ(link.ask(), "{\"ok\":true}\n");
  EXPECT_EQ(gui.connections(), 2u);
  EXPECT_FALSE(link.client.dead_port);
}

TEST(Request, BrokenExchangeIsRetriedOnceOnANewConnection) {
  struct Case {
    const char* name;
    GuiStep first;
  };
  const std::vector<Case> cases = {
      {"closed without a reply", GuiStep::close_without_reply()},
      {"not UTF-8", GuiStep::reply("{\"a\":\"\xFF\"}\n")},
      {"not UTF-8, ended by close", GuiStep::reply_and_close("{\"a\":\"\xED\xA0\x80\"}")},
      {"not UTF-8 though trimmed it would be JSON", GuiStep::reply("{}\xC0\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    ScriptedGui gui;
    gui.publish(link.dir.path(), kToken);
    gui.script({c.first});
    EXPECT_EQ(link.ask(), "{\"ok\":true}\n");
    EXPECT_EQ(gui.connections(), 2u);
    EXPECT_EQ(gui.line_texts(), std::vector<std::string>(2, token_line()));
    EXPECT_FALSE(link.client.dead_port) << "a broken exchange does not kill the port";
    EXPECT_TRUE(c.first.close_after || gui.wait_closed_by_peer(0, 5000));
  }
}

TEST(Request, TwoBrokenExchangesFailWithoutLaunchingWhileTheGuiAccepts) {
  Link link;
  ScriptedGui gui;
  gui.publish(link.dir.path(), kToken);
  gui.script({GuiStep::close_without_reply(), GuiStep::close_without_reply()});
  link.launch_gives([](const GuiClient&) { return RequestFailure{true}; });
  EXPECT_EQ(link.ask(R"({"type":"x"})", StartPolicy::may_start), "failure");
  EXPECT_EQ(link.launches, 0);
  EXPECT_EQ(gui.connections(), 2u);
  EXPECT_FALSE(link.client.connection);
  EXPECT_FALSE(link.client.dead_port);
}

TEST(Request, UnresponsiveGuiHasItsPortMarkedDead) {
  struct Case {
    const char* name;
    GuiStep step;
  };
  const std::vector<Case> cases = {
      {"empty line", GuiStep::reply("\n")},
      {"white space only", GuiStep::reply(" \r\n")},
      {"array", GuiStep::reply("[]\n")},
      {"string", GuiStep::reply("\"s\"\n")},
      {"not JSON", GuiStep::reply("not json\n")},
      {"text after the object", GuiStep::reply("{\"a\":1} x\n")},
      {"two objects", GuiStep::reply("{}{}\n")},
      {"byte-order mark after the object", GuiStep::reply("{}\xEF\xBB\xBF\n")},
      {"not an object, ended by close", GuiStep::reply_and_close("[1]")},
      {"no reply within the time-out", GuiStep::never_reply()},
      {"half a line, then silence", GuiStep::reply("{\"a\":")},
      {"a byte that is not UTF-8, then silence", GuiStep::reply("\xFF")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    ScriptedGui gui;
    gui.publish(link.dir.path(), kToken);
    gui.script({c.step});
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(link.ask(), "failure");
    if (!c.step.close_after && c.step.bytes.find('\n') == std::string::npos) {
      EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(290)) << "waited the time-out";
    }
    EXPECT_EQ(link.client.dead_port, gui.port());
    EXPECT_FALSE(link.client.connection);
    EXPECT_EQ(gui.connections(), 1u) << "no second connection to a dead port";
    EXPECT_TRUE(c.step.close_after || gui.wait_closed_by_peer(0, 5000));
    EXPECT_EQ(link.ask(), "failure") << "later requests stay away too";
    EXPECT_EQ(gui.connections(), 1u);
  }
}

TEST(Request, DeadPortIsAvoidedOnlyWhileTheRecordNamesIt) {
  Link link;
  ScriptedGui gui;
  ScriptedGui other;
  link.client.dead_port = gui.port();
  gui.publish(link.dir.path(), kToken);
  EXPECT_EQ(link.ask(), "failure");
  other.publish(link.dir.path(), kToken);
  EXPECT_EQ(link.ask(), "{\"ok\":true}\n");
  EXPECT_EQ(link.client.dead_port, gui.port()) << "success leaves it as it is";
  EXPECT_EQ(gui.connections(), 0u);
  EXPECT_EQ(other.connections(), 1u);
}

TEST(Request, LaunchStepRunsOnlyWhenAllowedAndNoConnectionCanBeMade) {
  struct Case {
    const char* name;
    StartPolicy policy;
    bool hook;
    RequestFailure launched;
    std::string result;
    int launches;
  };
  const std::vector<Case> cases = {
      {"not allowed", StartPolicy::never_start, true, RequestFailure{true}, "failure", 0},
      {"started, not up in time", StartPolicy::may_start, true, RequestFailure{true},
       "failure(starting)", 1},
      {"nothing to start", StartPolicy::may_start, true, RequestFailure{false}, "failure", 1},
      {"no launch step at all", StartPolicy::may_start, false, RequestFailure{true}, "failure", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    if (c.hook) {
      link.launch_gives([&](const GuiClient&) { return c.launched; });
    }
    EXPECT_EQ(link.ask(R"({"type":"x"})", c.policy), c.result);
    EXPECT_EQ(link.launches, c.launches);
  }
}

TEST(Request, ConnectionFromTheLaunchStepCarriesTheRequest) {
  Link link;
  ScriptedGui gui;
  link.launch_gives([&](const GuiClient& client) -> LaunchResult {
    EXPECT_EQ(client.ipc_path, link.dir.file("ipc.json"));
    // The GUI "comes up": it writes its record and accepts.
    gui.publish(link.dir.path(), kToken);
    std::optional<GuiConnection> connection =
        connect_gui(client.ipc_path, client.dead_port, client.io_timeout);
    if (!connection) return RequestFailure{true};
    return std::move(*connection);
  });
  EXPECT_EQ(link.ask(R"({"type":"x"})", StartPolicy::may_start), "{\"ok\":true}\n");
  EXPECT_EQ(link.launches, 1);
  EXPECT_TRUE(link.client.connection.has_value()) << "kept for the next request";
  EXPECT_EQ(link.ask(R"({"type":"x"})", StartPolicy::may_start), "{\"ok\":true}\n");
  EXPECT_EQ(link.launches, 1);
  EXPECT_EQ(gui.line_texts(), std::vector<std::string>(2, token_line()));
  EXPECT_EQ(gui.connections(), 1u);
}

TEST(Request, LaunchStepCanRunInTheSecondAttempt) {
  // Broken: the old GUI's record is gone. Unresponsive: its port is dead.
  for (bool unresponsive : {false, true}) {
    SCOPED_TRACE(unresponsive ? "unresponsive" : "broken");
    Link link;
    ScriptedGui gui;
    ScriptedGui started;
    gui.publish(link.dir.path(), kToken);
    EXPECT_EQ(link.ask(), "{\"ok\":true}\n");
    gui.script({unresponsive ? GuiStep::reply("[]\n") : GuiStep::close_without_reply()});
    if (!unresponsive) unlink(link.dir.file("ipc.json").c_str());
    std::optional<uint16_t> dead_seen;
    link.launch_gives([&](const GuiClient& client) -> LaunchResult {
      dead_seen = client.dead_port;
      started.publish(link.dir.path(), "new");
      std::optional<GuiConnection> connection =
          connect_gui(client.ipc_path, client.dead_port, client.io_timeout);
      if (!connection) return RequestFailure{true};
      return std::move(*connection);
    });
    EXPECT_EQ(link.ask(R"({"type":"x"})", StartPolicy::may_start), "{\"ok\":true}\n");
    EXPECT_EQ(link.launches, 1);
    EXPECT_EQ(dead_seen, unresponsive ? std::optional<uint16_t>(gui.port()) : std::nullopt);
    EXPECT_EQ(gui.connections(), 1u);
    EXPECT_EQ(started.line_texts(),
              std::vector<std::string>{"{\"token\":\"new\",\"type\":\"x\"}\n"});
  }
}

}  // namespace
}  // namespace quelt
