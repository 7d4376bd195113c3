// The SSE conversions of the two-byte map between XMM elements and MMX or
// general registers: 0F 2A (CVTPI2PS, CVTPI2PD, CVTSI2SD, CVTSI2SS), 0F 2C
// (CVTTPS2PI, CVTTPD2PI, CVTTSD2SI, CVTTSS2SI) and 0F 2D (CVTPS2PI,
// CVTPD2PI, CVTSD2SI, CVTSS2SI). The conversions between the XMM element
// formats are rows of sse_fp.h.
//
// They run on the host's instructions under the guest MXCSR: integers to
// floating point and the forms without T round by MXCSR.RC, the T forms
// truncate; a NaN or a value out of range gives the integer indefinite
// (0x80000000, or 0x8000000000000000 for the 64-bit destinations of
// REX.W in 64-bit code); the flags go to the guest MXCSR.
//
// x87 side: CVTPI2PS makes the MMX transition after its operand, and only
// for an MMX register source; CVTPI2PD and the conversions into MMX make it
// before the ModRM byte, whatever the source. The other forms leave the x87
// state alone. An MMX destination gets the MMX write rule; a 32-bit
// general-register destination clears bits 32-63.
#pragma once

#include "cpu/interp/simd/simd.h"

bool X86SseConvertFromIntegerCase(u32* cycles);   // 0F 2A
bool X86SseConvertTruncatingCase(u32* cycles);    // 0F 2C
bool X86SseConvertRoundingCase(u32* cycles);      // 0F 2D

inline constexpr X86SimdRow kSseConvertRows[] = {
    {0x2A, X86SseConvertFromIntegerCase, "CVTPI2PS/CVTPI2PD/CVTSI2SD/CVTSI2SS"},
    {0x2C, X86SseConvertTruncatingCase, "CVTTPS2PI/CVTTPD2PI/CVTTSD2SI/CVTTSS2SI"},
    {0x2D, X86SseConvertRoundingCase, "CVTPS2PI/CVTPD2PI/CVTSD2SI/CVTSS2SI"},
};
