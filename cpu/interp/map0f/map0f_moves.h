// Two-byte moves: Jcc with a 16- or 32-bit displacement, SETcc, CMOVcc,
// MOVZX, MOVSX, BSWAP, PUSH and POP of FS and GS, and the far-pointer
// loads LSS, LFS and LGS, with their dispatch rows.
#pragma once

#include <array>

#include "cpu/interp/map0f/map0f.h"

// ---- bodies (W: operand width in bits)
// Jcc: W 16, or 32 for the 32- and 64-bit sizes.
template <u32 W>
X86Exit X86JccNear(X86Insn& insn);
X86Exit X86Setcc(X86Insn& insn);
template <u32 W>
X86Exit X86Cmovcc(X86Insn& insn);
// MOVZX and MOVSX from an S-bit source into a D-bit register.
template <bool kSigned, u32 S, u32 D>
X86Exit X86MoveExtend(X86Insn& insn);
template <u32 W>
X86Exit X86Bswap(X86Insn& insn);
// FS (kGs false) or GS; W 16, or 32 for the 32- and 64-bit sizes.
template <bool kGs, u32 W>
X86Exit X86PushFsGs(X86Insn& insn);
template <bool kGs, u32 W>
X86Exit X86PopFsGs(X86Insn& insn);
// B2 LSS, B4 LFS, B5 LGS.
template <u32 W>
X86Exit X86LoadSsFsGs(X86Insn& insn);

// ---- rows
namespace x86interp {

constexpr std::array<X86TwoByteRow, 2> WordOrWider0F(u8 first, u8 last, u16 flagClass, X86OpcodeBody b16,
                                                     X86OpcodeBody wide, const char* name) {
    return {{{first, last, kThird16, flagClass, 0, X86Gate::kNone, b16, name},
             {first, last, kThird32 | kThird64, flagClass, 0, X86Gate::kNone, wide, name}}};
}

// CMOVcc tests CMOV only with 16- and 32-bit operands, BSWAP the 80486
// only with them.
inline constexpr auto kTwoByteMoveRowList = JoinRows(
    WordOrWider0F(0x80, 0x8F, kFlagClassNone, X86JccNear<16>, X86JccNear<32>, "Jcc Jz"),
    std::array<X86TwoByteRow, 7>{{
        TwoByte(0x90, 0x9F, kAllThirds, kFlagClassNone, 0, X86Gate::kNone, X86Setcc, "SETcc Eb"),
        TwoByte(0x40, 0x4F, kThird16, kFlagClassNone, 0, X86Gate::kCmov, X86Cmovcc<16>, "CMOVcc Gv,Ev"),
        TwoByte(0x40, 0x4F, kThird32, kFlagClassNone, 0, X86Gate::kCmov, X86Cmovcc<32>, "CMOVcc Gv,Ev"),
        TwoByte(0x40, 0x4F, kThird64, kFlagClassNone, 0, X86Gate::kNone, X86Cmovcc<64>, "CMOVcc Gv,Ev"),
        TwoByte(0xC8, 0xCF, kThird16, kFlagClassNoFlags, 0, X86Gate::kModel486, X86Bswap<16>, "BSWAP Zv"),
        TwoByte(0xC8, 0xCF, kThird32, kFlagClassNoFlags, 0, X86Gate::kModel486, X86Bswap<32>, "BSWAP Zv"),
        TwoByte(0xC8, 0xCF, kThird64, kFlagClassNoFlags, 0, X86Gate::kNone, X86Bswap<64>, "BSWAP Zv"),
    }},
    Sized0F(0xB6, 0xB6, kFlagClassNoFlags, 0, X86Gate::kNone, X86MoveExtend<false, 8, 16>,
            X86MoveExtend<false, 8, 32>, X86MoveExtend<false, 8, 64>, "MOVZX Gv,Eb"),
    Sized0F(0xB7, 0xB7, kFlagClassNoFlags, 0, X86Gate::kNone, X86MoveExtend<false, 16, 16>,
            X86MoveExtend<false, 16, 32>, X86MoveExtend<false, 16, 64>, "MOVZX Gv,Ew"),
    Sized0F(0xBE, 0xBE, kFlagClassNoFlags, 0, X86Gate::kNone, X86MoveExtend<true, 8, 16>,
            X86MoveExtend<true, 8, 32>, X86MoveExtend<true, 8, 64>, "MOVSX Gv,Eb"),
    Sized0F(0xBF, 0xBF, kFlagClassNoFlags, 0, X86Gate::kNone, X86MoveExtend<true, 16, 16>,
            X86MoveExtend<true, 16, 32>, X86MoveExtend<true, 16, 64>, "MOVSX Gv,Ew"),
    WordOrWider0F(0xA0, 0xA0, kFlagClassNoFlags, X86PushFsGs<false, 16>, X86PushFsGs<false, 32>, "PUSH FS"),
    WordOrWider0F(0xA1, 0xA1, kFlagClassNoFlags, X86PopFsGs<false, 16>, X86PopFsGs<false, 32>, "POP FS"),
    WordOrWider0F(0xA8, 0xA8, kFlagClassNoFlags, X86PushFsGs<true, 16>, X86PushFsGs<true, 32>, "PUSH GS"),
    WordOrWider0F(0xA9, 0xA9, kFlagClassNoFlags, X86PopFsGs<true, 16>, X86PopFsGs<true, 32>, "POP GS"),
    Sized0F(0xB2, 0xB2, kFlagClassNoFlags, 0, X86Gate::kNone, X86LoadSsFsGs<16>, X86LoadSsFsGs<32>,
            X86LoadSsFsGs<64>, "LSS Gv,Mp"),
    Sized0F(0xB4, 0xB5, kFlagClassNoFlags, 0, X86Gate::kNone, X86LoadSsFsGs<16>, X86LoadSsFsGs<32>,
            X86LoadSsFsGs<64>, "LFS/LGS Gv,Mp"));

}  // namespace x86interp

// Every two-byte body of this file, for cpu/interp/map0f/map0f_fragments.h.
inline constexpr auto kTwoByteMoveRows = x86interp::kTwoByteMoveRowList;
