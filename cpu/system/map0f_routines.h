// Routines translated code calls for the two-byte map: the interpreter's
// own steps on operands named by cells, so both engines give one result.
// No arguments.
#pragma once

#include "foundation/types.h"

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
