// The SSE moves: copies between XMM registers and memory by width, the
// half-register moves, the duplicating loads, the aligned and
// non-temporal forms, the prefetch hints and the sign masks.
#include "cpu/interp/simd/sse_moves.h"

#include <cstring>

#include "cpu/interp/frame/interp.h"
#include "cpu/interp/simd/simd_helpers_int.h"
#include "cpu/interp/simd/simd_int_steps.h"
#include "cpu/interp/simd/sse_operands.h"

namespace {

using namespace x86simd;

bool Finish(u32* cycles, bool completed) {
    return completed ? X86SimdComplete(cycles, kFlagClassNoFlags) : X86SimdFail(cycles);
}

u8* Reg(u8 modrm) { return XmmSlot(RegExtended(modrm)); }
u8* Rm(u8 modrm) { return XmmSlot(RmExtended(modrm)); }
void Charge(u32* cycles, u8 registerCycles, u8 memoryCycles) {
    *cycles += X86RmIsMemory() ? memoryCycles : registerCycles;
}

// The checks of the chosen form, its ModRM byte and the operand's address.
bool Begin(Feature feature, u8* modrm, u32* cycles) {
    return XmmChecks(feature) && FetchModrm(modrm) && DecodeAddress(*modrm, cycles, 0);
}
// A form that takes only memory met a register operand: #UD.
bool MemoryOnly() { return X86RmIsMemory() || Refuse(); }

// The feature of MOVUPS (none), MOVUPD (66), MOVSD (F2), MOVSS (F3).
bool PlainFeature(u8 prefix, Feature* feature) {
    switch (prefix) {
    case 0:
    case kPrefixF3: *feature = Feature::kSse; return true;
    case kPrefix66:
    case kPrefixF2: *feature = Feature::kSse2; return true;
    default: return Refuse();
    }
}
u32 PlainWidth(u8 prefix) { return prefix == kPrefixF2 ? 8 : prefix == kPrefixF3 ? 4 : 16; }
// MOVUPS, MOVUPD, MOVSD or MOVSS by prefix: its checks, ModRM byte and
// address, and its width in bytes.
bool BeginPlain(u8* modrm, u32* bytes, u32* cycles) {
    const u8 prefix = X86SimdPrefixClass();
    Feature feature = Feature::kSse;
    if (!PlainFeature(prefix, &feature) || !Begin(feature, modrm, cycles)) return false;
    *bytes = PlainWidth(prefix);
    return true;
}

// ---- 0F 10, 11

bool MoveLoad(u32* cycles) {
    u8 modrm = 0;
    u32 bytes = 0;
    if (!BeginPlain(&modrm, &bytes, cycles)) return false;
    if (X86RmIsMemory()) {
        // MOVSS and MOVSD from memory clear the rest of the register.
        u8 value[16] = {};
        if (!x86sse::ReadMemory(bytes, value)) return false;
        std::memcpy(Reg(modrm), value, 16);
    } else {
        std::memmove(Reg(modrm), Rm(modrm), bytes);
    }
    Charge(cycles, 1, bytes == 16 ? 4 : 2);
    return true;
}

bool MoveStore(u32* cycles) {
    u8 modrm = 0;
    u32 bytes = 0;
    if (!BeginPlain(&modrm, &bytes, cycles)) return false;
    if (X86RmIsMemory()) {
        if (!x86sse::WriteMemory(bytes, Reg(modrm))) return false;
    } else {
        std::memmove(Rm(modrm), Reg(modrm), bytes);
    }
    Charge(cycles, 1, bytes == 16 ? 5 : 2);
    return true;
}

// ---- 0F 12, 13, 16, 17: half at 0 (low) or 8 (high)

// MOVSLDUP or MOVSHDUP from XMM(rm) or 16 bytes of memory.
bool Duplicate(u32* cycles, X86SimdHelper helper) {
    u8 modrm = 0;
    const u8* source = nullptr;
    if (!XmmChecks(Feature::kSse3) || !FetchModrm(&modrm) || !XmmSource(modrm, cycles, 16, 0, &source)) return false;
    Charge(cycles, 2, 3);
    Compute(helper, Reg(modrm), source);
    return true;
}

bool HalfLoad(u32* cycles, u32 half) {
    u8 modrm = 0;
    u8 value[8];
    switch (X86SimdPrefixClass()) {
    case 0:
        // Memory: MOVLPS/MOVHPS; a register: MOVHLPS/MOVLHPS, the other
        // half of the source.
        if (!Begin(Feature::kSse, &modrm, cycles)) return false;
        if (X86RmIsMemory()) {
            if (!x86sse::ReadMemory(8, value)) return false;
        } else {
            std::memcpy(value, Rm(modrm) + (8 - half), 8);
        }
        std::memcpy(Reg(modrm) + half, value, 8);
        Charge(cycles, 1, 2);
        return true;
    case kPrefix66:
        if (!Begin(Feature::kSse2, &modrm, cycles) || !MemoryOnly() || !x86sse::ReadMemory(8, value)) return false;
        std::memcpy(Reg(modrm) + half, value, 8);
        Charge(cycles, 0, 2);
        return true;
    case kPrefixF2:
        // MOVDDUP (0F 12 only).
        if (half != 0) return Refuse();
        if (!Begin(Feature::kSse3, &modrm, cycles)) return false;
        if (X86RmIsMemory()) {
            if (!x86sse::ReadMemory(8, value)) return false;
        } else {
            std::memcpy(value, Rm(modrm), 8);
        }
        std::memcpy(Reg(modrm), value, 8);
        std::memcpy(Reg(modrm) + 8, value, 8);
        Charge(cycles, 2, 3);
        return true;
    case kPrefixF3: return Duplicate(cycles, half == 0 ? X86SimdMovsldup : X86SimdMovshdup);
    default: return Refuse();
    }
}

bool HalfStore(u32* cycles, u32 half) {
    const u8 prefix = X86SimdPrefixClass();
    if (prefix != 0 && prefix != kPrefix66) return Refuse();
    u8 modrm = 0;
    if (!Begin(prefix == 0 ? Feature::kSse : Feature::kSse2, &modrm, cycles) || !MemoryOnly() ||
        !x86sse::WriteMemory(8, Reg(modrm) + half))
        return false;
    Charge(cycles, 0, 2);
    return true;
}

// ---- 0F 18

bool Prefetch(u32* cycles) {
    if (x86sse::Locked() || !Has(Feature::kMmxExtension)) return Refuse();
    u8 modrm = 0;
    if (!FetchModrm(&modrm) || !DecodeAddress(modrm, cycles, 0)) return false;
    // /4-/7 are hint NOPs with any operand.
    return RegField(modrm) >= 4 || MemoryOnly();
}

// ---- 0F 28, 29, 2B

bool AlignedFeature(Feature* feature) {
    switch (X86SimdPrefixClass()) {
    case 0: *feature = Feature::kSse; return true;
    case kPrefix66: *feature = Feature::kSse2; return true;
    default: return Refuse();
    }
}
// MOVAPS or MOVAPD by prefix: its checks, ModRM byte and address.
bool BeginAligned(u8* modrm, u32* cycles) {
    Feature feature = Feature::kSse;
    return AlignedFeature(&feature) && Begin(feature, modrm, cycles);
}

bool AlignedLoad(u32* cycles) {
    u8 modrm = 0;
    if (!BeginAligned(&modrm, cycles)) return false;
    if (X86RmIsMemory()) {
        u8 value[16];
        if (!x86sse::CheckAligned(16) || !x86sse::ReadMemory(16, value)) return false;
        std::memcpy(Reg(modrm), value, 16);
    } else {
        std::memmove(Reg(modrm), Rm(modrm), 16);
    }
    Charge(cycles, 1, 2);
    return true;
}

bool AlignedStore(u32* cycles) {
    u8 modrm = 0;
    if (!BeginAligned(&modrm, cycles)) return false;
    if (X86RmIsMemory()) {
        if (!x86sse::CheckAligned(16) || !x86sse::WriteMemory(16, Reg(modrm))) return false;
    } else {
        std::memmove(Rm(modrm), Reg(modrm), 16);
    }
    Charge(cycles, 1, 3);
    return true;
}

bool NonTemporal(u32* cycles) {
    u8 modrm = 0;
    switch (X86SimdPrefixClass()) {
    case 0:
    case kPrefix66: {
        const Feature feature = X86SimdPrefixClass() == 0 ? Feature::kSse : Feature::kSse2;
        if (!Begin(feature, &modrm, cycles) || !MemoryOnly() || !x86sse::CheckAligned(16) ||
            !x86sse::WriteMemory(16, Reg(modrm)))
            return false;
        Charge(cycles, 0, 3);
        return true;
    }
    case kPrefixF2:
    case kPrefixF3: {
        const u32 bytes = X86SimdPrefixClass() == kPrefixF2 ? 8 : 4;
        return Begin(Feature::kSse4a, &modrm, cycles) && MemoryOnly() && x86sse::WriteMemory(bytes, Reg(modrm));
    }
    default: return Refuse();
    }
}

// ---- 0F 50

bool MoveMask(u32* cycles) {
    Feature feature = Feature::kSse;
    u8 modrm = 0;
    if (!AlignedFeature(&feature) || !XmmChecks(feature) || !FetchModrm(&modrm)) return false;
    // A memory operand is #UD before any decode.
    if (!IsRegisterForm(modrm)) return Refuse();
    Compute(feature == Feature::kSse ? X86SimdMovmskps : X86SimdMovmskpd, &g_x86.X86Gpr[RegExtended(modrm)],
            Rm(modrm));
    *cycles += 1;
    return true;
}

}  // namespace

bool X86SseMoveLoadCase(u32* cycles) { return Finish(cycles, MoveLoad(cycles)); }
bool X86SseMoveStoreCase(u32* cycles) { return Finish(cycles, MoveStore(cycles)); }
bool X86SseMoveLowLoadCase(u32* cycles) { return Finish(cycles, HalfLoad(cycles, 0)); }
bool X86SseMoveLowStoreCase(u32* cycles) { return Finish(cycles, HalfStore(cycles, 0)); }
bool X86SseMoveHighLoadCase(u32* cycles) { return Finish(cycles, HalfLoad(cycles, 8)); }
bool X86SseMoveHighStoreCase(u32* cycles) { return Finish(cycles, HalfStore(cycles, 8)); }
bool X86SsePrefetchCase(u32* cycles) { return Finish(cycles, Prefetch(cycles)); }
bool X86SseMoveAlignedLoadCase(u32* cycles) { return Finish(cycles, AlignedLoad(cycles)); }
bool X86SseMoveAlignedStoreCase(u32* cycles) { return Finish(cycles, AlignedStore(cycles)); }
bool X86SseMoveNonTemporalCase(u32* cycles) { return Finish(cycles, NonTemporal(cycles)); }
bool X86SseMoveMaskCase(u32* cycles) { return Finish(cycles, MoveMask(cycles)); }
