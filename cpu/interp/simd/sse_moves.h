// The SSE moves of the two-byte map: MOVUPS, MOVUPD, MOVSS, MOVSD (0F 10,
// 11), MOVLPS, MOVHLPS, MOVLPD, MOVDDUP, MOVSLDUP (0F 12, 13), MOVHPS,
// MOVLHPS, MOVHPD, MOVSHDUP (0F 16, 17), PREFETCHh (0F 18), MOVAPS and
// MOVAPD (0F 28, 29), the non-temporal stores MOVNTPS, MOVNTPD, MOVNTSS and
// MOVNTSD (0F 2B), MOVMSKPS and MOVMSKPD (0F 50).
//
// None touches the x87 state or MXCSR. Only MOVAPS, MOVAPD, MOVNTPS and
// MOVNTPD need a 16-byte aligned operand (#GP(0) before the access). A
// memory-only form with a register operand, and MOVMSKPS/MOVMSKPD with a
// memory one, is #UD. MOVSS and MOVSD from memory clear the rest of the
// register; from a register they keep it. 0F 18 /0-/3 are the prefetch
// hints (no access), /4-/7 hint NOPs; the register forms of /0-/3 are #UD.
#pragma once

#include "cpu/interp/simd/simd.h"

bool X86SseMoveLoadCase(u32* cycles);        // 0F 10
bool X86SseMoveStoreCase(u32* cycles);       // 0F 11
bool X86SseMoveLowLoadCase(u32* cycles);     // 0F 12
bool X86SseMoveLowStoreCase(u32* cycles);    // 0F 13
bool X86SseMoveHighLoadCase(u32* cycles);    // 0F 16
bool X86SseMoveHighStoreCase(u32* cycles);   // 0F 17
bool X86SsePrefetchCase(u32* cycles);        // 0F 18
bool X86SseMoveAlignedLoadCase(u32* cycles);   // 0F 28
bool X86SseMoveAlignedStoreCase(u32* cycles);  // 0F 29
bool X86SseMoveNonTemporalCase(u32* cycles);   // 0F 2B
bool X86SseMoveMaskCase(u32* cycles);          // 0F 50

inline constexpr X86SimdRow kSseMoveRows[] = {
    {0x10, X86SseMoveLoadCase, "MOVUPS/MOVUPD/MOVSD/MOVSS load"},
    {0x11, X86SseMoveStoreCase, "MOVUPS/MOVUPD/MOVSD/MOVSS store"},
    {0x12, X86SseMoveLowLoadCase, "MOVLPS/MOVHLPS/MOVLPD/MOVDDUP/MOVSLDUP"},
    {0x13, X86SseMoveLowStoreCase, "MOVLPS/MOVLPD store"},
    {0x16, X86SseMoveHighLoadCase, "MOVHPS/MOVLHPS/MOVHPD/MOVSHDUP"},
    {0x17, X86SseMoveHighStoreCase, "MOVHPS/MOVHPD store"},
    {0x18, X86SsePrefetchCase, "PREFETCHh"},
    {0x28, X86SseMoveAlignedLoadCase, "MOVAPS/MOVAPD load"},
    {0x29, X86SseMoveAlignedStoreCase, "MOVAPS/MOVAPD store"},
    {0x2B, X86SseMoveNonTemporalCase, "MOVNTPS/MOVNTPD/MOVNTSS/MOVNTSD"},
    {0x50, X86SseMoveMaskCase, "MOVMSKPS/MOVMSKPD"},
};
