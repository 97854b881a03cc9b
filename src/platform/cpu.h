// What the processor offers beyond the instruction set the build assumes. One
// implementation per platform. Asking the processor itself (CPUID) is a trip
// to the hypervisor on a virtual machine, which a process that lives for one
// message feels: each platform asks what the system already knows where it
// can, and otherwise asks once, when first needed, never at start-up.
#pragma once

namespace quelt::platform {

// Whether SSSE3 instructions may be used (x86 only; false elsewhere).
bool cpu_has_ssse3();

// Whether AVX2 instructions may be used: the processor has them and the system saves their
// registers (x86 only; false elsewhere).
bool cpu_has_avx2();

}  // namespace quelt::platform
