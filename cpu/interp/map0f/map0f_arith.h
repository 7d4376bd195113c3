// Two-byte integer arithmetic: the bit tests with a register bit offset
// (BT, BTS, BTR, BTC) and group 8 (0F BA), SHLD and SHRD, IMUL r, r/m,
// CMPXCHG, XADD and the bit scans and zero counts (BSF, BSR, TZCNT,
// LZCNT), with their dispatch rows.
#pragma once

#include <array>

#include "cpu/interp/onebyte/alu.h"
#include "cpu/interp/map0f/map0f.h"

// ---- bodies (W: operand width in bits)
template <x86alu::BitOp kOp, u32 W>
X86Exit X86BitTestReg(X86Insn& insn);
// 0F BA /4-/7 through the ModRM groups.
X86Exit X86BitTestGroup(X86Insn& insn);
// SHLD (kLeft) and SHRD with the count in an immediate (kImmediate) or CL.
template <bool kLeft, bool kImmediate, u32 W>
X86Exit X86DoubleShift(X86Insn& insn);
template <u32 W>
X86Exit X86ImulRegRm(X86Insn& insn);
template <u32 W>
X86Exit X86Cmpxchg(X86Insn& insn);
template <u32 W>
X86Exit X86Xadd(X86Insn& insn);
// BSF (kForward) and BSR, or TZCNT and LZCNT with F3 where the model has
// BMI1 (TZCNT) or LZCNT.
template <bool kForward, u32 W>
X86Exit X86BitScan(X86Insn& insn);

// ---- rows
namespace x86interp {

template <x86alu::BitOp kOp>
constexpr auto BitTestRows(u8 opcode, u8 attributes, const char* name) {
    return Sized0F(opcode, opcode, kFlagClassNone, attributes, X86Gate::kNone, X86BitTestReg<kOp, 16>,
                   X86BitTestReg<kOp, 32>, X86BitTestReg<kOp, 64>, name);
}

template <bool kLeft, bool kImmediate>
constexpr auto DoubleShiftRows(u8 opcode, const char* name) {
    return Sized0F(opcode, opcode, kFlagClassNone, 0, X86Gate::kNone, X86DoubleShift<kLeft, kImmediate, 16>,
                   X86DoubleShift<kLeft, kImmediate, 32>, X86DoubleShift<kLeft, kImmediate, 64>, name);
}

// CMPXCHG records its class before the 80486 gate; XADD after its LOCK
// rule. The byte forms are gated in every size, the others not with REX.W.
inline constexpr auto kTwoByteArithRowList = JoinRows(
    BitTestRows<x86alu::BitOp::Bt>(0xA3, 0, "BT Ev,Gv"),
    BitTestRows<x86alu::BitOp::Bts>(0xAB, kRowLockable, "BTS Ev,Gv"),
    BitTestRows<x86alu::BitOp::Btr>(0xB3, kRowLockable, "BTR Ev,Gv"),
    BitTestRows<x86alu::BitOp::Btc>(0xBB, kRowLockable, "BTC Ev,Gv"),
    std::array<X86TwoByteRow, 9>{{
        AnySize0F(0xBA, kFlagClassNone, kRowLockable, X86Gate::kNone, X86BitTestGroup, "grp8 Ev,Ib"),
        AnySize0F(0xB0, kFlagClassWritesAll, kRowLockable, X86Gate::kModel486, X86Cmpxchg<8>, "CMPXCHG Eb,Gb"),
        AnySize0F(0xC0, kFlagClassNone, kRowLockable, X86Gate::kModel486, X86Xadd<8>, "XADD Eb,Gb"),
        TwoByte(0xB1, 0xB1, kThird16, kFlagClassWritesAll, kRowLockable, X86Gate::kModel486, X86Cmpxchg<16>,
                "CMPXCHG Ev,Gv"),
        TwoByte(0xB1, 0xB1, kThird32, kFlagClassWritesAll, kRowLockable, X86Gate::kModel486, X86Cmpxchg<32>,
                "CMPXCHG Ev,Gv"),
        TwoByte(0xB1, 0xB1, kThird64, kFlagClassWritesAll, kRowLockable, X86Gate::kNone, X86Cmpxchg<64>,
                "CMPXCHG Ev,Gv"),
        TwoByte(0xC1, 0xC1, kThird64, kFlagClassNone, kRowLockable, X86Gate::kNone, X86Xadd<64>, "XADD Ev,Gv"),
        TwoByte(0xC1, 0xC1, kThird16, kFlagClassNone, kRowLockable, X86Gate::kModel486, X86Xadd<16>, "XADD Ev,Gv"),
        TwoByte(0xC1, 0xC1, kThird32, kFlagClassNone, kRowLockable, X86Gate::kModel486, X86Xadd<32>, "XADD Ev,Gv"),
    }},
    DoubleShiftRows<true, true>(0xA4, "SHLD Ev,Gv,Ib"), DoubleShiftRows<true, false>(0xA5, "SHLD Ev,Gv,CL"),
    DoubleShiftRows<false, true>(0xAC, "SHRD Ev,Gv,Ib"), DoubleShiftRows<false, false>(0xAD, "SHRD Ev,Gv,CL"),
    Sized0F(0xAF, 0xAF, kFlagClassNone, 0, X86Gate::kNone, X86ImulRegRm<16>, X86ImulRegRm<32>, X86ImulRegRm<64>,
            "IMUL Gv,Ev"),
    Sized0F(0xBC, 0xBC, kFlagClassNone, 0, X86Gate::kNone, X86BitScan<true, 16>, X86BitScan<true, 32>,
            X86BitScan<true, 64>, "BSF/TZCNT Gv,Ev"),
    Sized0F(0xBD, 0xBD, kFlagClassNone, 0, X86Gate::kNone, X86BitScan<false, 16>, X86BitScan<false, 32>,
            X86BitScan<false, 64>, "BSR/LZCNT Gv,Ev"));

}  // namespace x86interp

// Every two-byte body of this file, for cpu/interp/map0f/map0f_fragments.h.
inline constexpr auto kTwoByteArithRows = x86interp::kTwoByteArithRowList;
