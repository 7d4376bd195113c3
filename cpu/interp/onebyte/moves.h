// One-byte data movement: MOV in its register, memory, offset and
// immediate forms, LEA, XCHG, NOP, the accumulator sign extensions, XLAT
// and MOVSXD, with their dispatch rows. None of them changes RFLAGS.
#pragma once

#include <array>

#include "cpu/interp/frame/body_steps.h"
#include "cpu/interp/frame/interp.h"

// ---- bodies (W: operand width in bits)
template <u32 W>
X86Exit X86MovRmReg(X86Insn& insn);
template <u32 W>
X86Exit X86MovRegRm(X86Insn& insn);
template <u32 W>
X86Exit X86Lea(X86Insn& insn);
template <u32 W>
X86Exit X86XchgRmReg(X86Insn& insn);
// 90-97: NOP (90 without REX.B) or XCHG with the accumulator.
template <u32 W>
X86Exit X86XchgAccumulator(X86Insn& insn);
template <u32 W>
X86Exit X86SignExtendAccumulator(X86Insn& insn);
template <u32 W>
X86Exit X86SignIntoDx(X86Insn& insn);
// A0-A3: kStore false loads the accumulator, true stores it.
template <bool kStore, u32 W>
X86Exit X86MovOffset(X86Insn& insn);
template <u32 W>
X86Exit X86MovRegImm(X86Insn& insn);
template <u32 W>
X86Exit X86MovRmImm(X86Insn& insn);
X86Exit X86Xlat(X86Insn& insn);
// 63 in 64-bit code: r16 = r/m16, r32 = r/m32, r64 = r/m32 sign-extended.
template <u32 W>
X86Exit X86Movsxd(X86Insn& insn);

// ---- rows
namespace x86interp {

inline constexpr auto kMovementRows = JoinRows(
    std::array<X86OpcodeRow, 11>{{
        OneRow(0x88, kAllModes, kFlagClassNoFlags, 0, X86MovRmReg<8>, "MOV Eb,Gb"),
        OneRow(0x8A, kAllModes, kFlagClassNoFlags, 0, X86MovRegRm<8>, "MOV Gb,Eb"),
        OneRow(0x86, kAllModes, kFlagClassNoFlags, kRowLockable, X86XchgRmReg<8>, "XCHG Eb,Gb"),
        OneRow(0xA0, kAllModes, kFlagClassNoFlags, 0, X86MovOffset<false, 8>, "MOV AL,Ob"),
        OneRow(0xA2, kAllModes, kFlagClassNoFlags, 0, X86MovOffset<true, 8>, "MOV Ob,AL"),
        {0xB0, 0xB7, kAllThirds, kAllModes, kFlagClassNoFlags, 0, X86MovRegImm<8>, "MOV Zb,Ib"},
        OneRow(0xC6, kAllModes, kFlagClassNoFlags, 0, X86MovRmImm<8>, "MOV Eb,Ib"),
        OneRow(0xD7, kAllModes, kFlagClassNoFlags, 0, X86Xlat, "XLAT"),
        {0x63, 0x63, kThird16, kModeLong, kFlagClassNoFlags, 0, X86Movsxd<16>, "MOVSXD Gv,Ew"},
        {0x63, 0x63, kThird32, kModeLong, kFlagClassNoFlags, 0, X86Movsxd<32>, "MOVSXD Gv,Ed"},
        {0x63, 0x63, kThird64, kModeLong, kFlagClassNoFlags, 0, X86Movsxd<64>, "MOVSXD Gq,Ed"},
    }},
    SizedOpcode(0x89, kAllModes, kFlagClassNoFlags, 0, X86MovRmReg<16>, X86MovRmReg<32>, X86MovRmReg<64>,
                "MOV Ev,Gv"),
    SizedOpcode(0x8B, kAllModes, kFlagClassNoFlags, 0, X86MovRegRm<16>, X86MovRegRm<32>, X86MovRegRm<64>,
                "MOV Gv,Ev"),
    SizedOpcode(0x8D, kAllModes, kFlagClassNoFlags, 0, X86Lea<16>, X86Lea<32>, X86Lea<64>, "LEA Gv,M"),
    SizedOpcode(0x87, kAllModes, kFlagClassNoFlags, kRowLockable, X86XchgRmReg<16>, X86XchgRmReg<32>,
                X86XchgRmReg<64>, "XCHG Ev,Gv"),
    SizedRows(X86OpcodeRow{0x90, 0x97, 0, kAllModes, kFlagClassNoFlags, 0, nullptr, "XCHG Zv,eAX"},
              X86XchgAccumulator<16>, X86XchgAccumulator<32>, X86XchgAccumulator<64>),
    SizedOpcode(0x98, kAllModes, kFlagClassNoFlags, 0, X86SignExtendAccumulator<16>, X86SignExtendAccumulator<32>,
                X86SignExtendAccumulator<64>, "CBW"),
    SizedOpcode(0x99, kAllModes, kFlagClassNoFlags, 0, X86SignIntoDx<16>, X86SignIntoDx<32>, X86SignIntoDx<64>,
                "CWD"),
    SizedOpcode(0xA1, kAllModes, kFlagClassNoFlags, 0, X86MovOffset<false, 16>, X86MovOffset<false, 32>,
                X86MovOffset<false, 64>, "MOV eAX,Ov"),
    SizedOpcode(0xA3, kAllModes, kFlagClassNoFlags, 0, X86MovOffset<true, 16>, X86MovOffset<true, 32>,
                X86MovOffset<true, 64>, "MOV Ov,eAX"),
    SizedRows(X86OpcodeRow{0xB8, 0xBF, 0, kAllModes, kFlagClassNoFlags, 0, nullptr, "MOV Zv,Iv"}, X86MovRegImm<16>,
              X86MovRegImm<32>, X86MovRegImm<64>),
    SizedOpcode(0xC7, kAllModes, kFlagClassNoFlags, 0, X86MovRmImm<16>, X86MovRmImm<32>, X86MovRmImm<64>,
                "MOV Ev,Iz"));

}  // namespace x86interp

// Every one-byte body of this file, for cpu/interp/frame/fragments.h.
inline constexpr auto kMoveRows = x86interp::kMovementRows;
