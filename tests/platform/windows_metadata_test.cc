#include "platform/windows_metadata.h"

#include <gtest/gtest.h>

namespace quelt::windows_metadata {
namespace {

TEST(WindowsMetadata, DirectoriesLinksAndEntries) {
  constexpr uint32_t kSymlink = 0xA000000C;   // name surrogate
  constexpr uint32_t kJunction = 0xA0000003;  // name surrogate
  constexpr uint32_t kDedup = 0x80000013;     // not a name surrogate
  struct Case {
    const char* name;
    Metadata m;
    bool read;
    bool directory;
  };
  const Case cases[] = {
      {"plain directory", {0x10, 0, false}, true, true},
      {"plain file", {0x20, 0, false}, true, false},
      {"directory reached through a link", {0x10, 0, false}, true, true},
      {"link that was not followed", {0x410, kSymlink, false}, true, false},
      {"junction seen in its entry", {0x410, kJunction, true}, false, false},
      {"non-surrogate reparse directory", {0x410, kDedup, false}, true, true},
      {"directory seen in its entry", {0x10, 0, true}, true, true},
      {"link-looking attributes without the tag bit", {0x410, 0, false}, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(counts_as_read(c.m), c.read) << c.name;
    EXPECT_EQ(names_directory(c.m), c.directory) << c.name;
  }
}

}  // namespace
}  // namespace quelt::windows_metadata
