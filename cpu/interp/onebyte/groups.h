// The bodies of the ModRM groups: ALU with an immediate (80-83), the
// shift and rotate groups (C0, C1, D0-D3), the unary group (F6, F7),
// INC/DEC and the indirect transfers (FE, FF), the descriptor-table and
// system-register groups (0F 00, 0F 01) and the bit tests with an
// immediate (0F BA), with their dispatch rows; and the VERR/VERW check.
#pragma once

#include <array>

#include "cpu/interp/onebyte/alu.h"
#include "cpu/interp/frame/body_steps.h"
#include "cpu/interp/frame/interp.h"

// VERR (forWrite false) and VERW: ZF set when the selector names a
// segment readable (writable) at the current privilege, else clear; false
// only when reading the descriptor faulted.
bool X86VerifySegmentAccess(u16 selector, bool forWrite);

// ---- bodies (W: operand width in bits)
enum class X86CountSource : u8 { One, Cl, Immediate };

template <x86alu::AluOp kOp, u32 W>
bool X86GroupAluImm(const X86GroupCall& call);
template <x86alu::ShiftOp kOp, u32 W, X86CountSource kCount>
bool X86GroupShift(const X86GroupCall& call);
template <u32 W>
bool X86GroupTest(const X86GroupCall& call);
template <u32 W>
bool X86GroupNot(const X86GroupCall& call);
template <u32 W>
bool X86GroupNeg(const X86GroupCall& call);
template <bool kSigned, u32 W>
bool X86GroupMultiply(const X86GroupCall& call);
template <bool kSigned, u32 W>
bool X86GroupDivide(const X86GroupCall& call);
template <bool kDecrement, u32 W>
bool X86GroupIncDec(const X86GroupCall& call);
// Near CALL and JMP, PUSH: W 16, or 32 for both the 32- and 64-bit sizes
// (a qword in 64-bit code).
template <bool kCall, u32 W>
bool X86GroupNearTransfer(const X86GroupCall& call);
template <u32 W>
bool X86GroupPush(const X86GroupCall& call);
template <bool kCall, u32 W>
bool X86GroupFarTransfer(const X86GroupCall& call);
// The far CALL or JMP to the pointer at the decoded memory operand.
template <bool kCall, u32 W>
bool X86FarTransferThroughOperand();
// 0F 00: SLDT, STR, LLDT, LTR, VERR, VERW.
template <u32 W>
bool X86GroupStoreLdtr(const X86GroupCall& call);
template <u32 W>
bool X86GroupStoreTr(const X86GroupCall& call);
bool X86GroupLldt(const X86GroupCall& call);
bool X86GroupLtr(const X86GroupCall& call);
template <bool kWrite>
bool X86GroupVerify(const X86GroupCall& call);
// 0F 01: SGDT, SIDT, LGDT, LIDT, SMSW, LMSW, INVLPG.
template <bool kIdt, u32 W>
bool X86GroupStoreTable(const X86GroupCall& call);
template <bool kIdt, u32 W>
bool X86GroupLoadTable(const X86GroupCall& call);
template <u32 W>
bool X86GroupSmsw(const X86GroupCall& call);
bool X86GroupLmsw(const X86GroupCall& call);
template <u32 W>
bool X86GroupInvlpg(const X86GroupCall& call);
// 0F BA /4-/7.
template <x86alu::BitOp kOp, u32 W>
bool X86GroupBitTest(const X86GroupCall& call);

// ---- rows
namespace x86interp {

inline constexpr const char* kAluImmNames[8][3] = {
    {"ADD Eb,Ib", "ADD Ev,Iz", "ADD Ev,Ib"}, {"OR Eb,Ib", "OR Ev,Iz", "OR Ev,Ib"},
    {"ADC Eb,Ib", "ADC Ev,Iz", "ADC Ev,Ib"}, {"SBB Eb,Ib", "SBB Ev,Iz", "SBB Ev,Ib"},
    {"AND Eb,Ib", "AND Ev,Iz", "AND Ev,Ib"}, {"SUB Eb,Ib", "SUB Ev,Iz", "SUB Ev,Ib"},
    {"XOR Eb,Ib", "XOR Ev,Iz", "XOR Ev,Ib"}, {"CMP Eb,Ib", "CMP Ev,Iz", "CMP Ev,Ib"},
};

// 80 and 82 (groups 0, 2) share the byte body, 81 and 83 (1, 3) the sized
// ones; the immediate comes from the fetcher the site passes.
// CMP alone takes no LOCK.
template <x86alu::AluOp kOp>
constexpr auto AluImmRows() {
    constexpr u8 reg = static_cast<u8>(kOp);
    constexpr u8 lock = kOp == x86alu::AluOp::Cmp ? 0 : kRowLockable;
    const auto& names = kAluImmNames[reg];
    const std::array<X86GroupRow, 2> bytes{{{0, reg, reg, kAllThirds, lock, X86GroupAluImm<kOp, 8>, names[0]},
                                            {2, reg, reg, kAllThirds, lock, X86GroupAluImm<kOp, 8>, names[0]}}};
    return JoinRows(bytes,
                    SizedRows(X86GroupRow{1, reg, reg, 0, lock, nullptr, names[1]}, X86GroupAluImm<kOp, 16>,
                              X86GroupAluImm<kOp, 32>, X86GroupAluImm<kOp, 64>),
                    SizedRows(X86GroupRow{3, reg, reg, 0, lock, nullptr, names[2]}, X86GroupAluImm<kOp, 16>,
                              X86GroupAluImm<kOp, 32>, X86GroupAluImm<kOp, 64>));
}

inline constexpr const char* kShiftNames[8] = {"ROL", "ROR", "RCL", "RCR", "SHL", "SHR", "SAL", "SAR"};

// The byte group and the sized group of one count source.
template <x86alu::ShiftOp kOp, X86CountSource kCount>
constexpr auto ShiftRows(u8 byteGroup) {
    constexpr u8 reg = static_cast<u8>(kOp);
    const std::array<X86GroupRow, 1> bytes{
        {{byteGroup, reg, reg, kAllThirds, 0, X86GroupShift<kOp, 8, kCount>, kShiftNames[reg]}}};
    const X86GroupRow sized{static_cast<u8>(byteGroup + 1), reg, reg, 0, 0, nullptr, kShiftNames[reg]};
    return JoinRows(bytes, SizedRows(sized, X86GroupShift<kOp, 16, kCount>, X86GroupShift<kOp, 32, kCount>,
                                     X86GroupShift<kOp, 64, kCount>));
}

template <X86CountSource kCount>
constexpr auto ShiftSourceRows(u8 byteGroup) {
    using x86alu::ShiftOp;
    return JoinRows(ShiftRows<ShiftOp::Rol, kCount>(byteGroup), ShiftRows<ShiftOp::Ror, kCount>(byteGroup),
                    ShiftRows<ShiftOp::Rcl, kCount>(byteGroup), ShiftRows<ShiftOp::Rcr, kCount>(byteGroup),
                    ShiftRows<ShiftOp::Shl, kCount>(byteGroup), ShiftRows<ShiftOp::Shr, kCount>(byteGroup),
                    ShiftRows<ShiftOp::Sal, kCount>(byteGroup), ShiftRows<ShiftOp::Sar, kCount>(byteGroup));
}

// Bodies shared by several size codes: one row with their thirds;
// attributes 0 or kRowLockable.
constexpr X86GroupRow AnySize(u8 group, u8 reg, X86GroupBody body, const char* name, u8 attributes = 0) {
    return {group, reg, reg, kAllThirds, attributes, body, name};
}
template <typename Body>
constexpr std::array<X86GroupRow, 3> Sized(u8 group, u8 reg, Body b16, Body b32, Body b64, const char* name,
                                           u8 attributes = 0) {
    return SizedRows(X86GroupRow{group, reg, reg, 0, attributes, nullptr, name}, b16, b32, b64);
}
// 16-bit, and one body for the 32- and 64-bit sizes.
constexpr std::array<X86GroupRow, 2> WordOrWider(u8 group, u8 reg, X86GroupBody b16, X86GroupBody wide,
                                                 const char* name) {
    return {{{group, reg, reg, kThird16, 0, b16, name}, {group, reg, reg, kThird32 | kThird64, 0, wide, name}}};
}

inline constexpr auto kUnaryRows = JoinRows(
    std::array<X86GroupRow, 8>{{AnySize(6, 0, X86GroupTest<8>, "TEST Eb,Ib"), AnySize(6, 1, X86GroupTest<8>, "TEST Eb,Ib"),
                                AnySize(6, 2, X86GroupNot<8>, "NOT Eb", kRowLockable),
                                AnySize(6, 3, X86GroupNeg<8>, "NEG Eb", kRowLockable),
                                AnySize(6, 4, X86GroupMultiply<false, 8>, "MUL Eb"),
                                AnySize(6, 5, X86GroupMultiply<true, 8>, "IMUL Eb"),
                                AnySize(6, 6, X86GroupDivide<false, 8>, "DIV Eb"),
                                AnySize(6, 7, X86GroupDivide<true, 8>, "IDIV Eb")}},
    Sized(7, 0, X86GroupTest<16>, X86GroupTest<32>, X86GroupTest<64>, "TEST Ev,Iz"),
    Sized(7, 1, X86GroupTest<16>, X86GroupTest<32>, X86GroupTest<64>, "TEST Ev,Iz"),
    Sized(7, 2, X86GroupNot<16>, X86GroupNot<32>, X86GroupNot<64>, "NOT Ev", kRowLockable),
    Sized(7, 3, X86GroupNeg<16>, X86GroupNeg<32>, X86GroupNeg<64>, "NEG Ev", kRowLockable),
    Sized(7, 4, X86GroupMultiply<false, 16>, X86GroupMultiply<false, 32>, X86GroupMultiply<false, 64>, "MUL Ev"),
    Sized(7, 5, X86GroupMultiply<true, 16>, X86GroupMultiply<true, 32>, X86GroupMultiply<true, 64>, "IMUL Ev"),
    Sized(7, 6, X86GroupDivide<false, 16>, X86GroupDivide<false, 32>, X86GroupDivide<false, 64>, "DIV Ev"),
    Sized(7, 7, X86GroupDivide<true, 16>, X86GroupDivide<true, 32>, X86GroupDivide<true, 64>, "IDIV Ev"));

// FE /2-/7 and FF /7 have no body (#UD).
inline constexpr auto kIncDecTransferRows = JoinRows(
    std::array<X86GroupRow, 2>{{AnySize(10, 0, X86GroupIncDec<false, 8>, "INC Eb", kRowLockable),
                                AnySize(10, 1, X86GroupIncDec<true, 8>, "DEC Eb", kRowLockable)}},
    Sized(9, 0, X86GroupIncDec<false, 16>, X86GroupIncDec<false, 32>, X86GroupIncDec<false, 64>, "INC Ev",
          kRowLockable),
    Sized(9, 1, X86GroupIncDec<true, 16>, X86GroupIncDec<true, 32>, X86GroupIncDec<true, 64>, "DEC Ev",
          kRowLockable),
    WordOrWider(9, 2, X86GroupNearTransfer<true, 16>, X86GroupNearTransfer<true, 32>, "CALL Ev"),
    Sized(9, 3, X86GroupFarTransfer<true, 16>, X86GroupFarTransfer<true, 32>, X86GroupFarTransfer<true, 64>,
          "CALL Mp"),
    WordOrWider(9, 4, X86GroupNearTransfer<false, 16>, X86GroupNearTransfer<false, 32>, "JMP Ev"),
    Sized(9, 5, X86GroupFarTransfer<false, 16>, X86GroupFarTransfer<false, 32>, X86GroupFarTransfer<false, 64>,
          "JMP Mp"),
    WordOrWider(9, 6, X86GroupPush<16>, X86GroupPush<32>, "PUSH Ev"));

// 0F 00 /6, /7 and 0F 01 /5 have no body (#UD).
inline constexpr auto kSystemGroupRows = JoinRows(
    WordOrWider(13, 0, X86GroupStoreLdtr<16>, X86GroupStoreLdtr<32>, "SLDT Ew"),
    WordOrWider(13, 1, X86GroupStoreTr<16>, X86GroupStoreTr<32>, "STR Ew"),
    std::array<X86GroupRow, 4>{{AnySize(13, 2, X86GroupLldt, "LLDT Ew"), AnySize(13, 3, X86GroupLtr, "LTR Ew"),
                                AnySize(13, 4, X86GroupVerify<false>, "VERR Ew"),
                                AnySize(13, 5, X86GroupVerify<true>, "VERW Ew")}},
    Sized(15, 0, X86GroupStoreTable<false, 16>, X86GroupStoreTable<false, 32>, X86GroupStoreTable<false, 64>,
          "SGDT Ms"),
    Sized(15, 1, X86GroupStoreTable<true, 16>, X86GroupStoreTable<true, 32>, X86GroupStoreTable<true, 64>,
          "SIDT Ms"),
    Sized(15, 2, X86GroupLoadTable<false, 16>, X86GroupLoadTable<false, 32>, X86GroupLoadTable<false, 64>,
          "LGDT Ms"),
    Sized(15, 3, X86GroupLoadTable<true, 16>, X86GroupLoadTable<true, 32>, X86GroupLoadTable<true, 64>, "LIDT Ms"),
    WordOrWider(15, 4, X86GroupSmsw<16>, X86GroupSmsw<32>, "SMSW Ew"),
    std::array<X86GroupRow, 1>{{AnySize(15, 6, X86GroupLmsw, "LMSW Ew")}},
    WordOrWider(15, 7, X86GroupInvlpg<16>, X86GroupInvlpg<32>, "INVLPG M"));

inline constexpr auto kBitTestRows = JoinRows(
    Sized(16, 4, X86GroupBitTest<x86alu::BitOp::Bt, 16>, X86GroupBitTest<x86alu::BitOp::Bt, 32>,
          X86GroupBitTest<x86alu::BitOp::Bt, 64>, "BT Ev,Ib"),
    Sized(16, 5, X86GroupBitTest<x86alu::BitOp::Bts, 16>, X86GroupBitTest<x86alu::BitOp::Bts, 32>,
          X86GroupBitTest<x86alu::BitOp::Bts, 64>, "BTS Ev,Ib", kRowLockable),
    Sized(16, 6, X86GroupBitTest<x86alu::BitOp::Btr, 16>, X86GroupBitTest<x86alu::BitOp::Btr, 32>,
          X86GroupBitTest<x86alu::BitOp::Btr, 64>, "BTR Ev,Ib", kRowLockable),
    Sized(16, 7, X86GroupBitTest<x86alu::BitOp::Btc, 16>, X86GroupBitTest<x86alu::BitOp::Btc, 32>,
          X86GroupBitTest<x86alu::BitOp::Btc, 64>, "BTC Ev,Ib", kRowLockable));

}  // namespace x86interp

// Every group body of this file, for cpu/interp/frame/fragments.h.
inline constexpr auto kGroupBodyRows = x86interp::JoinRows(
    x86interp::AluImmRows<x86alu::AluOp::Add>(), x86interp::AluImmRows<x86alu::AluOp::Or>(),
    x86interp::AluImmRows<x86alu::AluOp::Adc>(), x86interp::AluImmRows<x86alu::AluOp::Sbb>(),
    x86interp::AluImmRows<x86alu::AluOp::And>(), x86interp::AluImmRows<x86alu::AluOp::Sub>(),
    x86interp::AluImmRows<x86alu::AluOp::Xor>(), x86interp::AluImmRows<x86alu::AluOp::Cmp>(),
    x86interp::ShiftSourceRows<X86CountSource::One>(4), x86interp::ShiftSourceRows<X86CountSource::Cl>(20),
    x86interp::ShiftSourceRows<X86CountSource::Immediate>(22), x86interp::kUnaryRows,
    x86interp::kIncDecTransferRows, x86interp::kSystemGroupRows, x86interp::kBitTestRows);
