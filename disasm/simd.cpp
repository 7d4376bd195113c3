// The 0F 10-FE map: the range, the prefix class, the forms of one common
// flow (simd_rows.h) and the entries that take their own steps (the half
// moves of 0F 12 and 0F 16, the prefetches, the mask extracts, the shift
// groups, group 15, POPCNT, the word insert and extract, the register-only
// moves and stores), EMMS and the hand-off of 0F 38 and 0F 3A. A success
// stands only where the processor has the form on this model.
#include <array>

#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/interp/simd/map38_3a.h"
#include "cpu/interp/simd/simd_gates.h"
#include "disasm/map_context.h"
#include "disasm/simd_rows.h"

namespace emu {

namespace {

using namespace dasm_simd;
using DasmText = CX86CpuDebug::DasmText;

// The first form of each opcode and prefix slot (none, 66, F2, F3) and how
// many operand-size variants follow it.
struct FormIndex {
    i16 first[256][4];
    u8 count[256][4];
};

constexpr i32 Slot(u8 prefixClass) {
    switch (prefixClass) {
    case kNone: return 0;
    case k66: return 1;
    case kF2: return 2;
    case kF3: return 3;
    default: return -1;
    }
}

consteval FormIndex BuildIndex() {
    FormIndex t{};
    for (auto& row : t.first) {
        for (i16& f : row) f = -1;
    }
    for (std::size_t i = 0; i < std::size(kForms); ++i) {
        const Form& f = kForms[i];
        const i32 slot = Slot(f.prefixClass);
        if (slot < 0) throw "a form without a prefix class";
        i16& first = t.first[f.opcode][slot];
        if (first < 0) {
            first = static_cast<i16>(i);
        } else if (static_cast<std::size_t>(first + t.count[f.opcode][slot]) != i || f.size == Size::kAny) {
            throw "variants of one opcode and class must stand together";
        }
        ++t.count[f.opcode][slot];
    }
    return t;
}
constexpr FormIndex kIndex = BuildIndex();

struct Ctx : DasmMapContext {
    u8 prefixClass;

    bool Wide() const { return d.operandSize > 0; }
    bool Memory() const { return d.memOperandFlag != 0; }
    static bool Register(u8 modrm) { return (modrm >> 6) == 3; }
    // The success exit: one cycle more.
    bool Done() {
        cycles += 1;
        return true;
    }
    void AddPair(u32 pair) {
        const X86SimdCyclePair& p = X86SimdFormCycles[pair];
        cycles += Memory() ? p.mem : p.reg;
    }
    bool Mmx(DasmText& out, u8 modrm, bool useRm) { return c.DasmMmxRegName(out, modrm, useRm); }
    bool Xmm(DasmText& out, u8 modrm, bool useRm) { return c.DasmXmmRegName(out, modrm, useRm); }
    // A register r/m named again: the pointer of the register follows.
    void Rename(DasmText& out, u8 modrm, bool xmm) {
        xmm ? Xmm(out, modrm, true) : Mmx(out, modrm, true);
        d.dstOperand = d.srcOperand;
    }
    static const char* Or(const common::CNarrowString& text, const char* classText) {
        return text.IsEmpty() ? classText : text.GetNarrowText();
    }
};

bool FormatRm(Ctx& x, Rm rm, DasmText& out, u8 modrm, i32 immLen) {
    switch (rm) {
    case Rm::kXmmV: return x.c.DasmFormatRmXmmValue(out, modrm, x.cycles, true, immLen);
    case Rm::kXmmD: return x.c.DasmFormatRmXmmDefault(out, modrm, x.cycles, immLen);
    case Rm::kQwordV: return x.c.DasmFormatRmQwordValue(out, modrm, x.cycles, true, immLen);
    case Rm::kQwordD: return x.c.DasmFormatRmQwordDefault(out, modrm, x.cycles, immLen);
    case Rm::kDwordV: return x.c.DasmFormatRmDword(out, modrm, x.cycles, true, immLen);
    case Rm::kDwordD: return x.c.DasmFormatRmDwordDefault(out, modrm, x.cycles, immLen);
    }
    return false;
}

void NameReg(Ctx& x, Reg reg, DasmText& out, u8 modrm) {
    switch (reg) {
    case Reg::kXmm: x.Xmm(out, modrm, false); break;
    case Reg::kMmx: x.Mmx(out, modrm, false); break;
    case Reg::kGpr32: x.c.DasmRegName32(out, modrm); break;
    case Reg::kGpr64: x.c.DasmRegName64(out, modrm); break;
    }
}

// The common flow of a form row.
bool RunForm(Ctx& x, const Form& f) {
    u8 modrm;
    if (!x.FetchModrm(modrm, f.syntax)) return false;
    common::CNarrowString a, b;
    const bool ok = FormatRm(x, f.rm, a, modrm, f.immediate ? 1 : 0);
    if (f.memoryOnly == MemoryOnly::kBeforeReg && !x.Memory()) return false;
    if (f.again != Again::kNone && !x.Memory()) x.Rename(a, modrm, f.again == Again::kXmm);
    NameReg(x, f.reg, b, modrm);
    const char* rm = Ctx::Or(a, f.classText);
    if (f.store) {
        x.insn.Format(f.format, rm, b.GetNarrowText());
    } else {
        x.insn.Format(f.format, b.GetNarrowText(), rm);
    }
    if (f.immediate) {
        u8 imm;
        if (!x.c.DasmFetchByteHex(&imm)) {
            x.insn.Append(",im8");
            return false;
        }
        x.insn.AppendFormat(",%.2Xh", static_cast<u32>(imm));
    }
    if (f.memoryOnly == MemoryOnly::kAfterText && !x.Memory()) return false;
    if (!ok) return false;
    if (f.pair >= 0) x.AddPair(static_cast<u32>(f.pair));
    return x.Done();
}

// The form row of the opcode, the prefix class and the operand size; null
// for a class the opcode does not take.
const Form* FindForm(u8 op, u8 prefixClass, bool wide) {
    const i32 slot = Slot(prefixClass);
    if (slot < 0 || kIndex.first[op][slot] < 0) return nullptr;
    const Form* f = &kForms[kIndex.first[op][slot]];
    const u8 n = kIndex.count[op][slot];
    if (n == 1) return f;
    for (u8 i = 0; i < n; ++i) {
        if ((f[i].size == Size::k64) == wide) return &f[i];
    }
    return nullptr;
}

// ---- 0F 12 and 0F 16 without a prefix: the r/m kind picks the instruction

bool HalfMove(Ctx& x, bool high) {
    u8 modrm;
    if (!x.FetchModrm(modrm, high ? "MOVLHPS/MOVHPS xmm,xmm/m64" : "MOVHLPS/MOVLPS xmm,xmm/m64")) return false;
    common::CNarrowString a, b;
    const bool ok = x.c.DasmFormatRmQwordValue(a, modrm, x.cycles, true, 0);
    const bool memory = x.Memory();
    if (!memory) {
        x.Rename(a, modrm, true);
        x.Xmm(b, modrm, false);
        x.insn.Format(high ? "MOVLHPS %s,%s" : "MOVHLPS %s,%s", b.GetNarrowText(), Ctx::Or(a, "xmmr"));
    } else {
        x.Xmm(b, modrm, false);
        x.insn.Format(high ? "MOVHPS %s,%s" : "MOVLPS %s,%s", b.GetNarrowText(), Ctx::Or(a, "m64"));
    }
    if (!ok) return false;
    if (high) {
        x.AddPair(19);
    } else {
        x.cycles += memory ? X86SimdFormCycles[8].mem : X86SimdFormCycles[9].reg;
    }
    return x.Done();
}

// ---- 0F 18: the prefetch hints, by the reg field; memory only

bool Prefetch(Ctx& x) {
    u8 modrm;
    if (!x.FetchModrm(modrm, "PREFETCHh mem8")) return false;
    common::CNarrowString a;
    const bool ok = x.c.DasmFormatRmByte(a, modrm, x.cycles, true, 0);
    if (!x.Memory()) return false;
    static constexpr const char* kFormats[8] = {"PREFETCHNTA %s", "PREFETCHT0 %s", "PREFETCHT1 %s", "PREFETCHT2 %s",
                                                "PREFETCHh %s",   "PREFETCHh %s",  "PREFETCHh %s",  "PREFETCHh %s"};
    x.insn.Format(kFormats[(modrm >> 3) & 7], Ctx::Or(a, "mem8"));
    if (!ok) return false;
    return x.Done();
}

// ---- 0F 50: MOVMSKPS, MOVMSKPD; a register r/m only

bool MoveMask(Ctx& x) {
    const bool pd = x.prefixClass == k66;
    u8 modrm;
    if (!x.FetchModrm(modrm, pd ? "MOVMSKPD reg,xmmr" : "MOVMSKPS reg,xmmr")) return false;
    // A memory ModRM is no instruction here.
    if (!Ctx::Register(modrm)) return false;
    common::CNarrowString a, b;
    x.c.DasmRegName32(a, modrm);
    x.d.dstOperand = x.d.srcOperand;
    x.Xmm(b, modrm, true);
    x.insn.Format(pd ? "MOVMSKPD %s,%s" : "MOVMSKPS %s,%s", Ctx::Or(a, "reg"), b.GetNarrowText());
    x.AddPair(pd ? 55 : 53);
    return x.Done();
}

// ---- 0F 71-73: the shifts by an immediate count; a register r/m only

bool ShiftGroup(Ctx& x, u8 op) {
    u8 modrm;
    if (!x.FetchModrm(modrm, "???")) return false;
    const bool xmm = x.prefixClass == k66;
    static constexpr const char* kNames[3][8] = {
        {nullptr, nullptr, "PSRLW %s", nullptr, "PSRAW %s", nullptr, "PSLLW %s", nullptr},
        {nullptr, nullptr, "PSRLD %s", nullptr, "PSRAD %s", nullptr, "PSLLD %s", nullptr},
        {nullptr, nullptr, "PSRLQ %s", "PSRLDQ %s", nullptr, nullptr, "PSLLQ %s", "PSLLDQ %s"},
    };
    const u32 reg = (modrm >> 3) & 7;
    const char* format = kNames[op - 0x71][reg];
    // No MMX PSRLDQ or PSLLDQ; a memory ModRM is no instruction here.
    if (!format || (!xmm && (reg == 3 || reg == 7)) || !Ctx::Register(modrm)) return false;
    common::CNarrowString b;
    xmm ? x.Xmm(b, modrm, true) : x.Mmx(b, modrm, true);
    x.insn.Format(format, b.GetNarrowText());
    u8 count;
    if (!x.c.DasmFetchByteHex(&count)) {
        x.insn.Append(",im8");
        return false;
    }
    x.insn.AppendFormat(",%d", static_cast<int>(count));
    return x.Done();
}

// ---- 0F AE: group 15

constexpr const char* kBase64[16] = {"RAX", "RCX", "RDX", "RBX", "RSP", "RBP", "RSI", "RDI",
                                     "R8",  "R9",  "R10", "R11", "R12", "R13", "R14", "R15"};
constexpr const char* kBase32[16] = {"EAX", "ECX", "EDX",  "EBX",  "ESP",  "EBP",  "ESI",  "EDI",
                                     "R8D", "R9D", "R10D", "R11D", "R12D", "R13D", "R14D", "R15D"};

bool Group15(Ctx& x) {
    u8 modrm;
    if (!x.FetchModrm(modrm, "???")) return false;
    const u32 reg = (modrm >> 3) & 7;
    if (Ctx::Register(modrm)) {
        if (x.d.prefixFlags & kPrefixF3) {
            static constexpr const char* kFormats[4] = {"RDFSBASE %s", "RDGSBASE %s", "WRFSBASE %s", "WRGSBASE %s"};
            if (reg >= 4) return false;
            const u32 n = (modrm & 7u) | x.d.rexB;
            x.insn.Format(kFormats[reg], (x.Wide() ? kBase64 : kBase32)[n]);
            return x.Done();
        }
        static constexpr const char* kFences[3] = {"LFENCE", "MFENCE", "SFENCE"};
        if (reg < 5) return false;
        x.insn.Assign(kFences[reg - 5]);
        return x.Done();
    }
    common::CNarrowString a;
    bool ok = false;
    switch (reg) {
    case 0:
    case 4: ok = x.c.DasmFormatRmByteDefault(a, modrm, x.cycles, 0); break;
    case 1:
    case 5: ok = x.c.DasmFormatRmByte(a, modrm, x.cycles, true, 0); break;
    case 2:
        x.insn.Assign("LDMXCSR m32");
        ok = x.c.DasmFormatRmDword(a, modrm, x.cycles, true, 0);
        break;
    case 3:
        x.insn.Assign("STMXCSR m32");
        ok = x.c.DasmFormatRmDwordDefault(a, modrm, x.cycles, 0);
        break;
    case 6:
        // The operand's SIB and displacement bytes belong to the
        // instruction, though the text does not show them.
        ok = x.c.DasmFormatRmByteDefault(a, modrm, x.cycles, 0);
        break;
    default:
        x.insn.Assign("CLFLUSH mem8");
        ok = x.c.DasmFormatRmByte(a, modrm, x.cycles, false, 0);
        break;
    }
    if (!x.Memory()) return false;
    const char* suffix = x.Wide() ? "64" : "";
    switch (reg) {
    case 0: x.insn.Format("FXSAVE%s %s", suffix, Ctx::Or(a, "m512")); break;
    case 1: x.insn.Format("FXRSTOR%s %s", suffix, Ctx::Or(a, "m512")); break;
    case 2: x.insn.Format("LDMXCSR %s", Ctx::Or(a, "m32")); break;
    case 3: x.insn.Format("STMXCSR %s", Ctx::Or(a, "m32")); break;
    case 4: x.insn.Format("XSAVE%s %s", suffix, Ctx::Or(a, "mem")); break;
    case 5: x.insn.Format("XRSTOR%s %s", suffix, Ctx::Or(a, "mem")); break;
    case 6: x.insn.Assign("XSAVEOPT mem"); break;
    default: x.insn.Format("CLFLUSH %s", Ctx::Or(a, "mem8")); break;
    }
    if (!ok) return false;
    return x.Done();
}

// ---- 0F B8: POPCNT with F3h and without F2h, on models that have it

bool Popcnt(Ctx& x) {
    if ((x.d.prefixFlags & (kPrefixF2 | kPrefixF3)) != kPrefixF3) return false;
    x.insn.Assign("POPCNT");
    if (!(X86FeatureWords.leaf1Ecx & (1u << 23))) return false;
    u8 modrm;
    if (!x.FetchModrm(modrm, "POPCNT")) return false;
    common::CNarrowString a, b;
    bool ok;
    const char* classText;
    if (x.d.operandSize > 0) {
        ok = x.c.DasmFormatRmQwordValue(a, modrm, x.cycles, true, 0);
        x.c.DasmRegName64(b, modrm);
        classText = "r/m64";
    } else if (x.d.operandSize < 0) {
        ok = x.c.DasmFormatRmDword(a, modrm, x.cycles, true, 0);
        x.c.DasmRegName32(b, modrm);
        classText = "r/m32";
    } else {
        ok = x.c.DasmFormatRmWord(a, modrm, x.cycles, true, 0);
        x.c.DasmRegName16(b, modrm);
        classText = "r/m16";
    }
    x.insn.Format("POPCNT %s,%s", b.GetNarrowText(), Ctx::Or(a, classText));
    if (!ok) return false;
    return x.Done();
}

// ---- 0F C4, C5: PINSRW and PEXTRW

bool Pinsrw(Ctx& x) {
    const bool xmm = x.prefixClass == k66;
    const char* syntax = xmm ? "PINSRW xmm,r32/m16,im8" : "PINSRW mmxr,r32/m16,im8";
    u8 modrm;
    if (!x.FetchModrm(modrm, syntax)) return false;
    common::CNarrowString a, b;
    bool ok = x.c.DasmFormatRmWord(a, modrm, x.cycles, true, 1);
    // A register source is shown as its 32-bit register.
    if (!x.Memory()) ok = x.c.DasmFormatRmDword(a, modrm, x.cycles, true, 1);
    xmm ? x.Xmm(b, modrm, false) : x.Mmx(b, modrm, false);
    u8 imm;
    if (!x.c.DasmFetchByteHex(&imm)) {
        x.insn.Assign(syntax);
        return false;
    }
    x.insn.Format("PINSRW %s,%s,%d", b.GetNarrowText(), Ctx::Or(a, "r32/m16"), static_cast<int>(imm));
    if (!ok) return false;
    return x.Done();
}

bool Pextrw(Ctx& x) {
    const bool xmm = x.prefixClass == k66;
    u8 modrm;
    if (!x.FetchModrm(modrm, xmm ? "PEXTRW reg,xmmr,im8" : "PEXTRW reg,mmxr,im8")) return false;
    // A memory ModRM is no instruction here.
    if (!Ctx::Register(modrm)) return false;
    common::CNarrowString a, b;
    x.c.DasmRegName32(a, modrm);
    x.d.dstOperand = x.d.srcOperand;
    xmm ? x.Xmm(b, modrm, true) : x.Mmx(b, modrm, true);
    x.insn.Format("PEXTRW %s,%s", Ctx::Or(a, "reg"), b.GetNarrowText());
    u8 imm;
    if (!x.c.DasmFetchByteHex(&imm)) {
        x.insn.Append(",im8");
        return false;
    }
    x.insn.AppendFormat(",%.2Xh", static_cast<u32>(imm));
    return x.Done();
}

// ---- register-only moves: MOVDQ2Q, MOVQ2DQ, PMOVMSKB, MASKMOVQ, MASKMOVDQU

bool MovqBetweenFiles(Ctx& x) {
    const bool toMmx = x.prefixClass == kF2;
    u8 modrm;
    if (!x.FetchModrm(modrm, toMmx ? "MOVDQ2Q mmxr,xmmr" : "MOVQ2DQ xmmr,mmxr")) return false;
    if (!Ctx::Register(modrm)) return false;
    common::CNarrowString a, b;
    x.Rename(a, modrm, toMmx);
    toMmx ? x.Mmx(b, modrm, false) : x.Xmm(b, modrm, false);
    x.insn.Format(toMmx ? "MOVDQ2Q  %s,%s" : "MOVQ2DQ %s,%s", b.GetNarrowText(), a.GetNarrowText());
    return x.Done();
}

bool Pmovmskb(Ctx& x) {
    const bool xmm = x.prefixClass == k66;
    u8 modrm;
    if (!x.FetchModrm(modrm, xmm ? "PMOVMSKB reg,xmmr" : "PMOVMSKB reg,mmxr")) return false;
    // A memory ModRM is no instruction here.
    if (!Ctx::Register(modrm)) return false;
    common::CNarrowString a, b;
    x.c.DasmRegName32(a, modrm);
    x.d.dstOperand = x.d.srcOperand;
    xmm ? x.Xmm(b, modrm, true) : x.Mmx(b, modrm, true);
    x.insn.Format("PMOVMSKB %s,%s", Ctx::Or(a, "reg"), b.GetNarrowText());
    return x.Done();
}

bool MaskedStore(Ctx& x) {
    const bool xmm = x.prefixClass == k66;
    u8 modrm;
    if (!x.FetchModrm(modrm, xmm ? "MASKMOVDQU xmmr,xmmr" : "MASKMOVQ mmxr,mmxr")) return false;
    if (!Ctx::Register(modrm)) return false;
    common::CNarrowString a, b;
    x.Rename(a, modrm, xmm);
    xmm ? x.Xmm(b, modrm, false) : x.Mmx(b, modrm, false);
    x.insn.Format(xmm ? "MASKMOVDQU %s,%s" : "MASKMOVQ %s,%s", b.GetNarrowText(), Ctx::Or(a, xmm ? "xmmr" : "mmxr"));
    return x.Done();
}

bool NoneOr66(const Ctx& x) { return x.prefixClass == kNone || x.prefixClass == k66; }

bool Entry(Ctx& x, u8 op) {
    switch (op) {
    case 0x12:
    case 0x16:
        if (x.prefixClass == kNone) return HalfMove(x, op == 0x16);
        break;
    case 0x18: return Prefetch(x);
    case 0x50: return NoneOr66(x) && MoveMask(x);
    case 0x71:
    case 0x72:
    case 0x73: return NoneOr66(x) && ShiftGroup(x, op);
    case 0xAE: return Group15(x);
    case 0xB8: return Popcnt(x);
    case 0xC4: return NoneOr66(x) && Pinsrw(x);
    case 0xC5: return NoneOr66(x) && Pextrw(x);
    case 0xD6:
        if (x.prefixClass == kF2 || x.prefixClass == kF3) return MovqBetweenFiles(x);
        break;
    case 0xD7: return NoneOr66(x) && Pmovmskb(x);
    case 0xF7: return NoneOr66(x) && MaskedStore(x);
    default: break;
    }
    const Form* form = FindForm(op, x.prefixClass, x.Wide());
    return form && RunForm(x, *form);
}

}  // namespace

bool CX86CpuDebug::DasmSimdOpcode(u16 opcode, u32& cycles, DasmText& insn, DasmText& trace, u32& statusFlags) {
    const u8 b = static_cast<u8>(opcode);
    if (static_cast<u8>(b - 0x10) > 0xEE) return false;
    switch (b) {
    case 0x38: return DasmThreeByteOpcode(kMap0F38, cycles, insn);
    case 0x3A: return DasmThreeByteOpcode(kMap0F3A, cycles, insn);
    case 0x77:
        insn.Assign("EMMS");
        trace.Assign("emms (MMX->FPU state)");
        cycles += 1;
        return true;
    default: break;
    }
    Ctx x{{*this, decode, cycles, insn, trace, statusFlags}, static_cast<u8>(decode.prefixFlags & 0x0D)};
    if (!Entry(x, b)) return false;
    // The processor decides whether the form exists on this model.
    return X86SimdFormOnModel(b, x.prefixClass, decode.modrm);
}

}  // namespace emu
