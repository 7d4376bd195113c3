// The forms of the 0F 10-FE map that one common flow formats: opcode,
// prefix class and operand-size variant, template text, format, the reg
// operand's name, the r/m formatter, the class text, how a register r/m is
// named again, the cycle pair, the memory-only step and the immediate.
// The texts are the instruction set's own spellings, irregular ones too.
#pragma once

#include "foundation/types.h"

namespace emu::dasm_simd {

// The r/m formatter: V reads a memory operand's value, D does not.
enum class Rm : u8 { kXmmV, kXmmD, kQwordV, kQwordD, kDwordV, kDwordD };
// The reg operand's name.
enum class Reg : u8 { kXmm, kMmx, kGpr32, kGpr64 };
// A register r/m named again after a general formatter.
enum class Again : u8 { kNone, kXmm, kMmx };
// Where a memory-only form refuses a register r/m: before the reg operand
// is named (text unchanged) or after the text is written.
enum class MemoryOnly : u8 { kNo, kBeforeReg, kAfterText };
// The operand-size variants of one prefix class.
enum class Size : u8 { kAny, k32, k64 };

struct Form {
    u8 opcode;
    u8 prefixClass;  // 0, 1 (66h), 4 (F2h), 8 (F3h)
    const char* syntax;  // the text when the ModRM byte is missing
    const char* format;
    Reg reg;
    Rm rm;
    const char* classText;  // in place of an empty r/m text
    Again again;
    i16 pair;  // in X86SimdFormCycles, -1 none
    bool store = false;  // the r/m operand first
    MemoryOnly memoryOnly = MemoryOnly::kNo;
    bool immediate = false;  // ",%.2Xh" after the operands
    Size size = Size::kAny;
};

inline constexpr u8 kNone = 0, k66 = 1, kF2 = 4, kF3 = 8;

constexpr Form Load(u8 op, u8 cls, const char* syntax, const char* format, Reg reg, Rm rm, const char* classText,
                    Again again, i16 pair = -1) {
    return {op, cls, syntax, format, reg, rm, classText, again, pair};
}
constexpr Form Store(u8 op, u8 cls, const char* syntax, const char* format, Reg reg, Rm rm, const char* classText,
                     Again again, i16 pair = -1) {
    Form f = Load(op, cls, syntax, format, reg, rm, classText, again, pair);
    f.store = true;
    return f;
}
constexpr Form MemoryBeforeReg(Form f) {
    f.memoryOnly = MemoryOnly::kBeforeReg;
    return f;
}
constexpr Form MemoryAfterText(Form f) {
    f.memoryOnly = MemoryOnly::kAfterText;
    return f;
}
constexpr Form Imm8(Form f) {
    f.immediate = true;
    return f;
}
constexpr Form Narrow(Form f) {
    f.size = Size::k32;
    return f;
}
constexpr Form Wide(Form f) {
    f.size = Size::k64;
    return f;
}

// Variants of one opcode and class stand next to each other, 32-bit first.
inline constexpr Form kForms[] = {
    // ---- moves and unpacks
    Load(0x10, kNone, "MOVUPS xmm,xmm/m128", "MOVUPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 0),
    Load(0x10, k66, "MOVUPD xmm,xmm/m128", "MOVUPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 1),
    Load(0x10, kF2, "MOVSD xmm,xmm/m64", "MOVSD %s,%s", Reg::kXmm, Rm::kQwordV, "xmmr/m64", Again::kXmm, 2),
    Load(0x10, kF3, "MOVSS xmm,xmm/m32", "MOVSS %s,%s", Reg::kXmm, Rm::kDwordV, "xmmr/m32", Again::kXmm, 3),
    Store(0x11, kNone, "MOVUPS xmm/m128,xmm", "MOVUPS %s,%s", Reg::kXmm, Rm::kXmmD, "xmmr/m128", Again::kNone, 4),
    Store(0x11, k66, "MOVUPD xmm/m128,xmm", "MOVUPD %s,%s", Reg::kXmm, Rm::kXmmD, "xmmr/m128", Again::kNone, 5),
    Store(0x11, kF2, "MOVSD xmm/m64,xmm", "MOVSD %s,%s", Reg::kXmm, Rm::kQwordD, "xmmr/m64", Again::kXmm, 6),
    Store(0x11, kF3, "MOVSS xmm/m32,xmm", "MOVSS %s,%s", Reg::kXmm, Rm::kDwordD, "xmmr/m32", Again::kXmm, 7),
    MemoryBeforeReg(
        Load(0x12, k66, "MOVLPD xmm,m64", "MOVLPD %s,%s", Reg::kXmm, Rm::kQwordV, "m64", Again::kNone, 10)),
    Load(0x12, kF2, "MOVDDUP xmmr,xmmr/m64", "MOVDDUP %s,%s", Reg::kXmm, Rm::kQwordV, "xmmr/m64", Again::kXmm, 11),
    Load(0x12, kF3, "MOVSLDUP xmm,xmm/m128", "MOVSLDUP %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 12),
    MemoryBeforeReg(
        Store(0x13, kNone, "MOVLPS m64,xmmr", "MOVLPS %s,%s", Reg::kXmm, Rm::kQwordD, "m64", Again::kNone, 13)),
    MemoryBeforeReg(
        Store(0x13, k66, "MOVLPD m64,xmmr", "MOVLPD %s,%s", Reg::kXmm, Rm::kQwordD, "m64", Again::kNone, 14)),
    Load(0x14, kNone, "UNPCKLPS xmm,xmm/m128", "UNPCKLPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 15),
    Load(0x14, k66, "UNPCKLPD xmm,xmm/m128", "UNPCKLPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 16),
    Load(0x15, kNone, "UNPCKHPS xmm,xmm/m128", "UNPCKHPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 17),
    Load(0x15, k66, "UNPCKHPD xmm,xmm/m128", "UNPCKHPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 18),
    MemoryBeforeReg(
        Load(0x16, k66, "MOVHPD xmm,m64", "MOVHPD %s,%s", Reg::kXmm, Rm::kQwordV, "m64", Again::kNone, 21)),
    Load(0x16, kF3, "MOVSHDUP xmm,xmm/m128", "MOVSHDUP %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 22),
    MemoryBeforeReg(
        Store(0x17, kNone, "MOVHPS m64,xmmr", "MOVHPS %s,%s", Reg::kXmm, Rm::kQwordD, "m64", Again::kNone, 23)),
    MemoryBeforeReg(
        Store(0x17, k66, "MOVHPD m64,xmmr", "MOVHPD %s,%s", Reg::kXmm, Rm::kQwordD, "m64", Again::kNone, 24)),
    // ---- aligned and non-temporal moves
    Load(0x28, kNone, "MOVAPS xmmr,xmmr/m128", "MOVAPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 25),
    Load(0x28, k66, "MOVAPD xmmr,xmmr/m128", "MOVAPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 26),
    Store(0x29, kNone, "MOVAPS xmmr/m128,xmmr", "MOVAPS %s,%s", Reg::kXmm, Rm::kXmmD, "xmmr/m128", Again::kNone, 27),
    Store(0x29, k66, "MOVAPD xmmr/m128,xmmr", "MOVAPD %s,%s", Reg::kXmm, Rm::kXmmD, "xmmr/m128", Again::kNone, 28),
    MemoryAfterText(
        Store(0x2B, kNone, "MOVNTPS m128,xmmr", "MOVNTPS %s,%s", Reg::kXmm, Rm::kXmmD, "m128", Again::kNone, 35)),
    MemoryAfterText(
        Store(0x2B, k66, "MOVNTPD m128,xmmr", "MOVNTPD %s,%s", Reg::kXmm, Rm::kXmmD, "m128", Again::kNone, 36)),
    MemoryBeforeReg(Store(0x2B, kF2, "MOVNTSD m64,xmm", "MOVNTSD %s,%s", Reg::kXmm, Rm::kQwordD, "m64", Again::kNone)),
    MemoryBeforeReg(Store(0x2B, kF3, "MOVNTSS m32,xmm", "MOVNTSS %s,%s", Reg::kXmm, Rm::kDwordD, "m32", Again::kNone)),
    // ---- conversions
    Load(0x2A, kNone, "CVTPI2PS xmmr,mmxr/m64", "CVTPI2PS %s,%s", Reg::kXmm, Rm::kQwordV, "mmxr/m64", Again::kMmx, 29),
    Load(0x2A, k66, "CVTPI2PD xmmr,mmxr/m64", "CVTPI2PD %s,%s", Reg::kXmm, Rm::kQwordV, "mmxr/m64", Again::kMmx, 30),
    Narrow(Load(0x2A, kF2, "CVTSI2SD xmmr,r/m32", "CVTSI2SD %s,%s", Reg::kXmm, Rm::kDwordV, "r/m32", Again::kNone, 31)),
    Wide(Load(0x2A, kF2, "CVTSI2SD xmmr,r/m64", "CVTSI2SD %s,%s", Reg::kXmm, Rm::kQwordV, "r/m64", Again::kNone, 32)),
    Narrow(Load(0x2A, kF3, "CVTSI2SS xmmr,r/m32", "CVTSI2SS %s,%s", Reg::kXmm, Rm::kDwordV, "r/m32", Again::kNone, 33)),
    Wide(Load(0x2A, kF3, "CVTSI2SS xmmr,r/m64", "CVTSI2SS %s,%s", Reg::kXmm, Rm::kQwordV, "r/m64", Again::kNone, 34)),
    Load(0x2C, kNone, "CVTTPS2PI mmxr,xmmr/m64", "CVTTPS2PI %s,%s", Reg::kMmx, Rm::kQwordV, "xmmr/m64", Again::kXmm,
         37),
    Load(0x2C, k66, "CVTTPD2PI mmr,xmmr/m128", "CVTTPD2PI %s,%s", Reg::kMmx, Rm::kXmmV, "xmmr/m128", Again::kNone, 38),
    Narrow(Load(0x2C, kF2, "CVTTSD2SI r32,xmm/m64", "CVTTSD2SI %s,%s", Reg::kGpr32, Rm::kQwordV, "xmmr/m64",
                Again::kXmm, 39)),
    Wide(Load(0x2C, kF2, "CVTTSD2SI r64,xmm/m64", "CVTTSD2SI %s,%s", Reg::kGpr64, Rm::kQwordV, "xmmr/m64", Again::kXmm,
              40)),
    Narrow(Load(0x2C, kF3, "CVTTSS2SI r32,xmm/m32", "CVTTSS2SI %s,%s", Reg::kGpr32, Rm::kDwordV, "xmmr/m32",
                Again::kXmm, 41)),
    Wide(Load(0x2C, kF3, "CVTTSS2SI r64,xmm/m32", "CVTTSS2SI %s,%s", Reg::kGpr64, Rm::kDwordV, "xmmr/m32", Again::kXmm,
              42)),
    Load(0x2D, kNone, "CVTPS2PI mmxr,xmmr/m64", "CVTPS2PI %s,%s", Reg::kMmx, Rm::kQwordV, "xmmr/m64", Again::kXmm, 43),
    Load(0x2D, k66, "CVTPD2PI mmr,xmmr/m128", "CVTPD2PI %s,%s", Reg::kMmx, Rm::kXmmV, "xmmr/m128", Again::kNone, 44),
    Narrow(Load(0x2D, kF2, "CVTSD2SI r32,xmm/m64", "CVTSD2SI %s,%s", Reg::kGpr32, Rm::kQwordV, "xmmr/m64", Again::kXmm,
                45)),
    Wide(Load(0x2D, kF2, "CVTSD2SI r64,xmm/m64", "CVTSD2SI %s,%s", Reg::kGpr64, Rm::kQwordV, "xmmr/m64", Again::kXmm,
              46)),
    Narrow(Load(0x2D, kF3, "CVTSS2SI r32,xmm/m32", "CVTSS2SI %s,%s", Reg::kGpr32, Rm::kDwordV, "xmmr/m32", Again::kXmm,
                47)),
    Wide(Load(0x2D, kF3, "CVTSS2SI r64,xmm/m32", "CVTSS2SI %s,%s", Reg::kGpr64, Rm::kDwordV, "xmmr/m32", Again::kXmm,
              48)),
    Load(0x5A, kNone, "CVTPS2PD xmm,xmm/m64", "CVTPS2PD %s,%s", Reg::kXmm, Rm::kQwordV, "xmmr/m64", Again::kXmm, 80),
    Load(0x5A, k66, "CVTPD2PS xmmr,xmmr/m128", "CVTPD2PS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 81),
    Load(0x5A, kF2, "CVTSD2SS xmm,xmm/m64", "CVTSD2SS %s,%s", Reg::kXmm, Rm::kQwordV, "xmmr/m64", Again::kXmm, 82),
    Load(0x5A, kF3, "CVTSS2SD xmm,xmm/m32", "CVTSS2SD %s,%s", Reg::kXmm, Rm::kDwordV, "xmmr/m32", Again::kXmm, 83),
    Load(0x5B, kNone, "CVTDQ2PS xmmr,xmmr/m128", "CVTDQ2PS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 84),
    Load(0x5B, k66, "CVTPS2DQ xmmr,xmmr/m128", "CVTPS2DQ %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 85),
    Load(0x5B, kF3, "CVTTPS2DQ xmmr,xmmr/m128", "CVTTPS2DQ %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone,
         86),
    Load(0xE6, k66, "CVTTPD2DQ xmmr,xmmr/m128", "CVTTPD2DQ %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xE6, kF2, "CVTPD2DQ xmmr,xmmr/m128", "CVTPD2DQ %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xE6, kF3, "CVTDQ2PD xmm,xmm/m64", "CVTDQ2PD %s,%s", Reg::kXmm, Rm::kQwordV, "xmmr/m64", Again::kXmm),
    // ---- floating-point compares
    Load(0x2E, kNone, "UCOMISS xmm,xmm/m32", "UCOMISS %s,%s", Reg::kXmm, Rm::kDwordV, "xmmr/m32", Again::kXmm, 49),
    Load(0x2E, k66, "UCOMISD xmm,xmm/m64", "UCOMISD %s,%s", Reg::kXmm, Rm::kQwordV, "xmmr/m64", Again::kXmm, 50),
    Load(0x2F, kNone, "COMISS xmm,xmm/m32", "COMISS %s,%s", Reg::kXmm, Rm::kDwordV, "xmmr/m32", Again::kXmm, 51),
    Load(0x2F, k66, "COMISD xmm,xmm/m64", "COMISD %s,%s", Reg::kXmm, Rm::kQwordV, "xmmr/m64", Again::kXmm, 52),
    Imm8(Load(0xC2, kNone, "CMPPS xmm,xmm/m128,im8", "CMPPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone)),
    Imm8(Load(0xC2, k66, "CMPPD xmm,xmm/m128,im8", "CMPPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone)),
    Imm8(Load(0xC2, kF2, "CMPSD xmm,xmm/m64,im8", "CMPSD %s,%s", Reg::kXmm, Rm::kQwordV, "xmmr/m64", Again::kXmm)),
    Imm8(Load(0xC2, kF3, "CMPSS xmm,xmm/m32,im8", "CMPSS %s,%s", Reg::kXmm, Rm::kDwordV, "xmmr/m32", Again::kXmm)),
    // ---- floating-point arithmetic, logic, roots and reciprocals
    Load(0x51, kNone, "SQRTPS xmmr,xmmr/m128", "SQRTPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 56),
    Load(0x51, k66, "SQRTPD xmmr,xmmr/m128", "SQRTPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 57),
    Load(0x51, kF2, "SQRTSD xmm,xmm/m64", "SQRTSD %s,%s", Reg::kXmm, Rm::kQwordV, "xmmr/m64", Again::kXmm, 58),
    Load(0x51, kF3, "SQRTSS xmm,xmm/m32", "SQRTSS %s,%s", Reg::kXmm, Rm::kDwordV, "xmmr/m32", Again::kXmm, 59),
    Load(0x52, kNone, "RSQRTPS xmmr,xmmr/m128", "RSQRTPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 60),
    Load(0x52, kF3, "RSQRTSS xmm,xmm/m32", "RSQRTSS %s,%s", Reg::kXmm, Rm::kDwordV, "xmmr/m32", Again::kXmm, 61),
    Load(0x53, kNone, "RCPPS xmmr,xmmr/m128", "RCPPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 62),
    Load(0x53, kF3, "RCPSS xmm,xmm/m32", "RCPSS %s,%s", Reg::kXmm, Rm::kDwordV, "xmmr/m32", Again::kXmm, 63),
    Load(0x54, kNone, "ANDPS xmmr,xmmr/m128", "ANDPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 64),
    Load(0x54, k66, "ANDPD xmmr,xmmr/m128", "ANDPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 65),
    Load(0x55, kNone, "ANDNPS xmmr,xmmr/m128", "ANDNPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 66),
    Load(0x55, k66, "ANDNPD xmmr,xmmr/m128", "ANDNPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 67),
    Load(0x56, kNone, "ORPS xmmr,xmmr/m128", "ORPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 68),
    Load(0x56, k66, "ORPD xmmr,xmmr/m128", "ORPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 69),
    Load(0x57, kNone, "XORPS xmmr,xmmr/m128", "XORPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 70),
    Load(0x57, k66, "XORPD xmmr,xmmr/m128", "XORPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 71),
    Load(0x58, kNone, "ADDPS xmmr,xmmr/m128", "ADDPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 72),
    Load(0x58, k66, "ADDPD xmmr,xmmr/m128", "ADDPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 73),
    Load(0x58, kF2, "ADDSD xmm,xmm/m64", "ADDSD %s,%s", Reg::kXmm, Rm::kQwordV, "xmmr/m64", Again::kXmm, 74),
    Load(0x58, kF3, "ADDSS xmm,xmm/m32", "ADDSS %s,%s", Reg::kXmm, Rm::kDwordV, "xmmr/m32", Again::kXmm, 75),
    Load(0x59, kNone, "MULPS xmmr,xmmr/m128", "MULPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 76),
    Load(0x59, k66, "MULPD xmmr,xmmr/m128", "MULPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 77),
    Load(0x59, kF2, "MULSD xmm,xmm/m64", "MULSD %s,%s", Reg::kXmm, Rm::kQwordV, "xmmr/m64", Again::kXmm, 78),
    Load(0x59, kF3, "MULSS xmm,xmm/m32", "MULSS %s,%s", Reg::kXmm, Rm::kDwordV, "xmmr/m32", Again::kXmm, 79),
    Load(0x5C, kNone, "SUBPS xmmr,xmmr/m128", "SUBPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 87),
    Load(0x5C, k66, "SUBPD xmmr,xmmr/m128", "SUBPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 88),
    Load(0x5C, kF2, "SUBSD xmm,xmm/m64", "SUBSD %s,%s", Reg::kXmm, Rm::kQwordV, "xmmr/m64", Again::kXmm, 89),
    Load(0x5C, kF3, "SUBSS xmm,xmm/m32", "SUBSS %s,%s", Reg::kXmm, Rm::kDwordV, "xmmr/m32", Again::kXmm, 90),
    Load(0x5D, kNone, "MINPS xmmr,xmmr/m128", "MINPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 91),
    Load(0x5D, k66, "MINPD xmmr,xmmr/m128", "MINPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 92),
    Load(0x5D, kF2, "MINSD xmm,xmm/m64", "MINSD %s,%s", Reg::kXmm, Rm::kQwordV, "xmmr/m64", Again::kXmm, 93),
    Load(0x5D, kF3, "MINSS xmm,xmm/m32", "MINSS %s,%s", Reg::kXmm, Rm::kDwordV, "xmmr/m32", Again::kXmm, 94),
    Load(0x5E, kNone, "DIVPS xmmr,xmmr/m128", "DIVPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 95),
    Load(0x5E, k66, "DIVPD xmmr,xmmr/m128", "DIVPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 96),
    Load(0x5E, kF2, "DIVSD xmm,xmm/m64", "DIVSD %s,%s", Reg::kXmm, Rm::kQwordV, "xmmr/m64", Again::kXmm, 97),
    Load(0x5E, kF3, "DIVSS xmm,xmm/m32", "DIVSS %s,%s", Reg::kXmm, Rm::kDwordV, "xmmr/m32", Again::kXmm, 98),
    Load(0x5F, kNone, "MAXPS xmmr,xmmr/m128", "MAXPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 99),
    Load(0x5F, k66, "MAXPD xmmr,xmmr/m128", "MAXPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 100),
    Load(0x5F, kF2, "MAXSD xmm,xmm/m64", "MAXSD %s,%s", Reg::kXmm, Rm::kQwordV, "xmmr/m64", Again::kXmm, 101),
    Load(0x5F, kF3, "MAXSS xmm,xmm/m32", "MAXSS %s,%s", Reg::kXmm, Rm::kDwordV, "xmmr/m32", Again::kXmm, 102),
    // ---- horizontal and alternating add and subtract
    Load(0x7C, k66, "HADDPD xmm,xmm/m128", "HADDPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0x7C, kF2, "HADDPS xmm,xmm/m128", "HADDPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0x7D, k66, "HSUBPD xmm,xmm/m128", "HSUBPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0x7D, kF2, "HSUBPS xmm,xmm/m128", "HSUBPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xD0, k66, "ADDSUBPD xmm,xmm/m128", "ADDSUBPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xD0, kF2, "ADDSUBPS xmm,xmm/m128", "ADDSUBPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    // ---- packed-integer unpack, pack and greater-than compares
    Load(0x60, kNone, "PUNPCKLBW mmxr,mmxr/m32", "PUNPCKLBW %s,%s", Reg::kMmx, Rm::kDwordV, "mmxr/m32", Again::kMmx, 103),
    Load(0x60, k66, "PUNPCKLBW xmm,xmm/m128", "PUNPCKLBW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 104),
    Load(0x61, kNone, "PUNPCKLWD mmxr,mmxr/m32", "PUNPCKLWD %s,%s", Reg::kMmx, Rm::kDwordV, "mmxr/m32", Again::kMmx, 105),
    Load(0x61, k66, "PUNPCKLWD xmm,xmm/m128", "PUNPCKLWD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 106),
    Load(0x62, kNone, "PUNPCKLDQ mmxr,mmxr/m32", "PUNPCKLDQ %s,%s", Reg::kMmx, Rm::kDwordV, "mmxr/m32", Again::kMmx, 107),
    Load(0x62, k66, "PUNPCKLDQ xmm,xmm/m128", "PUNPCKLDQ %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 108),
    Load(0x63, kNone, "PACKSSWB mmxr,mmxr/m64", "PACKSSWB %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx, 109),
    Load(0x63, k66, "PACKSSWB xmm,xmm/m128", "PACKSSWB %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 110),
    Load(0x64, kNone, "PCMPGTB mmxr,mmxr/m64", "PCMPGTB %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx, 111),
    Load(0x64, k66, "PCMPGTB xmm,xmm/m128", "PCMPGTB %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 112),
    Load(0x65, kNone, "PCMPGTW mmxr,mmxr/m64", "PCMPGTW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx, 113),
    Load(0x65, k66, "PCMPGTW xmm,xmm/m128", "PCMPGTW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 114),
    Load(0x66, kNone, "PCMPGTD mmxr,mmxr/m64", "PCMPGTD %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx, 115),
    Load(0x66, k66, "PCMPGTD xmm,xmm/m128", "PCMPGTD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 116),
    Load(0x67, kNone, "PACKUSWB mmxr,mmxr/m64", "PACKUSWB %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx, 117),
    Load(0x67, k66, "PACKUSWB xmm,xmm/m128", "PACKUSWB %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 118),
    Load(0x68, kNone, "PUNPCKHBW mmxr,mmxr/m64", "PUNPCKHBW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx, 119),
    Load(0x68, k66, "PUNPCKHBW xmm,xmm/m128", "PUNPCKHBW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 120),
    Load(0x69, kNone, "PUNPCKHWD mmxr,mmxr/m64", "PUNPCKHWD %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx, 121),
    Load(0x69, k66, "PUNPCKHWD xmm,xmm/m128", "PUNPCKHWD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 122),
    Load(0x6A, kNone, "PUNPCKHDQ mmxr,mmxr/m64", "PUNPCKHDQ %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx, 123),
    Load(0x6A, k66, "PUNPCKHDQ xmm,xmm/m128", "PUNPCKHDQ %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 124),
    Load(0x6B, kNone, "PACKSSDW mmxr,mmxr/m64", "PACKSSDW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx, 125),
    Load(0x6B, k66, "PACKSSDW xmm,xmm/m128", "PACKSSDW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 126),
    Load(0x6C, k66, "PUNPCKLQDQ xmm,xmm/m128", "PUNPCKLQDQ %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 127),
    Load(0x6D, k66, "PUNPCKHQDQ xmm,xmm/m128", "PUNPCKHQDQ %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone, 128),
    // ---- MMX and XMM data transfers
    Narrow(Load(0x6E, kNone, "MOVD mmxr,r/m32", "MOVD %s,%s", Reg::kMmx, Rm::kDwordV, "r/m32", Again::kNone)),
    Wide(Load(0x6E, kNone, "MOVQ mmxr,r/m64", "MOVQ %s,%s", Reg::kMmx, Rm::kQwordV, "r/m64", Again::kNone)),
    Narrow(Load(0x6E, k66, "MOVD xmmr,r/m32", "MOVD %s,%s", Reg::kXmm, Rm::kDwordV, "r/m32", Again::kNone)),
    Wide(Load(0x6E, k66, "MOVQ xmmr,r/m64", "MOVQ %s,%s", Reg::kXmm, Rm::kQwordV, "r/m64", Again::kNone)),
    Load(0x6F, kNone, "MOVQ mmxr,mmxr/m64", "MOVQ %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0x6F, k66, "MOVDQA xmmr,xmmr/m128", "MOVDQA %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0x6F, kF3, "MOVDQU xmmr,xmmr/m128", "MOVDQU %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Narrow(Store(0x7E, kNone, "MOVD r/m32,mmxr", "MOVD %s,%s", Reg::kMmx, Rm::kDwordD, "r/m32", Again::kNone)),
    Wide(Store(0x7E, kNone, "MOVQ r/m64,mmxr", "MOVQ %s,%s", Reg::kMmx, Rm::kQwordD, "r/m64", Again::kNone)),
    Narrow(Store(0x7E, k66, "MOVD r/m32,xmmr", "MOVD %s,%s", Reg::kXmm, Rm::kDwordD, "r/m32", Again::kNone)),
    Wide(Store(0x7E, k66, "MOVQ r/m64,xmmr", "MOVQ %s,%s", Reg::kXmm, Rm::kQwordD, "r/m64", Again::kNone)),
    Load(0x7E, kF3, "MOVQ xmmr,xmmr/m64", "MOVQ %s,%s", Reg::kXmm, Rm::kQwordV, "xmmr/m64", Again::kXmm),
    Store(0x7F, kNone, "MOVQ mmxr/m64,mmxr", "MOVQ %s,%s", Reg::kMmx, Rm::kQwordD, "mmxr/m64", Again::kMmx),
    Store(0x7F, k66, "MOVDQA xmmr/m128,xmmr", "MOVDQA %s,%s", Reg::kXmm, Rm::kXmmD, "xmmr/m128", Again::kNone),
    Store(0x7F, kF3, "MOVDQU xmmr/m128,xmmr", "MOVDQU %s,%s", Reg::kXmm, Rm::kXmmD, "xmmr/m128", Again::kNone),
    Store(0xD6, k66, "MOVQ xmmr/m64,xmmr", "MOVQ %s,%s", Reg::kXmm, Rm::kQwordD, "xmmr/m64", Again::kXmm),
    // ---- shuffles with an immediate
    Imm8(Load(0x70, kNone, "PSHUFW mmxr,mmxr/m64,im8", "PSHUFW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64",
              Again::kMmx)),
    Imm8(Load(0x70, k66, "PSHUFD xmm,xmm/m128,im8", "PSHUFD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone)),
    Imm8(Load(0x70, kF2, "PSHUFLW xmm,xmm/m128,im8", "PSHUFLW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128",
              Again::kNone)),
    Imm8(Load(0x70, kF3, "PSHUFHW xmm,xmm/m128,im8", "PSHUFHW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128",
              Again::kNone)),
    Imm8(Load(0xC6, kNone, "SHUFPS xmm,xmm/m128,im8", "SHUFPS %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone)),
    Imm8(Load(0xC6, k66, "SHUFPD xmm,xmm/m128,im8", "SHUFPD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone)),
    // ---- non-temporal stores and the unaligned load
    Narrow(MemoryBeforeReg(
        Store(0xC3, kNone, "MOVNTI m32,r32", "MOVNTI %s,%s", Reg::kGpr32, Rm::kDwordD, "m32", Again::kNone))),
    Wide(MemoryBeforeReg(
        Store(0xC3, kNone, "MOVNTI m64,r64", "MOVNTI %s,%s", Reg::kGpr64, Rm::kQwordD, "m64", Again::kNone))),
    MemoryAfterText(
        Store(0xE7, kNone, "MOVNTQ mem64,mmxr", "MOVNTQ %s,%s", Reg::kMmx, Rm::kQwordD, "mem64", Again::kNone)),
    MemoryAfterText(
        Store(0xE7, k66, "MOVNTDQ m128,xmmr", "MOVNTDQ %s,%s", Reg::kXmm, Rm::kXmmD, "m128", Again::kNone)),
    MemoryBeforeReg(Load(0xF0, kF2, "LDDQU xmmr,m128", "LDDQU %s,%s", Reg::kXmm, Rm::kXmmV, "m128", Again::kNone)),
    // ---- packed-integer add, subtract, compare, logic, shifts by register,
    // multiplies, averages, minimum, maximum and sum of differences
    Load(0x74, kNone, "PCMPEQB mmxr,mmxr/m64", "PCMPEQB %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0x74, k66, "PCMPEQB xmm,xmm/m128", "PCMPEQB %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0x75, kNone, "PCMPEQW mmxr,mmxr/m64", "PCMPEQW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0x75, k66, "PCMPEQW xmm,xmm/m128", "PCMPEQW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0x76, kNone, "PCMPEQD mmxr,mmxr/m64", "PCMPEQD %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0x76, k66, "PCMPEQD xmm,xmm/m128", "PCMPEQD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xD1, kNone, "PSRLW mmxr,mmxr/m64", "PSRLW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xD1, k66, "PSRLW xmmr,xmmr/m128", "PSRLW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xD2, kNone, "PSRLD mmxr,mmxr/m64", "PSRLD %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xD2, k66, "PSRLD xmmr,xmmr/m128", "PSRLD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xD3, kNone, "PSRLQ mmxr,mmxr/m64", "PSRLQ %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xD3, k66, "PSRLQ xmmr,xmmr/m128", "PSRLQ %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xD4, kNone, "PADDQ mmxr,mmxr/m64", "PADDQ %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xD4, k66, "PADDQ xmm,xmm/m128", "PADDQ %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xD5, kNone, "PMULLW mmxr,mmxr/m64", "PMULLW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xD5, k66, "PMULLW xmm,xmm/m128", "PMULLW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xD8, kNone, "PSUBUSB mmxr,mmxr/m64", "PSUBUSB %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xD8, k66, "PSUBUSB xmm,xmm/m128", "PSUBUSB %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xD9, kNone, "PSUBUSW mmxr,mmxr/m64", "PSUBUSW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xD9, k66, "PSUBUSW xmm,xmm/m128", "PSUBUSW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xDA, kNone, "PMINUB mmxr,mmxr/m64", "PMINUB %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xDA, k66, "PMINUB xmm,xmm/m128", "PMINUB %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xDB, kNone, "PAND mmxr,mmxr/m64", "PAND %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xDB, k66, "PAND xmm,xmm/m128", "PAND %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xDC, kNone, "PADDUSB mmxr,mmxr/m64", "PADDUSB %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xDC, k66, "PADDUSB xmm,xmm/m128", "PADDUSB %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xDD, kNone, "PADDUSW mmxr,mmxr/m64", "PADDUSW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xDD, k66, "PADDUSW xmm,xmm/m128", "PADDUSW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xDE, kNone, "PMAXUB mmxr,mmxr/m64", "PMAXUB %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xDE, k66, "PMAXUB xmm,xmm/m128", "PMAXUB %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xDF, kNone, "PANDN mmxr,mmxr/m64", "PANDN %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xDF, k66, "PANDN xmm,xmm/m128", "PANDN %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xE0, kNone, "PAVGB mmxr,mmxr/m64", "PAVGB %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xE0, k66, "PAVGB xmm,xmm/m128", "PAVGB %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xE1, kNone, "PSRAW mmxr,mmxr/m64", "PSRAW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xE1, k66, "PSRAW xmmr,xmmr/m128", "PSRAW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xE2, kNone, "PSRAD mmxr,mmxr/m64", "PSRAD %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xE2, k66, "PSRAD xmmr,xmmr/m128", "PSRAD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xE3, kNone, "PAVGW mmxr,mmxr/m64", "PAVGW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xE3, k66, "PAVGW xmm,xmm/m128", "PAVGW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xE4, kNone, "PMULHUW mmxr,mmxr/m64", "PMULHUW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xE4, k66, "PMULHUW xmm,xmm/m128", "PMULHUW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xE5, kNone, "PMULHW mmxr,mmxr/m64", "PMULHW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xE5, k66, "PMULHW xmm,xmm/m128", "PMULHW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xE8, kNone, "PSUBSB mmxr,mmxr/m64", "PSUBSB %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xE8, k66, "PSUBSB xmm,xmm/m128", "PSUBSB %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xE9, kNone, "PSUBSW mmxr,mmxr/m64", "PSUBSW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xE9, k66, "PSUBSW xmm,xmm/m128", "PSUBSW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xEA, kNone, "PMINSW mmxr,mmxr/m64", "PMINSW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xEA, k66, "PMINSW xmm,xmm/m128", "PMINSW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xEB, kNone, "POR mmxr,mmxr/m64", "POR %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xEB, k66, "POR xmm,xmm/m128", "POR %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xEC, kNone, "PADDSB mmxr,mmxr/m64", "PADDSB %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xEC, k66, "PADDSB xmm,xmm/m128", "PADDSB %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xED, kNone, "PADDSW mmxr,mmxr/m64", "PADDSW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xED, k66, "PADDSW xmm,xmm/m128", "PADDSW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xEE, kNone, "PMAXSW mmxr,mmxr/m64", "PMAXSW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xEE, k66, "PMAXSW xmm,xmm/m128", "PMAXSW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xEF, kNone, "PXOR mmxr,mmxr/m64", "PXOR %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xEF, k66, "PXOR xmm,xmm/m128", "PXOR %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xF1, kNone, "PSLLW mmxr,mmxr/m64", "PSLLW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xF1, k66, "PSLLW xmmr,xmmr/m128", "PSLLW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xF2, kNone, "PSLLD mmxr,mmxr/m64", "PSLLD %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xF2, k66, "PSLLD xmmr,xmmr/m128", "PSLLD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xF3, kNone, "PSLLQ mmxr,mmxr/m64", "PSLLQ %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xF3, k66, "PSLLQ xmmr,xmmr/m128", "PSLLQ %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xF4, kNone, "PMULUDQ mmxr,mmxr/m64", "PMULUDQ %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xF4, k66, "PMULUDQ xmm,xmm/m128", "PMULUDQ %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xF5, kNone, "PMADDWD mmxr,mmxr/m64", "PMADDWD %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xF5, k66, "PMADDWD xmm,xmm/m128", "PMADDWD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xF6, kNone, "PSADBW mmxr,mmxr/m64", "PSADBW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xF6, k66, "PSADBW xmm,xmm/m128", "PSADBW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xF8, kNone, "PSUBB mmxr,mmxr/m64", "PSUBB %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xF8, k66, "PSUBB xmm,xmm/m128", "PSUBB %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xF9, kNone, "PSUBW mmxr,mmxr/m64", "PSUBW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xF9, k66, "PSUBW xmm,xmm/m128", "PSUBW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xFA, kNone, "PSUBD mmxr,mmxr/m64", "PSUBD %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xFA, k66, "PSUBD xmm,xmm/m128", "PSUBD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xFB, kNone, "PSUBQ mmxr,mmxr/m64", "PSUBQ %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xFB, k66, "PSUBQ xmm,xmm/m128", "PSUBQ %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xFC, kNone, "PADDB mmxr,mmxr/m64", "PADDB %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xFC, k66, "PADDB xmm,xmm/m128", "PADDB %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xFD, kNone, "PADDW mmxr,mmxr/m64", "PADDW %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xFD, k66, "PADDW xmm,xmm/m128", "PADDW %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
    Load(0xFE, kNone, "PADDD mmxr,mmxr/m64", "PADDD %s,%s", Reg::kMmx, Rm::kQwordV, "mmxr/m64", Again::kMmx),
    Load(0xFE, k66, "PADDD xmm,xmm/m128", "PADDD %s,%s", Reg::kXmm, Rm::kXmmV, "xmmr/m128", Again::kNone),
};

}  // namespace emu::dasm_simd
