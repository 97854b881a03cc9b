// What the processor offers beyond the instruction set the build assumes. One
// implementation per platform: each asks what the system already found out,
// because asking the processor itself (CPUID) is a trip to the hypervisor on
// a virtual machine, which a process that lives for one message feels.
#pragma once

namespace quelt::platform {

// Whether SSSE3 instructions may be used (x86 only; false elsewhere).
bool cpu_has_ssse3();

}  // namespace quelt::platform
