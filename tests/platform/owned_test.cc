// The one owner of system handles: each handle is closed exactly once,
// whatever moves it went through, and a failed close is reported.
#include "platform/owned.h"

#include <gtest/gtest.h>

#include <vector>

namespace quelt::platform {
namespace {

// Handles are small numbers; closing records them, and 13 fails to close.
std::vector<int> closed;

struct CountedTraits {
  using Handle = int;
  static Handle none() { return -1; }
  static bool close(Handle h) {
    closed.push_back(h);
    return h != 13;
  }
};
using Counted = Owned<CountedTraits>;

struct Case {
  const char* name;
  void (*run)();
  std::vector<int> closed;  // in order, once every owner is gone
};

const Case kCases[] = {
    {"the destructor closes what is held", [] { Counted a(1); }, {1}},
    {"nothing held, nothing closed", [] { Counted a; }, {}},
    {"a move hands the handle on and leaves none behind",
     [] {
       Counted a(2);
       Counted b(std::move(a));
       EXPECT_FALSE(a.held());  // NOLINT(bugprone-use-after-move): what a move leaves is the point
       EXPECT_EQ(b.handle, 2);
     },
     {2}},
    {"a move onto an owner closes its old handle first",
     [] {
       Counted a(3);
       Counted b(4);
       b = std::move(a);
       EXPECT_EQ(closed, std::vector<int>{4});
     },
     {4, 3}},
    {"a move onto itself keeps the handle",
     [] {
       Counted a(5);
       Counted& same = a;
       a = std::move(same);
       EXPECT_EQ(a.handle, 5);
       EXPECT_TRUE(closed.empty());
     },
     {5}},
    {"close closes now, once",
     [] {
       Counted a(6);
       EXPECT_TRUE(a.close());
       EXPECT_FALSE(a.held());
       EXPECT_TRUE(a.close());
     },
     {6}},
    {"a failed close is reported and the handle is gone all the same",
     [] {
       Counted a(13);
       EXPECT_FALSE(a.close());
       EXPECT_FALSE(a.held());
     },
     {13}},
};

TEST(Owned, ClosesEachHandleExactlyOnce) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    closed.clear();
    c.run();
    EXPECT_EQ(closed, c.closed);
  }
}

}  // namespace
}  // namespace quelt::platform
