// 64-bit guest arithmetic as native REX.W host code: ALU operations, INC
// and DEC, and the immediate forms, on 8-byte cells of g_x86 (a register
// slot, the operand buffer), with the merge of the six status flags into a
// flags word (X86Rflags or JitFlagsScratch) in RFLAGS bit positions.
//
// `live` is the caller's narrowed mask of flags a later instruction reads;
// only whether it is 0 matters. With 0 the merge is left out, except for
// SBB, CMP and TEST, which always merge. The merge writes only the flags
// its operation writes: AND, OR, XOR and TEST give AF = 0, INC and DEC keep
// CF; every other bit of the word keeps its value.
#pragma once

#include "jit/emit/emitter.h"

namespace jit {

// Which operand a memory read left in RAX instead of its cell.
enum class JitInRax : u8 { None, Src, Dst };
// dst := dst op src (CMP: flags only), with the merge. With inRax the
// operand named is RAX (Dst: CMP only).
void JitEmitAlu64(Emitter& e, AluOp op, Cell dst, Cell src, Cell flags, u16 live, JitInRax inRax = JitInRax::None);
// The source operand of an operation encoded next (no flag is changed on
// the way): the host register that holds guest register slot `src` (4 or
// 8 bytes), else the accumulator loaded from it.
Reg JitSourceRegister(Emitter& e, Cell src, u8 width);
void JitEmitTest64(Emitter& e, Cell dst, Cell src, Cell flags, JitInRax inRax = JitInRax::None);
// The same with a 64-bit immediate given as two dwords; a value that is a
// sign-extended dword is encoded as one.
void JitEmitAlu64Imm(Emitter& e, AluOp op, Rm dst, u32 immLow, u32 immHigh, Cell flags, u16 live);
void JitEmitTest64Imm(Emitter& e, Rm dst, u32 immLow, u32 immHigh, Cell flags);
// operand := operand +/- 1 (CF kept).
void JitEmitInc64(Emitter& e, Cell operand, Cell flags, u16 live);
void JitEmitDec64(Emitter& e, Cell operand, Cell flags, u16 live);

// Copies the host flags of the instruction just emitted into the flags
// word: the bits of `written` are cleared, those of `copied` (a subset)
// taken from the host, the others kept. No flag-changing instruction may
// stand between the operation and this. With the lazy flags on the host
// flags keep them for X86Rflags (those pending that the operation writes
// superseded before it).
void JitEmitFlagMerge(Emitter& e, Cell flags, u16 written, u16 copied);

inline constexpr u16 kJitArithFlags = 0x08D5;  // OF SF ZF AF PF CF
inline constexpr u16 kJitIncDecFlags = 0x08D4;  // CF kept

}  // namespace jit
