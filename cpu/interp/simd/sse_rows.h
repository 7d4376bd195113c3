// The FP/SIMD group's cases of the SSE floating-point, move, logic and
// conversion opcodes and the hand-off to the three-byte maps.
#pragma once

#include <array>
#include <span>

#include "cpu/interp/simd/simd.h"
#include "cpu/interp/simd/sse_convert.h"
#include "cpu/interp/simd/sse_fp.h"
#include "cpu/interp/simd/sse_moves.h"

bool X86ThreeByte38Case(u32* cycles);
bool X86ThreeByte3ACase(u32* cycles);

inline constexpr X86SimdRow kSseMapRows[] = {
    {0x38, X86ThreeByte38Case, "0F 38 map"},
    {0x3A, X86ThreeByte3ACase, "0F 3A map"},
};

// The fragments above as one list.
inline constexpr auto kSseRows = [] {
    constexpr std::span<const X86SimdRow> parts[] = {kSseMapRows, kSseFpRows, kSseMoveRows, kSseConvertRows};
    constexpr std::size_t n = [&] {
        std::size_t total = 0;
        for (std::span<const X86SimdRow> p : parts) total += p.size();
        return total;
    }();
    std::array<X86SimdRow, n> rows{};
    std::size_t i = 0;
    for (std::span<const X86SimdRow> p : parts) {
        for (const X86SimdRow& row : p) rows[i++] = row;
    }
    return rows;
}();
