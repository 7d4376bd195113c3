// The feature gates of the FP/SIMD group's forms (simd_gates.h).
#include "cpu/interp/simd/simd_gates.h"

#include "cpu/core/state.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/interp/simd/simd_int.h"
#include "cpu/interp/simd/simd_int_steps.h"
#include "cpu/interp/simd/sse_fp.h"
#include "cpu/system/system.h"

namespace {

using x86simd::Feature;
using enum x86simd::Feature;

// A gate row: the opcode and its feature for none, 66, F2 and F3 (absent:
// no form). The bodies of these cases test the same features.
struct GateRow {
    u8 opcode;
    // Both arrays are indexed by the prefix slot, so opcode 0x12 with F2 reads index 2 and asks
    // for kSse3.
    bool present[4];
    Feature feature[4];
};

constexpr GateRow Four(u8 op, Feature none, Feature p66, Feature f2, Feature f3) {
    return {op, {true, true, true, true}, {none, p66, f2, f3}};
}
// The F2 and F3 features only fill the array; present is false there, so they are not consulted.
constexpr GateRow Pair(u8 op, Feature none, Feature p66) { return {op, {true, true, false, false}, {none, p66, none, none}}; }
constexpr GateRow Mixed(u8 op, bool none, bool p66, bool f2, bool f3, Feature fNone, Feature f66, Feature fF2,
                        Feature fF3) {
    return {op, {none, p66, f2, f3}, {fNone, f66, fF2, fF3}};
}

// One row per opcode: the lookup stops at the first match, so a second row for the same opcode
// would have no effect.
constexpr GateRow kGateRows[] = {
    // Moves (sse_moves.cpp).
    Four(0x10, kSse, kSse2, kSse2, kSse),
    Four(0x11, kSse, kSse2, kSse2, kSse),
    Four(0x12, kSse, kSse2, kSse3, kSse3),
    Pair(0x13, kSse, kSse2),
    Mixed(0x16, true, true, false, true, kSse, kSse2, kSse, kSse3),
    Pair(0x17, kSse, kSse2),
    Pair(0x28, kSse, kSse2),
    Pair(0x29, kSse, kSse2),
    Four(0x2B, kSse, kSse2, kSse4a, kSse4a),
    Pair(0x50, kSse, kSse2),
    // Conversions (sse_convert.cpp).
    Four(0x2A, kSse, kSse2, kSse2, kSse),
    Four(0x2C, kSse, kSse2, kSse2, kSse),
    Four(0x2D, kSse, kSse2, kSse2, kSse),
    // Integer moves and the other integer cases (simd_moves_int.cpp).
    Pair(0x6E, kMmx, kSse2),
    Mixed(0x6F, true, true, false, true, kMmx, kSse2, kMmx, kSse2),
    Pair(0x71, kMmx, kSse2),
    Pair(0x72, kMmx, kSse2),
    Pair(0x73, kMmx, kSse2),
    Mixed(0x7E, true, true, false, true, kMmx, kSse2, kMmx, kSse2),
    Mixed(0x7F, true, true, false, true, kMmx, kSse2, kMmx, kSse2),
    Mixed(0xC3, true, false, false, false, kSse2, kSse2, kSse2, kSse2),
    Pair(0xC4, kMmxExtension, kSse2),
    Pair(0xC5, kMmxExtension, kSse2),
    Mixed(0xD6, false, true, true, true, kSse2, kSse2, kSse2, kSse2),
    Pair(0xD7, kMmxExtension, kSse2),
    Pair(0xE7, kMmxExtension, kSse2),
    Mixed(0xF0, false, false, true, false, kSse3, kSse3, kSse3, kSse3),
    Pair(0xF7, kMmxExtension, kSse2),
};

bool Leaf1Edx(u32 bit) { return (X86FeatureWords.leaf1Edx >> bit) & 1; }
bool Leaf1Ecx(u32 bit) { return (X86FeatureWords.leaf1Ecx >> bit) & 1; }

// Group 15 (cpu/interp/map0f/group15.cpp): the register forms by F3 and
// reg, the memory forms by reg.
bool Group15OnModel(u8 prefixClass, u8 modrm) {
    // ModRM 0xE8 is a register form with reg 5, which takes the SSE2 test, bit 26, below.
    const u32 reg = (modrm >> 3) & 7;
    if (modrm >= 0xC0) {
        // With F3 the answer is final here: reg 4-7 is refused and does not fall through to the
        // fences.
        if (prefixClass & kPrefixF3) return reg < 4 && X86LongSubMode > 0 && (X86FeatureWords.leaf7Ebx & 1);
        if (reg < 5) return false;
        if (reg < 7) return Leaf1Edx(26);
        // SFENCE came with SSE but also with the AMD MMX extensions, so on an AMD model extended
        // EDX bit 22 is enough.
        return Leaf1Edx(25) || (X86IsAmdModel() && ((X86FeatureWords.ext1Edx >> 22) & 1));
    }
    switch (reg) {
    case 0:
    case 1: return Leaf1Edx(24);
    case 2:
    case 3: return Leaf1Edx(25);
    case 4:
    case 5:
    case 6: return Leaf1Ecx(26);
    // CLFLUSH is the one memory form here that also requires an empty prefix class.
    default: return Leaf1Edx(19) && prefixClass == 0;
    }
}

}  // namespace

// The special opcodes are settled first, then the packed-integer index, the floating-point index
// and the gate rows. The first table that has the form decides, even when its feature is missing,
// so a gate row for a form already indexed would not be reached.
bool X86SimdFormOnModel(u8 opcode, u8 prefixClass, u8 modrm) {
    switch (opcode) {
    case 0x18: return x86simd::Has(kMmxExtension);
    case 0x77: return x86simd::Has(kMmx);
    case 0xAE: return Group15OnModel(prefixClass, modrm);
    // POPCNT needs F3 without F2; 66 is not tested, so F3 together with 66 still answers by the
    // feature.
    case 0xB8: return (prefixClass & (kPrefixF2 | kPrefixF3)) == kPrefixF3 && x86simd::Has(kPopcnt);
    default: break;
    }
    const i32 slot = x86simd::PrefixSlot(prefixClass);
    // A prefix combination without a slot has no form, and a negative slot must not index the
    // tables.
    if (slot < 0) return false;
    if (const i16 f = x86simd::kPackedIndex.form[opcode][slot]; f >= 0)
        return x86simd::Has(x86simd::kPackedForms[f].feature);
    if (const i16 f = x86ssefp::kFpIndex.form[opcode][slot]; f >= 0)
        return x86simd::Has(x86ssefp::kFpForms[f].feature);
    for (const GateRow& row : kGateRows) {
        // An absent slot answers false before its filler feature is looked at.
        if (row.opcode == opcode) return row.present[slot] && x86simd::Has(row.feature[slot]);
    }
    return false;
}
