// Every fragment of FP/SIMD case rows; the dispatch table is built from
// this list at compile time (cpu/interp/simd/simd_frame.cpp). Opcodes no row
// names have no case (result 0, the caller's #UD).
#pragma once

#include <span>

#include "cpu/interp/simd/simd.h"
#include "cpu/interp/simd/sse_rows.h"
#include "cpu/interp/simd/simd_int.h"
#include "cpu/interp/simd/simd_moves_int.h"

bool X86EmmsCase(u32* cycles);
bool X86Group15Case(u32* cycles);

inline constexpr X86SimdRow kSimdFrameRows[] = {
    {0x77, X86EmmsCase, "EMMS"},
    {0xAE, X86Group15Case, "group 15"},
};

inline constexpr std::span<const X86SimdRow> kSimdFragments[] = {
    kSimdFrameRows,
    kSseRows,
    kSimdPackedRows,
    kSimdIntMoveRows,
};
