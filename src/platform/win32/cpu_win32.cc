#include <windows.h>

#include "platform/cpu.h"

namespace quelt::platform {

// The system's record of the processor, read from memory it shares with every process.
CpuFeatures cpu_features() {
  return {IsProcessorFeaturePresent(PF_SSSE3_INSTRUCTIONS_AVAILABLE) != 0,
          IsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE) != 0};
}

}  // namespace quelt::platform
