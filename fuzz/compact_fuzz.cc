// Fuzz target for the compactor: for any bytes, it must refuse exactly what the tree path
// refuses, and otherwise give, byte for byte, the text the tree path writes with the member set,
// and the same looked-up value. The first byte picks the key that is set, so that the key
// stands in every place of the order.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json_testing.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Never the looked-up key itself, which would be left out.
  constexpr std::string_view kKeys[] = {"token", "a", "", "typ", "\x7f"};
  const std::string_view key = kKeys[data[0] % std::size(kKeys)];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  quelt::json_testing::CompactedBothWays both =
      quelt::json_testing::compact_both_ways(bytes, key, R"("T")", "type");
  check(both.compacted == both.tree);
  check(both.compacted_looked_up == both.tree_looked_up);
  return 0;
}
