// What the core asks of the CPU models (defined in cpu/models): the
// catalogue, the identity that a reset applies, and the CPUID, RDMSR and
// WRMSR bodies. The model state is process-wide.
#pragma once

#include "foundation/types.h"

// A catalogue entry; its layout belongs to the models.
struct X86ModelInfo;

// The catalogue entry of a model code; null for an unknown code.
const X86ModelInfo* X86FindModel(u32 code);
// Loads the identity of the model: the CPUID images, X86FeatureWords (the
// guest-visible, filtered words), X86PhysAddrReservedMask. An Intel code
// without an identity of its own takes the step of its range (5000h-580Fh
// the Pentium, 5810h-5FFFh the Pentium MMX, 6000h-620Fh the Pentium Pro);
// any other such code keeps the empty record: the Intel vendor text,
// maximum basic leaf 1, every feature word 0.
void X86InitModelIdentity(u32 code);
// The instruction bodies on the register file: false after a queued fault.
bool X86Cpuid();
bool X86Rdmsr();
bool X86Wrmsr();

// Feature filter of the reset, applied to X86FeatureWords after the
// identity: the bits the emulator implements. SVM (extended ECX bit 2) is
// not reported: its instructions other than VMRUN raise #UD.
// PCID (leaf 1 ECX bit 17) and INVPCID (leaf 7 EBX bit 10) stay where the
// model has them: the TLB keeps entries per PCID. DE (leaf 1 EDX bit 2:
// CR4.DE makes DR4 and DR5 #UD) and MTRR (bit 12: IA32_MTRRCAP, the default
// type and the range registers answer) stay too. PSE-36 (bit 17) and VME
// (bit 1) go, also from 80000001h EDX: 32-bit paging drops a 4 MB page's
// address bits 32-39, and virtual-8086 INT n takes no redirection bitmap.
inline constexpr u32 kFilterLeaf1Ecx = 0xCCD92223 | (1u << 17);
inline constexpr u32 kFilterLeaf1Edx = 0x479DEDF9 | (1u << 2) | (1u << 12);  // then bit 9 = local APIC
inline constexpr u32 kFilterLeaf7Ebx = 0x00040043 | (1u << 10);
inline constexpr u32 kFilterLeaf7EcxClear = 0x1A;   // bits 1, 3, 4
inline constexpr u32 kFilterExt1Ecx = 0xC0144175 & ~0x4u;
inline constexpr u32 kFilterExt1EdxClear = (1u << 19) | (1u << 17) | (1u << 1);
// Applies the filter to X86FeatureWords; leaf 1 EDX bit 9 becomes
// localApic. Idempotent.
void X86ApplyFeatureFilter(bool localApic);
