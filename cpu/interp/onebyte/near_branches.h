// One-byte near branches: Jcc, JMP and CALL with a displacement, near RET,
// LOOP, LOOPE, LOOPNE and JCXZ, with their dispatch rows. A taken branch
// moves the runner's position with RIP; a target above the CS limit is
// #GP(0) outside 64-bit code, with nothing changed.
#pragma once

#include <array>

#include "cpu/interp/frame/body_steps.h"
#include "cpu/interp/frame/interp.h"

// ---- bodies: W 16, or 32 for the 32- and 64-bit operand sizes
template <u32 W>
X86Exit X86Jcc(X86Insn& insn);
template <bool kShort, u32 W>
X86Exit X86JmpRel(X86Insn& insn);
template <u32 W>
X86Exit X86CallRel(X86Insn& insn);
template <bool kPopCount, u32 W>
X86Exit X86RetNear(X86Insn& insn);
// E0 LOOPNE, E1 LOOPE, E2 LOOP, E3 JCXZ: the count register by the address
// size, the target by the operand size.
template <u32 W>
X86Exit X86Loop(X86Insn& insn);

// ---- rows
namespace x86interp {

constexpr std::array<X86OpcodeRow, 2> BranchRows(u8 first, u8 last, X86OpcodeBody b16, X86OpcodeBody wide,
                                                 const char* name) {
    return {{{first, last, kThird16, kAllModes, kFlagClassNone, 0, b16, name},
             {first, last, kThird32 | kThird64, kAllModes, kFlagClassNone, 0, wide, name}}};
}

inline constexpr auto kBranchRowList =
    JoinRows(BranchRows(0x70, 0x7F, X86Jcc<16>, X86Jcc<32>, "Jcc Jb"),
             BranchRows(0xEB, 0xEB, X86JmpRel<true, 16>, X86JmpRel<true, 32>, "JMP Jb"),
             BranchRows(0xE9, 0xE9, X86JmpRel<false, 16>, X86JmpRel<false, 32>, "JMP Jz"),
             BranchRows(0xE8, 0xE8, X86CallRel<16>, X86CallRel<32>, "CALL Jz"),
             BranchRows(0xC3, 0xC3, X86RetNear<false, 16>, X86RetNear<false, 32>, "RET"),
             BranchRows(0xC2, 0xC2, X86RetNear<true, 16>, X86RetNear<true, 32>, "RET Iw"),
             BranchRows(0xE0, 0xE3, X86Loop<16>, X86Loop<32>, "LOOPcc Jb"));

}  // namespace x86interp

// Every one-byte body of this file, for cpu/interp/frame/fragments.h.
inline constexpr auto kNearBranchRows = x86interp::kBranchRowList;
