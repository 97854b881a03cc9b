// Runs the built quelt-peer ($QUELT_TEST_PEER) as the host meets it: a
// process that publishes its discovery record and pid file and answers
// request lines on 127.0.0.1. Every wait is bounded, so a faulty peer fails a
// test instead of hanging it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child.h"
#include "json/json.h"
#include "loopback_client.h"
#include "temp_dir.h"

namespace quelt::test {
namespace {

using namespace quelt::test_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kWait = 20s;

constexpr std::string_view kPing = R"({"ok":true})";
constexpr std::string_view kBadToken = R"({"ok":false,"error":"bad token"})";
constexpr std::string_view kBadRequest = R"({"ok":false,"error":"bad request"})";

// The echo reply of a message whose members, without the token, are
// `object`, written as the peer must write it.
std::string echo(std::string_view object) {
  return R"({"ok":true,"echo":)" + std::string(object) + "}";
}

std::string peer_program() {
  const char* path = std::getenv("QUELT_TEST_PEER");
  return path != nullptr ? path : "";
}

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The peer with `args`, its input empty and its output in files; `env` set
// and `unset` left out of its environment.
std::optional<Child> start_peer(const std::vector<std::string>& args,
                                const std::vector<std::string>& env = {},
                                const std::vector<std::string>& unset = {}) {
  ChildOptions options;
  options.env = env;
  options.unset_env = unset;
  options.argv = {peer_program()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.in = ChildStream::null_device;
  options.out = ChildStream::file;
  return spawn_child(options);
}

// The record's content once the file exists; it is renamed into place whole,
// so existing means complete.
std::optional<std::string> wait_for_record(Child& peer, const fs::path& path) {
  const Clock::time_point deadline = Clock::now() + kWait;
  while (Clock::now() < deadline) {
    if (std::optional<std::string> content = read_whole(path)) return content;
    if (wait_exit(peer, 0s)) return std::nullopt;
    std::this_thread::sleep_for(10ms);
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

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string ping_line(const std::string& token) {
  return R"({"token":")" + token + R"(","type":"ping"})" + "\n";
}

// A peer started with its record at DIR/quelt/ipc.json, one level of
// directory for the peer to create, and the record it published.
struct Running {
  TempDir dir;
  std::optional<Child> peer;
  fs::path record_path = dir.path() / "quelt" / "ipc.json";
  fs::path pid_path = dir.path() / "quelt" / "quelt-peer.pid";
  Record record;

  void start(const std::vector<std::string>& extra = {}) {
    ASSERT_FALSE(peer_program().empty()) << "QUELT_TEST_PEER names no program";
    std::vector<std::string> args = {"--ipc", record_path.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    peer = start_peer(args);
    ASSERT_TRUE(peer.has_value());
    std::optional<std::string> text = wait_for_record(*peer, record_path);
    ASSERT_TRUE(text.has_value()) << "no record; stderr: " << err_text(*peer);
    std::optional<Record> parsed = parse_record(*text);
    ASSERT_TRUE(parsed.has_value()) << *text;
    record = *parsed;
  }

  LoopbackClient connect() {
    std::optional<LoopbackClient> client = connect_client(record.port);
    EXPECT_TRUE(client.has_value()) << "cannot connect to port " << record.port;
    return client ? std::move(*client) : LoopbackClient{};
  }
};

class QueltPeer : public ::testing::Test {
 protected:
  Running r_;
};

TEST_F(QueltPeer, PublishesAPrivateRecordNamingItsListener) {
  ASSERT_NO_FATAL_FAILURE(r_.start({"--ws-port", "4567", "--quiet"}));

  for (const fs::path& file : {r_.record_path, r_.pid_path}) {
    SCOPED_TRACE(file.string());
    struct stat info {};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
  struct stat info {};
  ASSERT_EQ(::lstat(r_.record_path.parent_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // Nothing but the record and the pid file: the temporary files were
  // renamed, not left.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(r_.record_path.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ipc.json", "quelt-peer.pid"}));

  EXPECT_EQ(r_.record.members, 3u);
  EXPECT_NE(r_.record.port, 0);
  EXPECT_EQ(r_.record.ws_port, 4567u);
  EXPECT_GE(r_.record.token.size(), 32u);
  EXPECT_EQ(r_.record.token.find_first_not_of("0123456789abcdef"), std::string::npos)
      << r_.record.token;
  EXPECT_EQ(read_whole(r_.pid_path), std::to_string(pid(*r_.peer)) + "\n");

  // The record names the port it actually listens on.
  LoopbackClient client = r_.connect();
  ASSERT_TRUE(send_text(client, ping_line(r_.record.token)));
  EXPECT_EQ(read_line(client), kPing);
  EXPECT_EQ(out_text(*r_.peer), "");
}

TEST_F(QueltPeer, TwoPeersMakeDifferentTokens) {
  Running other;
  ASSERT_NO_FATAL_FAILURE(r_.start({"--quiet"}));
  ASSERT_NO_FATAL_FAILURE(other.start({"--quiet"}));
  EXPECT_NE(r_.record.token, other.record.token);
  EXPECT_NE(r_.record.port, other.record.port);
}

TEST_F(QueltPeer, AnswersEveryLineInOrder) {
  struct Case {
    const char* name;
    std::string sent;  // TOKEN stands for the peer's token
    std::vector<std::string> replies;
  };
  const std::string long_text(200 * 1024, 'x');
  const std::string ping(kPing);
  const std::string bad_token(kBadToken);
  const std::string bad_request(kBadRequest);
  const std::vector<Case> cases = {
      {"ping",
       R"({"token":"TOKEN","type":"ping"})"
       "\n",
       {ping}},
      {"ping with more members",
       R"({"type":"ping","x":[1,2],"token":"TOKEN"})"
       "\n",
       {ping}},
      {"white space around the object", " \t{\"type\":\"ping\",\"token\":\"TOKEN\"} \r\n", {ping}},
      {"echo without the token",
       R"({"url":"https://example.org/","type":"open","token":"TOKEN","n":[1,-2,null,true,{}]})"
       "\n",
       {echo(R"({"n":[1,-2,null,true,{}],"type":"open","url":"https://example.org/"})")}},
      {"echo of a message without type",
       R"({"token":"TOKEN"})"
       "\n",
       {echo("{}")}},
      {"echo of a type that is not a string",
       R"({"token":"TOKEN","type":["ping"]})"
       "\n",
       {echo(R"({"type":["ping"]})")}},
      {"echo of text outside ASCII and escapes",
       "{\"token\":\"TOKEN\",\"s\":\"\xC3\xA9\\u00e9\\n\\\"q\\\"\"}\n",
       {echo("{\"s\":\"\xC3\xA9\xC3\xA9\\n\\\"q\\\"\"}")}},
      {"a line far longer than any buffer",
       R"({"token":"TOKEN","big":")" + long_text + "\"}\n",
       {echo(R"({"big":")" + long_text + "\"}")}},
      {"wrong token",
       R"({"token":"nope","type":"ping"})"
       "\n",
       {bad_token}},
      {"token with one more character",
       R"({"token":"TOKEN0","type":"ping"})"
       "\n",
       {bad_token}},
      {"token that is a number",
       R"({"token":42,"type":"ping"})"
       "\n",
       {bad_token}},
      {"no token",
       R"({"type":"ping"})"
       "\n",
       {bad_token}},
      {"empty token",
       R"({"token":"","type":"ping"})"
       "\n",
       {bad_token}},
      {"not JSON", "hello\n", {bad_request}},
      {"empty line", "\n", {bad_request}},
      {"array",
       R"(["TOKEN"])"
       "\n",
       {bad_request}},
      {"text after the object",
       R"({"token":"TOKEN","type":"ping"} x)"
       "\n",
       {bad_request}},
      {"cut-off object",
       R"({"token":"TOKEN","type":)"
       "\n",
       {bad_request}},
      {"invalid UTF-8", "{\"token\":\"TOKEN\",\"s\":\"\xFF\"}\n", {bad_request}},
      {"byte-order mark", "\xEF\xBB\xBF{\"token\":\"TOKEN\",\"type\":\"ping\"}\n", {bad_request}},
      {"two lines in one segment",
       R"({"token":"TOKEN","type":"ping"})"
       "\n"
       R"({"token":"TOKEN","type":"open","id":2})"
       "\n",
       {ping, echo(R"({"id":2,"type":"open"})")}},
      {"good and bad lines mixed in one segment",
       "nope\n"
       R"({"token":"x"})"
       "\n"
       R"({"token":"TOKEN","id":3})"
       "\n\n",
       {bad_request, bad_token, echo(R"({"id":3})"), bad_request}},
  };

  ASSERT_NO_FATAL_FAILURE(r_.start({"--quiet"}));
  // One connection for every case: requests follow each other on it.
  LoopbackClient client = r_.connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(send_text(client, replace_all(c.sent, "TOKEN", r_.record.token)));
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

TEST_F(QueltPeer, AnswersALineOnlyOnceItsLastPieceArrives) {
  ASSERT_NO_FATAL_FAILURE(r_.start({"--quiet"}));
  LoopbackClient client = r_.connect();
  // The cuts fall inside the token and inside a two-byte character.
  const std::string line =
      "{\"type\":\"open\",\"s\":\"\xC3\xA9\",\"token\":\"" + r_.record.token + "\"}\n";
  const size_t cuts[] = {5, line.find('\xA9'), line.find("token") + 12};
  size_t from = 0;
  for (size_t cut : cuts) {
    ASSERT_TRUE(send_text(client, std::string_view(line).substr(from, cut - from)));
    EXPECT_TRUE(stays_silent(client));
    from = cut;
  }
  ASSERT_TRUE(send_text(client, std::string_view(line).substr(from)));
  EXPECT_EQ(read_line(client), echo("{\"s\":\"\xC3\xA9\",\"type\":\"open\"}"));
}

TEST_F(QueltPeer, ServesConnectionsSideBySide) {
  ASSERT_NO_FATAL_FAILURE(r_.start({"--quiet"}));
  const std::string ping = ping_line(r_.record.token);
  // The first client stops halfway through a line; a peer that served one
  // connection at a time would never get to the second.
  LoopbackClient first = r_.connect();
  std::optional<LoopbackClient> second = r_.connect();
  ASSERT_TRUE(send_text(first, ping.substr(0, 10)));
  ASSERT_TRUE(send_text(*second, ping));
  EXPECT_EQ(read_line(*second), kPing);
  ASSERT_TRUE(send_text(first, ping.substr(10)));
  EXPECT_EQ(read_line(first), kPing);

  // A client that leaves in the middle of a line harms nobody else.
  {
    LoopbackClient leaving = r_.connect();
    ASSERT_TRUE(send_text(leaving, ping.substr(0, 10)));
  }
  second.reset();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(send_text(first, ping));
    EXPECT_EQ(read_line(first), kPing);
  }
  LoopbackClient third = r_.connect();
  ASSERT_TRUE(send_text(third, ping));
  EXPECT_EQ(read_line(third), kPing);
}

TEST_F(QueltPeer, StopsOnSignalAndRemovesItsRecordAndPidFile) {
  for (StopSignal signal : {StopSignal::terminate, StopSignal::interrupt, StopSignal::hangup}) {
    SCOPED_TRACE(static_cast<int>(signal));
    Running r;
    ASSERT_NO_FATAL_FAILURE(r.start());
    EXPECT_EQ(read_whole(r.pid_path), std::to_string(pid(*r.peer)) + "\n");
    // An open connection does not keep the peer alive.
    LoopbackClient client = r.connect();
    ASSERT_TRUE(send_signal(*r.peer, signal));
    EXPECT_EQ(wait_exit(*r.peer, kWait), 0);
    EXPECT_FALSE(fs::exists(r.record_path));
    EXPECT_FALSE(fs::exists(r.pid_path));
    // It says where it is, but never the secret.
    const std::string out = out_text(*r.peer);
    EXPECT_NE(out.find(r.record_path.string()), std::string::npos) << out;
    EXPECT_NE(out.find(std::to_string(r.record.port)), std::string::npos) << out;
    EXPECT_EQ(out.find(r.record.token), std::string::npos);
    EXPECT_EQ(err_text(*r.peer), "");
  }
}

TEST_F(QueltPeer, StopsByItselfOnceItsRecordIsRemoved) {
  struct Case {
    const char* name;
    bool whole_directory;
  };
  for (const Case& c : {Case{"the record", false}, Case{"the whole directory", true}}) {
    SCOPED_TRACE(c.name);
    Running r;
    ASSERT_NO_FATAL_FAILURE(r.start({"--quiet"}));
    LoopbackClient client = r.connect();
    if (c.whole_directory) {
      fs::remove_all(r.record_path.parent_path());
    } else {
      fs::remove(r.record_path);
    }
    EXPECT_EQ(wait_exit(*r.peer, kWait), 0);
    EXPECT_FALSE(fs::exists(r.pid_path));
    EXPECT_EQ(err_text(*r.peer), "");
  }
}

TEST_F(QueltPeer, LeavesARecordAndPidFileThatAreNoLongerItsOwn) {
  ASSERT_NO_FATAL_FAILURE(r_.start({"--quiet"}));
  const std::string newer = R"({"port":1,"token":"another peer's"})";
  const std::string newer_pid = "1\n";
  { std::ofstream(r_.record_path, std::ios::binary | std::ios::trunc) << newer; }
  { std::ofstream(r_.pid_path, std::ios::binary | std::ios::trunc) << newer_pid; }
  ASSERT_TRUE(send_signal(*r_.peer, StopSignal::terminate));
  EXPECT_EQ(wait_exit(*r_.peer, kWait), 0);
  EXPECT_EQ(read_whole(r_.record_path), newer);
  EXPECT_EQ(read_whole(r_.pid_path), newer_pid);
}

TEST_F(QueltPeer, TakesTheHostsArgumentsAndStopsByItself) {
  ASSERT_FALSE(peer_program().empty()) << "QUELT_TEST_PEER names no program";
  const fs::path profile = r_.dir.file("profile");
  fs::create_directory(profile);
  // As the host starts a GUI, plus a time limit long enough to see the record.
  std::optional<Child> peer =
      start_peer({"--minimized", "--config", profile.string(), "--exit-after-ms", "3000"});
  ASSERT_TRUE(peer.has_value());
  std::optional<std::string> text = wait_for_record(*peer, profile / "ipc.json");
  ASSERT_TRUE(text.has_value()) << err_text(*peer);
  std::optional<Record> record = parse_record(*text);
  ASSERT_TRUE(record.has_value()) << *text;
  EXPECT_EQ(record->members, 2u);
  EXPECT_FALSE(record->ws_port.has_value());
  EXPECT_EQ(read_whole(profile / "quelt-peer.pid"), std::to_string(pid(*peer)) + "\n");
  EXPECT_EQ(wait_exit(*peer, kWait + 5s), 0);
  EXPECT_FALSE(fs::exists(profile / "ipc.json"));
  EXPECT_FALSE(fs::exists(profile / "quelt-peer.pid"));
  EXPECT_EQ(err_text(*peer), "");
}

TEST_F(QueltPeer, RefusesBadCommandLines) {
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
  const fs::path record_path = r_.dir.file("ipc.json");
  for (const std::vector<std::string>& extra : cases) {
    SCOPED_TRACE(extra.front() + (extra.size() > 1 ? " " + extra[1] : ""));
    std::vector<std::string> args = {"--ipc", record_path.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::optional<Child> peer = start_peer(args);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(wait_exit(*peer, kWait), 2);
    EXPECT_NE(err_text(*peer), "");
    EXPECT_TRUE(fs::is_empty(r_.dir.path())) << "neither record nor pid file";
  }

  std::optional<Child> peer = start_peer({"--help", "--ipc", record_path.string()});
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(wait_exit(*peer, kWait), 0);
  EXPECT_NE(out_text(*peer).find("--exit-after-ms"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(r_.dir.path()));
}

// The host believes a record only in a directory that is the user's alone,
// so the peer will not write one anywhere else.
TEST_F(QueltPeer, RefusesToWriteItsRecordIntoADirectoryThatIsNotPrivate) {
  ASSERT_FALSE(peer_program().empty()) << "QUELT_TEST_PEER names no program";
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* name;
    mode_t mode;
    bool nobody_owns_dir;
    bool through_nobodys_link;
    bool root_only;
  };
  const std::vector<Case> cases = {
      {"others may write", 0777, false, false, false},
      {"the group may write", 0770, false, false, false},
      {"another user's directory", 0755, true, false, true},
      {"our directory through another user's link", 0700, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.root_only && ::geteuid() != 0) {
      std::printf("skipped without root (needs a second user): %s\n", c.name);
      continue;
    }
    TempDir dir;
    const fs::path real = dir.file("real");
    fs::create_directory(real);
    ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
    if (c.nobody_owns_dir) {
      ASSERT_EQ(::chown(real.c_str(), kNobody, kNobody), 0);
    }
    fs::path config = real;
    if (c.through_nobodys_link) {
      config = dir.file("link");
      fs::create_directory_symlink(real, config);
      ASSERT_EQ(::lchown(config.c_str(), kNobody, kNobody), 0);
    }
    std::optional<Child> peer = start_peer({"--config", config.string(), "--quiet"});
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(wait_exit(*peer, kWait), 1);
    EXPECT_NE(err_text(*peer).find("refusing to write the discovery record into " +
                                   config.string() + ": "),
              std::string::npos)
        << err_text(*peer);
    EXPECT_TRUE(fs::is_empty(real)) << "neither record nor pid file";
  }
}

// Without a profile or APPDATA the record goes to the per-user runtime
// directory when there is one, where the host looks for it, and to the
// temporary directory otherwise.
TEST_F(QueltPeer, WritesItsRecordInTheRuntimeDirectoryBeforeTheTemporaryOne) {
  ASSERT_FALSE(peer_program().empty()) << "QUELT_TEST_PEER names no program";
  for (const bool runtime_set : {true, false}) {
    SCOPED_TRACE(runtime_set);
    TempDir dir;
    fs::create_directory(dir.file("run"));
    fs::create_directory(dir.file("tmp"));
    std::vector<std::string> env = {"TMPDIR=" + dir.file("tmp").string()};
    std::vector<std::string> unset = {"QUELT_CONFIG", "APPDATA"};
    (runtime_set ? env : unset)
        .push_back(runtime_set ? "XDG_RUNTIME_DIR=" + dir.file("run").string() : "XDG_RUNTIME_DIR");
    std::optional<Child> peer = start_peer({"--quiet"}, env, unset);
    ASSERT_TRUE(peer.has_value());
    const fs::path expected = dir.file(runtime_set ? "run" : "tmp") / "quelt" / "ipc.json";
    EXPECT_TRUE(wait_for_record(*peer, expected).has_value()) << err_text(*peer);
    EXPECT_FALSE(fs::exists(dir.file(runtime_set ? "tmp" : "run") / "quelt"));
    EXPECT_TRUE(send_signal(*peer, StopSignal::terminate));
    EXPECT_EQ(wait_exit(*peer, kWait), 0);
  }
}

}  // namespace
}  // namespace quelt::test
