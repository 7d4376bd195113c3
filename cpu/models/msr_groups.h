// The model-specific register groups. Filled by the MSR groups: this
// placeholder holds only the two fields the core reads today.
#pragma once

#include "foundation/types.h"

struct X86MsrGroups {
    // IA32_EFER: SCE bit 0, LME bit 8, LMA bit 10, NXE bit 11.
    u64 efer;
    // IA32_TSC_ADJUST ("TSCA"): added to every time-stamp counter read.
    u64 tscAdjust;
};
