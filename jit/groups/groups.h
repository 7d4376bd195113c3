// The group translator's cases and what they share: the r/m operand of a
// case (decoded after the head test, with its memory halves), the
// immediate fetch and the flag words. A case is entered with the ModRM
// byte fetched and answers like a one-byte step: Translated (also after a
// fetch fault, X86InstructionAborted set), NotTranslated (the interpreter
// runs it, raising what it raises), Refused (the block ends before it).
#pragma once

#include "cpu/core/state.h"
#include "jit/emit/emitter.h"
#include "jit/onebyte/driver.h"
#include "jit/onebyte/operands.h"

namespace jit {

using JitGroupCase = JitStepResult (*)(JitInsn& insn, u8 modrm, u32 index);

// The row of a group index (its group base without the size bank) and the
// reg field.
inline u32 JitGroupRow(u32 index) { return index & 0xF8; }
inline u32 JitGroupReg(u32 index) { return index & 7; }

inline const Cell kJitGuestFlags = JIT_CELL(X86Rflags);
inline const Cell kJitFlagsCopy = JIT_CELL(JitFlagsScratch);

struct JitGroupOperand {
    Cell cell{};  // the register slot, or X86Operand.value
    bool memory = false;
    X86SegmentRegister* segment = nullptr;
    u8 width = 0;
};

// The head test and the decode: a memory operand of a later instruction in
// the block is refused before anything past the ModRM byte is fetched.
// False when the case stops there (*result says how).
bool JitGroupDecode(JitInsn& insn, u8 modrm, u8 width, JitGroupOperand* op, JitStepResult* result);
// The read and write halves of a read-modify-write of a memory operand
// (qword: the 64-bit linear routines), and a plain read; nothing for a
// register operand.
void JitGroupRmwRead(JitInsn& insn, const JitGroupOperand& op);
void JitGroupRmwWrite(JitInsn& insn, const JitGroupOperand& op);
void JitGroupRead(JitInsn& insn, const JitGroupOperand& op);
// The plain read leaving the value in RAX where it can (zero-extended): the
// operand to use then, else its cell.
Rm JitGroupReadOperand(JitInsn& insn, const JitGroupOperand& op);
// An immediate of `bytes` (1, 2 or 4) taken as a constant, sign-extended
// to `width` bytes when `signExtend` or when a dword goes into a qword;
// false after a fetch fault.
bool JitGroupImmediate(u8 bytes, bool signExtend, u8 width, i64* value);
// The same through the live-capable fetchers: *host is the address of the
// immediate's code bytes when the code is to read them at run time (the
// block records the live operand and ends after the instruction), else
// null with the value in *value.
bool JitGroupLiveImmediate(u8 bytes, bool signExtend, u8 width, i64* value, const u8** host);
// Loads a live immediate of `bytes` into dst (sign-extended when asked,
// else zero-extended to dst's width); flags unchanged.
void JitEmitLoadLiveImmediate(Emitter& e, Reg dst, const u8* host, u8 bytes, bool signExtend);
// qword to qword cell copy through RAX.
void JitCopyQword(Emitter& e, Cell to, Cell from);

// For a case whose routine may fault: the cycles are charged as the
// interpreter charges a faulting instruction, and the routine charges the
// rest (JitCompletionCycles, stored here) when it completes. Called after
// the decode, before the routine's call; `extra` is added on completion
// only (the longer divisions).
void JitGroupChargeOnCompletion(JitInsn& insn, u32 index, u32 extra = 0);
// Its two halves: the cycles the routine charges on completion, and their
// store (for a case whose inline form charges them itself and stores them
// only on its slow path).
u32 JitGroupCompletionCycles(JitInsn& insn, u32 index, u32 extra = 0);
void JitGroupStoreCompletionCycles(JitInsn& insn, u32 cycles);

// The cases by family.
JitStepResult JitGroupAluImmediate(JitInsn& insn, u8 modrm, u32 index);  // 80-83
JitStepResult JitGroupTestImmediate(JitInsn& insn, u8 modrm, u32 index);  // F6/F7 /0 /1
JitStepResult JitGroupNot(JitInsn& insn, u8 modrm, u32 index);
JitStepResult JitGroupNeg(JitInsn& insn, u8 modrm, u32 index);
JitStepResult JitGroupIncDec(JitInsn& insn, u8 modrm, u32 index);  // FE/FF /0 /1
JitStepResult JitGroupShift(JitInsn& insn, u8 modrm, u32 index);   // C0, C1, D0-D3
JitStepResult JitGroupMultiply(JitInsn& insn, u8 modrm, u32 index);  // F6/F7 /4 /5
JitStepResult JitGroupDivide(JitInsn& insn, u8 modrm, u32 index);    // F6/F7 /6 /7
JitStepResult JitGroupNearTransfer(JitInsn& insn, u8 modrm, u32 index);  // FF /2 /4
JitStepResult JitGroupFarTransfer(JitInsn& insn, u8 modrm, u32 index);   // FF /3 /5
JitStepResult JitGroupPush(JitInsn& insn, u8 modrm, u32 index);          // FF /6
JitStepResult JitGroupBitTest(JitInsn& insn, u8 modrm, u32 index);       // 0F BA /4-/7
JitStepResult JitGroupSystem(JitInsn& insn, u8 modrm, u32 index);        // 0F 00, 0F 01

}  // namespace jit
