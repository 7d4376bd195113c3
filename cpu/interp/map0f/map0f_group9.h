// Group 9 (0F C7: CMPXCHG8B, CMPXCHG16B, RDRAND, RDSEED, RDPID and the
// VMCS-pointer instructions) and 0F 78/79 (VMREAD and VMWRITE on Intel
// models, EXTRQ and INSERTQ on AMD models), with their dispatch rows, and
// the entropy source of RDRAND and RDSEED.
#pragma once

#include <array>

#include "cpu/interp/map0f/map0f.h"

// ---- bodies
X86Exit X86Group9(X86Insn& insn);
// 0F 78 (kWrite false) and 0F 79.
template <bool kWrite>
X86Exit X86VmAccess(X86Insn& insn);

// ---- the entropy of RDRAND and RDSEED
// Fills bytes (1 to 8) with random bits; false when none are available
// (the instruction then returns 0 with CF clear).
using X86EntropySource = bool (*)(u8* out, u32 bytes);
// The host's getrandom.
bool X86HostEntropy(u8* out, u32 bytes);
// Tests inject their own; null puts the host's back.
void X86SetEntropySource(X86EntropySource source);

// ---- rows
namespace x86interp {

inline constexpr auto kTwoByteGroup9RowList = std::array<X86TwoByteRow, 3>{{
    AnySize0F(0xC7, kFlagClassNone, kRowLockable, X86Gate::kNone, X86Group9, "grp9"),
    AnySize0F(0x78, kFlagClassNone, kRowLockable, X86Gate::kNone, X86VmAccess<false>, "VMREAD Ey,Gy"),
    AnySize0F(0x79, kFlagClassNone, kRowLockable, X86Gate::kNone, X86VmAccess<true>, "VMWRITE Gy,Ey"),
}};

}  // namespace x86interp

// Every two-byte body of this file, for cpu/interp/map0f/map0f_fragments.h.
inline constexpr auto kTwoByteGroup9Rows = x86interp::kTwoByteGroup9RowList;
