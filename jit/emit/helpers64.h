// 64-bit operations that generated code calls instead of inlining them:
// rotates, shifts, NEG and the 64 x 64 multiplies. Each routine reads its
// operands through the helper pointers of g_x86 and computes with the
// interpreter's shared arithmetic, so both engines give one result; the
// emitters store the pointers and call it (no bracket: none can fault).
#pragma once

#include "jit/emit/emitter.h"

// The qword at JitHelperArgPtr rotated or shifted by the count byte at
// JitHelperArg2Ptr (AND 63; 0 changes nothing), the flags word at
// JitHelperFlagsPtr updated.
void X86Rol64() noexcept;
void X86Ror64() noexcept;
void X86Rcl64() noexcept;
void X86Rcr64() noexcept;
void X86Shl64() noexcept;
void X86Shr64() noexcept;
void X86Sar64() noexcept;
// The qword at JitHelperArgPtr negated.
void X86Neg64() noexcept;
// The qwords at JitHelperArg2Ptr and JitHelperArg3Ptr multiplied into the
// 16 bytes at JitHelperArgPtr (low qword first).
void X86Mul64x64() noexcept;
void X86Imul64x64() noexcept;

namespace jit {

// operand (an 8-byte cell) by 1, or by the count byte cell.
void JitEmitShift64By1HelperCall(Emitter& e, ShiftOp op, Cell operand, Cell flags);
void JitEmitShift64HelperCall(Emitter& e, ShiftOp op, Cell operand, Cell count, Cell flags);
void JitEmitNeg64HelperCall(Emitter& e, Cell operand, Cell flags);
// high:low := a * b; high may be null (IMUL with two or three operands).
void JitEmitMul64HelperCall(Emitter& e, Cell high, Cell low, Cell a, Cell b, Cell flags);
void JitEmitImul64HelperCall(Emitter& e, const Cell* high, Cell low, Cell a, Cell b, Cell flags);

// Stores a cell's address into a pointer cell (8 bytes, a sign-extended
// imm32: g_x86 lies below 2 GB).
void JitEmitStorePointer(Emitter& e, Cell pointerCell, Cell target);

}  // namespace jit
