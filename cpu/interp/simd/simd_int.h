// The packed-integer forms of the two-byte map that take the destination
// in the reg field and a register or memory source: unpacks, packs,
// compares, arithmetic, logic, multiplies, shifts by a register and the
// word and dword shuffles. One row per opcode and mandatory prefix; the
// group's case rows are derived from them (an opcode gets one case that
// picks its form by the prefix class, #UD for a class without a row).
//
// An MMX form (no prefix) runs LOCK, its feature, CR0.EM, CR0.TS and the
// MMX transition before the ModRM byte; an XMM form LOCK, its feature,
// CR4.OSFXSR, CR0.EM and CR0.TS. No 16-byte memory source needs alignment.
// The cycles: the row's pair by the operand, plus the completion's 1.
#pragma once

#include <array>
#include <utility>

#include "cpu/interp/frame/interp.h"
#include "cpu/interp/simd/simd.h"
#include "cpu/interp/simd/simd_int_steps.h"

namespace x86simd {

constexpr PackedForm Mm(u8 opcode, Feature feature, u8 bytes, X86SimdHelper helper, const char* name, u8 pair = 0) {
    return {opcode, 0, VectorClass::kMmx, feature, bytes, 0, pair, static_cast<u8>(2 * pair), helper, name};
}
constexpr PackedForm Xm(u8 opcode, X86SimdHelper helper, const char* name, u8 pair = 0) {
    return {opcode, kPrefix66, VectorClass::kXmm, Feature::kSse2, 16, 0, pair, static_cast<u8>(2 * pair), helper, name};
}
constexpr PackedForm WithImmediate(PackedForm form, u8 prefix) {
    form.prefix = prefix;
    form.immediate = 1;
    return form;
}

using enum Feature;

inline constexpr PackedForm kPackedForms[] = {
    // Unpacks and packs charge the pair (1, 2); the MMX unpacks of the low
    // halves read 4 bytes of memory.
    Mm(0x60, kMmx, 4, X86SimdPunpcklbwMm, "PUNPCKLBW", 1), Xm(0x60, X86SimdPunpcklbwXmm, "PUNPCKLBW", 1),
    Mm(0x61, kMmx, 4, X86SimdPunpcklwdMm, "PUNPCKLWD", 1), Xm(0x61, X86SimdPunpcklwdXmm, "PUNPCKLWD", 1),
    Mm(0x62, kMmx, 4, X86SimdPunpckldqMm, "PUNPCKLDQ", 1), Xm(0x62, X86SimdPunpckldqXmm, "PUNPCKLDQ", 1),
    Mm(0x63, kMmx, 8, X86SimdPacksswbMm, "PACKSSWB", 1), Xm(0x63, X86SimdPacksswbXmm, "PACKSSWB", 1),
    Mm(0x64, kMmx, 8, X86SimdPcmpgtbMm, "PCMPGTB", 1), Xm(0x64, X86SimdPcmpgtbXmm, "PCMPGTB", 1),
    Mm(0x65, kMmx, 8, X86SimdPcmpgtwMm, "PCMPGTW", 1), Xm(0x65, X86SimdPcmpgtwXmm, "PCMPGTW", 1),
    Mm(0x66, kMmx, 8, X86SimdPcmpgtdMm, "PCMPGTD", 1), Xm(0x66, X86SimdPcmpgtdXmm, "PCMPGTD", 1),
    Mm(0x67, kMmx, 8, X86SimdPackuswbMm, "PACKUSWB", 1), Xm(0x67, X86SimdPackuswbXmm, "PACKUSWB", 1),
    Mm(0x68, kMmx, 8, X86SimdPunpckhbwMm, "PUNPCKHBW", 1), Xm(0x68, X86SimdPunpckhbwXmm, "PUNPCKHBW", 1),
    Mm(0x69, kMmx, 8, X86SimdPunpckhwdMm, "PUNPCKHWD", 1), Xm(0x69, X86SimdPunpckhwdXmm, "PUNPCKHWD", 1),
    Mm(0x6A, kMmx, 8, X86SimdPunpckhdqMm, "PUNPCKHDQ", 1), Xm(0x6A, X86SimdPunpckhdqXmm, "PUNPCKHDQ", 1),
    Mm(0x6B, kMmx, 8, X86SimdPackssdwMm, "PACKSSDW", 1), Xm(0x6B, X86SimdPackssdwXmm, "PACKSSDW", 1),
    Xm(0x6C, X86SimdPunpcklqdqXmm, "PUNPCKLQDQ", 1),
    Xm(0x6D, X86SimdPunpckhqdqXmm, "PUNPCKHQDQ", 1),
    // The shuffles: the immediate follows the operand.
    WithImmediate(Mm(0x70, kMmxExtension, 8, X86SimdPshufwMm, "PSHUFW"), 0),
    WithImmediate(Xm(0x70, X86SimdPshufdXmm, "PSHUFD"), kPrefix66),
    WithImmediate(Xm(0x70, X86SimdPshufhwXmm, "PSHUFHW"), kPrefixF3),
    WithImmediate(Xm(0x70, X86SimdPshuflwXmm, "PSHUFLW"), kPrefixF2),
    Mm(0x74, kMmx, 8, X86SimdPcmpeqbMm, "PCMPEQB"), Xm(0x74, X86SimdPcmpeqbXmm, "PCMPEQB"),
    Mm(0x75, kMmx, 8, X86SimdPcmpeqwMm, "PCMPEQW"), Xm(0x75, X86SimdPcmpeqwXmm, "PCMPEQW"),
    Mm(0x76, kMmx, 8, X86SimdPcmpeqdMm, "PCMPEQD"), Xm(0x76, X86SimdPcmpeqdXmm, "PCMPEQD"),
    // Shifts by the low 64 bits of the source.
    Mm(0xD1, kMmx, 8, X86SimdPsrlwMm, "PSRLW"), Xm(0xD1, X86SimdPsrlwXmm, "PSRLW"),
    Mm(0xD2, kMmx, 8, X86SimdPsrldMm, "PSRLD"), Xm(0xD2, X86SimdPsrldXmm, "PSRLD"),
    Mm(0xD3, kMmx, 8, X86SimdPsrlqMm, "PSRLQ"), Xm(0xD3, X86SimdPsrlqXmm, "PSRLQ"),
    Mm(0xD4, kSse2, 8, X86SimdPaddqMm, "PADDQ"), Xm(0xD4, X86SimdPaddqXmm, "PADDQ"),
    Mm(0xD5, kMmx, 8, X86SimdPmullwMm, "PMULLW"), Xm(0xD5, X86SimdPmullwXmm, "PMULLW"),
    Mm(0xD8, kMmx, 8, X86SimdPsubusbMm, "PSUBUSB"), Xm(0xD8, X86SimdPsubusbXmm, "PSUBUSB"),
    Mm(0xD9, kMmx, 8, X86SimdPsubuswMm, "PSUBUSW"), Xm(0xD9, X86SimdPsubuswXmm, "PSUBUSW"),
    Mm(0xDA, kMmxExtension, 8, X86SimdPminubMm, "PMINUB"), Xm(0xDA, X86SimdPminubXmm, "PMINUB"),
    Mm(0xDB, kMmx, 8, X86SimdPandMm, "PAND"), Xm(0xDB, X86SimdPandXmm, "PAND"),
    Mm(0xDC, kMmx, 8, X86SimdPaddusbMm, "PADDUSB"), Xm(0xDC, X86SimdPaddusbXmm, "PADDUSB"),
    Mm(0xDD, kMmx, 8, X86SimdPadduswMm, "PADDUSW"), Xm(0xDD, X86SimdPadduswXmm, "PADDUSW"),
    Mm(0xDE, kMmxExtension, 8, X86SimdPmaxubMm, "PMAXUB"), Xm(0xDE, X86SimdPmaxubXmm, "PMAXUB"),
    Mm(0xDF, kMmx, 8, X86SimdPandnMm, "PANDN"), Xm(0xDF, X86SimdPandnXmm, "PANDN"),
    Mm(0xE0, kMmxExtension, 8, X86SimdPavgbMm, "PAVGB"), Xm(0xE0, X86SimdPavgbXmm, "PAVGB"),
    Mm(0xE1, kMmx, 8, X86SimdPsrawMm, "PSRAW"), Xm(0xE1, X86SimdPsrawXmm, "PSRAW"),
    Mm(0xE2, kMmx, 8, X86SimdPsradMm, "PSRAD"), Xm(0xE2, X86SimdPsradXmm, "PSRAD"),
    Mm(0xE3, kMmxExtension, 8, X86SimdPavgwMm, "PAVGW"), Xm(0xE3, X86SimdPavgwXmm, "PAVGW"),
    Mm(0xE4, kMmxExtension, 8, X86SimdPmulhuwMm, "PMULHUW"), Xm(0xE4, X86SimdPmulhuwXmm, "PMULHUW"),
    Mm(0xE5, kMmx, 8, X86SimdPmulhwMm, "PMULHW"), Xm(0xE5, X86SimdPmulhwXmm, "PMULHW"),
    Mm(0xE8, kMmx, 8, X86SimdPsubsbMm, "PSUBSB"), Xm(0xE8, X86SimdPsubsbXmm, "PSUBSB"),
    Mm(0xE9, kMmx, 8, X86SimdPsubswMm, "PSUBSW"), Xm(0xE9, X86SimdPsubswXmm, "PSUBSW"),
    Mm(0xEA, kMmxExtension, 8, X86SimdPminswMm, "PMINSW"), Xm(0xEA, X86SimdPminswXmm, "PMINSW"),
    Mm(0xEB, kMmx, 8, X86SimdPorMm, "POR"), Xm(0xEB, X86SimdPorXmm, "POR"),
    Mm(0xEC, kMmx, 8, X86SimdPaddsbMm, "PADDSB"), Xm(0xEC, X86SimdPaddsbXmm, "PADDSB"),
    Mm(0xED, kMmx, 8, X86SimdPaddswMm, "PADDSW"), Xm(0xED, X86SimdPaddswXmm, "PADDSW"),
    Mm(0xEE, kMmxExtension, 8, X86SimdPmaxswMm, "PMAXSW"), Xm(0xEE, X86SimdPmaxswXmm, "PMAXSW"),
    Mm(0xEF, kMmx, 8, X86SimdPxorMm, "PXOR"), Xm(0xEF, X86SimdPxorXmm, "PXOR"),
    Mm(0xF1, kMmx, 8, X86SimdPsllwMm, "PSLLW"), Xm(0xF1, X86SimdPsllwXmm, "PSLLW"),
    Mm(0xF2, kMmx, 8, X86SimdPslldMm, "PSLLD"), Xm(0xF2, X86SimdPslldXmm, "PSLLD"),
    Mm(0xF3, kMmx, 8, X86SimdPsllqMm, "PSLLQ"), Xm(0xF3, X86SimdPsllqXmm, "PSLLQ"),
    Mm(0xF4, kSse2, 8, X86SimdPmuludqMm, "PMULUDQ"), Xm(0xF4, X86SimdPmuludqXmm, "PMULUDQ"),
    Mm(0xF5, kMmx, 8, X86SimdPmaddwdMm, "PMADDWD"), Xm(0xF5, X86SimdPmaddwdXmm, "PMADDWD"),
    Mm(0xF6, kMmxExtension, 8, X86SimdPsadbwMm, "PSADBW"), Xm(0xF6, X86SimdPsadbwXmm, "PSADBW"),
    Mm(0xF8, kMmx, 8, X86SimdPsubbMm, "PSUBB"), Xm(0xF8, X86SimdPsubbXmm, "PSUBB"),
    Mm(0xF9, kMmx, 8, X86SimdPsubwMm, "PSUBW"), Xm(0xF9, X86SimdPsubwXmm, "PSUBW"),
    Mm(0xFA, kMmx, 8, X86SimdPsubdMm, "PSUBD"), Xm(0xFA, X86SimdPsubdXmm, "PSUBD"),
    Mm(0xFB, kSse2, 8, X86SimdPsubqMm, "PSUBQ"), Xm(0xFB, X86SimdPsubqXmm, "PSUBQ"),
    Mm(0xFC, kMmx, 8, X86SimdPaddbMm, "PADDB"), Xm(0xFC, X86SimdPaddbXmm, "PADDB"),
    Mm(0xFD, kMmx, 8, X86SimdPaddwMm, "PADDW"), Xm(0xFD, X86SimdPaddwXmm, "PADDW"),
    Mm(0xFE, kMmx, 8, X86SimdPadddMm, "PADDD"), Xm(0xFE, X86SimdPadddXmm, "PADDD"),
};

// The form of an opcode by prefix slot (PrefixSlot), as an index into
// kPackedForms; -1 none.
struct PackedIndex {
    i16 form[256][4];
    u32 opcodes;  // opcodes with at least one form
};
consteval PackedIndex BuildPackedIndex() {
    PackedIndex t{};
    for (auto& slots : t.form) {
        for (i16& f : slots) f = -1;
    }
    for (std::size_t i = 0; i < std::size(kPackedForms); ++i) {
        const PackedForm& form = kPackedForms[i];
        i16& slot = t.form[form.opcode][PrefixSlot(form.prefix)];
        // Two forms of one opcode and prefix stop the build.
        if (slot >= 0) throw "two packed forms for one opcode and prefix";
        bool first = true;
        for (const i16 f : t.form[form.opcode]) first = first && f < 0;
        if (first) ++t.opcodes;
        slot = static_cast<i16>(i);
    }
    return t;
}
inline constexpr PackedIndex kPackedIndex = BuildPackedIndex();

}  // namespace x86simd

// The case of a packed opcode: its form by the prefix class, #UD without
// one; then the common completion (flag class 7) or the failure exit.
bool X86PackedCase(u8 opcode, u32* cycles);
template <u8 Opcode>
bool X86PackedCaseOf(u32* cycles) {
    return X86PackedCase(Opcode, cycles);
}

// The group's rows of the packed opcodes, in opcode order.
inline constexpr auto kSimdPackedRows = [] {
    constexpr auto bodies = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<X86SimdBody, 256>{&X86PackedCaseOf<static_cast<u8>(I)>...};
    }(std::make_index_sequence<256>{});
    std::array<X86SimdRow, x86simd::kPackedIndex.opcodes> rows{};
    std::size_t n = 0;
    for (u32 op = 0; op < 256; ++op) {
        for (const i16 f : x86simd::kPackedIndex.form[op]) {
            if (f < 0) continue;
            rows[n++] = {static_cast<u8>(op), bodies[op], x86simd::kPackedForms[f].mnemonic};
            break;
        }
    }
    return rows;
}();
