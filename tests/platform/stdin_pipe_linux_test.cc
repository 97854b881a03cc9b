#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/std_streams.h"

namespace quelt::platform {
namespace {

// Standard input replaced by the read end of a fresh pipe for the test's length.
class PipeOnStdin {
 public:
  PipeOnStdin() {
    saved_ = dup(STDIN_FILENO);
    if (pipe(ends_) == 0) dup2(ends_[0], STDIN_FILENO);
  }
  ~PipeOnStdin() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    close(ends_[0]);
    close(ends_[1]);
  }
  PipeOnStdin(const PipeOnStdin&) = delete;
  PipeOnStdin& operator=(const PipeOnStdin&) = delete;

  int size() const { return fcntl(ends_[0], F_GETPIPE_SZ); }
  void set_size(int size) { fcntl(ends_[0], F_SETPIPE_SZ, size); }

 private:
  int saved_ = -1;
  int ends_[2] = {-1, -1};
};

TEST(StdinPipe, GrowsForALargeBodyAndNeverShrinks) {
  {
    PipeOnStdin in;
    const int initial = in.size();
    ASSERT_GT(initial, 0);
    expect_stdin_bytes(64 * 1024);  // small: left alone
    EXPECT_EQ(in.size(), initial);
    expect_stdin_bytes(64 * 1024 * 1024);
    EXPECT_EQ(in.size(), 1024 * 1024);
  }
  {
    // Larger already, as a writer may have made it (pipe-max-size allows 1 MiB here, so ask
    // for that and expect to keep it when growing is asked for again).
    PipeOnStdin in;
    in.set_size(1024 * 1024);
    const int before = in.size();
    expect_stdin_bytes(64 * 1024 * 1024);
    EXPECT_EQ(in.size(), before);
  }
}

// Not a pipe: nothing happens, and nothing fails.
TEST(StdinPipe, LeavesOtherInputAlone) {
  const int saved = dup(STDIN_FILENO);
  const int null = open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  dup2(null, STDIN_FILENO);
  expect_stdin_bytes(64 * 1024 * 1024);
  char byte;
  EXPECT_EQ(read(STDIN_FILENO, &byte, 1), 0);
  dup2(saved, STDIN_FILENO);
  close(saved);
  close(null);
}

}  // namespace
}  // namespace quelt::platform
