// One-byte arithmetic: the two-operand ALU rows 00-3D and TEST, INC/DEC
// with the register in the opcode, IMUL with an immediate, the decimal
// adjustments, SALC and the carry and direction flag instructions, with
// their dispatch rows.
#pragma once

#include <array>

#include "cpu/interp/onebyte/alu.h"
#include "cpu/interp/frame/body_steps.h"
#include "cpu/interp/frame/interp.h"

// ---- bodies (W: operand width in bits)
// Forms 0/1 (r/m, reg), 2/3 (reg, r/m), 4/5 (accumulator, immediate); TEST
// is AND without the store.
template <x86alu::AluOp kOp, u32 W, bool kTest = false>
X86Exit X86AluRmReg(X86Insn& insn);
// No kTest parameter: TEST has no form with the register as destination, and CMP drops its result
// through kAluStores.
template <x86alu::AluOp kOp, u32 W>
X86Exit X86AluRegRm(X86Insn& insn);
// The accumulator is AL, AX, EAX or RAX by W. No ModRM byte follows the opcode, so the immediate
// fetch is the one step that can abort.
template <x86alu::AluOp kOp, u32 W, bool kTest = false>
X86Exit X86AluAccImm(X86Insn& insn);
// Keeps CF, unlike ADD or SUB with 1: INC of 0xFFFF at 16 bits gives 0 with ZF set and CF as it
// was.
template <bool kDecrement, u32 W>
X86Exit X86IncDecReg(X86Insn& insn);
// 69 (immediate of the operand size) and 6B (sign-extended byte).
template <bool kByteImmediate, u32 W>
X86Exit X86ImulImm(X86Insn& insn);
// Corrects AL after an addition of packed decimal digits: 0x15 + 0x27 leaves 0x3C, whose low digit
// is above 9, so 6 is added to give 0x42 with AF set and CF clear.
X86Exit X86DaaOpcode(X86Insn& insn);
// The counterpart after a subtraction: 0x42 - 0x15 leaves 0x2D with AF set, and taking 6 away
// gives 0x27.
X86Exit X86DasOpcode(X86Insn& insn);
// Works on unpacked digits, one per byte: AX 0x000B plus 0x106 is 0x0111, and clearing the high
// digit of AL leaves 0x0101, with CF and AF set.
X86Exit X86AaaOpcode(X86Insn& insn);
// AX 0x02FD minus 0x106 is 0x01F7, which ends as 0x0107, with CF and AF set.
X86Exit X86AasOpcode(X86Insn& insn);
// Splits AL by the immediate base, quotient to AH and remainder to AL: 53 with base 10 gives
// 0x0503. SF, ZF and PF describe the remainder. Base 0 raises the divide error.
X86Exit X86AamOpcode(X86Insn& insn);
// The inverse of AAM: 0x0503 with base 10 gives 5 * 10 + 3 = 53 in AL and 0 in AH. The sum wraps
// at 8 bits.
X86Exit X86AadOpcode(X86Insn& insn);
// Fills AL with copies of CF, 0xFF or 0x00, and changes no flag.
X86Exit X86Salc(X86Insn& insn);
X86Exit X86Cmc(X86Insn& insn);
X86Exit X86Clc(X86Insn& insn);
X86Exit X86Stc(X86Insn& insn);
// CLD and STD set DF and the step value kept beside it together.
X86Exit X86Cld(X86Insn& insn);
X86Exit X86Std(X86Insn& insn);

// ---- rows
namespace x86interp {

// Indexed by the value of AluOp, then by the form 0-5 that is added to the base opcode; both
// orders must stay in step with the enum and with AluOpcodeRows.
inline constexpr const char* kAluNames[8][6] = {
    {"ADD Eb,Gb", "ADD Ev,Gv", "ADD Gb,Eb", "ADD Gv,Ev", "ADD AL,Ib", "ADD eAX,Iz"},
    {"OR Eb,Gb", "OR Ev,Gv", "OR Gb,Eb", "OR Gv,Ev", "OR AL,Ib", "OR eAX,Iz"},
    {"ADC Eb,Gb", "ADC Ev,Gv", "ADC Gb,Eb", "ADC Gv,Ev", "ADC AL,Ib", "ADC eAX,Iz"},
    {"SBB Eb,Gb", "SBB Ev,Gv", "SBB Gb,Eb", "SBB Gv,Ev", "SBB AL,Ib", "SBB eAX,Iz"},
    {"AND Eb,Gb", "AND Ev,Gv", "AND Gb,Eb", "AND Gv,Ev", "AND AL,Ib", "AND eAX,Iz"},
    {"SUB Eb,Gb", "SUB Ev,Gv", "SUB Gb,Eb", "SUB Gv,Ev", "SUB AL,Ib", "SUB eAX,Iz"},
    {"XOR Eb,Gb", "XOR Ev,Gv", "XOR Gb,Eb", "XOR Gv,Ev", "XOR AL,Ib", "XOR eAX,Iz"},
    {"CMP Eb,Gb", "CMP Ev,Gv", "CMP Gb,Eb", "CMP Gv,Ev", "CMP AL,Ib", "CMP eAX,Iz"},
};

// Only the r/m-destination forms of the storing operations take LOCK (the
// body refuses it with a register operand).
template <x86alu::AluOp kOp>
constexpr auto AluOpcodeRows() {
    using x86alu::AluOp;
    // Each operation owns a block of eight opcodes, of which the first six are built here: Sub is
    // 5, so its base is 0x28 and its forms run to 0x2D.
    constexpr u8 base = static_cast<u8>(static_cast<u8>(kOp) * 8);
    // ADC and SBB take CF as an input, so the flags left by earlier instructions still matter to
    // them; the other six overwrite all the status flags without looking at them.
    constexpr u16 cls = x86alu::kAluReadsCarry<kOp> ? kFlagClassReadsCarry : kFlagClassWritesAll;
    constexpr u8 lock = x86alu::kAluStores<kOp> ? kRowLockable : 0;
    const auto& n = kAluNames[static_cast<u8>(kOp)];
    // The even forms work on bytes whatever the operand size, so one row is enough for each. The
    // odd forms below need a body for each of three widths.
    const std::array<X86OpcodeRow, 3> bytes{{OneRow(base, kAllModes, cls, lock, X86AluRmReg<kOp, 8>, n[0]),
                                             OneRow(base + 2, kAllModes, cls, 0, X86AluRegRm<kOp, 8>, n[2]),
                                             OneRow(base + 4, kAllModes, cls, 0, X86AluAccImm<kOp, 8>, n[4])}};
    return JoinRows(bytes,
                    SizedOpcode(base + 1, kAllModes, cls, lock, X86AluRmReg<kOp, 16>, X86AluRmReg<kOp, 32>,
                                X86AluRmReg<kOp, 64>, n[1]),
                    SizedOpcode(base + 3, kAllModes, cls, 0, X86AluRegRm<kOp, 16>, X86AluRegRm<kOp, 32>,
                                X86AluRegRm<kOp, 64>, n[3]),
                    SizedOpcode(base + 5, kAllModes, cls, 0, X86AluAccImm<kOp, 16>, X86AluAccImm<kOp, 32>,
                                X86AluAccImm<kOp, 64>, n[5]));
}

// TEST reuses the AND bodies with kTest set. Nothing is written back, so the lock field is 0 here,
// unlike in the rows of AND itself.
inline constexpr auto kTestRows = JoinRows(
    std::array<X86OpcodeRow, 2>{
        {OneRow(0x84, kAllModes, kFlagClassWritesAll, 0, X86AluRmReg<x86alu::AluOp::And, 8, true>, "TEST Eb,Gb"),
         OneRow(0xA8, kAllModes, kFlagClassWritesAll, 0, X86AluAccImm<x86alu::AluOp::And, 8, true>, "TEST AL,Ib")}},
    SizedOpcode(0x85, kAllModes, kFlagClassWritesAll, 0, X86AluRmReg<x86alu::AluOp::And, 16, true>,
                X86AluRmReg<x86alu::AluOp::And, 32, true>, X86AluRmReg<x86alu::AluOp::And, 64, true>, "TEST Ev,Gv"),
    SizedOpcode(0xA9, kAllModes, kFlagClassWritesAll, 0, X86AluAccImm<x86alu::AluOp::And, 16, true>,
                X86AluAccImm<x86alu::AluOp::And, 32, true>, X86AluAccImm<x86alu::AluOp::And, 64, true>,
                "TEST eAX,Iz"));

// 40-4F are REX prefixes in 64-bit code; the decimal adjustments, AAM, AAD
// and SALC do not exist there (#UD).
inline constexpr auto kIncDecImulRows = std::array<X86OpcodeRow, 10>{{
    {0x40, 0x47, kThird16, kModeLegacy, kFlagClassAllButCarry, 0, X86IncDecReg<false, 16>, "INC Zv"},
    {0x40, 0x47, kThird32, kModeLegacy, kFlagClassAllButCarry, 0, X86IncDecReg<false, 32>, "INC Zv"},
    {0x48, 0x4F, kThird16, kModeLegacy, kFlagClassAllButCarry, 0, X86IncDecReg<true, 16>, "DEC Zv"},
    {0x48, 0x4F, kThird32, kModeLegacy, kFlagClassAllButCarry, 0, X86IncDecReg<true, 32>, "DEC Zv"},
    {0x69, 0x69, kThird16, kAllModes, kFlagClassWritesAll, 0, X86ImulImm<false, 16>, "IMUL Gv,Ev,Iz"},
    {0x69, 0x69, kThird32, kAllModes, kFlagClassWritesAll, 0, X86ImulImm<false, 32>, "IMUL Gv,Ev,Iz"},
    {0x69, 0x69, kThird64, kAllModes, kFlagClassWritesAll, 0, X86ImulImm<false, 64>, "IMUL Gv,Ev,Iz"},
    {0x6B, 0x6B, kThird16, kAllModes, kFlagClassWritesAll, 0, X86ImulImm<true, 16>, "IMUL Gv,Ev,Ib"},
    {0x6B, 0x6B, kThird32, kAllModes, kFlagClassWritesAll, 0, X86ImulImm<true, 32>, "IMUL Gv,Ev,Ib"},
    {0x6B, 0x6B, kThird64, kAllModes, kFlagClassWritesAll, 0, X86ImulImm<true, 64>, "IMUL Gv,Ev,Ib"},
}};

// The class given here does not mean that the flags stay untouched: DAA replaces all six status
// flags, CMC flips CF, and SALC reads it.
inline constexpr auto kAdjustFlagRows = std::array<X86OpcodeRow, 12>{{
    OneRow(0x27, kModeLegacy, kFlagClassNone, 0, X86DaaOpcode, "DAA"),
    OneRow(0x2F, kModeLegacy, kFlagClassNone, 0, X86DasOpcode, "DAS"),
    OneRow(0x37, kModeLegacy, kFlagClassNone, 0, X86AaaOpcode, "AAA"),
    OneRow(0x3F, kModeLegacy, kFlagClassNone, 0, X86AasOpcode, "AAS"),
    OneRow(0xD4, kModeLegacy, kFlagClassNone, 0, X86AamOpcode, "AAM Ib"),
    OneRow(0xD5, kModeLegacy, kFlagClassNone, 0, X86AadOpcode, "AAD Ib"),
    OneRow(0xD6, kModeLegacy, kFlagClassNone, 0, X86Salc, "SALC"),
    OneRow(0xF5, kAllModes, kFlagClassNone, 0, X86Cmc, "CMC"),
    OneRow(0xF8, kAllModes, kFlagClassNone, 0, X86Clc, "CLC"),
    OneRow(0xF9, kAllModes, kFlagClassNone, 0, X86Stc, "STC"),
    OneRow(0xFC, kAllModes, kFlagClassNone, 0, X86Cld, "CLD"),
    OneRow(0xFD, kAllModes, kFlagClassNone, 0, X86Std, "STD"),
}};

}  // namespace x86interp

// Every one-byte body of this file, for cpu/interp/frame/fragments.h.
inline constexpr auto kArithRows = x86interp::JoinRows(
    x86interp::AluOpcodeRows<x86alu::AluOp::Add>(), x86interp::AluOpcodeRows<x86alu::AluOp::Or>(),
    x86interp::AluOpcodeRows<x86alu::AluOp::Adc>(), x86interp::AluOpcodeRows<x86alu::AluOp::Sbb>(),
    x86interp::AluOpcodeRows<x86alu::AluOp::And>(), x86interp::AluOpcodeRows<x86alu::AluOp::Sub>(),
    x86interp::AluOpcodeRows<x86alu::AluOp::Xor>(), x86interp::AluOpcodeRows<x86alu::AluOp::Cmp>(),
    x86interp::kTestRows, x86interp::kIncDecImulRows, x86interp::kAdjustFlagRows);
