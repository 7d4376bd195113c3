// Routines translated code calls for the ModRM groups: shifts and rotates
// of byte, word and dword operands, MUL, IMUL, DIV and IDIV of the
// accumulator, near indirect JMP and PUSH of an operand. Each runs the
// interpreter's own arithmetic or step, so both engines give one result.
// No arguments; operands in cells. Those that may fault charge
// JitCompletionCycles when they complete, and return false after a fault
// with nothing of the instruction done.
#pragma once

#include "foundation/types.h"

// The operand at JitHelperArgPtr (1, 2 or 4 bytes) rotated or shifted by
// the count byte at JitHelperArg2Ptr, the flags word at JitHelperFlagsPtr
// updated. The count is read before the operand is written (ROL CL, CL).
#define X86_GROUP_SHIFT_ROUTINES(op) \
    void X86##op##Byte() noexcept;   \
    void X86##op##Word() noexcept;   \
    void X86##op##Dword() noexcept;
X86_GROUP_SHIFT_ROUTINES(Rol)
X86_GROUP_SHIFT_ROUTINES(Ror)
X86_GROUP_SHIFT_ROUTINES(Rcl)
X86_GROUP_SHIFT_ROUTINES(Rcr)
X86_GROUP_SHIFT_ROUTINES(Shl)
X86_GROUP_SHIFT_ROUTINES(Shr)
X86_GROUP_SHIFT_ROUTINES(Sar)
#undef X86_GROUP_SHIFT_ROUTINES

// MUL and IMUL of the accumulator by the operand at X86OperandPtr: AX :=
// AL * byte, else rDX:rAX := rAX * operand, the flags of X86Rflags as the
// interpreter sets them. Cannot fault.
void X86MulAccByte() noexcept;
void X86MulAccWord() noexcept;
void X86MulAccDword() noexcept;
void X86MulAccQword() noexcept;
void X86ImulAccByte() noexcept;
void X86ImulAccWord() noexcept;
void X86ImulAccDword() noexcept;
void X86ImulAccQword() noexcept;
// DIV and IDIV of the accumulator pair by the divisor at X86OperandPtr:
// #DE for a divisor of 0 or a quotient that does not fit, with nothing
// changed (false); DIV inverts the six status flags, IDIV keeps them.
bool X86DivAccByte() noexcept;
bool X86DivAccWord() noexcept;
bool X86DivAccDword() noexcept;
bool X86DivAccQword() noexcept;
bool X86IdivAccByte() noexcept;
bool X86IdivAccWord() noexcept;
bool X86IdivAccDword() noexcept;
bool X86IdivAccQword() noexcept;

// CALL near to the word, dword or qword at X86OperandPtr (the one-byte
// map's near-call routines).
bool X86CallNearRmWord() noexcept;
bool X86CallNearRmDword() noexcept;
bool X86CallNearRmQword() noexcept;
// JMP near to the word, dword or qword at X86OperandPtr: a target above
// the CS limit outside 64-bit code, or not canonical in it, is #GP(0) with
// nothing changed; the runner's position moves with RIP.
bool X86JmpNearIndirectWord() noexcept;
bool X86JmpNearIndirectDword() noexcept;
bool X86JmpNearIndirectQword() noexcept;
// PUSH of the word, dword or qword at X86OperandPtr by the stack size.
bool X86PushRmWord() noexcept;
bool X86PushRmDword() noexcept;
bool X86PushRmQword() noexcept;

// The descriptor-table and system control groups (0F 00, 0F 01) after
// their decode: X86OperandPtr is the register slot of a register operand
// and null for a memory operand, whose address the generated code left in
// X86Operand. Each makes the interpreter's checks at run time (the mode,
// CPL and CR4.UMIP of the moment) in its order.
// SLDT, STR, SMSW: the selector or machine status word into r/m (a wider
// register takes it zero-extended, memory a word).
bool X86SldtWord() noexcept;
bool X86SldtWide() noexcept;
bool X86StrWord() noexcept;
bool X86StrWide() noexcept;
bool X86SmswWord() noexcept;
bool X86SmswWide() noexcept;
// LLDT, LTR, VERR, VERW, LMSW of the word at X86OperandPtr.
bool X86LldtRm() noexcept;
bool X86LtrRm() noexcept;
bool X86VerrRm() noexcept;
bool X86VerwRm() noexcept;
bool X86LmswRm() noexcept;
// SGDT, SIDT, LGDT, LIDT of a memory operand outside 64-bit code (the
// 16-bit forms of the 80286-class models store 0xFF as the base's top byte,
// load 24 bits of it); INVLPG.
bool X86SgdtWord() noexcept;
bool X86SgdtDword() noexcept;
bool X86SidtWord() noexcept;
bool X86SidtDword() noexcept;
bool X86LgdtWord() noexcept;
bool X86LgdtDword() noexcept;
bool X86LidtWord() noexcept;
bool X86LidtDword() noexcept;
bool X86InvlpgRm() noexcept;

// Far CALL and JMP through a memory pointer (FF /3, /5): offset then
// selector, 2 + 2 bytes (already read into X86Operand.value), 4 + 2 or
// (JMP with REX.W) 8 + 2 read here at the operand; the operand size of the
// transfer is X86OperandSizePrefix, which the generated code stores.
bool X86CallFarRmWord() noexcept;
bool X86CallFarRmDword() noexcept;
bool X86JmpFarRmWord() noexcept;
bool X86JmpFarRmDword() noexcept;
bool X86JmpFarRmQword() noexcept;
