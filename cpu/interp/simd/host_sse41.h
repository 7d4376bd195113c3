// The SSE4.1 floating-point operations that depend on the guest's MXCSR:
// the rounding forms and the dot products. Results are IEEE single and
// double as the instructions define them, the exception flags they raise
// ORed into the guest MXCSR cell, no exception delivered; the host MXCSR is
// 0x1F80 before and after each call. Only base SSE2 host instructions are
// used.
#pragma once

#include "foundation/types.h"

// ROUNDPS, ROUNDPD, ROUNDSS, ROUNDSD.
enum class X86RoundForm : u8 { kPs, kPd, kSs, kSd };

namespace x86sse41 {

// d := the lanes of s rounded to integers (the scalar forms: lane 0 only,
// the rest of d kept). imm bits 0-1 the rounding mode unless bit 2 takes
// MXCSR.RC; bit 3 suppresses the precision flag. A NaN comes back quiet
// (IE for a signalling one); infinities, zeros and integers stay; with
// MXCSR.DAZ a denormal is a zero of its sign.
void Round(X86RoundForm form, u8* d, const u8* s, u8 imm);

// DPPS and DPPD: the products of the lanes imm[7:4] selects (+0 for the
// others), summed pairwise in the order the instructions give, rounded at
// each step under the guest's rounding control, FTZ and DAZ; the sum into
// the lanes imm[3:0] selects, +0 into the others.
void DotProductSingle(u8* d, const u8* s, u8 imm);
void DotProductDouble(u8* d, const u8* s, u8 imm);

}  // namespace x86sse41
