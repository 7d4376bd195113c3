// Routines translated code calls for the two-byte map: the interpreter's
// own steps on operands named by cells, so both engines give one result.
// No arguments.
#pragma once

#include "cpu/core/state.h"
#include "foundation/types.h"

// F3 0F BC and F3 0F BD count zeros (TZCNT, LZCNT) on a model with the
// feature; on one without, the prefix is ignored (BSF, BSR).
inline bool X86CountsZeros(bool forward) {
    const X86FeatureWordsBlock& f = g_x86.X86FeatureWords;
    return forward ? (f.leaf7Ebx & (1u << 3)) != 0 : (f.ext1Ecx & (1u << 5)) != 0;
}

// SHLD and SHRD: the operand at X86OperandPtr (2, 4 or 8 bytes; a dword
// is stored as 8 bytes, as into a register slot) shifted by the count
// byte at X86HandlerImmediate with the bits of the source at
// X86Operand2Ptr; the flags word at X86FlagsPtr (a copy of RFLAGS)
// changes only for a masked count other than 0, with AF kept. The operand
// is stored for every count.
void X86ShldWord() noexcept;
void X86ShldDword() noexcept;
void X86ShldQword() noexcept;
void X86ShrdWord() noexcept;
void X86ShrdDword() noexcept;
void X86ShrdQword() noexcept;

// The system instructions of the two-byte map: the interpreter's bodies
// with the checks it makes when they run (CPL, the mode, CR4.DE and
// CR4.TSD of the moment: a page translated at CPL 0 may run at CPL 3).
// Each may fault: it answers false after a fault with nothing of the
// instruction done, and charges JitCompletionCycles when it completes.
// SYSCALL, CLTS, INVD and WBINVD, WRMSR, RDTSC, RDMSR, SYSENTER, CPUID,
// SWAPGS and RDTSCP on the guest registers (the LOCK, gate and feature
// tests are the translator's).
bool JitHelperSyscall() noexcept;
bool JitHelperClts() noexcept;
bool JitHelperInvalidateCaches() noexcept;
bool JitHelperWrmsr() noexcept;
bool X86RdtscChecked() noexcept;
bool JitHelperRdmsr() noexcept;
bool JitHelperSysenter() noexcept;
bool JitHelperCpuid() noexcept;
bool JitHelperSwapgs() noexcept;
bool JitHelperRdtscp() noexcept;
// #GP(0) above CPL 0: the moves from control registers and to and from
// debug registers check it before their transfer.
bool X86CheckCpl0() noexcept;
// MOV CRn, r32 outside long mode: #GP(0) above CPL 0, then the register's
// rules on the dword at X86OperandPtr (CR8: the task priority).
bool X86MovCr0FromOperand() noexcept;
bool X86MovCr2FromOperand() noexcept;
bool X86MovCr3FromOperand() noexcept;
bool X86MovCr4FromOperand() noexcept;
bool X86MovCr8FromOperand() noexcept;
// MOV r32, DRn and MOV DRn, r32 outside long mode for the number in
// X86HandlerImmediate, the general register's slot at X86OperandPtr:
// #GP(0) above CPL 0, DR4 and DR5 by CR4.DE of the moment.
bool X86MovFromDebugRegister() noexcept;
bool X86MovToDebugRegister() noexcept;
// LAR and LSL of the selector word at X86OperandPtr into the register slot
// at X86Operand2Ptr (16 bits, or 32 for the wider sizes); #UD outside
// protected mode.
bool X86LarWord() noexcept;
bool X86LarDword() noexcept;
bool X86LslWord() noexcept;
bool X86LslDword() noexcept;
// LAR's and LSL's #UD outside protected mode before a memory operand is
// read: a fault here gives JitCompletionCycles back (the operand's address
// cycles and column, which the interpreter does not charge before the
// decode).
bool X86LarLslModeCheck() noexcept;

// These may fault (false after a queued fault, nothing changed):
// FEMMS (AMD models, which the caller has checked): its interpreter's body
// with the EM, TS and feature checks; the LOCK prefix the translator
// refused is not looked at. A fault gives back the cycle a completed FEMMS
// costs at least, as the interpreter charges it.
bool X86FemmsFromTranslated() noexcept;
// LSS: SS from the selector word at X86Operand2Ptr with the stack-segment
// load of the mode, as the interpreter's LSS (no interrupt shadow, unlike
// MOV SS).
bool X86LoadSsFromFarPointer() noexcept;
