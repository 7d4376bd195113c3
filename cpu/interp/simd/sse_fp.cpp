// The case of the SSE floating-point and bitwise forms that kFpForms
// describes, and the two shuffles.
#include "cpu/interp/simd/sse_fp.h"

#include <cstring>

#include "cpu/core/state.h"

namespace x86ssefp {

const PackedForm* FpFormOf(u8 opcode) {
    const i32 slot = x86simd::PrefixSlot(X86SimdPrefixClass());
    const i16 form = slot < 0 ? -1 : kFpIndex.form[opcode][slot];
    return form < 0 ? nullptr : &kFpForms[form];
}

}  // namespace x86ssefp

bool X86SseFpCase(u8 opcode, u32* cycles) {
    const x86simd::PackedForm* form = x86ssefp::FpFormOf(opcode);
    if (!form) {
        x86simd::Refuse();
        return X86SimdFail(cycles);
    }
    if (!x86simd::RunForm(*form, cycles)) return X86SimdFail(cycles);
    const bool intoFlags = opcode == 0x2E || opcode == 0x2F;
    return X86SimdComplete(cycles, intoFlags ? kFlagClassWritesAll : kFlagClassNoFlags);
}

namespace {

u8* Dest() { return static_cast<u8*>(g_x86.X86HelperDest); }
const u8* Source() { return static_cast<const u8*>(g_x86.X86HelperSource); }
u8 Immediate() { return static_cast<u8>(g_x86.X86JumpTarget); }

}  // namespace

void X86SimdShufps() {
    u8 d[16], s[16], r[16];
    std::memcpy(d, Dest(), 16);
    std::memcpy(s, Source(), 16);
    const u8 imm = Immediate();
    std::memcpy(r, d + 4 * (imm & 3), 4);
    std::memcpy(r + 4, d + 4 * ((imm >> 2) & 3), 4);
    std::memcpy(r + 8, s + 4 * ((imm >> 4) & 3), 4);
    std::memcpy(r + 12, s + 4 * ((imm >> 6) & 3), 4);
    std::memcpy(Dest(), r, 16);
}

void X86SimdShufpd() {
    u8 d[16], s[16];
    std::memcpy(d, Dest(), 16);
    std::memcpy(s, Source(), 16);
    const u8 imm = Immediate();
    std::memcpy(Dest(), d + 8 * (imm & 1), 8);
    std::memcpy(Dest() + 8, s + 8 * ((imm >> 1) & 1), 8);
}
