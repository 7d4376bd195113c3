// The integer SIMD cases of the two-byte map that are not plain packed
// operations: MOVD/MOVQ/MOVDQA/MOVDQU (0F 6E, 6F, 7E, 7F, D6), the
// immediate shift groups (0F 71-73; their memory forms are #UD), POPCNT,
// MOVNTI, PINSRW and PEXTRW, PMOVMSKB, the non-temporal stores, LDDQU and
// the byte-masked stores (MASKMOVQ and MASKMOVDQU write through DS:rDI,
// or the override's segment; in 64-bit code only FS and GS add a base).
//
// MMX register numbers are the bare ModRM fields, XMM and general
// registers take REX.R and REX.B; a 32-bit result in a general register
// clears bits 32-63. Only MOVDQA and MOVNTDQ need a 16-byte aligned
// operand (#GP(0)). Every MMX destination gets the MMX write rule, the r/m
// register of 0F 7F included.
#pragma once

#include "cpu/interp/simd/simd.h"

bool X86SimdMovdToVectorCase(u32* cycles);    // 0F 6E
bool X86SimdMovqLoadCase(u32* cycles);        // 0F 6F
bool X86SimdShiftWordsCase(u32* cycles);      // 0F 71
bool X86SimdShiftDwordsCase(u32* cycles);     // 0F 72
bool X86SimdShiftQwordsCase(u32* cycles);     // 0F 73
bool X86SimdMovdFromVectorCase(u32* cycles);  // 0F 7E
bool X86SimdMovqStoreCase(u32* cycles);       // 0F 7F
bool X86SimdPopcntCase(u32* cycles);          // F3 0F B8
bool X86SimdMovntiCase(u32* cycles);          // 0F C3
bool X86SimdPinsrwCase(u32* cycles);          // 0F C4
bool X86SimdPextrwCase(u32* cycles);          // 0F C5
bool X86SimdMovqD6Case(u32* cycles);          // 0F D6
bool X86SimdPmovmskbCase(u32* cycles);        // 0F D7
bool X86SimdMovntqCase(u32* cycles);          // 0F E7
bool X86SimdLddquCase(u32* cycles);           // F2 0F F0
bool X86SimdMaskmovCase(u32* cycles);         // 0F F7

inline constexpr X86SimdRow kSimdIntMoveRows[] = {
    {0x6E, X86SimdMovdToVectorCase, "MOVD/MOVQ to MMX or XMM"},
    {0x6F, X86SimdMovqLoadCase, "MOVQ/MOVDQA/MOVDQU load"},
    {0x71, X86SimdShiftWordsCase, "group 12"},
    {0x72, X86SimdShiftDwordsCase, "group 13"},
    {0x73, X86SimdShiftQwordsCase, "group 14"},
    {0x7E, X86SimdMovdFromVectorCase, "MOVD/MOVQ from MMX or XMM"},
    {0x7F, X86SimdMovqStoreCase, "MOVQ/MOVDQA/MOVDQU store"},
    {0xB8, X86SimdPopcntCase, "POPCNT"},
    {0xC3, X86SimdMovntiCase, "MOVNTI"},
    {0xC4, X86SimdPinsrwCase, "PINSRW"},
    {0xC5, X86SimdPextrwCase, "PEXTRW"},
    {0xD6, X86SimdMovqD6Case, "MOVQ/MOVQ2DQ/MOVDQ2Q"},
    {0xD7, X86SimdPmovmskbCase, "PMOVMSKB"},
    {0xE7, X86SimdMovntqCase, "MOVNTQ/MOVNTDQ"},
    {0xF0, X86SimdLddquCase, "LDDQU"},
    {0xF7, X86SimdMaskmovCase, "MASKMOVQ/MASKMOVDQU"},
};
