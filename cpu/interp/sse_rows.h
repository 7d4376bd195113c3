// The FP/SIMD group's cases of the SSE floating-point, move, logic and
// conversion opcodes and the hand-off to the three-byte maps.
#pragma once

#include "cpu/interp/simd.h"

bool X86ThreeByte38Case(u32* cycles);
bool X86ThreeByte3ACase(u32* cycles);

inline constexpr X86SimdRow kSseRows[] = {
    {0x38, X86ThreeByte38Case, "0F 38 map"},
    {0x3A, X86ThreeByte3ACase, "0F 3A map"},
};
