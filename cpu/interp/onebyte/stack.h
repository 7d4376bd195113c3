// One-byte stack instructions: PUSH and POP of a register, an immediate or
// an r/m operand, PUSHA and POPA, ENTER and LEAVE, with their dispatch
// rows. A push or pop moves 2 bytes with the 16-bit operand size, 4 with
// the 32-bit one outside 64-bit code and 8 in it; the stack pointer moves
// only after the access succeeded.
#pragma once

#include <array>

#include "cpu/interp/frame/body_steps.h"
#include "cpu/interp/frame/interp.h"

// ---- bodies: W 16, or 32 for the 32- and 64-bit operand sizes
template <u32 W>
X86Exit X86PushReg(X86Insn& insn);
template <u32 W>
X86Exit X86PopReg(X86Insn& insn);
template <bool kByteImmediate, u32 W>
X86Exit X86PushImm(X86Insn& insn);
template <u32 W>
X86Exit X86PopRm(X86Insn& insn);
template <u32 W>
X86Exit X86Pusha(X86Insn& insn);
template <u32 W>
X86Exit X86Popa(X86Insn& insn);
X86Exit X86EnterFrame(X86Insn& insn);
template <u32 W>
X86Exit X86LeaveOpcode(X86Insn& insn);

// ---- rows
namespace x86interp {

constexpr std::array<X86OpcodeRow, 2> WordOrWiderOpcode(u8 first, u8 last, u8 modes, X86OpcodeBody b16,
                                                        X86OpcodeBody wide, const char* name) {
    return {{{first, last, kThird16, modes, kFlagClassNoFlags, 0, b16, name},
             {first, last, kThird32 | kThird64, modes, kFlagClassNoFlags, 0, wide, name}}};
}

// PUSHA and POPA do not exist in 64-bit code (#UD).
inline constexpr auto kStackInstructionRows =
    JoinRows(WordOrWiderOpcode(0x50, 0x57, kAllModes, X86PushReg<16>, X86PushReg<32>, "PUSH Zv"),
             WordOrWiderOpcode(0x58, 0x5F, kAllModes, X86PopReg<16>, X86PopReg<32>, "POP Zv"),
             WordOrWiderOpcode(0x60, 0x60, kModeLegacy, X86Pusha<16>, X86Pusha<32>, "PUSHA"),
             WordOrWiderOpcode(0x61, 0x61, kModeLegacy, X86Popa<16>, X86Popa<32>, "POPA"),
             WordOrWiderOpcode(0x68, 0x68, kAllModes, X86PushImm<false, 16>, X86PushImm<false, 32>, "PUSH Iz"),
             WordOrWiderOpcode(0x6A, 0x6A, kAllModes, X86PushImm<true, 16>, X86PushImm<true, 32>, "PUSH Ib"),
             WordOrWiderOpcode(0x8F, 0x8F, kAllModes, X86PopRm<16>, X86PopRm<32>, "POP Ev"),
             WordOrWiderOpcode(0xC9, 0xC9, kAllModes, X86LeaveOpcode<16>, X86LeaveOpcode<32>, "LEAVE"),
             std::array<X86OpcodeRow, 1>{{OneRow(0xC8, kAllModes, kFlagClassNoFlags, 0, X86EnterFrame, "ENTER Iw,Ib")}});

}  // namespace x86interp

// Every one-byte body of this file, for cpu/interp/frame/fragments.h.
inline constexpr auto kStackRows = x86interp::kStackInstructionRows;
