// The 0F-map translator's cases and what they share. A case is entered
// with the second opcode byte fetched, LOCK and the row's gate already
// tested, and answers like a one-byte step: Translated (also after a fetch
// fault, X86InstructionAborted set), NotTranslated (the interpreter runs
// it), Refused (the block ends before it). The frame charges the cycles
// of a translated case as the interpreter's 0F frame charges them.
#pragma once

#include "cpu/core/state.h"
#include "jit/emit/emitter.h"
#include "jit/onebyte/driver.h"
#include "jit/onebyte/transfers.h"

namespace jit {

using Jit0FCase = JitStepResult (*)(JitInsn& insn, u8 opcode);

inline const Cell kJit0FFlags = JIT_CELL(X86Rflags);

// The r/m operand of a case: a register slot, or X86Operand.value between
// the read and the write of a memory operand.
struct Jit0FOperand {
    Cell cell{};
    bool memory = false;
    X86SegmentRegister* segment = nullptr;
    u8 width = 0;
    u8 modrm = 0;
};

// Fetches the ModRM byte and decodes the r/m operand of `width`; a memory
// operand of a later instruction in the block is refused before anything
// past the ModRM byte is fetched, unless `insideBlock` (a form whose memory
// access is a plain read or write, which may stand inside a block while
// that mechanism is on). False when the case stops there (*result says
// how).
bool Jit0FDecode(JitInsn& insn, u8 width, Jit0FOperand* op, JitStepResult* result, bool insideBlock = false);
// The plain read, the plain write and the read-modify-write halves of a
// memory operand (qwords in 64-bit code); nothing for a register.
void Jit0FRead(JitInsn& insn, const Jit0FOperand& op);
// Jit0FRead, but a memory operand of 64-bit code may be left in RAX
// (zero-extended) instead of its cell: true when it is.
bool Jit0FReadToRax(JitInsn& insn, const Jit0FOperand& op);
void Jit0FWrite(JitInsn& insn, const Jit0FOperand& op);
void Jit0FRmwRead(JitInsn& insn, const Jit0FOperand& op);
void Jit0FRmwWrite(JitInsn& insn, const Jit0FOperand& op);

// The cycle column of the 0F entry the frame charges (0 register or taken,
// 1 memory or not taken); a case that charges another than its operand's
// sets it.
void Jit0FSetColumn(u8 column);
// For a case whose routine may fault (called after the decode, before the
// routine's call): the block charges what the interpreter charges when the
// instruction faults, and the routine charges the rest
// (JitCompletionCycles, stored here) when it completes.
void Jit0FChargeOnCompletion(JitInsn& insn, u8 opcode);
// The ModRM byte of a 0F 01 register form the map translates itself.
u8 Jit0FGroupModrm();


// The families.
JitStepResult Jit0FJcc(JitInsn& insn, u8 opcode);        // 80-8F
JitStepResult Jit0FCmov(JitInsn& insn, u8 opcode);       // 40-4F
JitStepResult Jit0FSetcc(JitInsn& insn, u8 opcode);      // 90-9F
JitStepResult Jit0FMoveExtend(JitInsn& insn, u8 opcode); // B6, B7, BE, BF
JitStepResult Jit0FBswap(JitInsn& insn, u8 opcode);      // C8-CF
JitStepResult Jit0FBitTest(JitInsn& insn, u8 opcode);    // A3, AB, B3, BB
JitStepResult Jit0FBitScan(JitInsn& insn, u8 opcode);    // BC, BD
JitStepResult Jit0FImul(JitInsn& insn, u8 opcode);       // AF
JitStepResult Jit0FXadd(JitInsn& insn, u8 opcode);       // C0, C1
JitStepResult Jit0FCmpxchg(JitInsn& insn, u8 opcode);    // B0, B1
JitStepResult Jit0FDoubleShift(JitInsn& insn, u8 opcode);  // A4, A5, AC, AD
JitStepResult Jit0FSystem(JitInsn& insn, u8 opcode);  // 05, 06, 08, 09, 30-32, 34, A2
JitStepResult Jit0FGroup7Register(JitInsn& insn, u8 opcode);  // 0F 01 F8, F9
JitStepResult Jit0FLarLsl(JitInsn& insn, u8 opcode);          // 02, 03
JitStepResult Jit0FMoveControl(JitInsn& insn, u8 opcode);     // 20, 22
JitStepResult Jit0FMoveDebug(JitInsn& insn, u8 opcode);       // 21, 23
JitStepResult Jit0FGroup9(JitInsn& insn, u8 opcode);     // C7
JitStepResult Jit0FHintNop(JitInsn& insn, u8 opcode);    // 18-1F
JitStepResult Jit0FPrefetch(JitInsn& insn, u8 opcode);   // 0D
JitStepResult Jit0FFemms(JitInsn& insn, u8 opcode);      // 0E
JitStepResult Jit0FPushFsGs(JitInsn& insn, u8 opcode);   // A0, A8
JitStepResult Jit0FPopFsGs(JitInsn& insn, u8 opcode);    // A1, A9
JitStepResult Jit0FLoadFarPointer(JitInsn& insn, u8 opcode);  // B2, B4, B5

}  // namespace jit
