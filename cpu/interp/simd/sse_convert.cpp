// The conversions between XMM elements and MMX or general registers.
#include "cpu/interp/simd/sse_convert.h"

#include <cstring>

#include "cpu/interp/simd/host_sse.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/interp/simd/simd_helpers_fp.h"
#include "cpu/interp/simd/simd_int_steps.h"
#include "cpu/interp/simd/sse_operands.h"
#include "cpu/interp/x87/x87.h"

namespace {

using namespace x86simd;

bool Finish(u32* cycles, bool completed) {
    return completed ? X86SimdComplete(cycles, kFlagClassNoFlags) : X86SimdFail(cycles);
}

// The conversions' cycle pair (1, 2).
void Charge(u32* cycles) { *cycles += X86RmIsMemory() ? 2 : 1; }

// The checks of a form that names an XMM and an MMX register, then the
// MMX transition.
bool MixedChecks(Feature feature) {
    if (!XmmChecks(feature)) return false;
    X86MmxTransition();
    return true;
}

// A general-register or memory source of 32 bits, or 64 with REX.W in
// 64-bit code.
bool ReadGprSource(u8 modrm, u32* cycles, u64* value) {
    if (x86sse::Wide()) {
        if (!DecodeAddress(modrm, cycles, 0)) return false;
        if (!X86RmIsMemory()) return (*value = g_x86.X86Gpr[RmExtended(modrm)]), true;
        if (!X86ReadQwordOperand()) return false;
        std::memcpy(value, g_x86.X86Operand.value, 8);
        return true;
    }
    if (!X86DecodeRm<32>(modrm, cycles, true, 0)) return false;
    u32 v;
    if (X86RmIsMemory()) {
        std::memcpy(&v, g_x86.X86Operand.value, 4);
    } else {
        v = static_cast<u32>(g_x86.X86Gpr[RmExtended(modrm)]);
    }
    *value = v;
    return true;
}

bool FromInteger(u32* cycles) {
    u8 modrm = 0;
    const u8* source = nullptr;
    switch (X86SimdPrefixClass()) {
    case 0:
        // CVTPI2PS: the transition follows the operand, for a register.
        if (!XmmChecks(Feature::kSse) || !FetchModrm(&modrm) || !MmxSource(modrm, cycles, 8, 0, &source)) return false;
        if (!X86RmIsMemory()) X86MmxTransition();
        Charge(cycles);
        Compute(X86SimdCvtpi2ps, XmmSlot(RegExtended(modrm)), source);
        return true;
    case kPrefix66:
        if (!MixedChecks(Feature::kSse2) || !FetchModrm(&modrm) || !MmxSource(modrm, cycles, 8, 0, &source))
            return false;
        Charge(cycles);
        Compute(X86SimdCvtpi2pd, XmmSlot(RegExtended(modrm)), source);
        return true;
    case kPrefixF2:
    case kPrefixF3: {
        const bool toDouble = X86SimdPrefixClass() == kPrefixF2;
        u64 value = 0;
        if (!XmmChecks(toDouble ? Feature::kSse2 : Feature::kSse) || !FetchModrm(&modrm) ||
            !ReadGprSource(modrm, cycles, &value))
            return false;
        const bool wide = x86sse::Wide();
        using Op = X86SseFromIntegerOp;
        const Op op = toDouble ? (wide ? Op::Cvtsi2sd64 : Op::Cvtsi2sd32) : (wide ? Op::Cvtsi2ss64 : Op::Cvtsi2ss32);
        Charge(cycles);
        X86HostSseFromInteger(op, XmmSlot(RegExtended(modrm)), value);
        return true;
    }
    default: return Refuse();
    }
}

bool ToInteger(u32* cycles, bool truncate) {
    u8 modrm = 0;
    const u8* source = nullptr;
    switch (X86SimdPrefixClass()) {
    case 0:
    case kPrefix66: {
        const bool fromDouble = X86SimdPrefixClass() == kPrefix66;
        if (!MixedChecks(fromDouble ? Feature::kSse2 : Feature::kSse) || !FetchModrm(&modrm) ||
            !XmmSource(modrm, cycles, fromDouble ? 16 : 8, 0, &source))
            return false;
        X86SimdHelper helper = fromDouble ? (truncate ? X86SimdCvttpd2pi : X86SimdCvtpd2pi)
                                          : (truncate ? X86SimdCvttps2pi : X86SimdCvtps2pi);
        Charge(cycles);
        Compute(helper, MmxSlot(RegField(modrm)), source);
        return true;
    }
    case kPrefixF2:
    case kPrefixF3: {
        const bool fromDouble = X86SimdPrefixClass() == kPrefixF2;
        if (!XmmChecks(fromDouble ? Feature::kSse2 : Feature::kSse) || !FetchModrm(&modrm) ||
            !XmmSource(modrm, cycles, fromDouble ? 8 : 4, 0, &source))
            return false;
        const bool wide = x86sse::Wide();
        using Op = X86SseToIntegerOp;
        Op op;
        if (fromDouble) {
            op = truncate ? (wide ? Op::Cvttsd2si64 : Op::Cvttsd2si32) : (wide ? Op::Cvtsd2si64 : Op::Cvtsd2si32);
        } else {
            op = truncate ? (wide ? Op::Cvttss2si64 : Op::Cvttss2si32) : (wide ? Op::Cvtss2si64 : Op::Cvtss2si32);
        }
        Charge(cycles);
        // A 32-bit result comes back zero-extended.
        g_x86.X86Gpr[RegExtended(modrm)] = X86HostSseToInteger(op, source);
        return true;
    }
    default: return Refuse();
    }
}

}  // namespace

bool X86SseConvertFromIntegerCase(u32* cycles) { return Finish(cycles, FromInteger(cycles)); }
bool X86SseConvertTruncatingCase(u32* cycles) { return Finish(cycles, ToInteger(cycles, true)); }
bool X86SseConvertRoundingCase(u32* cycles) { return Finish(cycles, ToInteger(cycles, false)); }
