// Reset values of the MSRs that depend on the model, by exact model code;
// a code without a value of its own gets the value of every other model.
#pragma once

#include "cpu/models/msr_groups.h"
#include "foundation/types.h"

// IA32_PLATFORM_ID.
void X86SetModelPlatformId(X86MsrGroups& msr, u32 code);
// MSR_EBC_FREQUENCY_ID (2Ch).
void X86SetModelEbcFrequencyId(X86MsrGroups& msr, u32 code);
// Clears IA32_MPERF and sets the pin-based VMX capabilities of the VMX
// models (the VMX group reset rewrites them).
void X86SetModelVmxPinControls(X86MsrGroups& msr, u32 code);
// IA32_VMX_MISC.
void X86SetModelVmxMisc(X86MsrGroups& msr, u32 code);
// The eighteen VMX capability registers.
void X86SetModelVmxCapabilities(X86MsrGroups& msr, u32 code);
// MSR_PLATFORM_INFO.
void X86SetModelPlatformInfo(X86MsrGroups& msr, u32 code);
