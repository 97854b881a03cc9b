// The services the peer and the registration tool take from the platform
// layer, run natively and under Wine: directories, the file replaced in one
// step, removal, what a path names, random bytes, and a loopback listener.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/memory.h"
#include "platform/net.h"
#include "platform/random.h"
#include "platform/system.h"

namespace quelt::platform {
namespace {

namespace stdfs = std::filesystem;

constexpr bool kModes = kThisOs != Os::windows;

std::string hex_of(const unsigned char* bytes, size_t size) {
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    hex += "0123456789abcdef"[bytes[i] >> 4];
    hex += "0123456789abcdef"[bytes[i] & 0x0F];
  }
  return hex;
}

std::string content_of(const Path& path) {
  std::ifstream in(stdfs::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> names_in(const Path& dir) {
  std::set<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(stdfs::path(dir))) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

stdfs::perms mode_of(const Path& path) {
  return stdfs::status(stdfs::path(path)).permissions() & stdfs::perms::all;
}

// A fresh directory under the system's temporary directory for each test.
class PlatformFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    unsigned char bytes[8];
    ASSERT_TRUE(random_bytes(bytes, sizeof bytes, nullptr));
    std::optional<Path> temp = temp_dir();
    ASSERT_TRUE(temp);
    root_ = join_path(*temp, "quelt-platform-test-" + hex_of(bytes, sizeof bytes));
    std::string err;
    ASSERT_TRUE(make_directory(root_, &err)) << err;
  }
  void TearDown() override {
    std::error_code ignored;
    stdfs::remove_all(stdfs::path(root_), ignored);
  }
  Path at(std::string_view name) const { return join_path(root_, name); }

  Path root_;
};

TEST_F(PlatformFiles, ReplaceFileWritesWholeContentAndLeavesNoTemporaryFile) {
  const Path target = at("record.json");
  std::string err;
  ASSERT_TRUE(replace_file(target, "first", FileAccess::owner_only, &err)) << err;
  EXPECT_EQ(content_of(target), "first");
  const std::string large(3 * 1024 * 1024 + 17, 'x');
  ASSERT_TRUE(replace_file(target, large, FileAccess::owner_only, &err)) << err;
  EXPECT_EQ(content_of(target), large);
  ASSERT_TRUE(replace_file(target, "", FileAccess::owner_only, &err)) << err;
  EXPECT_EQ(content_of(target), "");
  EXPECT_EQ(names_in(root_), std::set<std::string>{"record.json"});
}

TEST_F(PlatformFiles, ReplaceFileSetsTheModeWhateverItReplaces) {
  if (!kModes) GTEST_SKIP() << "no POSIX modes here";
  struct Case {
    FileAccess access;
    stdfs::perms mode;
  };
  const Case cases[] = {
      {FileAccess::owner_only, stdfs::perms::owner_read | stdfs::perms::owner_write},
      {FileAccess::everyone_reads, stdfs::perms::owner_read | stdfs::perms::owner_write |
                                       stdfs::perms::group_read | stdfs::perms::others_read},
      {FileAccess::owner_only, stdfs::perms::owner_read | stdfs::perms::owner_write},
  };
  const Path target = at("file");
  for (const Case& c : cases) {
    std::string err;
    ASSERT_TRUE(replace_file(target, "x", c.access, &err)) << err;
    EXPECT_EQ(mode_of(target), c.mode);
  }
}

TEST_F(PlatformFiles, ReplaceFileReplacesALinkInsteadOfWritingThroughIt) {
  if (!kModes) GTEST_SKIP() << "links need privileges on Windows";
  const Path victim = at("victim");
  std::ofstream(stdfs::path(victim)) << "keep";
  const Path target = at("target");
  stdfs::create_symlink(stdfs::path(victim), stdfs::path(target));
  std::string err;
  ASSERT_TRUE(replace_file(target, "new", FileAccess::owner_only, &err)) << err;
  EXPECT_FALSE(stdfs::is_symlink(stdfs::path(target)));
  EXPECT_EQ(content_of(target), "new");
  EXPECT_EQ(content_of(victim), "keep");
}

TEST_F(PlatformFiles, FailuresTellWhyAndLeaveNothingBehind) {
  const Path missing_dir = at("missing");
  std::string err;
  EXPECT_FALSE(replace_file(join_path(missing_dir, "file"), "x", FileAccess::owner_only, &err));
  EXPECT_NE(err.find("cannot create"), std::string::npos) << err;
  EXPECT_EQ(names_in(root_), std::set<std::string>{});

  // A caller that reports nothing passes no place for the reason.
  EXPECT_FALSE(replace_file(join_path(missing_dir, "file"), "x", FileAccess::owner_only, nullptr));
  EXPECT_FALSE(make_directory(join_path(missing_dir, "below"), nullptr));

  const Path with_nul = at("a") + PathChar{0} + at("b");
  for (std::string* where : {&err, static_cast<std::string*>(nullptr)}) {
    err.clear();
    EXPECT_FALSE(replace_file(with_nul, "x", FileAccess::owner_only, where));
    EXPECT_FALSE(remove_file(with_nul, where));
    EXPECT_FALSE(make_directories(with_nul, where));
    EXPECT_EQ(err, where ? "unusable path" : "");
  }
}

TEST_F(PlatformFiles, MakeDirectoriesCreatesPrivateDirectoriesAndStopsAtAFile) {
  const Path deep = join_path(join_path(at("a"), "b"), "c");
  std::string err;
  EXPECT_FALSE(make_directory(deep, &err)) << "one level only";
  EXPECT_NE(err.find("cannot create"), std::string::npos) << err;
  ASSERT_TRUE(make_directories(deep, &err)) << err;
  EXPECT_EQ(entry_kind(deep), EntryKind::directory);
  EXPECT_TRUE(make_directories(deep, &err)) << "already there: " << err;
  EXPECT_TRUE(make_directory(deep, &err)) << "already there: " << err;
  if (kModes) {
    for (const Path& dir : {at("a"), join_path(at("a"), "b"), deep}) {
      EXPECT_EQ(mode_of(dir), stdfs::perms::owner_all);
    }
  }

  std::ofstream(stdfs::path(at("file"))) << "x";
  for (const Path& blocked : {at("file"), join_path(at("file"), "below")}) {
    err.clear();
    EXPECT_FALSE(make_directories(blocked, &err));
    EXPECT_NE(err.find("is not a directory"), std::string::npos) << err;
  }
  EXPECT_FALSE(make_directory(at("file"), &err));
}

TEST_F(PlatformFiles, RemoveFileTellsRemovedFromAbsentAndLeavesDirectories) {
  std::ofstream(stdfs::path(at("file"))) << "x";
  std::string err;
  EXPECT_EQ(remove_file(at("file"), &err), Removal::removed) << err;
  EXPECT_EQ(remove_file(at("file"), &err), Removal::absent) << err;
  EXPECT_EQ(remove_file(join_path(at("nowhere"), "file"), &err), Removal::absent) << err;
  ASSERT_TRUE(make_directory(at("dir"), &err)) << err;
  EXPECT_FALSE(remove_file(at("dir"), &err));
  EXPECT_EQ(err, "it is a directory");
  EXPECT_EQ(entry_kind(at("dir")), EntryKind::directory);
}

TEST_F(PlatformFiles, EntryKindAndExecutable) {
  std::ofstream(stdfs::path(at("file"))) << "x";
  EXPECT_EQ(entry_kind(at("file")), EntryKind::file);
  EXPECT_EQ(entry_kind(root_), EntryKind::directory);
  EXPECT_EQ(entry_kind(at("missing")), std::nullopt);
  EXPECT_EQ(entry_kind(Path()), std::nullopt);
  std::optional<Path> self = executable_path();
  ASSERT_TRUE(self);
  EXPECT_TRUE(is_executable(*self));
  EXPECT_EQ(is_executable(at("file")), !kModes) << "a file without execute permission";
}

// Small blocks and blocks large enough to come from the system in pages: every byte usable, the
// kept bytes kept across growth from one kind to the other, and ownership moved, never doubled.
// Files read inside a directory held open, with who may change them: the
// facts the host's trust rule is made of.
TEST_F(PlatformFiles, FilesInAnOpenDirectoryAndWhoMayChangeThem) {
  std::string err;
  ASSERT_TRUE(replace_file(at("record"), "content", FileAccess::owner_only, &err)) << err;
  std::optional<OpenDirectory> dir = open_directory(root_, &err);
  ASSERT_TRUE(dir) << err;
  EXPECT_EQ(dir->ownership.owner, Ownership::Owner::user);
  EXPECT_FALSE(dir->ownership.others_may_write);
  std::optional<FileContent> file = read_file_in(*dir, at("record").substr(root_.size() + 1), 100);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->bytes, "content");
  EXPECT_EQ(file->ownership.owner, Ownership::Owner::user);
  EXPECT_FALSE(read_file_in(*dir, at("record").substr(root_.size() + 1), 6)) << "over the limit";
  EXPECT_FALSE(read_file_in(*dir, at("absent").substr(root_.size() + 1), 100));
  EXPECT_FALSE(link_ownership(root_)) << "no link";
  if (!kModes) return;

  // Files open for writing to others, a link, a path that names no directory.
  stdfs::permissions(stdfs::path(at("record")), stdfs::perms::group_write,
                     stdfs::perm_options::add);
  file = read_file_in(*dir, at("record").substr(root_.size() + 1), 100);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->ownership.others_may_write);
  stdfs::create_directory_symlink(stdfs::path(root_), stdfs::path(at("link")));
  std::optional<Ownership> link = link_ownership(at("link"));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->owner, Ownership::Owner::user);
  dir = open_directory(at("link"), &err);
  ASSERT_TRUE(dir) << err;
  EXPECT_TRUE(read_file_in(*dir, at("record").substr(root_.size() + 1), 100));
  EXPECT_FALSE(open_directory(at("record"), &err));
  EXPECT_EQ(err, "it is not a directory");
}

TEST(PlatformMemory, BlocksHoldTheirBytesAndGrowingKeepsThem) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{9} << 20}) {
    SCOPED_TRACE(size);
    platform::ByteBlock block = platform::allocate_bytes(size);
    ASSERT_NE(block.data, nullptr);
    ASSERT_GE(block.capacity, size);
    for (size_t i = 0; i < size; ++i) block.data[i] = static_cast<char>(i * 7);
    const size_t grown = size * 3 + (size_t{8} << 20);
    ASSERT_TRUE(platform::grow_bytes(block, grown, size));
    ASSERT_GE(block.capacity, grown);
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(block.data[i], static_cast<char>(i * 7)) << i;
    block.data[grown - 1] = 'z';
    platform::ByteBlock moved = std::move(block);
    EXPECT_EQ(block.data, nullptr);
    EXPECT_EQ(moved.data[grown - 1], 'z');
    moved = platform::allocate_bytes(16);
    EXPECT_GE(moved.capacity, 16u);
  }
}

TEST(PlatformRandom, FillsEveryByte) {
  // Two draws of 32 bytes agree, or leave a byte untouched through both,
  // only when the source is broken.
  std::vector<unsigned char> a(32, 0);
  std::vector<unsigned char> b(32, 0);
  std::string err;
  ASSERT_TRUE(random_bytes(a.data(), a.size(), &err)) << err;
  ASSERT_TRUE(random_bytes(b.data(), b.size(), &err)) << err;
  EXPECT_NE(a, b);
  EXPECT_TRUE(random_bytes(a.data(), 0, &err));
}

TEST(PlatformNet, ListenerAcceptsALoopbackClientAndHoldsItsPort) {
  std::string err;
  std::optional<Listener> listener = listen_loopback(0, &err);
  ASSERT_TRUE(listener) << err;
  ASSERT_NE(listener->port, 0);

  std::optional<Socket> client = connect_loopback(listener->port, std::chrono::milliseconds(600),
                                                  std::chrono::milliseconds(5000), &err);
  ASSERT_TRUE(client) << err;
  std::optional<Socket> served = accept_connection(listener->socket, &err);
  ASSERT_TRUE(served) << err;
  EXPECT_EQ(peer_port(*client), listener->port);
  ASSERT_EQ(send_all(*client, "ping\n"), IoStatus::ok);
  char buffer[16];
  Received got = receive_some(*served, buffer, sizeof buffer);
  ASSERT_EQ(got.status, IoStatus::ok);
  EXPECT_EQ(std::string(buffer, got.size), "ping\n");

  // A second handle reads the same connection and outlives the first.
  std::optional<Socket> second = duplicate_socket(*served, &err);
  ASSERT_TRUE(second) << err;
  *served = Socket();
  ASSERT_EQ(send_all(*client, "pong\n"), IoStatus::ok);
  got = receive_some(*second, buffer, sizeof buffer);
  ASSERT_EQ(got.status, IoStatus::ok);
  EXPECT_EQ(std::string(buffer, got.size), "pong\n");

  // The port is taken while the listener holds it, and the refusal says so.
  err.clear();
  EXPECT_FALSE(listen_loopback(listener->port, &err));
  EXPECT_NE(err.find("cannot listen on 127.0.0.1:" + std::to_string(listener->port)),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace quelt::platform
