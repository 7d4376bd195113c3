// The three-byte maps 0F 38 and 0F 3A: the third byte keys a row (map base
// | byte), the row's prefix rule picks its form, and one sequence of steps
// formats every form from its row. A key stands only where the processor
// has a row for it, with the prefixes given, whose feature is on.
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/simd/map38_3a.h"

namespace emu {

namespace {

// How the r/m operand is formatted; the vector kinds rename a register
// operand as MMn or XMMn after a general formatter.
enum class Rm : u8 {
    kMmx,         // 8 bytes, MM(rm)
    kXmm,         // 16 bytes, XMM(rm)
    kXmmQword,    // 8 bytes, XMM(rm)
    kXmmDword,    // 4 bytes, XMM(rm)
    kXmmWord,     // 2 bytes, XMM(rm)
    kByte,        // general registers from here on
    kWord,
    kDword,
    kQword,
    kWordDefault,  // nothing read
    kDwordDefault,
    kQwordDefault,
};

enum class Reg : u8 { kMmx, kXmm, kGpr16, kGpr32, kGpr64 };

// What the row's key tests before its form: the dual MMX/XMM rows take
// none or 66, the XMM rows 66 alone; MOVBE/CRC32 and INVEPT/INVVPID/INVPCID
// have their own steps.
enum class Shape : u8 { kDual, kXmm66, kMovbeCrc32, kInvalidate };

enum class Imm : u8 { kNone, kHex, kDecimal };

struct Form {
    const char* format;
    const char* syntax;     // the text when the ModRM byte is missing
    const char* defaultRm;  // in place of an empty r/m text
    Rm rm;
    Reg reg;
    bool read;
};

struct Row {
    u16 key;
    Shape shape;
    Form forms[2];  // dual: MMX, XMM; a row with a 64-bit form: 32-bit, REX.W
    Imm imm = Imm::kNone;
    bool rmFirst = false;  // extracts: the r/m operand is the destination
    bool memoryOnly = false;
    bool wideForm = false;  // forms[1] under 64-bit operand size
};

constexpr Form kNoForm = {nullptr, nullptr, nullptr, Rm::kXmm, Reg::kXmm, false};

constexpr Row Dual(u16 key, const char* format, const char* mmxSyntax, const char* xmmSyntax, Imm imm = Imm::kNone) {
    return {key,
            Shape::kDual,
            {{format, mmxSyntax, "mmxr/m64", Rm::kMmx, Reg::kMmx, true},
             {format, xmmSyntax, "xmmr/m128", Rm::kXmm, Reg::kXmm, true}},
            imm};
}

constexpr Row Xmm(u16 key, const char* format, const char* syntax, const char* defaultRm = "xmmr/m128",
                  Imm imm = Imm::kNone, Rm rm = Rm::kXmm) {
    return {key, Shape::kXmm66, {{format, syntax, defaultRm, rm, Reg::kXmm, true}, kNoForm}, imm};
}

constexpr Row XmmImm(u16 key, const char* format, const char* syntax) {
    return Xmm(key, format, syntax, "xmmr/m128", Imm::kHex);
}

// Element moves between an XMM register and a general register or memory.
constexpr Row Element(u16 key, const char* format, const char* syntax, const char* defaultRm, Rm rm, bool extract,
                      Imm imm = Imm::kDecimal, bool read = false) {
    return {key, Shape::kXmm66, {{format, syntax, defaultRm, rm, Reg::kXmm, read}, kNoForm}, imm, extract};
}

// PEXTRD/PEXTRQ and PINSRD/PINSRQ: a doubleword element and the quadword
// one under REX.W.
constexpr Row ElementPair(u16 key, const char* dFormat, const char* dSyntax, const char* qFormat,
                          const char* qSyntax, bool extract) {
    return {key,
            Shape::kXmm66,
            {{dFormat, dSyntax, "r/m32", extract ? Rm::kDwordDefault : Rm::kDword, Reg::kXmm, false},
             {qFormat, qSyntax, "r/m64", extract ? Rm::kQwordDefault : Rm::kQword, Reg::kXmm, false}},
            Imm::kDecimal,
            extract,
            false,
            true};
}

// INVEPT, INVVPID and INVPCID: a 32-bit register outside 64-bit code, a 64-bit one in it.
constexpr Row Invalidate(u16 key, const char* format, const char* syntax32, const char* syntax64) {
    return {key,
            Shape::kInvalidate,
            {{format, syntax32, "m128", Rm::kXmm, Reg::kGpr32, false},
             {format, syntax64, "m128", Rm::kXmm, Reg::kGpr64, false}}};
}

constexpr Row kRows[] = {
    // MOVBE and CRC32 (forms chosen in code), INVEPT, INVVPID and INVPCID.
    {kMap0F38 | 0xF0, Shape::kMovbeCrc32, {kNoForm, kNoForm}},
    {kMap0F38 | 0xF1, Shape::kMovbeCrc32, {kNoForm, kNoForm}},
    Invalidate(kMap0F38 | 0x80, "INVEPT %s,%s", "INVEPT r32,m128", "INVEPT r64,m128"),
    Invalidate(kMap0F38 | 0x81, "INVVPID %s,%s", "INVVPID r32,m128", "INVVPID r64,m128"),
    Invalidate(kMap0F38 | 0x82, "INVPCID %s,%s", "INVPCID r32,m128", "INVPCID r64,m128"),

    // SSSE3 horizontal arithmetic and PALIGNR.
    Dual(kMap0F38 | 0x01, "PHADDW %s,%s", "PHADDW mmxr,mmxr/m64", "PHADDW xmm,xmm/m128"),
    Dual(kMap0F38 | 0x02, "PHADDD %s,%s", "PHADDD mmxr,mmxr/m64", "PHADDD xmm,xmm/m128"),
    Dual(kMap0F38 | 0x03, "PHADDSW %s,%s", "PHADDSW mmxr,mmxr/m64", "PHADDSW xmm,xmm/m128"),
    Dual(kMap0F38 | 0x05, "PHSUBW %s,%s", "PHSUBW mmxr,mmxr/m64", "PHSUBW xmm,xmm/m128"),
    Dual(kMap0F38 | 0x06, "PHSUBD %s,%s", "PHSUBD mmxr,mmxr/m64", "PHSUBD xmm,xmm/m128"),
    Dual(kMap0F38 | 0x07, "PHSUBSW %s,%s", "PHSUBSW mmxr,mmxr/m64", "PHSUBSW xmm,xmm/m128"),
    Dual(kMap0F3A | 0x0F, "PALIGNR %s,%s", "PALIGNR mmxr,mmxr/m64,im8", "PALIGNR xmm,xmm/m128", Imm::kHex),

    // SSSE3 shuffle, sign, absolute value and multiply.
    Dual(kMap0F38 | 0x00, "PSHUFB %s,%s", "PSHUFB mmxr,mmxr/m64", "PSHUFB xmm,xmm/m128"),
    Dual(kMap0F38 | 0x04, "PMADDUBSW %s,%s", "PMADDUBSW mmxr,mmxr/m64", "PMADDUBSW xmm,xmm/m128"),
    Dual(kMap0F38 | 0x08, "PSIGNB %s,%s", "PSIGNB mmxr,mmxr/m64", "PSIGNB xmm,xmm/m128"),
    Dual(kMap0F38 | 0x09, "PSIGNW %s,%s", "PSIGNW mmxr,mmxr/m64", "PSIGNW xmm,xmm/m128"),
    Dual(kMap0F38 | 0x0A, "PSIGND %s,%s", "PSIGND mmxr,mmxr/m64", "PSIGND xmm,xmm/m128"),
    Dual(kMap0F38 | 0x0B, "PMULHRSW %s,%s", "PMULHRSW mmxr,mmxr/m64", "PMULHRSW xmm,xmm/m128"),
    Dual(kMap0F38 | 0x1C, "PABSB %s,%s", "PABSB mmxr,mmxr/m64", "PABSB xmm,xmm/m128"),
    Dual(kMap0F38 | 0x1D, "PABSW %s,%s", "PABSW mmxr,mmxr/m64", "PABSW xmm,xmm/m128"),
    Dual(kMap0F38 | 0x1E, "PABSD %s,%s", "PABSD mmxr,mmxr/m64", "PABSD xmm,xmm/m128"),

    // SSE4.1 and SSE4.2 two-operand forms.
    Xmm(kMap0F38 | 0x10, "PBLENDVB %s,%s,XMM0", "PBLENDVB xmm,xmm/m128,XMM0"),
    Xmm(kMap0F38 | 0x14, "BLENDVPS %s,%s,XMM0", "BLENDVPS xmm,xmm/m128,XMM0"),
    Xmm(kMap0F38 | 0x15, "BLENDVPD %s,%s,XMM0", "BLENDVPD xmm,xmm/m128,XMM0"),
    Xmm(kMap0F38 | 0x17, "PTEST %s,%s", "PTEST xmm,xmm/m128"),
    Xmm(kMap0F38 | 0x28, "PMULDQ %s,%s", "PMULDQ xmm,xmm/m128"),
    Xmm(kMap0F38 | 0x29, "PCMPEQQ %s,%s", "PCMPEQQ xmm,xmm/m128"),
    {kMap0F38 | 0x2A,
     Shape::kXmm66,
     {{"MOVNTDQA %s,%s", "MOVNTDQA xmmr,m128", "m128", Rm::kXmm, Reg::kXmm, true}, kNoForm},
     Imm::kNone,
     false,
     true},
    Xmm(kMap0F38 | 0x2B, "PACKUSDW %s,%s", "PACKUSDW xmm,xmm/m128"),
    Xmm(kMap0F38 | 0x37, "PCMPGTQ %s,%s", "PCMPGTQ xmm,xmm/m128"),
    Xmm(kMap0F38 | 0x38, "PMINSB %s,%s", "PMINSB xmm,xmm/m128"),
    Xmm(kMap0F38 | 0x39, "PMINSD %s,%s", "PMINSD xmm,xmm/m128"),
    Xmm(kMap0F38 | 0x3A, "PMINUW %s,%s", "PMINUW xmm,xmm/m128"),
    Xmm(kMap0F38 | 0x3B, "PMINUD %s,%s", "PMINUD xmm,xmm/m128"),
    Xmm(kMap0F38 | 0x3C, "PMAXSB %s,%s", "PMAXSB xmm,xmm/m128"),
    Xmm(kMap0F38 | 0x3D, "PMAXSD %s,%s", "PMAXSD xmm,xmm/m128"),
    Xmm(kMap0F38 | 0x3E, "PMAXUW %s,%s", "PMAXUW xmm,xmm/m128"),
    Xmm(kMap0F38 | 0x3F, "PMAXUD %s,%s", "PMAXUD xmm,xmm/m128"),
    Xmm(kMap0F38 | 0x40, "PMULLD %s,%s", "PMULLD xmm,xmm/m128"),
    Xmm(kMap0F38 | 0x41, "PHMINPOSUW %s,%s", "PHMINPOSUW xmm,xmm/m128"),

    // PMOVSX and PMOVZX: narrow memory sources, XMM register sources.
    Xmm(kMap0F38 | 0x20, "PMOVSXBW %s,%s", "PMOVSXBW xmmr,xmmr/m64", "xmmr/m64", Imm::kNone, Rm::kXmmQword),
    Xmm(kMap0F38 | 0x21, "PMOVSXBD %s,%s", "PMOVSXBD xmmr,xmmr/m32", "xmmr/m32", Imm::kNone, Rm::kXmmDword),
    Xmm(kMap0F38 | 0x22, "PMOVSXBQ %s,%s", "PMOVSXBQ xmmr,xmmr/m16", "xmmr/m16", Imm::kNone, Rm::kXmmWord),
    Xmm(kMap0F38 | 0x23, "PMOVSXWD %s,%s", "PMOVSXWD xmmr,xmmr/m64", "xmmr/m64", Imm::kNone, Rm::kXmmQword),
    Xmm(kMap0F38 | 0x24, "PMOVSXWQ %s,%s", "PMOVSXWQ xmmr,xmmr/m32", "xmmr/m32", Imm::kNone, Rm::kXmmDword),
    Xmm(kMap0F38 | 0x25, "PMOVSXDQ %s,%s", "PMOVSXDQ xmmr,xmmr/m64", "xmmr/m64", Imm::kNone, Rm::kXmmQword),
    Xmm(kMap0F38 | 0x30, "PMOVZXBW %s,%s", "PMOVZXBW xmmr,xmmr/m64", "xmmr/m64", Imm::kNone, Rm::kXmmQword),
    Xmm(kMap0F38 | 0x31, "PMOVZXBD %s,%s", "PMOVZXBD xmmr,xmmr/m32", "xmmr/m32", Imm::kNone, Rm::kXmmDword),
    Xmm(kMap0F38 | 0x32, "PMOVZXBQ %s,%s", "PMOVZXBQ xmmr,xmmr/m16", "xmmr/m16", Imm::kNone, Rm::kXmmWord),
    Xmm(kMap0F38 | 0x33, "PMOVZXWD %s,%s", "PMOVZXWD xmmr,xmmr/m64", "xmmr/m64", Imm::kNone, Rm::kXmmQword),
    Xmm(kMap0F38 | 0x34, "PMOVZXWQ %s,%s", "PMOVZXWQ xmmr,xmmr/m32", "xmmr/m32", Imm::kNone, Rm::kXmmDword),
    Xmm(kMap0F38 | 0x35, "PMOVZXDQ %s,%s", "PMOVZXDQ xmmr,xmmr/m64", "xmmr/m64", Imm::kNone, Rm::kXmmQword),

    // XMM pairs with an immediate.
    XmmImm(kMap0F3A | 0x08, "ROUNDPS %s,%s", "ROUNDPS xmmr,xmmr/m128,im8"),
    XmmImm(kMap0F3A | 0x09, "ROUNDPD %s,%s", "ROUNDPD xmmr,xmmr/m128,im8"),
    XmmImm(kMap0F3A | 0x0A, "ROUNDSS %s,%s", "ROUNDSS xmmr,xmmr/m128,im8"),
    XmmImm(kMap0F3A | 0x0B, "ROUNDSD %s,%s", "ROUNDSD xmmr,xmmr/m128,im8"),
    XmmImm(kMap0F3A | 0x0C, "BLENDPS %s,%s", "BLENDPS xmm,xmm/m128"),
    XmmImm(kMap0F3A | 0x0D, "BLENDPD %s,%s", "BLENDPD xmm,xmm/m128,im8"),
    XmmImm(kMap0F3A | 0x0E, "PBLENDW %s,%s", "PBLENDW xmm,xmm/m128"),
    XmmImm(kMap0F3A | 0x40, "DPPS %s,%s", "DPPS xmmr,xmmr/m128,im8"),
    XmmImm(kMap0F3A | 0x41, "DPPD %s,%s", "DPPD xmmr,xmmr/m128,im8"),
    XmmImm(kMap0F3A | 0x42, "MPSADBW %s,%s", "MPSADBW xmm,xmm/m128"),
    XmmImm(kMap0F3A | 0x44, "PCLMULQDQ %s,%s", "PCLMULQDQ xmmr,xmmr/m128,im8"),
    XmmImm(kMap0F3A | 0x60, "PCMPESTRM %s,%s", "PCMPESTRM xmmr,xmmr/m128,im8"),
    XmmImm(kMap0F3A | 0x61, "PCMPESTRI %s,%s", "PCMPESTRI xmmr,xmmr/m128,im8"),
    XmmImm(kMap0F3A | 0x62, "PCMPISTRM %s,%s", "PCMPISTRM xmmr,xmmr/m128,im8"),
    XmmImm(kMap0F3A | 0x63, "PCMPISTRI %s,%s", "PCMPISTRI xmmr,xmmr/m128,im8"),

    // Insert and extract. PEXTRW names the 32-bit register its register
    // form writes.
    Element(kMap0F3A | 0x14, "PEXTRB %s,%s", "PEXTRB r32/m8,xmmr,im8", "r32/m8", Rm::kDwordDefault, true),
    Element(kMap0F3A | 0x15, "PEXTRW %s,%s", "PEXTRW r/m16,xmmr,im8", "r/m16", Rm::kDwordDefault, true),
    ElementPair(kMap0F3A | 0x16, "PEXTRD %s,%s", "PEXTRD r/m32,xmmr,im8", "PEXTRQ %s,%s", "PEXTRQ r/m64,xmmr,im8",
                true),
    Element(kMap0F3A | 0x17, "EXTRACTPS %s,%s", "EXTRACTPS r/m32,xmmr,im8", "r/m32", Rm::kDwordDefault, true),
    Element(kMap0F3A | 0x20, "PINSRB %s,%s", "PINSRB xmmr,r32/m8,im8", "r32/m8", Rm::kDword, false),
    Element(kMap0F3A | 0x21, "INSERTPS %s,%s", "INSERTPS xmmr,xmmr/m32,im8", "xmmr/m32", Rm::kXmmDword, false,
            Imm::kHex, true),
    ElementPair(kMap0F3A | 0x22, "PINSRD %s,%s", "PINSRD xmmr,r/m32,im8", "PINSRQ %s,%s", "PINSRQ xmmr,r/m64,im8",
                false),
};

struct RowIndex {
    i16 row[kThreeByteValues] = {};
    bool twice = false;
    u32 count = 0;
};

consteval RowIndex BuildIndex() {
    RowIndex index;
    for (i16& r : index.row) r = -1;
    for (u32 i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
        if (index.row[kRows[i].key] >= 0) index.twice = true;
        index.row[kRows[i].key] = static_cast<i16>(i);
        ++index.count;
    }
    return index;
}

constexpr RowIndex kIndex = BuildIndex();
static_assert(!kIndex.twice, "a three-byte key named twice");
static_assert(kIndex.count == 74, "51 keys of 0F 38 and 23 of 0F 3A");

}  // namespace

bool CX86CpuDebug::DasmThreeByteOpcode(u16 mapBase, u32& cycles, DasmText& insn) {
    DasmDecodeState& d = decode;
    u8 third, modrm;
    if (!DasmFetchByteHex(&third)) {
        insn.Assign("???");
        return false;
    }
    const u16 key = static_cast<u16>(mapBase | third);
    const i16 at = kIndex.row[key];
    if (at < 0) return false;
    const Row& row = kRows[at];
    // The processor's row for these prefixes, its feature on; LOCK is #UD
    // throughout these maps.
    auto processorRuns = [&] {
        const X86ThreeByteRow* cpu = X86ThreeByteRowAt(key, static_cast<u8>(d.prefixFlags));
        return !(d.prefixFlags & 0x10) && cpu && cpu->body && X86SimdFeatureOn(cpu->feature);
    };
    const u32 prefixClass = d.prefixFlags & 0xD;
    common::CNarrowString rm, reg;

    if (row.shape == Shape::kMovbeCrc32) {
        const u32 repeat = d.prefixFlags & 0xC;
        if (repeat != 0 && repeat != 4) return false;
        const bool crc = repeat == 4;
        const char* name = crc ? "CRC32" : "MOVBE";
        insn.Assign(name);
        if (!processorRuns()) return false;
        if (!DasmFetchByteHex(&modrm)) {
            insn.Assign(name);
            return false;
        }
        d.modrm = modrm;
        const bool store = third == 0xF1 && !crc;
        const u32 width = third == 0xF0 && crc ? 8 : d.operandSize > 0 ? 64 : d.operandSize < 0 ? 32 : 16;
        bool ok;
        if (store) {
            ok = DasmFormatRm(rm, modrm, cycles, false, 0, width);
        } else {
            ok = DasmFormatRm(rm, modrm, cycles, true, 0, width);
        }
        // CRC32 names its 64-bit destination under REX.W, as the processor
        // writes it.
        if (crc) {
            if (d.operandSize > 0) {
                DasmRegName64(reg, modrm);
            } else {
                DasmRegName32(reg, modrm);
            }
        } else if (width == 64) {
            DasmRegName64(reg, modrm);
        } else if (width == 32) {
            DasmRegName32(reg, modrm);
        } else {
            DasmRegName16(reg, modrm);
        }
        if (!crc && !d.memOperandFlag) return false;
        const char* defaultRm = crc ? (width == 8    ? "r/m8"
                                       : width == 16 ? "r/m16"
                                       : width == 32 ? "r/m32"
                                                     : "r/m64")
                                    : (width == 16 ? "m16" : width == 32 ? "m32" : "m64");
        const char* rmText = rm.IsEmpty() ? defaultRm : rm.GetNarrowText();
        if (store) {
            insn.Format("MOVBE %s,%s", rmText, reg.GetNarrowText());
        } else {
            insn.Format("%s %s,%s", name, reg.GetNarrowText(), rmText);
        }
        return ok;
    }

    // S1: the mandatory prefix picks the form.
    const Form* form;
    if (row.shape == Shape::kDual) {
        if (prefixClass > 1) return false;
        form = &row.forms[prefixClass];
    } else {
        if (prefixClass != 1) return false;
        const bool wide = row.shape == Shape::kInvalidate ? X86LongSubMode > 0 : row.wideForm && d.operandSize > 0;
        form = &row.forms[wide ? 1 : 0];
    }
    if (!processorRuns()) return false;

    // S2.
    if (!DasmFetchByteHex(&modrm)) {
        insn.Assign(form->syntax);
        return false;
    }
    d.modrm = modrm;

    // S3.
    const i32 immLen = row.imm != Imm::kNone ? 1 : 0;
    bool ok = false;
    switch (form->rm) {
    case Rm::kMmx:
    case Rm::kXmmQword:
    case Rm::kQword: ok = DasmFormatRmQwordValue(rm, modrm, cycles, form->read, immLen); break;
    case Rm::kXmm: ok = DasmFormatRmXmmValue(rm, modrm, cycles, form->read, immLen); break;
    case Rm::kXmmDword:
    case Rm::kDword: ok = DasmFormatRmDword(rm, modrm, cycles, form->read, immLen); break;
    case Rm::kXmmWord:
    case Rm::kWord: ok = DasmFormatRmWord(rm, modrm, cycles, form->read, immLen); break;
    case Rm::kByte: ok = DasmFormatRmByte(rm, modrm, cycles, form->read, immLen); break;
    case Rm::kWordDefault: ok = DasmFormatRmWordDefault(rm, modrm, cycles, immLen); break;
    case Rm::kDwordDefault: ok = DasmFormatRmDwordDefault(rm, modrm, cycles, immLen); break;
    case Rm::kQwordDefault: ok = DasmFormatRmQwordDefault(rm, modrm, cycles, immLen); break;
    }
    if ((row.memoryOnly || row.shape == Shape::kInvalidate) && !d.memOperandFlag) return false;

    // S4: a register operand of a vector kind is named in its own file.
    if (ok && !d.memOperandFlag) {
        if (form->rm == Rm::kMmx) {
            DasmMmxRegName(rm, modrm, true);
            d.dstOperand = d.srcOperand;
        } else if (form->rm == Rm::kXmmQword || form->rm == Rm::kXmmDword || form->rm == Rm::kXmmWord) {
            DasmXmmRegName(rm, modrm, true);
            d.dstOperand = d.srcOperand;
        }
    }

    // S5.
    switch (form->reg) {
    case Reg::kMmx: DasmMmxRegName(reg, modrm, false); break;
    case Reg::kXmm: DasmXmmRegName(reg, modrm, false); break;
    case Reg::kGpr16: DasmRegName16(reg, modrm); break;
    case Reg::kGpr32: DasmRegName32(reg, modrm); break;
    case Reg::kGpr64: DasmRegName64(reg, modrm); break;
    }

    // S6.
    const char* rmText = rm.IsEmpty() ? form->defaultRm : rm.GetNarrowText();
    if (row.rmFirst) {
        insn.Format(form->format, rmText, reg.GetNarrowText());
    } else {
        insn.Format(form->format, reg.GetNarrowText(), rmText);
    }

    // S7.
    if (row.imm != Imm::kNone) {
        u8 imm;
        if (!DasmFetchByteHex(&imm)) {
            insn.Append(",im8");
            return false;
        }
        insn.AppendFormat(row.imm == Imm::kHex ? ",%.2Xh" : ",%d", static_cast<u32>(imm));
    }
    // S8.
    return ok;
}

}  // namespace emu
