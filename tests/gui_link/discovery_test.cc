// The discovery record ipc.json: where the host looks for it, and what makes
// a record it may believe.
#include "gui_link/discovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "environment.h"
#include "scripted_gui.h"
#include "temp_dir.h"

namespace quelt {
namespace {

using namespace quelt::test_support;

// Key names are matched by exact case, and white space around the object is allowed. A byte-order
// mark, text after the object or an enclosing array refuses the record.
TEST(ParseIpcInfo, AcceptsOnlyRecordsWithAnUnsignedPortAndAStringToken) {
  struct Case {
    std::string bytes;
    // The port must be written as an unsigned integer from 0 to 65535. 8080.0 and 8.08e3 are
    // refused although their value is 8080, -0 because of its sign, and 65536 is refused instead
    // of wrapping to 0.
    std::optional<uint16_t> port;  // none: refused
    std::string token = "t";
    // A ws_port that is missing, out of range or of the wrong type is treated as absent and does
    // not refuse the record, unlike a bad port.
    std::optional<uint16_t> ws_port = std::nullopt;
  };
  // Of repeated keys the last one counts, even if an earlier one was bad: 70000 then 2 gives 2,
  // while 2 then 70000 is refused. Invalid UTF-8 refuses the record even inside a member that is
  // otherwise ignored, such as "x".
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
    // This must stop the test on a mismatch, since *c.port below may only be read when both sides
    // have a value.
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
  const std::string record = dir.file("ipc.json");
  EXPECT_FALSE(read_ipc_info(dir.file("missing.json").native()));
  EXPECT_FALSE(read_ipc_info(dir.path().native())) << "a directory";
  EXPECT_FALSE(read_ipc_info("")) << "the empty path";
  const std::string fifo = dir.file("fifo");
  // Opening a FIFO for reading normally blocks until a writer appears, so the read runs on a
  // thread of its own with a limit of 5 seconds.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::future<bool> read =
      std::async(std::launch::async, [&] { return read_ipc_info(fifo).has_value(); });
  if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "a FIFO nobody writes to stalled the reader";
    // A stuck reader must be released before get(), which would otherwise hang. Opening the write
    // end wakes it, and closing that end at once gives it end of file.
    close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets it go on
  }
  EXPECT_FALSE(read.get()) << "a FIFO";

  struct Mode {
    mode_t mode;
    bool believed;
  };
  // Only the write bits of group and others decide: 0620 & 0022 is 0020, so it is refused, while
  // 0644 & 0022 is 0, so being readable by everyone does no harm.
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
    // The trace shows the mode in decimal, so 0600 appears as 384.
    SCOPED_TRACE(m.mode);
    write_record(dir.path(), good);
    // chmod after writing sets exactly these bits, whatever the umask did when the file was
    // created.
    ASSERT_EQ(chmod(record.c_str(), m.mode), 0);
    std::optional<IpcInfo> info = read_ipc_info(record);
    ASSERT_EQ(info.has_value(), m.believed);
    if (info) {
      EXPECT_EQ(info->port, 4242);
      EXPECT_EQ(info->ws_port, 9000);
    }
  }
  // Giving a file to another user normally takes root, so this part runs only then.
  if (geteuid() == 0) {
    write_record(dir.path(), good);
    ASSERT_EQ(chown(record.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(read_ipc_info(record)) << "owned by another user";
  }
}

TEST(ResolveIpcPath, ProfileDirectoryThenAppDataThenRuntimeThenTemporaryDirectory) {
  TempDir dir;
  using Env = std::map<std::string, std::optional<std::string>>;
  struct Case {
    const char* name;
    // A variable mapped to nullopt is unset, which differs from one set to an empty string.
    Env env;
    // The content of the pointer file beside the executable; none means there is no such file.
    std::optional<std::string> pointer;
    std::string path;
  };
  const std::string d = dir.path().string();
  // Each row settles every variable ranked above the one it expects to win, so the surrounding
  // environment cannot interfere. A set but unusable QUELT_CONFIG also rules out the pointer file:
  // d is offered there, yet /app wins. An empty APPDATA still counts and yields a relative path,
  // whereas an empty TMPDIR gives way to /tmp. A profile directory holds ipc.json directly; the
  // other places add a quelt directory.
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
      {"runtime directory before TMPDIR",
       {{"QUELT_CONFIG", std::nullopt},
        {"APPDATA", std::nullopt},
        {"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"TMPDIR", "/t/"}},
       std::nullopt,
       "/run/user/1000/quelt/ipc.json"},
      {"APPDATA before the runtime directory",
       {{"QUELT_CONFIG", std::nullopt}, {"APPDATA", "/app"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}},
       std::nullopt,
       "/app/quelt/ipc.json"},
      {"relative runtime directory ignored",
       {{"QUELT_CONFIG", std::nullopt},
        {"APPDATA", std::nullopt},
        {"XDG_RUNTIME_DIR", "run/user"},
        {"TMPDIR", "/t/"}},
       std::nullopt,
       "/t/quelt/ipc.json"},
      {"TMPDIR",
       {{"QUELT_CONFIG", std::nullopt},
        {"APPDATA", std::nullopt},
        {"XDG_RUNTIME_DIR", std::nullopt},
        {"TMPDIR", "/t/"}},
       std::nullopt,
       "/t/quelt/ipc.json"},
      {"no TMPDIR",
       {{"QUELT_CONFIG", std::nullopt},
        {"APPDATA", std::nullopt},
        {"XDG_RUNTIME_DIR", std::nullopt},
        {"TMPDIR", std::nullopt}},
       std::nullopt,
       "/tmp/quelt/ipc.json"},
      {"empty TMPDIR",
       {{"QUELT_CONFIG", std::nullopt},
        {"APPDATA", std::nullopt},
        {"XDG_RUNTIME_DIR", std::nullopt},
        {"TMPDIR", ""}},
       std::nullopt,
       "/tmp/quelt/ipc.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both guards must live until the path has been resolved. They end with the iteration, so one
    // row's settings do not reach the next.
    ScopedEnv env(c.env);
    ScopedFileBesideExecutable pointer("quelt-profile", c.pointer);
    EXPECT_EQ(resolve_ipc_path(), c.path);
  }
}

}  // namespace
}  // namespace quelt
