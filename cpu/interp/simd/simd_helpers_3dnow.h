// The 3DNow! helpers: one routine per instruction of the 0F 0F map, called
// by translated code and by the interpreter alike, with the operands of the
// packed-integer helpers (simd_helpers_int.h): the destination MMX slot at
// X86HelperDest, the source (an MMX slot or a buffer holding the memory
// qword) at X86HelperSource. Each writes bytes 0-7 of the destination and
// then 0xFFFF into its bytes 8-9.
//
// Single-precision lanes are computed on the host's SSE unit under its own
// MXCSR (nearest, nothing flushed) and give what extended precision rounded
// once to single gives: a NaN operand comes back quiet; of two NaNs the one
// with the larger significand (the positive one of two equal), as the x87
// unit picks; an invalid operation gives the default NaN. Compares are
// unordered (a NaN makes them false); PFMIN and PFMAX return the source
// when the compare fails and +0.0 for a zero result. Conversions to integers
// truncate; a NaN or a value outside the int32 range gives 0x80000000,
// which PF2IW then saturates to -32768.
#pragma once

#include "cpu/interp/simd/simd_helpers_int.h"
#include "foundation/types.h"

void X86SimdPi2fw();
void X86SimdPi2fd();
void X86SimdPf2iw();
void X86SimdPf2id();
void X86SimdPfnacc();
void X86SimdPfpnacc();
void X86SimdPfcmpge();
void X86SimdPfmin();
void X86SimdPfrcp();
void X86SimdPfrsqrt();
void X86SimdPfsub();
void X86SimdPfadd();
void X86SimdPfcmpgt();
void X86SimdPfmax();
void X86SimdPfrcpit1();
void X86SimdPfrsqit1();
void X86SimdPfsubr();
void X86SimdPfacc();
void X86SimdPfcmpeq();
void X86SimdPfmul();
void X86SimdPfrcpit2();
void X86SimdPmulhrw();
void X86SimdPswapd();
void X86SimdPavgusb();

namespace x86simd {

// The helper of a suffix byte, its CPUID bit (false: 3DNow!, true: the
// extensions) and its mnemonic; helper null for a suffix without an
// instruction.
struct Amd3DNowOp {
    X86SimdHelper helper;
    bool extension;
    const char* mnemonic;
};
Amd3DNowOp Amd3DNowOpOf(u8 suffix);

}  // namespace x86simd
