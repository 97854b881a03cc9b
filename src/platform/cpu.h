// What the processor offers beyond the instruction set the build assumes, as the system recorded
// it when the process started. The system's record is read, not the processor asked: asking it
// (CPUID) is a trip to the hypervisor on a virtual machine, which a process that lives for one
// message feels (docs/performance.md), while the C library on Linux and Windows itself have
// asked already and keep the answer in memory. One implementation per platform.
#pragma once

namespace quelt::platform {

// All false on a processor other than x86-64 (where SSE2 is part of what every build assumes).
struct CpuFeatures {
  bool ssse3 = false;
  bool avx2 = false;  // the processor has it and the system saves its registers
};

CpuFeatures cpu_features();

}  // namespace quelt::platform
