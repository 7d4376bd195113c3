// Operands of the one-byte steps: register slots by number and width, the
// r/m decode by address size and code kind (no read emitted), and the
// memory accesses, one emitted call per access kind, each bracketed:
// through the segment's slot outside 64-bit code, the linear routine in
// 64-bit code. The segment the block stored is void after every call.
#pragma once

#include "cpu/core/state.h"
#include "jit/emit/emitter.h"
#include "jit/onebyte/driver.h"

namespace jit {

// A guest register (REX.R added by the caller) at a width: the byte table
// of the instruction (AH-BH without REX), else the slot itself.
Cell JitRegisterSlot(u32 number, u8 width);
// The register of ModRM.reg OR REX.R.
Cell JitRegField(u8 modrm, u8 width);
// The r/m operand into g_jitTranslation (X86RmOperandPtr, X86CycleKind);
// false after a fetch fault. A qword in 64-bit code with 32-bit addresses
// uses the dword decoder (the same slots).
bool JitDecodeRm(JitInsn& insn, u8 modrm, u8 width, X86SegmentRegister** segment);
// One bracketed call: the slot outside 64-bit code, routine64 in it;
// checked for a routine that only moves the operand (JitEmitBeforeHelperCall).
void JitCallBracketed(Emitter& e, bool longMode, const X86AccessorFn* slot, X86AccessorFn routine64,
                      bool checked = false);
// The operand into X86Operand.value; the read and write halves of a
// read-modify-write (byte, word, dword).
void JitEmitOperandRead(JitInsn& insn, X86SegmentRegister* segment, u8 width);
// The same, but true when the value was left in RAX (zero-extended) and
// X86Operand.value not written (64-bit code with "hit-registers").
bool JitEmitOperandReadToRax(JitInsn& insn, X86SegmentRegister* segment, u8 width);
// JitEmitOperandWrite of a source cell (a register slot), which the
// write fills X86Operand.value from; in 64-bit code with "hit-registers"
// the hit stores the source itself and only the slow path fills the cell.
void JitEmitOperandWriteFrom(JitInsn& insn, X86SegmentRegister* segment, u8 width, const Cell* source);
// A plain write of the constant `value` (a qword's within a sign-extended
// imm32); in 64-bit code the hit stores the constant itself.
void JitEmitOperandWriteOf(JitInsn& insn, X86SegmentRegister* segment, u8 width, i64 value);
void JitEmitRmwRead(JitInsn& insn, X86SegmentRegister* segment, u8 width);
void JitEmitRmwWrite(JitInsn& insn, X86SegmentRegister* segment, u8 width);

}  // namespace jit

namespace jit {

// A plain write of X86Operand.value (byte to qword; a qword only in 64-bit
// code), bracketed like the reads.
void JitEmitOperandWrite(JitInsn& insn, X86SegmentRegister* segment, u8 width);
// The qword halves of a read-modify-write at X86Operand.linear (64-bit
// code only).
void JitEmitRmwReadQword(JitInsn& insn);
void JitEmitRmwWriteQword(JitInsn& insn);
// A 32-bit far pointer, offset dword then selector word, into
// X86Operand.value (outside 64-bit code; the 16-bit pointer is a dword
// read).
void JitEmitFarPointerRead(JitInsn& insn);
// One bracketed call of a routine that works on cells (X86OperandPtr and
// the rest); the stored-segment record is void after it.
void JitCallRoutineBracketed(Emitter& e, Routine routine, bool checked = false);
// The same for a routine whose work depends on the budget's value (a
// charge floored at 0: far transfers, gates, task switches, deliveries,
// mode switches): it sees the budget the interpreter's body sees, less
// the cycles of the chain's earlier instructions (which the runner charges
// when the chain returns) and of the instruction's prefixes. They are
// given back behind the call, on the fault path too, so the chain's charge
// stays as it was.
void JitCallBudgetRoutineBracketed(JitInsn& insn, Routine routine);
// X86Operand.segment := segment, unless the block's code stored it last.
void JitEmitStoreSegment(Emitter& e, X86SegmentRegister* segment);
// One bracketed call through a routine-pointer cell (a stack slot of SS,
// a segment slot) in every code kind; the stored-segment record is void
// after it.
void JitCallSlotBracketed(Emitter& e, const X86AccessorFn* slot, bool checked = false);
// Charges the cycles the instruction's prefixes added so far now instead
// of with its block, and drops them from the instruction: for a routine
// that reads the budget (a run sized by it, a charge floored at 0), which
// the interpreter has charged them by the time its body runs.
void JitChargePrefixesNow(JitInsn& insn);

}  // namespace jit
