// One-byte string instructions: MOVS, CMPS, STOS, LODS and SCAS, single
// and repeated, with their dispatch rows. The source is the data segment
// (an override applies), the destination ES; in 64-bit code every element
// goes through the 64-bit linear accessors, the source adding an FS or GS
// base. A repeat that has elements left sets RIP back to the instruction.
#pragma once

#include <array>

#include "cpu/interp/frame/body_steps.h"
#include "cpu/interp/frame/interp.h"

// ---- bodies (W: element width in bits)
template <u32 W>
X86Exit X86Movs(X86Insn& insn);
template <u32 W>
X86Exit X86Cmps(X86Insn& insn);
template <u32 W>
X86Exit X86Stos(X86Insn& insn);
template <u32 W>
X86Exit X86Lods(X86Insn& insn);
template <u32 W>
X86Exit X86Scas(X86Insn& insn);

// ---- rows
namespace x86interp {

// MOVS, STOS and LODS leave the flags alone (class 7 before anything);
// CMPS and SCAS record their own class.
constexpr auto StringRows(u8 opcode, u16 flagClass, X86OpcodeBody b8, X86OpcodeBody b16, X86OpcodeBody b32,
                          X86OpcodeBody b64, const char* name) {
    return JoinRows(std::array<X86OpcodeRow, 1>{{OneRow(opcode, kAllModes, flagClass, 0, b8, name)}},
                    SizedOpcode(static_cast<u8>(opcode + 1), kAllModes, flagClass, 0, b16, b32, b64, name));
}

inline constexpr auto kStringRowList = JoinRows(
    StringRows(0xA4, kFlagClassNoFlags, X86Movs<8>, X86Movs<16>, X86Movs<32>, X86Movs<64>, "MOVS"),
    StringRows(0xA6, kFlagClassNone, X86Cmps<8>, X86Cmps<16>, X86Cmps<32>, X86Cmps<64>, "CMPS"),
    StringRows(0xAA, kFlagClassNoFlags, X86Stos<8>, X86Stos<16>, X86Stos<32>, X86Stos<64>, "STOS"),
    StringRows(0xAC, kFlagClassNoFlags, X86Lods<8>, X86Lods<16>, X86Lods<32>, X86Lods<64>, "LODS"),
    StringRows(0xAE, kFlagClassNone, X86Scas<8>, X86Scas<16>, X86Scas<32>, X86Scas<64>, "SCAS"));

}  // namespace x86interp

// Every one-byte body of this file, for cpu/interp/frame/fragments.h.
inline constexpr auto kStringRows = x86interp::kStringRowList;
