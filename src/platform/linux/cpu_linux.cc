#include "platform/cpu.h"

extern "C" unsigned quelt_cpu_record_linux();

namespace quelt::platform {

CpuFeatures cpu_features() {
  const unsigned record = quelt_cpu_record_linux();
  return {(record & 1) != 0, (record & 2) != 0};
}

}  // namespace quelt::platform
