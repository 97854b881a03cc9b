// The counters that the allocation-failure shim shares with whoever set up a
// run, in the file named by $QUELT_ALLOC_STATE.
#pragma once

#include <cstdint>

namespace quelt::test_support {

struct AllocState {
  uint64_t count = 0;    // allocations made so far
  uint64_t fail_at = 0;  // the number of the one to fail; 0: none
  uint64_t failed = 0;   // the number of the one that was failed; 0: none yet
};

}  // namespace quelt::test_support
