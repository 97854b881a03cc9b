// Starting a process on POSIX when the spawn's own set-up fails: the process
// must not start at all, or it would inherit every descriptor of ours (the
// browser's pipes among them).
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/process.h"

namespace quelt::platform {
namespace {

// Lowers the soft limit on open descriptors for one scope.
class ScopedDescriptorLimit {
 public:
  explicit ScopedDescriptorLimit(rlim_t soft) {
    ok_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = ok_ && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~ScopedDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
  ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

TEST(CreateProcess, NothingStartsWhenOtherDescriptorsCannotBeClosed) {
  const Command command{"/bin/true", {}};
  std::string err;
  ASSERT_TRUE(create_process(command, StartMode::system_defaults, &err)) << err;
  for (StartMode mode : {StartMode::detached, StartMode::system_defaults}) {
    std::string reason;
    bool started = false;
    {
      // With room for the three standard descriptors only, descriptor 3 is
      // not a valid start for closing "every other descriptor".
      ScopedDescriptorLimit limit(3);
      ASSERT_TRUE(limit.ok());
      started = create_process(command, mode, &reason);
    }
    EXPECT_FALSE(started);
    EXPECT_NE(reason.find("posix_spawn_file_actions_addclosefrom_np failed"), std::string::npos)
        << reason;
  }
}

TEST(CreateProcess, AMissingProgramIsNamed) {
  std::string err;
  EXPECT_FALSE(create_process(Command{"no-such-quelt-program-anywhere", {}},
                              StartMode::system_defaults, &err));
  EXPECT_EQ(err, "cannot find the program no-such-quelt-program-anywhere");
}

}  // namespace
}  // namespace quelt::platform
