// The SSE floating-point forms of the two-byte map that take an XMM
// destination in the reg field and an XMM register or memory source:
// arithmetic, square roots, reciprocals, minimum and maximum (0F 51-53,
// 58-5F), the compares (0F 2E, 2F, C2), the conversions between the XMM
// element formats (0F 5A, 5B, E6), ADDSUB (0F D0), the horizontal
// additions (0F 7C, 7D), and the bitwise forms (unpacks 0F 14, 15, logic
// 0F 54-57, SHUFPS/SHUFPD 0F C6), each computed by its helper. One row per
// opcode and mandatory prefix; an opcode's case picks its form by the
// prefix class, #UD for a class without a row.
//
// Checks before the ModRM byte: LOCK, the feature, CR4.OSFXSR, CR0.EM
// (#UD), CR0.TS (#NM); the guest x87 state is not touched. No memory
// source needs alignment; the scalar singles read 4 bytes, the scalar
// doubles and the 8-byte sources 8, the packed forms 16. The cycles: the
// row's pair by the operand, then the completion's 1. COMISS, UCOMISS,
// COMISD and UCOMISD record flag class 1, every other form class 7.
#pragma once

#include <array>
#include <utility>

#include "cpu/interp/frame/interp.h"
#include "cpu/interp/simd/simd.h"
#include "cpu/interp/simd/simd_helpers_fp.h"
#include "cpu/interp/simd/simd_int_steps.h"

namespace x86ssefp {

using x86simd::Feature;
using x86simd::PackedForm;

constexpr PackedForm Fp(u8 opcode, u8 prefix, Feature feature, u8 bytes, X86SimdHelper helper, const char* name,
                        u8 pairRegister = 0, u8 pairMemory = 0) {
    return {opcode, prefix, x86simd::VectorClass::kXmm, feature, bytes, 0, pairRegister, pairMemory, helper, name};
}
constexpr PackedForm WithImmediate(PackedForm form) {
    form.immediate = 1;
    return form;
}

inline constexpr u8 kNone = 0, k66 = kPrefix66, kF2 = kPrefixF2, kF3 = kPrefixF3;
using enum x86simd::Feature;

inline constexpr PackedForm kFpForms[] = {
    // Unpacks and logic: bit for bit the packed-integer forms.
    Fp(0x14, kNone, kSse, 16, X86SimdPunpckldqXmm, "UNPCKLPS", 2, 3),
    Fp(0x14, k66, kSse2, 16, X86SimdPunpcklqdqXmm, "UNPCKLPD", 2, 3),
    Fp(0x15, kNone, kSse, 16, X86SimdPunpckhdqXmm, "UNPCKHPS", 2, 3),
    Fp(0x15, k66, kSse2, 16, X86SimdPunpckhqdqXmm, "UNPCKHPD", 2, 3),
    Fp(0x54, kNone, kSse, 16, X86SimdPandXmm, "ANDPS", 1, 2),
    Fp(0x54, k66, kSse2, 16, X86SimdPandXmm, "ANDPD", 1, 2),
    Fp(0x55, kNone, kSse, 16, X86SimdPandnXmm, "ANDNPS", 1, 2),
    Fp(0x55, k66, kSse2, 16, X86SimdPandnXmm, "ANDNPD", 1, 2),
    Fp(0x56, kNone, kSse, 16, X86SimdPorXmm, "ORPS", 1, 2),
    Fp(0x56, k66, kSse2, 16, X86SimdPorXmm, "ORPD", 1, 2),
    Fp(0x57, kNone, kSse, 16, X86SimdPxorXmm, "XORPS", 2, 3),
    Fp(0x57, k66, kSse2, 16, X86SimdPxorXmm, "XORPD", 2, 3),
    WithImmediate(Fp(0xC6, kNone, kSse, 16, X86SimdShufps, "SHUFPS")),
    WithImmediate(Fp(0xC6, k66, kSse2, 16, X86SimdShufpd, "SHUFPD")),
    // Compares.
    Fp(0x2E, kNone, kSse, 4, X86SimdUcomiss, "UCOMISS", 1, 2),
    Fp(0x2E, k66, kSse2, 8, X86SimdUcomisd, "UCOMISD", 1, 2),
    Fp(0x2F, kNone, kSse, 4, X86SimdComiss, "COMISS", 1, 2),
    Fp(0x2F, k66, kSse2, 8, X86SimdComisd, "COMISD", 1, 2),
    WithImmediate(Fp(0xC2, kNone, kSse, 16, X86SimdCmpps, "CMPPS")),
    WithImmediate(Fp(0xC2, k66, kSse2, 16, X86SimdCmppd, "CMPPD")),
    WithImmediate(Fp(0xC2, kF2, kSse2, 8, X86SimdCmpsd, "CMPSD")),
    WithImmediate(Fp(0xC2, kF3, kSse, 4, X86SimdCmpss, "CMPSS")),
    // Arithmetic.
    Fp(0x51, kNone, kSse, 16, X86SimdSqrtps, "SQRTPS", 56, 57),
    Fp(0x51, k66, kSse2, 16, X86SimdSqrtpd, "SQRTPD", 75, 85),
    Fp(0x51, kF2, kSse2, 8, X86SimdSqrtsd, "SQRTSD", 35, 40),
    Fp(0x51, kF3, kSse, 4, X86SimdSqrtss, "SQRTSS", 28, 29),
    Fp(0x52, kNone, kSse, 16, X86SimdRsqrtps, "RSQRTPS", 58, 59),
    Fp(0x52, kF3, kSse, 4, X86SimdRsqrtss, "RSQRTSS", 30, 31),
    Fp(0x53, kNone, kSse, 16, X86SimdRcpps, "RCPPS", 3, 4),
    Fp(0x53, kF3, kSse, 4, X86SimdRcpss, "RCPSS", 3, 4),
    Fp(0x58, kNone, kSse, 16, X86SimdAddps, "ADDPS", 2, 3),
    Fp(0x58, k66, kSse2, 16, X86SimdAddpd, "ADDPD", 2, 3),
    Fp(0x58, kF2, kSse2, 8, X86SimdAddsd, "ADDSD", 1, 2),
    Fp(0x58, kF3, kSse, 4, X86SimdAddss, "ADDSS", 1, 2),
    Fp(0x59, kNone, kSse, 16, X86SimdMulps, "MULPS", 2, 3),
    Fp(0x59, k66, kSse2, 16, X86SimdMulpd, "MULPD", 4, 5),
    Fp(0x59, kF2, kSse2, 8, X86SimdMulsd, "MULSD", 2, 2),
    Fp(0x59, kF3, kSse, 4, X86SimdMulss, "MULSS", 1, 2),
    Fp(0x5C, kNone, kSse, 16, X86SimdSubps, "SUBPS", 2, 3),
    Fp(0x5C, k66, kSse2, 16, X86SimdSubpd, "SUBPD", 2, 3),
    Fp(0x5C, kF2, kSse2, 8, X86SimdSubsd, "SUBSD", 1, 2),
    Fp(0x5C, kF3, kSse, 4, X86SimdSubss, "SUBSS", 1, 2),
    Fp(0x5D, kNone, kSse, 16, X86SimdMinps, "MINPS", 2, 3),
    Fp(0x5D, k66, kSse2, 16, X86SimdMinpd, "MINPD", 2, 3),
    Fp(0x5D, kF2, kSse2, 8, X86SimdMinsd, "MINSD", 1, 2),
    Fp(0x5D, kF3, kSse, 4, X86SimdMinss, "MINSS", 1, 2),
    Fp(0x5E, kNone, kSse, 16, X86SimdDivps, "DIVPS", 30, 40),
    Fp(0x5E, k66, kSse2, 16, X86SimdDivpd, "DIVPD", 34, 48),
    Fp(0x5E, kF2, kSse2, 8, X86SimdDivsd, "DIVSD", 16, 30),
    Fp(0x5E, kF3, kSse, 4, X86SimdDivss, "DIVSS", 17, 18),
    Fp(0x5F, kNone, kSse, 16, X86SimdMaxps, "MAXPS", 2, 3),
    Fp(0x5F, k66, kSse2, 16, X86SimdMaxpd, "MAXPD", 2, 3),
    Fp(0x5F, kF2, kSse2, 8, X86SimdMaxsd, "MAXSD", 1, 2),
    Fp(0x5F, kF3, kSse, 4, X86SimdMaxss, "MAXSS", 1, 2),
    Fp(0xD0, k66, kSse3, 16, X86SimdAddsubpd, "ADDSUBPD"),
    Fp(0xD0, kF2, kSse3, 16, X86SimdAddsubps, "ADDSUBPS"),
    Fp(0x7C, k66, kSse3, 16, X86SimdHaddpd, "HADDPD"),
    Fp(0x7C, kF2, kSse3, 16, X86SimdHaddps, "HADDPS"),
    Fp(0x7D, k66, kSse3, 16, X86SimdHsubpd, "HSUBPD"),
    Fp(0x7D, kF2, kSse3, 16, X86SimdHsubps, "HSUBPS"),
    // Conversions between the XMM element formats.
    Fp(0x5A, kNone, kSse2, 8, X86SimdCvtps2pd, "CVTPS2PD", 3, 4),
    Fp(0x5A, k66, kSse2, 16, X86SimdCvtpd2ps, "CVTPD2PS", 3, 4),
    Fp(0x5A, kF2, kSse2, 8, X86SimdCvtsd2ss, "CVTSD2SS", 2, 3),
    Fp(0x5A, kF3, kSse2, 4, X86SimdCvtss2sd, "CVTSS2SD", 2, 3),
    Fp(0x5B, kNone, kSse2, 16, X86SimdCvtdq2ps, "CVTDQ2PS", 2, 3),
    Fp(0x5B, k66, kSse2, 16, X86SimdCvtps2dq, "CVTPS2DQ", 2, 3),
    Fp(0x5B, kF3, kSse2, 16, X86SimdCvttps2dq, "CVTTPS2DQ", 2, 3),
    Fp(0xE6, k66, kSse2, 16, X86SimdCvttpd2dq, "CVTTPD2DQ"),
    Fp(0xE6, kF2, kSse2, 16, X86SimdCvtpd2dq, "CVTPD2DQ"),
    Fp(0xE6, kF3, kSse2, 8, X86SimdCvtdq2pd, "CVTDQ2PD"),
};

// The form of an opcode by prefix slot (x86simd::PrefixSlot), as an index
// into kFpForms; -1 none.
struct FpIndex {
    i16 form[256][4];
    u32 opcodes;  // opcodes with at least one form
};
consteval FpIndex BuildFpIndex() {
    FpIndex t{};
    for (auto& slots : t.form) {
        for (i16& f : slots) f = -1;
    }
    for (std::size_t i = 0; i < std::size(kFpForms); ++i) {
        const PackedForm& form = kFpForms[i];
        i16& slot = t.form[form.opcode][x86simd::PrefixSlot(form.prefix)];
        // Two forms of one opcode and prefix stop the build.
        if (slot >= 0) throw "two SSE forms for one opcode and prefix";
        bool first = true;
        for (const i16 f : t.form[form.opcode]) first = first && f < 0;
        if (first) ++t.opcodes;
        slot = static_cast<i16>(i);
    }
    return t;
}
inline constexpr FpIndex kFpIndex = BuildFpIndex();

// The form of the current instruction's prefix class for opcode, or null.
const PackedForm* FpFormOf(u8 opcode);

}  // namespace x86ssefp

// The case of an opcode of kFpForms.
bool X86SseFpCase(u8 opcode, u32* cycles);
template <u8 Opcode>
bool X86SseFpCaseOf(u32* cycles) {
    return X86SseFpCase(Opcode, cycles);
}

// The group's rows of these opcodes, in opcode order.
inline constexpr auto kSseFpRows = [] {
    constexpr auto bodies = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<X86SimdBody, 256>{&X86SseFpCaseOf<static_cast<u8>(I)>...};
    }(std::make_index_sequence<256>{});
    std::array<X86SimdRow, x86ssefp::kFpIndex.opcodes> rows{};
    std::size_t n = 0;
    for (u32 op = 0; op < 256; ++op) {
        for (const i16 f : x86ssefp::kFpIndex.form[op]) {
            if (f < 0) continue;
            rows[n++] = {static_cast<u8>(op), bodies[op], x86ssefp::kFpForms[f].mnemonic};
            break;
        }
    }
    return rows;
}();
