// The FP/SIMD group of the 0F map: its frame (prefix class, the XMM
// prologue checks, the cycle charge and the two exits), group 15 (0F AE:
// FXSAVE, FXRSTOR, LDMXCSR, STMXCSR, XSAVE, XRSTOR, the fences, CLFLUSH and
// the FS/GS base instructions) and EMMS; the extended-state instructions
// that the 0F map reaches on its own (XGETBV, XSETBV, FEMMS and the group 9
// save forms).
//
// The 0F-map interpreter calls X86InterpretSimdGroup after the opcode byte
// (the low byte of index) on models that report MMX. true: completed, its
// cycles added (the caller then sets the memory-operand flag and adds its
// own entry for the opcode, memory column). false: a fault is queued
// (X86InstructionAborted set), or the opcode has no case here and the
// caller raises #UD.
#pragma once

#include <span>

#include "foundation/types.h"

bool X86InterpretSimdGroup(u16 index, u32* cycles);

// A case of the group: the opcode byte after 0F, the body and its name.
// The body runs the form's own checks and work and returns through
// X86SimdComplete or X86SimdFail.
using X86SimdBody = bool (*)(u32* cycles);
struct X86SimdRow {
    u8 opcode;
    X86SimdBody body;
    const char* mnemonic;
};
X86SimdBody X86SimdBodyAt(u8 opcode);

// The common completion (flag class recorded while recording, 1 cycle,
// true) and the failure exit (1 cycle when aborted with a fault pending,
// false).
bool X86SimdComplete(u32* cycles, u16 flagClass);
bool X86SimdFail(u32* cycles);

// The mandatory-prefix class: the prefix flags & 0x0D (0, 66, F2, F3 or a
// combination, which no form accepts).
u8 X86SimdPrefixClass();

// ---- the FXSAVE image (512 bytes at the decoded operand)
// form64: REX.W in 64-bit code (the 64-bit instruction pointer in bytes
// 8-15). false after a fault; what was written or loaded before it stays.
bool X86Fxsave(bool form64);
bool X86Fxrstor(bool form64);
// The pieces, at offsets of the operand: bytes 0-23, 24-31, the x87
// registers from 32, the XMM registers from 160 (16 in 64-bit code, else
// 8) and the upper halves of the vector registers at 'at'.
bool X86FxsaveX87Header(bool form64);
bool X86FxsaveMxcsr();
bool X86FxsaveX87Registers();
bool X86FxsaveXmmRegisters();
bool X86FxrstorX87Header(bool form64);
bool X86FxrstorMxcsr();
bool X86FxrstorX87Registers();
bool X86FxrstorXmmRegisters();
bool X86XsaveAvxUpper(u32 at);
bool X86XrstorAvxUpper(u32 at);

// MXCSR_MASK: the bits a guest may set in MXCSR; any other is #GP(0).
inline constexpr u32 kX86MxcsrMask = 0x0000FFFF;

// ---- extended state
// XSAVE and XRSTOR on the decoded operand (form64 as above).
bool X86Xsave(bool form64);
bool X86Xrstor(bool form64);
// The offset of the AVX component in the standard XSAVE area.
inline constexpr u32 kX86XsaveAvxOffset = 576;

// XGETBV (0F 01 D0) and XSETBV (0F 01 D1) from their entry checks on:
// flag class 7, LOCK and every mandatory prefix #UD. false after a fault.
bool X86Xgetbv();
bool X86Xsetbv();
// XSAVEOPT, XSAVEC, XSAVES and XRSTORS exist on no model here: #UD.
bool X86Xsaveopt();
bool X86Xsavec();
bool X86Xsaves();
bool X86Xrstors();
