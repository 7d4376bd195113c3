// The computations of CRC32 and PCLMULQDQ in plain integer code (no host
// instruction beyond the base set), shared by the interpreter and the
// helpers that translated code calls.
#pragma once

#include "foundation/types.h"

// The 128-bit carry-less (GF(2)) product of a and b: bit k is the XOR of
// a[i] AND b[k - i]; bit 127 is always 0.
void X86CarrylessMultiply64(u64 a, u64 b, u64* lo, u64* hi);

// CRC-32C (reflected polynomial 0x82F63B78) of crc over the low bytes (1,
// 2, 4 or 8) of value, lowest byte first, bit by bit, with no inversion
// before or after.
u32 X86Crc32c(u32 crc, u64 value, u32 bytes);

// PCLMULQDQ through the helper protocol: X86HelperDest := the product of
// qword imm[0] of X86HelperDest and qword imm[4] of X86HelperSource.
void X86SimdPclmulqdq();

namespace x86sse4 {
// The same on explicit operands (d: destination, also the first source).
void CarrylessMultiply(u8* d, const u8* s, u8 imm);
}  // namespace x86sse4
