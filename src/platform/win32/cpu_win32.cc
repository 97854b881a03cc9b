#include <windows.h>

#include "platform/cpu.h"

namespace quelt::platform {

// The system's record of the processor, read from memory it shares with every process.
bool cpu_has_ssse3() { return IsProcessorFeaturePresent(PF_SSSE3_INSTRUCTIONS_AVAILABLE) != 0; }

bool cpu_has_avx2() { return IsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE) != 0; }

}  // namespace quelt::platform
