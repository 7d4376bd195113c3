// The floating-point SIMD helpers: one routine per SSE, SSE2 and SSE3
// floating-point instruction, called by translated code and by the
// interpreter alike, under the protocol of the packed-integer helpers
// (simd_helpers_int.h): X86HelperDest, X86HelperSource, the immediate in
// the low byte of X86JumpTarget.
//
// Arithmetic, square roots, compares and conversions run on the host's
// own instruction under the guest MXCSR (host_sse.h): its rounding
// control, DAZ and FTZ apply, the SSE NaN rules hold, the exception flags
// are recorded in the guest MXCSR and no exception is delivered. MIN and
// MAX give the source for a NaN in either operand and for equal operands
// (+0 and -0 too). The conversions to integers round by MXCSR.RC, the T
// forms truncate; a NaN or a value out of range gives the integer
// indefinite.
//
// RCP and RSQRT are exact (the reciprocal, or reciprocal square root, of
// the source rounded once to single), neither reads nor records MXCSR: a
// denormal source is taken as a zero of its sign, ±0 gives ±infinity,
// RCP(±infinity) ±0, RSQRT(+infinity) +0, RSQRT of a negative non-zero
// value the default NaN, a NaN comes back quiet, and a result too small
// for a normal single is a zero of the source's sign.
//
// Scalar forms (ss, sd) change element 0 of the destination and read only
// the first 4 or 8 bytes of the source. An MMX destination gets the MMX
// write rule (0xFFFF in bytes 8-9 of its x87 slot). COMISS, UCOMISS,
// COMISD and UCOMISD write only RFLAGS: OF, SF and AF cleared; ZF, PF and
// CF 1 1 1 unordered, 0 0 1 less, 1 0 0 equal, 0 0 0 greater.
#pragma once

#include "foundation/types.h"

// ---- arithmetic
void X86SimdAddps();
void X86SimdAddss();
void X86SimdAddpd();
void X86SimdAddsd();
void X86SimdSubps();
void X86SimdSubss();
void X86SimdSubpd();
void X86SimdSubsd();
void X86SimdMulps();
void X86SimdMulss();
void X86SimdMulpd();
void X86SimdMulsd();
void X86SimdDivps();
void X86SimdDivss();
void X86SimdDivpd();
void X86SimdDivsd();
void X86SimdMinps();
void X86SimdMinss();
void X86SimdMinpd();
void X86SimdMinsd();
void X86SimdMaxps();
void X86SimdMaxss();
void X86SimdMaxpd();
void X86SimdMaxsd();
void X86SimdSqrtps();
void X86SimdSqrtss();
void X86SimdSqrtpd();
void X86SimdSqrtsd();
void X86SimdRcpps();
void X86SimdRcpss();
void X86SimdRsqrtps();
void X86SimdRsqrtss();
// ADDSUB: subtract in the even elements, add in the odd ones. HADD, HSUB:
// pairs of the destination, then pairs of the source (lower minus upper).
void X86SimdAddsubps();
void X86SimdAddsubpd();
void X86SimdHaddps();
void X86SimdHaddpd();
void X86SimdHsubps();
void X86SimdHsubpd();

// ---- SSE4.1: rounding by the immediate (or MXCSR.RC) and dot products,
// under the guest's MXCSR; a source that is the destination is read whole
// first
void X86SimdRoundps();
void X86SimdRoundpd();
void X86SimdRoundss();
void X86SimdRoundsd();
void X86SimdDpps();
void X86SimdDppd();

// ---- shuffles: by the immediate, two elements of the destination, then
// two of the source (SHUFPD: one of each)
void X86SimdShufps();
void X86SimdShufpd();

// ---- compares
void X86SimdCmpps();
void X86SimdCmpss();
void X86SimdCmppd();
void X86SimdCmpsd();
void X86SimdComiss();
void X86SimdUcomiss();
void X86SimdComisd();
void X86SimdUcomisd();
// Predicate & 7 (EQ, LT, LE, UNORD, NEQ, NLT, NLE, ORD) of two elements,
// as CMPSS and CMPSD evaluate it, flags into the guest MXCSR.
bool X86CompareSinglePredicate(u8 predicate, const u8* a, const u8* b);
bool X86CompareDoublePredicate(u8 predicate, const u8* a, const u8* b);

// ---- conversions
void X86SimdCvtdq2ps();
void X86SimdCvtps2dq();
void X86SimdCvttps2dq();
void X86SimdCvtdq2pd();   // dwords 0 and 1
void X86SimdCvtpd2dq();   // dwords 2 and 3 become 0
void X86SimdCvttpd2dq();
void X86SimdCvtps2pd();   // singles 0 and 1
void X86SimdCvtpd2ps();   // singles 2 and 3 become 0
void X86SimdCvtss2sd();
void X86SimdCvtsd2ss();
void X86SimdCvtpi2ps();   // an MMX or 8-byte source; singles 2 and 3 kept
void X86SimdCvtpi2pd();
void X86SimdCvtps2pi();   // MMX destinations
void X86SimdCvttps2pi();
void X86SimdCvtpd2pi();
void X86SimdCvttpd2pi();

// The computations of RCP and RSQRT on one single.
u32 X86ReciprocalSingle(u32 single);
u32 X86ReciprocalSqrtSingle(u32 single);
