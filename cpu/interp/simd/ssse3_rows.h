// The SSSE3 forms of the three-byte maps: 0F 38 00-0B, 1C-1E and 0F 3A 0F,
// each an MMX form without prefix and an XMM form with 66, computed by the
// packed-integer operations the helpers share.
#pragma once

#include <array>

#include "cpu/interp/simd/map38_3a.h"
#include "cpu/interp/simd/simd_int_ops.h"

namespace x86ssse3 {

using x86simd::Operation;

// The MMX (8 bytes) and XMM (16 bytes) rows of one opcode.
struct Ssse3Pair {
    X86ThreeByteRow mmx, xmm;
};
constexpr Ssse3Pair Pair(u16 value, Operation mm, Operation xmm, const char* mnemonic) {
    return {{value, kClassNone, X86SimdFeature::kSsse3, X86MapRegisters::kMmx, 8, kFlagClassNoFlags, X86MapMmxForm,
             mm, mnemonic},
            {value, kClass66, X86SimdFeature::kSsse3, X86MapRegisters::kXmm, 16, kFlagClassNoFlags, X86MapXmmForm,
             xmm, mnemonic}};
}

using namespace x86simd;

inline constexpr Ssse3Pair kPairs[] = {
    Pair(kMap0F38 | 0x00, ShuffleBytes<8>, ShuffleBytes<16>, "PSHUFB"),
    Pair(kMap0F38 | 0x01, HorizontalAdd<i16, 8>, HorizontalAdd<i16, 16>, "PHADDW"),
    Pair(kMap0F38 | 0x02, HorizontalAdd<i32, 8>, HorizontalAdd<i32, 16>, "PHADDD"),
    Pair(kMap0F38 | 0x03, HorizontalAddSaturate<8>, HorizontalAddSaturate<16>, "PHADDSW"),
    Pair(kMap0F38 | 0x04, MultiplyAddBytes<8>, MultiplyAddBytes<16>, "PMADDUBSW"),
    Pair(kMap0F38 | 0x05, HorizontalSubtract<i16, 8>, HorizontalSubtract<i16, 16>, "PHSUBW"),
    Pair(kMap0F38 | 0x06, HorizontalSubtract<i32, 8>, HorizontalSubtract<i32, 16>, "PHSUBD"),
    Pair(kMap0F38 | 0x07, HorizontalSubtractSaturate<8>, HorizontalSubtractSaturate<16>, "PHSUBSW"),
    Pair(kMap0F38 | 0x08, Sign<i8, 8>, Sign<i8, 16>, "PSIGNB"),
    Pair(kMap0F38 | 0x09, Sign<i16, 8>, Sign<i16, 16>, "PSIGNW"),
    Pair(kMap0F38 | 0x0A, Sign<i32, 8>, Sign<i32, 16>, "PSIGND"),
    Pair(kMap0F38 | 0x0B, MultiplyHighRoundScale<8>, MultiplyHighRoundScale<16>, "PMULHRSW"),
    Pair(kMap0F38 | 0x1C, Absolute<i8, 8>, Absolute<i8, 16>, "PABSB"),
    Pair(kMap0F38 | 0x1D, Absolute<i16, 8>, Absolute<i16, 16>, "PABSW"),
    Pair(kMap0F38 | 0x1E, Absolute<i32, 8>, Absolute<i32, 16>, "PABSD"),
    Pair(kMap0F3A | 0x0F, AlignRight<8>, AlignRight<16>, "PALIGNR"),
};

inline constexpr auto kRows = [] {
    std::array<X86ThreeByteRow, 2 * std::size(kPairs)> rows{};
    for (std::size_t i = 0; i < std::size(kPairs); ++i) {
        rows[2 * i] = kPairs[i].mmx;
        rows[2 * i + 1] = kPairs[i].xmm;
    }
    return rows;
}();

}  // namespace x86ssse3
