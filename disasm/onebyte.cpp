// The one-byte opcode map of the disassembler: rows of opcode bytes, built
// into a table at compile time, name the handler of their shape; every
// handler writes the instruction text (or its form name when a byte cannot
// be fetched), and the map refuses what the processor has no row for.
#include <array>
#include <cstring>

#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/group_sites.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/paging/paging.h"
#include "disasm/disasm.h"
#include "disasm/map_context.h"

namespace emu {

namespace {

// The disassembler's fetcher of each immediate kind of a group site.
CX86CpuDebug::DasmImmFetch DasmFetcherOf(X86ImmKind kind) {
    // GroupSite picks the kind from its site's row. A kind not listed here gives a null member
    // pointer, which GroupSite hands on to DasmGroupOpcode unchanged, so that function has to cope
    // with a site that has no immediate.
    switch (kind) {
    case X86ImmKind::Imm8: return &CX86CpuDebug::DasmFetchImm8;
    case X86ImmKind::Imm16: return &CX86CpuDebug::DasmFetchImm16;
    case X86ImmKind::Imm32: return &CX86CpuDebug::DasmFetchImm32;
    case X86ImmKind::Imm8Sx16: return &CX86CpuDebug::DasmFetchImm8Sx16;
    case X86ImmKind::Imm8Sx32: return &CX86CpuDebug::DasmFetchImm8Sx32;
    default: return nullptr;
    }
}

using DasmText = CX86CpuDebug::DasmText;

// The index is the opcode's low four bits, so the order must stay that of the condition codes. In
// the third column a capital letter stands for a set flag and a small one for a clear flag: 77h
// takes entry 7, JNBE/JA, whose c&z reads as carry clear and zero clear. Each odd entry is the
// negation of the even one before it, the same pairing DasmConditionTaken relies on.
constexpr struct {
    const char* text;
    const char* trace;
    const char* condition;
} kJcc[16] = {{"JO", "jo", "O"},         {"JNO", "jno", "o"},        {"JB/JNAE", "jc", "C"},
              {"JNB/JAE", "jnc", "c"},   {"JE/JZ", "jz", "Z"},       {"JNE/JNZ", "jnz", "z"},
              {"JBE/JNA", "jcz", "C|Z"}, {"JNBE/JA", "jncz", "c&z"}, {"JS", "js", "S"},
              {"JNS", "jns", "s"},       {"JP/JPE", "jp", "P"},      {"JNP/JPO", "jnp", "p"},
              {"JL/JNGE", "jl", "O<>S"}, {"JNL/JGE", "jge", "O=S"},  {"JLE/JNG", "jle", "Z|(O<>S)"},
              {"JNLE/JG", "jg", "z&(O=S)"}};

// The llX conversions expect unsigned long long. A u64 may be a different type of the same size,
// so every 64-bit value passes through here before it enters a variadic Format call.
unsigned long long Ull(u64 v) { return v; }

// Declared ahead because Handler takes a Ctx, a row holds a Handler, and Ctx in turn points to its
// row.
struct Ctx;
using Handler = bool (*)(Ctx&);

// Row attributes: the byte leads to a sub-map or group, which writes its
// own texts; the instruction never falls through to the next one; the
// form came with the 80286.
constexpr u8 kSubMap = 1, kNoFallThrough = 2, kNeeds286 = 4;

// One row of the map: the opcode bytes first-last, the handler of their
// shape, and the mnemonic and trace of the shapes that take them from the
// row.
struct OneByteRow {
    // Both ends belong to the range. BuildOneByte walks from first to last and includes last, so a
    // row for one opcode repeats the same byte.
    u8 first, last;
    Handler handler;
    // Null is fine for a shape that composes its own text. AluForm, FixedText and the register and
    // r/m shapes built on RegRmForm use the name without a test, so their rows must give one.
    const char* name = nullptr;
    // FixedText is the shape that takes its trace from here; a row with that handler needs both
    // strings.
    const char* trace = nullptr;
    // Bits that may be combined. FixedText acts on kNoFallThrough and kNeeds286, and DasmOpcode
    // acts on kSubMap.
    u8 attributes = 0;
};

// One call of the map: the texts, the cycle accumulator and the status.
struct Ctx : DasmMapContext {
    // One handler often serves a range of bytes, so it tells its forms apart by this byte: bit 0
    // usually picks byte or full width.
    u8 op;
    const OneByteRow* row;

    // The operand size in bits. Whatever is neither the 16-bit nor the 32-bit size base counts as
    // 64.
    u32 Width() const { return d.sizeBase == kSizeCode16 ? 16 : d.sizeBase == kSizeCode32 ? 32 : 64; }
    // The stack width of pushes and pops: 64 in 64-bit code unless 66h.
    u32 StackWidth() const {
        // Pushes and pops in 64-bit code need no REX.W to be 64 bits wide. With the 32-bit size
        // base, Width gives 32 there while this gives 64, so stack handlers must ask here and not
        // Width.
        if (Code64()) return d.sizeBase == kSizeCode16 ? 16 : 64;
        return Width();
    }
    // immLen is the number of immediate bytes that still follow the operand. A RIP-relative
    // address counts from the end of the instruction, so a form with a trailing immediate has to
    // announce its size before it is fetched, as ImulImmediate and MovRmImmediate do.
    bool Rm(common::CNarrowString& out, u8 modrm, u32 width, i32 immLen = 0) {
        return c.DasmFormatRm(out, modrm, cycles, false, immLen, width);
    }
    // The memory operand's value, when the form reads it.
    bool ReadRm(u32 width) { return !d.memOperandFlag || c.DasmProbeOperand(width / 8); }
    // An immediate of bytes 1, 2 or 4 (sign-extended to 64 when asked).
    bool Imm(u32 bytes, u64& value) {
        // The value comes back zero-extended: a byte F0h arrives as F0h, not as -16. Callers that
        // need a sign use ImmValue or cast to a signed type themselves. On a failed fetch value is
        // left untouched, so it must not be read after false.
        if (bytes == 1) {
            u8 v;
            if (!c.DasmFetchByteHex(&v)) return false;
            value = v;
        } else if (bytes == 2) {
            u16 v;
            if (!c.DasmFetchWordHex(&v)) return false;
            value = v;
        } else {
            // Every size other than 1 and 2 lands here and consumes four bytes. A full qword
            // immediate is not covered; MovRegImm and MovOffset fetch theirs directly.
            u32 v;
            if (!c.DasmFetchDwordHex(&v)) return false;
            value = v;
        }
        return true;
    }
    // The immediate of a form of width W: 1, 2 or 4 bytes (64: a sign-extended dword).
    static u32 ImmBytes(u32 width) { return width == 8 ? 1 : width == 16 ? 2 : 4; }
    // The operand class shown in place of an immediate that could not be fetched. At 64 bits it is
    // sim32, because ImmBytes gives that width a dword.
    static const char* ImmName(u32 width) {
        return width == 8 ? "im8" : width == 16 ? "im16" : width == 32 ? "im32" : "sim32";
    }
    // Widens the dword of a 64-bit form: FFFFFFF0h becomes FFFFFFFFFFFFFFF0h. Other widths come
    // back as they were fetched, so an 8-bit immediate that is to be widened needs its own cast.
    static u64 ImmValue(u64 raw, u32 width) {
        return width == 64 ? static_cast<u64>(static_cast<i64>(static_cast<i32>(raw))) : raw;
    }
    // Before the 80286: the form's name with its note, and true.
    bool Before286(const char* name) {
        // Model codes up to 1FFFh count as older than the 80286. When this returns true both texts
        // are written, and the callers end the decode with false.
        if (CpuModelCode > 0x1FFF) return false;
        insn.Format("%s (286+)", name);
        trace.Assign("#UD (286+)");
        return true;
    }
};

// Picks one of four strings by width; what is not 8, 16 or 32 takes the last. Callers pass an
// empty string for a width their form cannot have.
const char* WidthName(u32 width, const char* n8, const char* n16, const char* n32, const char* n64) {
    return width == 8 ? n8 : width == 16 ? n16 : width == 32 ? n32 : n64;
}

// The trace pieces of ADD, OR, ADC, SBB, AND, SUB and XOR (00-35):
// mnemonic, operator, whether the carry takes part and the end of the
// same-register frame (none for ADD, ADC and SBB); null for CMP.
struct Arith {
    const char* mnemonic;
    // Printed as it stands, and its first character also selects the operation in ArithResult. A
    // change of spelling here can therefore change the computed result.
    const char* op;
    // When set, RFLAGS bit 0 joins both the result and the printed expression.
    bool carry;
    // The remark for an operation of a register with itself: "test" where the value stays and the
    // flags are what matters, "clear" where the result is zero.
    const char* same;
};
const Arith* ArithOf(u8 opcode) {
    static constexpr Arith kArith[7] = {{"add", "+", false, nullptr}, {"or", "|", false, "test"},
                                        {"adc", "+", true, nullptr},  {"sbc", "-", true, nullptr},
                                        {"and", " & ", false, "test"}, {"sub", "-", false, "clear"},
                                        {"xor", "^", false, "clear"}};
    // Bits 3-5 of the opcode number the operation, so the table follows opcode order. 2Bh >> 3 is
    // 5, which is "sub"; 3Dh >> 3 is 7, past the table, and gives the null that callers take as
    // CMP.
    const u32 n = opcode >> 3;
    return n < 7 ? &kArith[n] : nullptr;
}

u64 ArithResult(const Arith& a, u64 first, u64 second, u32 width) {
    // The carry is read from the flags as they stand before the instruction, because the trace
    // shows what it is about to do.
    const u64 carry = a.carry ? (X86Rflags & 1) : 0;
    u64 r = 0;
    // The text for AND begins with a blank, so it matches none of the cases and is served by the
    // default.
    switch (a.op[0]) {
    case '+': r = first + second + carry; break;
    case '-': r = first - second - carry; break;
    case '|': r = first | second; break;
    case '^': r = first ^ second; break;
    default: r = first & second; break;
    }
    // The result wraps to the operand width: at 8 bits FFh + 1 gives 0. Width 64 is kept apart
    // because shifting a 64-bit one by 64 is undefined.
    return width == 64 ? r : r & ((1ull << width) - 1);
}

void AppendLocation(Ctx& x) {
    // Appends to the trace and never clears it, so callers put their leading text there first.
    // Outside 64-bit code it goes through memOperandSegment; callers therefore check
    // memOperandFlag, or fill the operand fields themselves as StringOp and MovOffset do.
    if (x.Code64()) {
        x.trace.AppendFormat("[%llX]", Ull(x.d.memOperandLinear));
    } else {
        x.trace.AppendFormat("[%X:%X]", static_cast<u32>(x.d.memOperandSegment->Selector), x.d.memOperandOffset);
    }
}

// The letters O S Z A P C of a - b at the given width, capital when set.
void CompareLetters(u64 a, u64 b, u32 width, char (&out)[7]) {
    // The operands are cut to the width first, so stray upper bits of a register cannot reach the
    // borrow bits or the zero test.
    const u64 mask = width == 64 ? ~0ull : (1ull << width) - 1;
    a &= mask;
    b &= mask;
    const u64 r = (a - b) & mask;
    // Bit i of k is the borrow out of bit i of the subtraction. At 8 bits, 10h - 20h gives r = F0h
    // and k = E0h: bit 7 is set, so there is a borrow, and bit 3 is clear, so there is no
    // auxiliary one. The letters come out as oSzaPC.
    const u64 k = ((~a & b) | ((~a | b) & r)) & mask;
    const bool cf = (k >> (width - 1)) & 1;
    // Signed overflow means that the borrow into the sign bit differs from the borrow out of it.
    // For 80h - 01h at 8 bits k is 7Fh: bit 6 is set and bit 7 clear, so the letter is a capital
    // O.
    out[0] = cf != static_cast<bool>((k >> (width - 2)) & 1) ? 'O' : 'o';
    out[1] = (r >> (width - 1)) & 1 ? 'S' : 's';
    out[2] = r == 0 ? 'Z' : 'z';
    out[3] = (k >> 3) & 1 ? 'A' : 'a';
    // Parity looks at the low eight bits of the result whatever the width, and an even number of
    // ones sets it.
    out[4] = (__builtin_popcount(static_cast<u32>(r & 0xFF)) & 1) == 0 ? 'P' : 'p';
    out[5] = cf ? 'C' : 'c';
    out[6] = 0;
}

// The accumulator forms: ADD and SUB show the accumulator's value.
void ArithTrace(Ctx& x, const char* acc, u64 value, u64 imm, u32 width) {
    // Null means CMP, which stores no result, so its trace ends in the flag letters instead of a
    // value.
    const Arith* a = ArithOf(x.op);
    if (!a) {
        char letters[7];
        CompareLetters(value, imm, width, letters);
        x.trace.Format("cmp (%s=%llXh)-%llXh ? %s", acc, Ull(value), Ull(imm), letters);
        return;
    }
    const u64 result = ArithResult(*a, value, imm, width);
    if (a->carry) {
        // The operator is printed twice so that the carry joins with the right sign: "adc AL+5h+1"
        // but "sbc AL-5h-1". This form leaves out the accumulator's own value.
        x.trace.Format("%s %s%s%llXh%s%d:=%llXh", a->mnemonic, acc, a->op, Ull(imm), a->op,
                       static_cast<int>(X86Rflags & 1), Ull(result));
    } else {
        x.trace.Format("%s (%s=%llXh)%s%llXh:=%llXh", a->mnemonic, acc, Ull(value), a->op, Ull(imm), Ull(result));
    }
}

// The register and memory forms; rmValue is the r/m operand's value.
void ArithTrace(Ctx& x, u32 form, const common::CNarrowString& rm, const common::CNarrowString& reg, u64 rmValue,
                u64 regValue, u32 width) {
    const Arith* a = ArithOf(x.op);
    // Forms 0 and 1 have the r/m operand as destination, forms 2 and 3 the register.
    const bool rmFirst = form < 2;
    if (!a) {
        // SUB, SBB and CMP depend on the order, so the values are sorted into first and second
        // here. rmValue and regValue arrive by place and not by role.
        const u64 first = rmFirst ? rmValue : regValue, second = rmFirst ? regValue : rmValue;
        char letters[7];
        CompareLetters(first, second, width, letters);
        if (!x.d.memOperandFlag) {
            x.trace.Format("cmp (%s=%llXh)-(%s=%llXh) ? %s", rmFirst ? rm.GetNarrowText() : reg.GetNarrowText(),
                           Ull(first), rmFirst ? reg.GetNarrowText() : rm.GetNarrowText(), Ull(second), letters);
        } else if (rmFirst) {
            // The location can only be appended, so a trace with a memory operand is built in
            // pieces around AppendLocation.
            x.trace.Assign("cmp (");
            AppendLocation(x);
            x.trace.AppendFormat("=%llXh)-(%s=%llXh) ? %s (%s)", Ull(first), reg.GetNarrowText(), Ull(second), letters,
                                 x.c.segmentOverrideName.GetNarrowText());
        } else {
            x.trace.Format("cmp (%s=%llXh)-(", reg.GetNarrowText(), Ull(first));
            AppendLocation(x);
            x.trace.AppendFormat("=%llXh) ? %s (%s)", Ull(second), letters, x.c.segmentOverrideName.GetNarrowText());
        }
        return;
    }
    const u64 first = rmFirst ? rmValue : regValue, second = rmFirst ? regValue : rmValue;
    const u64 result = ArithResult(*a, first, second, width);
    common::CNarrowString carry;
    // Stays empty for operations without a carry, which lets one format string serve both kinds
    // below; with a carry it is the operator and the bit, such as "+1".
    if (a->carry) carry.Format("%s%d", a->op, static_cast<int>(X86Rflags & 1));
    const char* segment = x.c.segmentOverrideName.GetNarrowText();
    if (!x.d.memOperandFlag) {
        const char* firstText = rmFirst ? rm.GetNarrowText() : reg.GetNarrowText();
        const char* secondText = rmFirst ? reg.GetNarrowText() : rm.GetNarrowText();
        // The two operands are one register when their names match. XOR EAX,EAX gives "xor
        // EAX^EAX:=0h (clear)". ADD, ADC and SBB have no remark and go on to the general form.
        if (a->same && std::strcmp(firstText, secondText) == 0) {
            x.trace.Format("%s %s%s%s:=%llXh (%s)", a->mnemonic, firstText, a->op, secondText, Ull(result), a->same);
            return;
        }
        x.trace.Format("%s %s%s(%s=%llXh)%s:=%llXh", a->mnemonic, firstText, a->op, secondText, Ull(second),
                       carry.GetNarrowText(), Ull(result));
    } else if (rmFirst) {
        x.trace.Format("%s ", a->mnemonic);
        AppendLocation(x);
        x.trace.AppendFormat("%s(%s=%llXh)%s:=%llXh (%s)", a->op, reg.GetNarrowText(), Ull(regValue),
                             carry.GetNarrowText(), Ull(result), segment);
    } else {
        x.trace.Format("%s %s%s(", a->mnemonic, reg.GetNarrowText(), a->op);
        AppendLocation(x);
        x.trace.AppendFormat("=%llXh)%s:=%llXh (%s)", Ull(rmValue), carry.GetNarrowText(), Ull(result), segment);
    }
}

// 00-3D: the six forms of one ALU operation.
bool AluForm(Ctx& x) {
    const char* name = x.row->name;
    // Bit 0 chooses byte or full width, bit 1 the direction, and 4 and 5 are the accumulator with
    // an immediate. The rows stop at 5, so values 6 and 7 do not reach this handler.
    const u32 form = x.op & 7;
    const u32 w = (form & 1) ? x.Width() : 8;
    const char* rmClass = WidthName(w, "r/m8", "r/m16", "r/m32", "r/m64");
    const char* regClass = WidthName(w, "r8", "r16", "r32", "r64");
    common::CNarrowString formName;
    if (form >= 4) {
        const char* acc = WidthName(w, "AL", "AX", "EAX", "RAX");
        u64 imm;
        // The accumulator forms have no ModRM byte: the immediate follows the opcode at once, and
        // the handler is done within this branch.
        if (!x.Imm(Ctx::ImmBytes(w), imm)) {
            formName.Format("%s %s,%s", name, acc, Ctx::ImmName(w));
            return x.Fail(formName.GetNarrowText());
        }
        x.insn.Format("%s %s,%llXh", name, acc, Ull(Ctx::ImmValue(imm, w)));
        const u64 mask = w == 64 ? ~0ull : (1ull << w) - 1;
        // The instruction text shows the sign-extended immediate, while the arithmetic uses both
        // values cut to the width so that the result and the flag letters agree with the operand
        // size.
        ArithTrace(x, acc, X86Gpr[kRegRax] & mask, Ctx::ImmValue(imm, w) & mask, w);
        return true;
    }
    if (form < 2) {
        formName.Format("%s %s,%s", name, rmClass, regClass);
    } else {
        formName.Format("%s %s,%s", name, regClass, rmClass);
    }
    u8 modrm;
    common::CNarrowString rm, reg;
    if (!x.FetchModrm(modrm, formName.GetNarrowText())) return false;
    // A failure is kept and not returned at once, so that the instruction text is still written
    // with whatever parts could be decoded. The return comes after it.
    const bool formatted = x.Rm(rm, modrm, w);
    x.Reg(reg, modrm, w);
    // dstOperand is the r/m side and srcOperand the ModRM.reg side in both directions. The names
    // do not follow the instruction's own destination and source; form decides that.
    const u8* regValue = x.d.srcOperand;
    // A missing displacement leaves the operand's class in its place.
    const char* rmText = rm.IsEmpty() ? rmClass : rm.GetNarrowText();
    if (form < 2) {
        x.insn.Format("%s %s,%s", name, rmText, reg.GetNarrowText());
    } else {
        x.insn.Format("%s %s,%s", name, reg.GetNarrowText(), rmText);
    }
    // The memory value is probed after the text is complete. If the probe fails, the instruction
    // text stays and the trace is left unwritten.
    if (!formatted || !x.ReadRm(w)) return false;
    ArithTrace(x, form, rm, reg, DasmLoad(x.d.dstOperand, w / 8), DasmLoad(regValue, w / 8), w);
    return true;
}

// The letters S Z P of a AND b at the given width, capital when set.
void TestLetters(u64 a, u64 b, u32 width, char (&out)[4]) {
    // TEST clears overflow and carry, so there are no letters for them. For 80h and FFh at 8 bits
    // the AND is 80h: sign set, not zero, a single one bit, hence "Szp".
    const u64 r = a & b & (width == 64 ? ~0ull : (1ull << width) - 1);
    out[0] = (r >> (width - 1)) & 1 ? 'S' : 's';
    out[1] = r == 0 ? 'Z' : 'z';
    out[2] = (__builtin_popcount(static_cast<u32>(r & 0xFF)) & 1) == 0 ? 'P' : 'p';
    out[3] = 0;
}

// 90-97: the accumulator and register n trade values.
void AccumulatorExchange(Ctx& x, u32 w, u32 n) {
    // The callers pass Width(), which is at least 16, so the 8-bit name is left empty.
    const char* acc = WidthName(w, "", "AX", "EAX", "RAX");
    const char* other = DasmRegisterName(w, n, nullptr);
    const u64 mask = w == 64 ? ~0ull : (1ull << w) - 1;
    x.insn.Format("XCHG %s,%s", acc, other);
    // Both values are those from before the exchange.
    x.trace.Format("xchg %s=%llXh, %s=%llXh", acc, Ull(X86Gpr[kRegRax] & mask), other, Ull(X86Gpr[n] & mask));
}

// 84-8B: TEST, XCHG and MOV between a register and r/m; TEST traces its
// operands and the letters it will set.
bool RegRmForm(Ctx& x, const char* name, bool rmFirst, bool read, bool test = false) {
    // Bit 0 of the opcode separates the byte form from the full-width form in all the pairs
    // 84h-8Bh.
    const u32 w = (x.op & 1) ? x.Width() : 8;
    const char* rmClass = WidthName(w, "r/m8", "r/m16", "r/m32", "r/m64");
    const char* regClass = WidthName(w, "r8", "r16", "r32", "r64");
    common::CNarrowString formName, rm, reg;
    if (rmFirst) {
        formName.Format("%s %s,%s", name, rmClass, regClass);
    } else {
        formName.Format("%s %s,%s", name, regClass, rmClass);
    }
    u8 modrm;
    if (!x.FetchModrm(modrm, formName.GetNarrowText())) return false;
    const bool formatted = x.Rm(rm, modrm, w);
    x.Reg(reg, modrm, w);
    const char* rmText = rm.IsEmpty() ? rmClass : rm.GetNarrowText();
    if (rmFirst) {
        x.insn.Format("%s %s,%s", name, rmText, reg.GetNarrowText());
    } else {
        x.insn.Format("%s %s,%s", name, reg.GetNarrowText(), rmText);
    }
    const u8* regValue = x.d.srcOperand;
    // A store passes read as false: MOV to memory does not need the old contents, so a destination
    // that cannot be read does not end the decode here. XCHG, TEST and a load do need the value.
    if (!formatted || (read && !x.ReadRm(w))) return false;
    // XCHG and a MOV load arrive with the same flags, so the name from the row is what tells them
    // apart. Changing that string in the row would silently drop this trace.
    if (!rmFirst && read && std::strcmp(name, "XCHG") == 0) {
        const u64 value = DasmLoad(regValue, w / 8), other = DasmLoad(x.d.dstOperand, w / 8);
        if (!x.d.memOperandFlag) {
            x.trace.Format("xchg %s=%llXh, %s=%llXh", reg.GetNarrowText(), Ull(value), rm.GetNarrowText(), Ull(other));
        } else {
            x.trace.Format("xchg %s=%llXh, ", reg.GetNarrowText(), Ull(value));
            AppendLocation(x);
            x.trace.AppendFormat("=%llXh (%s)", Ull(other), x.c.segmentOverrideName.GetNarrowText());
        }
    }
    // As with XCHG, the branch hangs on the row's exact string "MOV".
    if (std::strcmp(name, "MOV") == 0) {
        // The value moved and where it goes.
        const char* segment = x.c.segmentOverrideName.GetNarrowText();
        if (rmFirst) {
            const u64 value = DasmLoad(regValue, w / 8);
            if (!x.d.memOperandFlag) {
                x.trace.Format("%s:=(%s=%llXh)", rm.GetNarrowText(), reg.GetNarrowText(), Ull(value));
            } else {
                // The trace begins with the location itself, so it is emptied first;
                // AppendLocation would otherwise add to older text.
                x.trace.Clear();
                AppendLocation(x);
                x.trace.AppendFormat(":=(%s=%llXh) (%s)", reg.GetNarrowText(), Ull(value), segment);
            }
        } else {
            // dstOperand holds the r/m operand here although it is the source of the load. For a
            // memory operand the probe above has already read it.
            const u64 value = DasmLoad(x.d.dstOperand, w / 8);
            if (!x.d.memOperandFlag) {
                x.trace.Format("%s:=(%s=%llXh)", reg.GetNarrowText(), rm.GetNarrowText(), Ull(value));
            } else {
                x.trace.Format("%s:=(", reg.GetNarrowText());
                AppendLocation(x);
                x.trace.AppendFormat("=%llXh) (%s)", Ull(value), segment);
            }
        }
    }
    if (test) {
        // Loaded after the probe above has succeeded; TEST does not store, so both values are
        // inputs.
        const u64 a = DasmLoad(x.d.dstOperand, w / 8), b = DasmLoad(regValue, w / 8);
        char letters[4];
        TestLetters(a, b, w, letters);
        if (!x.d.memOperandFlag) {
            x.trace.Format("test (%s=%llXh) & (%s=%llXh) ? %s", rm.GetNarrowText(), Ull(a), reg.GetNarrowText(), Ull(b),
                           letters);
        } else {
            x.trace.Assign("test (");
            AppendLocation(x);
            x.trace.AppendFormat("=%llXh) & (%s=%llXh) ? %s (%s)", Ull(a), reg.GetNarrowText(), Ull(b), letters,
                                 x.c.segmentOverrideName.GetNarrowText());
        }
    }
    return true;
}

// 70-7F, E3 and E0-E2 share the 8-bit displacement.
bool Displacement8(Ctx& x, i32& disp) {
    // The byte is signed: FEh becomes -2. On a failed fetch disp stays unset and the callers write
    // their form name instead.
    u8 b;
    if (!x.c.DasmFetchByteHex(&b)) return false;
    disp = static_cast<i8>(b);
    return true;
}

// A 16-bit jump, or one whose target lies above the next instruction,
// need not come back to it; a backward or zero 32-bit jump still falls out
// of its loop. 64-bit code compares the whole of RIP.
bool NoFallThrough(Ctx& x, bool wide, i32 disp) {
    // X86Rip already stands behind the displacement when this is called, since fetching moves it;
    // it is the address of the next instruction.
    if (!wide) return true;
    if (x.Code64()) return X86Rip + static_cast<u64>(static_cast<i64>(disp)) > X86Rip;
    const u32 next = static_cast<u32>(X86Rip);
    // The sum wraps at 32 bits and is compared unsigned. With next = 1000h, +10h gives 1010h and
    // true, -10h gives FF0h and false, and 0 gives false because the two are equal.
    return next + static_cast<u32>(disp) > next;
}

bool Jcc(Ctx& x) {
    const auto& row = kJcc[x.op & 15];
    i32 disp;
    if (!Displacement8(x, disp)) {
        common::CNarrowString formName;
        formName.Format("%s soff8", row.text);
        return x.Fail(formName.GetNarrowText());
    }
    const char sign = disp < 0 ? '-' : '+';
    // Negating is harmless here, as an 8-bit displacement is never below -128.
    const u32 magnitude = static_cast<u32>(disp < 0 ? -disp : disp);
    x.insn.Format("%s %c%Xh", row.text, sign, magnitude);
    const bool wide = !x.NearBranch16(x.d.sizeBase);
    // The target shown is 32 bits wide, and a 16-bit branch also drops the upper word: FFF0h + 20h
    // becomes 0010h and not 10010h.
    const u32 target = wide ? static_cast<u32>(X86Rip) + static_cast<u32>(disp)
                            : (static_cast<u32>(X86Rip) + static_cast<u32>(disp)) & 0xFFFF;
    // Judged by the flags as they are now, before the instruction runs.
    const bool taken = DasmConditionTaken(x.op & 15);
    // The code segment's limit matters only for a jump that is taken, and 64-bit code has no such
    // check.
    if (taken && !x.Code64() && target > X86SegCs.Limit) {
        x.trace.Format(wide ? "#GP(0) offs(%.8Xh)>limit(%.8Xh)" : "#GP(0) offs(%.4Xh)>limit(%.4Xh)", target,
                       X86SegCs.Limit);
    } else {
        // The direction mark: only a taken jump that goes somewhere.
        const char* mark = !taken || disp == 0 ? "" : disp < 0 ? "-" : "+";
        // With the zero flag set, displacement +10h and the next instruction at 1000h, opcode 74h
        // gives "+jz(+10h)=1010h (Z?YES)". A jump not taken loses the leading mark and ends in
        // "no".
        x.trace.Format("%s%s(%c%Xh)=%.4Xh (%s?%s)", mark, row.trace, sign, magnitude, target, row.condition,
                       taken ? "YES" : "no");
    }
    if (NoFallThrough(x, wide, disp)) x.status |= 2;
    return true;
}

bool Loop(Ctx& x) {
    static constexpr const char* kNames[4] = {"LOOPNE/NZ", "LOOPE/Z", "LOOP", "JCXZ"};
    static constexpr const char* kTraces[4] = {"loopne/nz soff8 (todo)", "loope/z soff8 (todo)", "loop soff8 (todo)",
                                               "jcxz soff8 (todo)"};
    // E0h-E3h map to 0-3 through the low two bits, which index both tables.
    const u32 k = x.op & 3;
    const char* name = kNames[k];
    // The address size, not the operand size, chooses the counter register and so the name: 0 is
    // 16 bits, negative is 32 and positive is 64. The same convention holds for stackSize.
    if (k == 3) name = x.d.addressSize == 0 ? "JCXZ" : x.d.addressSize < 0 ? "JECXZ" : "JRCXZ";
    i32 disp;
    if (!Displacement8(x, disp)) {
        common::CNarrowString formName;
        formName.Format("%s soff8", name);
        return x.Fail(formName.GetNarrowText());
    }
    const char sign = disp < 0 ? '-' : '+';
    x.insn.Format("%s %c%.2Xh", name, sign, static_cast<u32>(disp < 0 ? -disp : disp));
    // The trace is a fixed text: neither the counter nor the zero flag is evaluated.
    x.trace.Assign(kTraces[k]);
    if (NoFallThrough(x, !x.NearBranch16(x.d.sizeBase), disp)) x.status |= 2;
    return true;
}

bool StringOp(Ctx& x) {
    DasmDecodeState& d = x.d;
    const u32 w = (x.op & 1) ? x.Width() : 8;
    const char suffix = w == 8 ? 'B' : w == 16 ? 'W' : w == 32 ? 'D' : 'Q';
    // Turns the sign convention of addressSize into an index, 0 for 16, 1 for 32 and 2 for 64
    // bits, used for the register names and the address mask.
    const u32 a = d.addressSize == 0 ? 0 : d.addressSize < 0 ? 1 : 2;
    static constexpr const char* kSi[3] = {"SI", "ESI", "RSI"};
    static constexpr const char* kDi[3] = {"DI", "EDI", "RDI"};
    // CMPS and SCAS end a repeat on the zero flag, so for them the two repeat prefixes differ. For
    // the other string operations either prefix simply means REP.
    const bool compare = x.op == 0xA6 || x.op == 0xA7 || x.op == 0xAE || x.op == 0xAF;
    const char* rep = "";
    if (compare) {
        rep = d.repeatKind > 0 ? "REPNE " : d.repeatKind < 0 ? "REPE " : "";
    } else if (d.repeatKind != 0) {
        rep = "REP ";
    }
    // MOVS, CMPS and LODS read through SI and so name a data segment. STOS and SCAS work through
    // DI alone, which has no override.
    const bool hasSource = x.op <= 0xA7 || x.op == 0xAC || x.op == 0xAD;
    // The default is written into the CPU's shared segment name, not a local copy. It therefore
    // stays there for later readers of that name.
    if (hasSource && x.c.segmentOverrideName.IsEmpty()) x.c.segmentOverrideName.Assign("DS");
    const char* seg = x.c.segmentOverrideName.GetNarrowText();
    const char* acc = WidthName(w, "AL", "AX", "EAX", "RAX");
    common::CNarrowString pair;
    // Clearing bit 0 folds the byte form and the wide form of an operation into one case.
    switch (x.op & 0xFE) {
    case 0xA4:
        if (w == 64) {
            x.insn.Format("%sMOVSQ %s,%s:%s", rep, kDi[a], seg, kSi[a]);
        } else {
            x.insn.Format("%sMOVS%c ES:%s,%s:%s", rep, suffix, kDi[a], seg, kSi[a]);
        }
        break;
    case 0xAA: x.insn.Format("%sSTOS%c ES:%s,%s", rep, suffix, kDi[a], acc); break;
    case 0xAC:
        pair.Format("%s->%s", kSi[a], acc);
        x.insn.Format("%sLODS%c %s:%s", rep, suffix, seg, pair.GetNarrowText());
        break;
    case 0xA6:
        // With 64-bit addresses the ES prefix is left out of the text. Both format strings take
        // the same two arguments, so the choice between them needs no second call.
        pair.Format(a == 2 ? "%s,%s" : "%s,ES:%s", kSi[a], kDi[a]);
        x.insn.Format("%sCMPS%c %s:%s", rep, suffix, seg, pair.GetNarrowText());
        break;
    default:
        pair.Format(a == 2 ? "%s,%s" : "%s,ES:%s", acc, kDi[a]);
        x.insn.Format("%sSCAS%c %s", rep, suffix, pair.GetNarrowText());
        break;
    }
    // The trace: the operands of one iteration, the values read by
    // fault-free probes; a failed read leaves the trace built so far.
    const u64 mask = a == 0 ? 0xFFFF : a == 1 ? 0xFFFFFFFF : ~0ull;
    const u32 wi = w == 8 ? 0 : w == 16 ? 1 : w == 32 ? 2 : 3;
    // The values with every digit of the width.
    const int digits = static_cast<int>(w / 4);
    // Sets the decode block up as if a ModRM operand had been formatted, since string operands
    // have none, and appends the location to the trace. AppendLocation and DasmProbeOperand both
    // work from these fields, so a later call replaces the operand of an earlier one.
    auto operand = [&](X86SegmentRegister* segment, u64 index) {
        d.memOperandSegment = segment;
        if (x.Code64()) {
            d.memOperandLinear = index & mask;
            // In 64-bit code only FS and GS contribute a base; the other segments count as
            // starting at zero.
            if (segment == &X86SegFs || segment == &X86SegGs) d.memOperandLinear += segment->Base;
        } else {
            d.memOperandOffset = static_cast<u32>(index & mask);
        }
        d.memOperandFlag = 1;
        AppendLocation(x);
    };
    // Reads the operand that operand() set last, so it must directly follow the call for the place
    // it means.
    auto read = [&](u64& value) {
        if (!x.c.DasmProbeOperand(w / 8)) return false;
        value = DasmLoad(d.memOperandValue, w / 8);
        return true;
    };
    const char* repLower = d.repeatKind ? "rep " : "";
    if (compare) repLower = d.repeatKind > 0 ? "repne " : d.repeatKind < 0 ? "repe " : "";
    u64 value = 0;
    switch (x.op & 0xFE) {
    case 0xA4: {
        static constexpr const char* kNames[4] = {"movsb ", "movsw ", "movsd ", "movsq "};
        x.trace.Format("%s%s", repLower, kNames[wi]);
        operand(&X86SegEs, X86Gpr[kRegRdi]);
        x.trace.Append(":=");
        operand(d.defaultDataSegment, X86Gpr[kRegRsi]);
        // The destination was set first and the source second, so it is the source that is read.
        // The destination of MOVS is shown by place alone.
        if (!read(value)) return false;
        x.trace.AppendFormat("=%.*llXh", digits, Ull(value));
        break;
    }
    case 0xAA: {
        static constexpr const char* kNames[4] = {"stosb ", "stosw ", "stosdw ", "stosqw "};
        x.trace.Format("%s%s", repLower, kNames[wi]);
        operand(&X86SegEs, X86Gpr[kRegRdi]);
        const u64 accMask = w == 64 ? ~0ull : (1ull << w) - 1;
        // STOS reads no memory; the value comes from the accumulator, so this case has no way to
        // fail.
        x.trace.AppendFormat(":=%.*llXh", digits, Ull(X86Gpr[kRegRax] & accMask));
        break;
    }
    case 0xAC: {
        static constexpr const char* kNames[4] = {"lodsb AL:=", "lodsw AX:=", "lodsdw EAX:=", "lodsqw RAX:="};
        x.trace.Format("%s%s", repLower, kNames[wi]);
        operand(d.defaultDataSegment, X86Gpr[kRegRsi]);
        if (!read(value)) return false;
        x.trace.AppendFormat("=%.*llXh", digits, Ull(value));
        break;
    }
    case 0xA6: {
        static constexpr const char* kNames[4] = {"cmpsb ", "cmpsw ", "cmpsdw ", "cmpsqw "};
        x.trace.Format("%s%s", repLower, kNames[wi]);
        // The ES:DI side is shown and read first, then the source. Each read has to come before
        // the next operand() call, which overwrites the fields.
        operand(&X86SegEs, X86Gpr[kRegRdi]);
        if (!read(value)) return false;
        x.trace.AppendFormat("=%.*llXh", digits, Ull(value));
        x.trace.Append(",");
        operand(d.defaultDataSegment, X86Gpr[kRegRsi]);
        if (!read(value)) return false;
        x.trace.AppendFormat("=%.*llXh", digits, Ull(value));
        break;
    }
    default: {
        static constexpr const char* kNames[4] = {"scasb ", "scasw ", "scasdw ", "scasqw "};
        x.trace.Format("%s%s", repLower, kNames[wi]);
        operand(&X86SegEs, X86Gpr[kRegRdi]);
        // On failure the trace keeps the mnemonic and the location already written, which tells
        // the reader which address could not be read.
        if (!read(value)) return false;
        const u64 accMask = w == 64 ? ~0ull : (1ull << w) - 1;
        x.trace.AppendFormat("=%.*llXh, %s=%.*llXh", digits, Ull(value), acc, digits, Ull(X86Gpr[kRegRax] & accMask));
        break;
    }
    }
    return true;
}

// E4-E7, EC-EF: the trace names the port and, for OUT, the value written
// (EAX with four digits at least).
bool PortOp(Ctx& x) {
    // Port transfers have no 64-bit form: with REX.W the width is still 32, which is why the
    // fourth name below is EAX again.
    const u32 w = (x.op & 1) ? (x.d.sizeBase == kSizeCode16 ? 16 : 32) : 8;
    const char* acc = WidthName(w, "AL", "AX", "EAX", "EAX");
    // Bit 1 separates OUT (E6h, E7h, EEh, EFh) from IN.
    const bool out = x.op & 2;
    const u32 value = static_cast<u32>(X86Gpr[kRegRax] & (w == 8 ? 0xFF : w == 16 ? 0xFFFF : 0xFFFFFFFF));
    const int digits = w == 8 ? 2 : 4;
    // E4h-E7h carry the port as an immediate byte, which reaches ports up to FFh. ECh-EFh take it
    // from DX and fetch nothing.
    if (x.op < 0xE8) {
        u8 port;
        if (!x.c.DasmFetchByteHex(&port)) {
            common::CNarrowString formName;
            formName.Format(out ? "OUT im8,%s" : "IN %s,im8", acc);
            return x.Fail(formName.GetNarrowText());
        }
        if (out) {
            x.insn.Format("OUT %.2Xh,%s", static_cast<u32>(port), acc);
            x.trace.Format("out %.2Xh,%s=%.*Xh", static_cast<u32>(port), acc, digits, value);
        } else {
            x.insn.Format("IN %s,%.2Xh", acc, static_cast<u32>(port));
            x.trace.Format("in %s,%.2Xh", acc, static_cast<u32>(port));
        }
        return true;
    }
    // The port number is the low 16 bits of the data register.
    const u32 dx = static_cast<u32>(X86Gpr[kRegRdx] & 0xFFFF);
    if (out) {
        x.insn.Format("OUT DX,%s", acc);
        x.trace.Format("out %.4Xh,%s=%.*Xh (DX)", dx, acc, digits, value);
    } else {
        x.insn.Format("IN %s,DX", acc);
        x.trace.Format("in %s,%.4Xh (DX)", acc, dx);
    }
    return true;
}

// 6C-6F: the trace is the instruction text; the byte and word forms
// came with the 286.
bool PortString(Ctx& x) {
    const u32 w = (x.op & 1) ? (x.d.sizeBase == kSizeCode16 ? 16 : 32) : 8;
    const char suffix = w == 8 ? 'B' : w == 16 ? 'W' : 'D';
    const u32 a = x.d.addressSize == 0 ? 0 : x.d.addressSize < 0 ? 1 : 2;
    static constexpr const char* kSi[3] = {"SI", "ESI", "RSI"};
    static constexpr const char* kDi[3] = {"DI", "EDI", "RDI"};
    const char* rep = x.d.repeatKind ? "REP " : "";
    // 6Ch and 6Dh are INS, 6Eh and 6Fh OUTS. INS writes through ES, so the segment name is not
    // consulted for it.
    if (x.op < 0x6E) {
        x.insn.Format("%sINS%c [DX]->ES:%s", rep, suffix, kDi[a]);
    } else {
        if (x.c.segmentOverrideName.IsEmpty()) x.c.segmentOverrideName.Assign("DS");
        x.insn.Format("%sOUTS%c %s:%s->[DX]", rep, suffix, x.c.segmentOverrideName.GetNarrowText(), kSi[a]);
    }
    // The text is complete by now and the note is added to it, so the reader still sees the
    // instruction. The dword form does not go through this test.
    if (w != 32 && CpuModelCode <= 0x1FFF) {
        x.insn.Append(" (286+)");
        x.trace.Assign("#UD (286+)");
        return false;
    }
    x.trace.AssignString(x.insn);
    return true;
}

// The stack pointer's name and value by the stack size.
const char* StackName(const DasmDecodeState& d) { return d.stackSize == 0 ? "SP" : d.stackSize < 0 ? "ESP" : "RSP"; }
// Cuts a stack address to the bits the stack size really uses; see StackName for the matching
// register.
u64 StackValue(const DasmDecodeState& d, u64 sp) {
    return d.stackSize == 0 ? (sp & 0xFFFF) : d.stackSize < 0 ? (sp & 0xFFFFFFFF) : sp;
}

// A push of n bytes: the item (named, or an immediate when name is null),
// its value, and the stack pointer the push would leave. The named dword
// on a 32-bit stack has no blank before the arrow.
void PushTrace(Ctx& x, const char* name, u64 value, u32 n, bool selector = false) {
    const DasmDecodeState& d = x.d;
    // The mask is applied after the subtraction, so the pointer wraps as the stack does: a push of
    // 2 with SP = 0 on a 16-bit stack shows FFFEh.
    const u64 after = StackValue(d, X86Gpr[kRegRsp] - n);
    const char* blank = name && n == 4 && !selector && d.stackSize < 0 ? "" : " ";
    if (name) {
        x.trace.Format("push %s=%llXh%s", name, Ull(value), blank);
    } else {
        x.trace.Format("push %llXh ", Ull(value));
    }
    // Pushing EAX = 5 with ESP = 1000h gives "push EAX=5h=>([ESP-4]=[FFCh])". The stack pointer
    // itself is not changed here.
    x.trace.AppendFormat("=>([%s-%u]=[%llXh])", StackName(d), n, Ull(after));
}

// PUSHA, PUSHAD: every stack but the 16-bit one shows the ESP form.
void PushBlockTrace(Ctx& x, const char* name, u32 n) {
    // n is the size of the whole block in bytes, not that of one register.
    const u64 sp = X86Gpr[kRegRsp];
    if (x.d.stackSize == 0) {
        x.trace.Format("push %s =>([SP-%u]=[%Xh])", name, n, static_cast<u32>((sp - n) & 0xFFFF));
    } else {
        x.trace.Format("push %s =>([ESP-%u]=[%Xh])", name, n, static_cast<u32>(sp - n));
    }
}

// The bytes (2, 4 or 8) at the stack top plus skip, by a fault-free probe:
// SS:SP, SS:ESP, or RSP as a linear address in 64-bit code.
bool ReadStack(Ctx& x, u32 bytes, u64& value, u32 skip = 0) {
    const DasmDecodeState& d = x.d;
    // skip is added before the cut to the stack size, so on a 16-bit stack an offset past FFFFh
    // comes round to 0, as successive pops would.
    const u64 sp = X86Gpr[kRegRsp] + skip;
    bool ok;
    // 64-bit code addresses the stack linearly, with no part for the SS base or limit; the other
    // modes go through the SS register below.
    if (x.Code64()) {
        if (bytes == 2) {
            u16 v = 0;
            ok = PageProbeReadWordLinear(sp, &v);
            value = v;
        } else if (bytes == 4) {
            u32 v = 0;
            ok = PageProbeReadDwordLinear(sp, &v);
            value = v;
        } else {
            ok = PageProbeReadQwordLinear(sp, &value);
        }
        return ok;
    }
    const u32 offset = d.stackSize == 0 ? static_cast<u32>(sp & 0xFFFF) : static_cast<u32>(sp);
    // Outside 64-bit code there are just two sizes, and whatever is not 2 is read as a dword.
    if (bytes == 2) {
        u16 v = 0;
        ok = PageProbeReadWord(&X86SegSs, offset, &v);
        value = v;
    } else {
        u32 v = 0;
        ok = PageProbeReadDword(&X86SegSs, offset, &v);
        value = v;
    }
    return ok;
}

// A pop of bytes into name: the value read, the stack pointer now, and
// by how much the pop raises it (none when it lands in the stack pointer).
bool PopTrace(Ctx& x, const char* name, u32 bytes, bool intoStackPointer = false) {
    u64 value;
    // If the stack top cannot be read, the trace remains as it was and the decode fails. The
    // callers have written the instruction text before this point.
    if (!ReadStack(x, bytes, value)) return false;
    const DasmDecodeState& d = x.d;
    // Popping 5 into EAX with ESP = 1000h gives "pop EAX:=5h <=([ESP]=[1000h])+4". The address is
    // the one before the pop.
    x.trace.Format("pop %s:=%llXh <=([%s]=[%llXh])", name, Ull(value), StackName(d),
                   Ull(StackValue(d, X86Gpr[kRegRsp])));
    if (!intoStackPointer) x.trace.AppendFormat("+%u", bytes);
    return true;
}

// 50-5F.
bool PushPopRegister(Ctx& x) {
    const u32 w = x.StackWidth();
    // rexB is already in the place of bit 3 and can be ORed onto the opcode's low three bits: 50h
    // with REX.B names register 8.
    const u32 n = (x.op & 7) | x.d.rexB;
    const char* name = DasmRegisterName(w, n, nullptr);
    if (x.op < 0x58) {
        x.insn.Format("PUSH %s", name);
        const u64 mask = w == 64 ? ~0ull : (1ull << w) - 1;
        // For a push of the stack pointer itself the value shown is the one before the push.
        PushTrace(x, name, X86Gpr[n] & mask, w / 8);
        return true;
    }
    x.insn.Format("POP %s", name);
    // When the destination is the stack pointer, the popped value replaces it, so the trace leaves
    // out the increment.
    return PopTrace(x, name, w / 8, n == kRegRsp);
}

// 06 07 0E 16 17 1E 1F: a dword operand size pushes and pops the selector
// as a dword; REX.W has no such form.
bool SegmentPushPop(Ctx& x) {
    // Bits 3 and 4 of the opcode number the segment: 06h gives 0 (ES), 0Eh 1 (CS), 16h 2 (SS) and
    // 1Eh 3 (DS). The array below must keep this order.
    const u32 segment = (x.op >> 3) & 3;
    const bool pop = x.op & 1;
    const u32 w = x.Width();
    // Nothing has been written yet, so the map adds its mark for an unknown instruction.
    if (w == 64) return false;
    const char* name = DasmSegmentName(segment);
    x.insn.Format(pop ? "POP %s" : "PUSH %s", name);
    if (pop) return PopTrace(x, name, w / 8);
    static X86SegmentRegister* const kSegments[4] = {&X86SegEs, &X86SegCs, &X86SegSs, &X86SegDs};
    // The last argument marks a selector, which keeps the blank before the arrow that a named
    // dword on a 32-bit stack would lose.
    PushTrace(x, name, kSegments[segment]->Selector, w / 8, true);
    return true;
}

// 61: the eight registers come from the stack, which must be readable.
bool PopAll(Ctx& x, u32 w) {
    const char* name = w == 16 ? "REGS16[8]" : "REGS32[8]";
    u64 value;
    // Each slot is probed in turn, at offsets 0, 4, up to 28 for the dword form. The values are
    // dropped; what counts is that none of the eight reads fails.
    for (u32 i = 0; i < 8; ++i) {
        if (!ReadStack(x, w / 8, value, i * (w / 8))) return false;
    }
    const DasmDecodeState& d = x.d;
    // The width doubles as the byte count: eight registers of 16 bits are 16 bytes, and eight of
    // 32 bits are 32.
    x.trace.Format("pop %s <=([%s]=[%llXh])+%u", name, StackName(d), Ull(StackValue(d, X86Gpr[kRegRsp])), w);
    return true;
}

// 8F /0: the destination is formatted with the stack pointer already
// raised by the pop, as the processor addresses it.
bool PopRm(Ctx& x) {
    DasmDecodeState& d = x.d;
    const u32 w = x.StackWidth();
    u8 modrm;
    if (!x.FetchModrm(modrm, w == 16 ? "POP r/m16" : "POP r/m32")) return false;
    // The opcode is a POP only with a reg field of 0; for the rest the form name is the text and
    // the decode fails.
    if ((modrm >> 3) & 7) return x.Fail(WidthName(w, "", "POP r/m16", "POP r/m32", "POP r/m64"));
    // The real stack pointer is changed for the length of the formatting call and put back from
    // this copy. Nothing may return between the change and the restore, or the emulated CPU would
    // keep the raised value.
    const u64 rsp = X86Gpr[kRegRsp];
    if (d.stackSize == 0) {
        // On a 16-bit stack only the low word moves: 1FFFEh raised by 2 becomes 10000h, with the
        // upper part kept. The 32-bit case instead clears the upper half.
        X86Gpr[kRegRsp] = (rsp & ~0xFFFFull) | ((rsp + w / 8) & 0xFFFF);
    } else if (d.stackSize < 0) {
        X86Gpr[kRegRsp] = static_cast<u32>(rsp + w / 8);
    } else {
        X86Gpr[kRegRsp] = rsp + w / 8;
    }
    common::CNarrowString operand;
    const bool formatted = x.Rm(operand, modrm, w);
    // Restored before PopTrace, which has to read the value at the old stack top.
    X86Gpr[kRegRsp] = rsp;
    x.insn.Format("POP %s",
                  operand.IsEmpty() ? WidthName(w, "", "r/m16", "r/m32", "r/m64") : operand.GetNarrowText());
    if (!formatted) return false;
    const char* stackPointer = WidthName(w, "", "SP", "ESP", "RSP");
    // A register operand that is the stack pointer takes the form without an increment.
    if (!d.memOperandFlag && operand.Compare(stackPointer) == 0) return PopTrace(x, stackPointer, w / 8, true);
    if (d.memOperandFlag) {
        // The destination by its place, without the segment's name.
        common::CNarrowString place;
        if (x.Code64()) {
            place.Format("[%llX]", Ull(d.memOperandLinear));
        } else {
            place.Format("[%X:%X]", static_cast<u32>(d.memOperandSegment->Selector), d.memOperandOffset);
        }
        // The instruction text is already written, so this replacement shows up in the trace
        // alone.
        operand.AssignNarrow(place);
    }
    return PopTrace(x, operand.GetNarrowText(), w / 8);
}

// ---- the shapes -------------------------------------------------------------

bool Unassigned(Ctx&) { return false; }

// A fixed text and trace from the row.
bool FixedText(Ctx& x) {
    // Before286 has written the texts when it returns true, so the handler leaves at once and the
    // row's trace is not used.
    if ((x.row->attributes & kNeeds286) && x.Before286(x.row->name)) return false;
    x.insn.Assign(x.row->name);
    x.trace.Assign(x.row->trace);
    // Bit 1 of the status tells the caller that the code does not continue behind this
    // instruction.
    if (x.row->attributes & kNoFallThrough) x.status |= 2;
    return true;
}

// 0F: the two-byte map, from the 80286 on.
bool TwoByteEscape(Ctx& x) {
    // The 0Fh byte opens no second map on the oldest models, so nothing further is fetched for
    // them.
    if (CpuModelCode <= 0x1FFF) {
        x.insn.Assign("Secondary Operations (286+)");
        x.trace.Assign("#UD (286+)");
        return false;
    }
    return x.c.DasmTwoByteOpcode(x.d.sizeBase, x.cycles, x.insn, x.trace, x.status);
}

// 27, 2F.
bool DecimalAdjust(Ctx& x) {
    // A size base of 64 bits has no such form, and nothing is written before the return.
    if (x.Width() == 64) return false;
    const bool add = x.op == 0x27;
    const u32 old = static_cast<u32>(X86Gpr[kRegRax] & 0xFF);
    u32 al = old;
    // Bit 4 of RFLAGS is the auxiliary carry; it forces the correction even when the low digit
    // looks like a decimal one.
    if ((old & 0x0F) > 9 || (X86Rflags & 0x10)) al = add ? al + 6 : al - 6;
    // The upper digit is judged by the original AL, not by the value corrected above. For DAA with
    // AL = 9Bh and both carries clear, the first step gives A1h, and since 9Bh > 99h the second
    // gives 101h, shown as 01h.
    if ((X86Rflags & 1) || old > 0x99) al = add ? al + 0x60 : al - 0x60;
    x.insn.Assign(add ? "DAA (decimal after add)" : "DAS (decimal after sub)");
    x.trace.Format(add ? "daa(AL=%.2Xh):=%.2Xh" : "das(AL=%.2Xh):=%.2Xh", old, al & 0xFF);
    return true;
}

// 37, 3F.
bool AsciiAdjust(Ctx& x) {
    if (x.Width() == 64) return false;
    const bool add = x.op == 0x37;
    const u32 old = static_cast<u32>(X86Gpr[kRegRax] & 0xFFFF);
    u32 ax = old;
    // One constant moves both halves: 6 for AL and 1 for AH. AAA with AX = 000Bh gives 0111h here
    // and 0101h after the cut below.
    if ((old & 0x0F) > 9 || (X86Rflags & 0x10)) ax = add ? ax + 0x106 : ax - 0x106;
    // The upper digit of AL is cleared whether or not a correction took place; AH is kept.
    ax = (ax & 0xFF00) | (ax & 0x0F);
    x.insn.Assign(add ? "AAA (ASCII after add)" : "AAS (ASCII after sub)");
    x.trace.Format(add ? "aaa(AX=%.4Xh):=%.4Xh" : "aas(AX=%.4Xh):=%.4Xh", old, ax);
    return true;
}

// 40-4F.
bool IncDecRegister(Ctx& x) {
    const u8 op = x.op;
    // In 64-bit code the bytes 40h-4Fh are REX prefixes, so a 64-bit width need not be considered.
    const u32 rw = x.d.sizeBase == kSizeCode16 ? 16 : 32;
    const char* name = DasmRegisterName(rw, op & 7, nullptr);
    const u64 mask = rw == 16 ? 0xFFFF : 0xFFFFFFFF;
    const u64 value = X86Gpr[op & 7] & mask;
    if (op < 0x48) {
        x.insn.Format("INC %s", name);
        // The mask makes the shown result wrap: FFFFh + 1 at 16 bits is 0h.
        x.trace.Format("inc %s+1:=%llXh", name, Ull((value + 1) & mask));
    } else {
        x.insn.Format("DEC %s", name);
        x.trace.Format("dec %s-1:=%llXh", name, Ull((value - 1) & mask));
    }
    return true;
}

// 91-97, and 90 under REX.B.
bool ExchangeAccumulator(Ctx& x) {
    AccumulatorExchange(x, x.Width(), (x.op & 7) | x.d.rexB);
    return true;
}

bool Nop(Ctx& x) {
    // 90h is XCHG of the accumulator with itself and so does nothing, but REX.B turns its partner
    // into register 8, and then it is a true exchange.
    if (x.d.rexB) return ExchangeAccumulator(x);
    x.insn.Assign("NOP");
    x.trace.Assign("nop (skip)");
    return true;
}

// B0-B7.
bool MovRegImm8(Ctx& x) {
    if (x.d.sizeBase == kSizeCode64) return false;
    u8 imm;
    if (!x.c.DasmFetchByteHex(&imm)) return x.Fail("MOV r8,im8");
    const char* name = x.c.byteRegisterNames[(x.op & 7) | x.d.rexB];
    x.insn.Format("MOV %s,%Xh", name, static_cast<u32>(imm));
    x.trace.Format("%s:=%Xh", name, static_cast<u32>(imm));
    return true;
}

// B8-BF: REX.W takes a whole qword.
bool MovRegImm(Ctx& x) {
    const u32 w = x.Width();
    const char* name = DasmRegisterName(w, (x.op & 7) | x.d.rexB, nullptr);
    if (w == 64) {
        u64 imm;
        // The qword follows the opcode whole. The other 64-bit forms with an immediate take a
        // sign-extended dword, so this fetch bypasses Imm.
        if (!x.c.DasmFetchQwordHex(&imm)) return x.Fail("MOV r64,im64");
        x.insn.Format("MOV %s,%llXh", name, Ull(imm));
        x.trace.Format("%s:=%llXh", name, Ull(imm));
        return true;
    }
    u64 imm;
    if (!x.Imm(w / 8, imm)) return x.Fail(w == 16 ? "MOV r16,im16" : "MOV r32,im32");
    x.insn.Format("MOV %s,%llXh", name, Ull(imm));
    x.trace.Format("%s:=%llXh", name, Ull(imm));
    return true;
}

// 60, 61: the eight registers; the 16-bit forms came with the 286.
bool PushPopAll(Ctx& x) {
    const u32 w = x.Width();
    if (w == 64) return false;
    const bool pop = x.op == 0x61;
    // The test comes before any text is written, since Before286 sets both the name and its note.
    // The dword forms skip it.
    if (w == 16 && x.Before286(pop ? "POPA" : "PUSHA")) return false;
    if (pop) {
        x.insn.Assign(w == 16 ? "POPA" : "POPAD");
        return PopAll(x, w);
    }
    x.insn.Assign(w == 16 ? "PUSHA" : "PUSHAD");
    // The width in bits is passed as the byte count, which is right for a block of eight
    // registers: 8 x 2 bytes is 16.
    PushBlockTrace(x, w == 16 ? "REGS16[8]" : "REGS32[8]", w);
    return true;
}

// 62: in 64-bit code no BOUND; REX.W has no form.
bool Bound(Ctx& x) {
    DasmDecodeState& d = x.d;
    const u32 w = x.Width();
    // Leaves without a text, so the map marks the byte as unknown.
    if (x.Code64() || w == 64) return false;
    const char* name = w == 16 ? "BOUND r16,m16:16" : "BOUND r32,m32:32";
    if (w == 16 && x.Before286(name)) return false;
    u8 modrm;
    if (!x.FetchModrm(modrm, name)) return false;
    // The bound pair is read with the operand.
    common::CNarrowString a, b;
    bool formatted = x.Rm(a, modrm, w);
    // The pair takes twice the operand width: w / 4 is 4 bytes for two words and 8 for two dwords.
    // ReadRm would read just one of them.
    if (formatted && d.memOperandFlag) formatted = x.c.DasmProbeOperand(w / 4);
    x.Reg(b, modrm, w);
    const u8* index = d.srcOperand;
    x.insn.Format("BOUND %s,%s", b.GetNarrowText(), a.IsEmpty() ? (w == 16 ? "m16:16" : "m32:32") : a.GetNarrowText());
    if (!formatted) return false;
    // Checked after the instruction text is written, so a register operand is still shown beside
    // its #UD trace.
    if (!d.memOperandFlag) {
        x.trace.Assign("#UD (need reg,mem)");
        return false;
    }
    const u32 bytes = w / 8;
    auto signedAt = [&](const u8* p) {
        return bytes == 2 ? static_cast<i64>(static_cast<i16>(DasmLoad(p, 2)))
                          : static_cast<i64>(static_cast<i32>(DasmLoad(p, 4)));
    };
    // The index and both bounds are signed, and the lower bound comes first in memory. With words
    // FFFEh and 0005h the range is -2 to 5.
    const i64 value = signedAt(index), lower = signedAt(d.memOperandValue), upper = signedAt(d.memOperandValue + bytes);
    // Both bounds are themselves allowed: index 5 passes an upper bound of 5, and 6 does not.
    if (value < lower || value > upper) {
        x.trace.Assign("#BR (bounds violation)");
        return false;
    }
    x.trace.Assign(w == 16 ? "bound r16,m16:16 (todo)" : "bound r32,m32:32 (todo)");
    return true;
}

// 63: ARPL, in 64-bit code MOVSXD.
bool ArplOrMovsxd(Ctx& x) {
    if (x.Code64()) {
        if (x.Width() != 64) return x.Fail("MOVSXD r32,r/m32");
        x.insn.Assign("MOVSXD r64,r/m32");
        x.trace.Assign("movsx r64,r/m32 (todo)");
        return false;
    }
    if (x.Before286("ARPL r/m16,r16")) return false;
    // Real and virtual-8086 mode have no ARPL.
    if (X86CpuMode != 1) {
        x.insn.Assign("ARPL r/m16,r16");
        x.trace.Assign("#UD (need PMode)");
        return false;
    }
    u8 modrm;
    if (!x.FetchModrm(modrm, "ARPL r/m16,r16")) return false;
    common::CNarrowString a, b;
    // The read is attempted only when the operand was formatted completely; otherwise the operand
    // fields would not describe it.
    const bool formatted = x.Rm(a, modrm, 16) && x.ReadRm(16);
    x.Reg(b, modrm, 16);
    x.insn.Format("ARPL %s,%s", a.IsEmpty() ? "r/m16" : a.GetNarrowText(), b.GetNarrowText());
    if (!formatted) return false;
    x.trace.Assign("arpl r/m16,r16 (todo)");
    return true;
}

// 68, 6A.
bool PushImmediate(Ctx& x) {
    const u32 sw = x.StackWidth();
    const bool byte = x.op == 0x6A;
    const char* name = byte ? WidthName(sw, "", "PUSH im8s16", "PUSH im8s32", "PUSH im8s64")
                            : WidthName(sw, "", "PUSH im16", "PUSH im32", "PUSH im32s64");
    if (x.Before286(name)) return false;
    u64 imm;
    // The 64-bit push takes four immediate bytes, not eight.
    if (!x.Imm(byte ? 1 : (sw == 16 ? 2 : 4), imm)) return x.Fail(name);
    // Widened to 64 bits first and cut to the stack width below: 6Ah F0h becomes FFF0h, FFFFFFF0h
    // or FFFFFFFFFFFFFFF0h.
    if (byte) imm = static_cast<u64>(static_cast<i64>(static_cast<i8>(imm)));
    if (!byte && sw == 64) imm = Ctx::ImmValue(imm, 64);
    if (sw == 16) {
        imm &= 0xFFFF;
        x.insn.Format("PUSH %.4Xh", static_cast<u32>(imm));
    } else if (sw == 32) {
        imm &= 0xFFFFFFFF;
        x.insn.Format("PUSH %.8Xh", static_cast<u32>(imm));
    } else {
        x.insn.Format("PUSH %.16llXh", Ull(imm));
    }
    // A null name makes the trace show the bare immediate.
    PushTrace(x, nullptr, imm, sw / 8);
    return true;
}

// 69, 6B.
bool ImulImmediate(Ctx& x) {
    const u32 w = x.Width();
    const bool byte = x.op == 0x6B;
    const char* name = byte ? WidthName(w, "", "IMUL r16,r/m16,sim8", "IMUL r32,r/m32,sim8", "IMUL r64,r/m64,sim8")
                            : WidthName(w, "", "IMUL r16,r/m16,im16", "IMUL r32,r/m32,im32", "IMUL r64,r/m64,sim32");
    if (w == 16 && x.Before286(name)) return false;
    // Needed before the immediate itself is fetched, because the r/m operand comes first in the
    // bytes and its address may depend on the instruction's full length.
    const u32 immBytes = byte ? 1 : Ctx::ImmBytes(w);
    u8 modrm;
    if (!x.FetchModrm(modrm, name)) return false;
    common::CNarrowString a, b;
    const bool formatted = x.Rm(a, modrm, w, static_cast<i32>(immBytes)) && x.ReadRm(w);
    x.Reg(b, modrm, w);
    x.insn.Format("IMUL %s,%s", b.GetNarrowText(),
                  a.IsEmpty() ? WidthName(w, "", "r/m16", "r/m32", "r/m64") : a.GetNarrowText());
    // What is missing is named by the immediate's class.
    const char* missing = byte ? ",sim8" : WidthName(w, "", ",im16", ",im32", ",sim32");
    u64 imm;
    // If the operand failed, the bytes after it cannot be located, so the immediate is not even
    // tried and its class completes the text.
    if (!formatted || !x.Imm(immBytes, imm)) {
        x.insn.Append(missing);
        return false;
    }
    const u64 mask = w == 64 ? ~0ull : (1ull << w) - 1;
    // The byte is sign-extended and then cut to the width: FFh shows as FFFFh in the 16-bit form.
    if (byte) imm = static_cast<u64>(static_cast<i64>(static_cast<i8>(imm))) & mask;
    if (!byte) imm = Ctx::ImmValue(imm, w);
    x.insn.AppendFormat(",%llXh", Ull(imm));
    static constexpr const char* kTraces[2][3] = {
        {"imul r16,r/m16,im16 (todo)", "imul r32,r/m32,im32 (todo)", "imul r64,r/m64,sim32 (todo)"},
        {"imul r16,r/m16,sim8 (todo)", "imul r32,r/m32,sim8 (todo)", "imul r64,r/m64,sim8 (todo)"}};
    // Row 0 holds the full immediate forms and row 1 the byte forms, so the index follows the
    // opcode and not the order of the names above.
    x.trace.Assign(kTraces[byte ? 1 : 0][w == 16 ? 0 : w == 32 ? 1 : 2]);
    return true;
}

// 80-83, C0, C1, D0-D3, F6, F7, FE, FF: the site's group takes the ModRM
// byte.
bool GroupSite(Ctx& x) {
    const u8 op = x.op;
    DasmDecodeState& d = x.d;
    // The lookup can yield null for other opcodes. The compile-time check GroupRowsAreTheSites
    // ties this handler to exactly the bytes that have a site, which is what allows the
    // dereference.
    const X86GroupSiteInfo& site = *X86GroupSiteOf(op);
    if (site.needs286 && CpuModelCode <= 0x1FFF) {
        x.insn.Assign(op == 0xC0 ? "Shift r/m8,im8 (286+)" : "Shift r/m16(32),im8 (286+)");
        x.trace.Assign("#UD (286+)");
        return false;
    }
    const u32 group = site.group;
    // The size base has its low byte free for an opcode, so shifting it by 8 gives the index of
    // the operand size among the site's immediate kinds.
    const CX86CpuDebug::DasmImmFetch fetch = DasmFetcherOf(site.imm[d.sizeBase >> 8]);
    u8 modrm;
    if (!x.FetchModrm(modrm, "???")) return false;
    // A group has eight rows, one per value of ModRM.reg. The number passed is that of the group's
    // first row within the operand size, the same sum DasmOpcode uses for its LOCK test. The
    // immediate is left to the group to fetch.
    return x.c.DasmGroupOpcode(modrm, static_cast<u16>(d.sizeBase + 8 * group), x.cycles, fetch, x.insn, x.trace,
                               x.status);
}

// 84-8B: the name comes from the row.
bool TestRegRm(Ctx& x) { return RegRmForm(x, x.row->name, true, true, true); }
// The register comes first in the text although either order means the same exchange, and memory
// is read because its value is shown.
bool XchgRegRm(Ctx& x) { return RegRmForm(x, x.row->name, false, true); }
// The destination is not read, so a place that cannot be read still gets its trace.
bool MovToRm(Ctx& x) { return RegRmForm(x, x.row->name, true, false); }
bool MovFromRm(Ctx& x) { return RegRmForm(x, x.row->name, false, true); }

// 8C: a memory destination is always a word.
bool MovFromSegment(Ctx& x) {
    DasmDecodeState& d = x.d;
    const u32 rw = d.sizeBase == kSizeCode16 ? 16 : (d.sizeBase == kSizeCode64 ? 64 : 32);
    const char* name = WidthName(rw, "", "MOV r/m16,segr16", "MOV r/m32,segr16", "MOV r/m64,segr16");
    u8 modrm;
    if (!x.FetchModrm(modrm, name)) return false;
    common::CNarrowString a, b;
    // Mod 3 is a register destination, which takes the operand width. Any other mod is memory,
    // formatted as a word.
    const bool formatted = x.Rm(a, modrm, (modrm >> 6) == 3 ? rw : 16);
    const bool segment = x.c.DasmFormatSegRegOperand(b, modrm, true);
    x.insn.Format("MOV %s,%s", a.IsEmpty() ? WidthName(rw, "", "r/m16", "r/m32", "r/m64") : a.GetNarrowText(),
                  segment ? b.GetNarrowText() : "segr16");
    if (!formatted || !segment) return false;
    // After the segment operand is formatted, srcOperand points to a segment register and not to a
    // value, hence the cast. This must stay behind the check that the formatting succeeded.
    const u32 selector = reinterpret_cast<const X86SegmentRegister*>(d.srcOperand)->Selector;
    if (!d.memOperandFlag) {
        x.trace.Format("%s:=(%s=%Xh)", a.GetNarrowText(), b.GetNarrowText(), selector);
    } else {
        // The trace begins with the location, so this relies on the text being empty when the map
        // is entered, as the unknown mark in DasmOpcode also does.
        AppendLocation(x);
        x.trace.AppendFormat(":=(%s=%Xh) (%s)", b.GetNarrowText(), selector, x.c.segmentOverrideName.GetNarrowText());
    }
    return true;
}

// 8D.
bool Lea(Ctx& x) {
    DasmDecodeState& d = x.d;
    const u32 w = x.Width();
    const char* name = WidthName(w, "", "LEA r16,m16", "LEA r32,m32", "LEA r64,m64");
    u8 modrm;
    if (!x.FetchModrm(modrm, name)) return false;
    common::CNarrowString a, b;
    // There is no ReadRm after this: LEA computes an address and does not touch memory, so an
    // unmapped address must not fail the decode.
    const bool formatted = x.Rm(a, modrm, w);
    x.Reg(b, modrm, w);
    x.insn.Format("LEA %s,%s", b.GetNarrowText(),
                  a.IsEmpty() ? WidthName(w, "", "m16", "m32", "m64") : a.GetNarrowText());
    if (!formatted) return false;
    if (!d.memOperandFlag) {
        x.trace.Assign("#UD (need reg,mem)");
        return false;
    }
    // The address expression: the segment's name, colon and brackets cut.
    common::CNarrowString expression;
    expression.AssignNarrow(a);
    // Four characters go: a two-letter segment name, the colon and the opening bracket. The next
    // step removes the closing bracket, and a change in the formatter's operand layout would break
    // both.
    expression.Delete(0, 4);
    expression.Delete(expression.GetLength() - 1, 1);
    u64 address = d.memOperandOffset;
    if (x.Code64()) {
        // The formatter's linear address, less an FS or GS base.
        address = d.memOperandLinear;
        // LEA yields the offset without the segment, but the linear address has the FS or GS base
        // in it, so that is taken off again.
        if (d.memOperandSegment == &X86SegFs || d.memOperandSegment == &X86SegGs) {
            address -= d.memOperandSegment->Base;
        }
    }
    const u64 mask = w == 64 ? ~0ull : (1ull << w) - 1;
    // The address is cut to the operand width: 12345h loaded into a 16-bit register shows 2345h.
    x.trace.Format("lea %s:=%s=%llXh", b.GetNarrowText(), expression.GetNarrowText(), Ull(address & mask));
    return true;
}

// 8E.
bool MovToSegment(Ctx& x) {
    DasmDecodeState& d = x.d;
    u8 modrm;
    if (!x.FetchModrm(modrm, "MOV segr16,r/m16")) return false;
    common::CNarrowString a, b;
    // The source is a word whatever the operand size, as a selector has 16 bits.
    const bool formatted = x.Rm(a, modrm, 16) && x.ReadRm(16);
    const bool segment = x.c.DasmFormatSegRegOperand(b, modrm, false);
    x.insn.Format("MOV %s,%s", b.IsEmpty() ? "segr16" : b.GetNarrowText(), a.IsEmpty() ? "r/m16" : a.GetNarrowText());
    // An unreadable operand comes before the segment's note.
    if (!formatted) return false;
    if (!segment) {
        x.trace.Assign("#UD (invalid segreg index)");
        return false;
    }
    // Loaded only after the operand has been read and the segment accepted.
    const u32 value = static_cast<u32>(DasmLoad(d.dstOperand, 2));
    if (!d.memOperandFlag) {
        x.trace.Format("%s:=(%s=%Xh)", b.GetNarrowText(), a.GetNarrowText(), value);
    } else {
        x.trace.Format("%s:=(", b.GetNarrowText());
        AppendLocation(x);
        x.trace.AppendFormat("=%Xh) (%s)", value, x.c.segmentOverrideName.GetNarrowText());
    }
    return true;
}

// 98: the accumulator's lower half widened; 99: its sign through the
// data register.
bool ConvertAccumulator(Ctx& x) {
    const u32 w = x.Width();
    if (x.op == 0x98) {
        x.insn.Assign(WidthName(w, "", "CBW", "CWDE", "CDQE"));
        x.trace.Assign(WidthName(w, "", "cbw (todo)", "cwde (todo)", "cdqe (todo)"));
    } else {
        x.insn.Assign(WidthName(w, "", "CWD", "CDQ", "CQO"));
        x.trace.Assign(WidthName(w, "", "cwd (todo)", "cdq (todo)", "cqo (todo)"));
    }
    return true;
}

// 9A, EA.
bool FarDirect(Ctx& x) {
    const u32 w = x.Width();
    const bool call = x.op == 0x9A;
    const char* name = call ? (w == 16 ? "CALLF cs16:ip16" : "CALLF cs16:ip32")
                            : (w == 16 ? "JMPF cs16:ip16" : "JMPF cs16:ip32");
    if (w == 64) return false;
    u32 offset;
    u16 selector;
    if (w == 16) {
        u32 pointer;
        // Offset and selector are fetched together as one dword, with the offset in the low half:
        // bytes 34 12 00 F0 give F000h:1234h.
        if (!x.c.DasmFetchDwordHex(&pointer)) return x.Fail(name);
        offset = pointer & 0xFFFF;
        selector = static_cast<u16>(pointer >> 16);
    } else if (!x.c.DasmFetchDwordHex(&offset) || !x.c.DasmFetchWordHex(&selector)) {
        return x.Fail(name);
    }
    x.insn.Format("%s %Xh:%Xh", call ? "CALLF" : "JMPF", static_cast<u32>(selector), offset);
    x.trace.Format("*%s %Xh:%Xh (far)", call ? "callf" : "jmpf", static_cast<u32>(selector), offset);
    // A far call is expected to return to the next instruction, so only the jump reports that the
    // code does not go on.
    if (!call) x.status |= 2;
    return true;
}

// 9B.
bool Wait(Ctx& x) {
    x.insn.Assign("WAIT");
    // With the flag set WAIT raises #NM; the name is shown but the decode reports failure.
    if (X86WaitTrapFlag) {
        x.trace.Assign("#NM (device not avail)");
        return false;
    }
    x.trace.Assign("(wait FPU)");
    return true;
}

// 9C.
bool PushFlags(Ctx& x) {
    const u32 sw = x.StackWidth();
    x.insn.Assign(WidthName(sw, "", "PUSHF", "PUSHFD", "PUSHFQ"));
    // The upper half of RFLAGS is reserved, so the 32-bit mask also serves the 64-bit push.
    PushTrace(x, WidthName(sw, "", "FLAGS16", "FLAGS32", "FLAGS64"), X86Rflags & (sw == 16 ? 0xFFFF : 0xFFFFFFFF),
              sw / 8);
    return true;
}

// 9D.
bool PopFlags(Ctx& x) {
    const u32 sw = x.StackWidth();
    x.insn.Assign(WidthName(sw, "", "POPF", "POPFD", "POPFQ"));
    return PopTrace(x, WidthName(sw, "", "FLAGS16", "FLAGS32", "FLAGS64"), sw / 8);
}

// A0-A3: the accumulator and a direct offset of the address size.
bool MovOffset(Ctx& x) {
    DasmDecodeState& d = x.d;
    CX86CpuDebug& c = x.c;
    const u8 op = x.op;
    const u32 ow = (op & 1) ? x.Width() : 8;
    const char* acc = WidthName(ow, "AL", "AX", "EAX", "RAX");
    // The offset's length follows the address size, while the accumulator's width follows the
    // operand size. The two are independent: A0h with 32-bit addresses moves a byte and carries a
    // four-byte offset.
    const u32 aw = d.addressSize == 0 ? 16 : d.addressSize < 0 ? 32 : 64;
    const bool store = op >= 0xA2;
    u64 offset;
    bool ok;
    // This is the one direct address with eight bytes, more than Imm can fetch.
    if (aw == 64) {
        ok = c.DasmFetchQwordHex(&offset);
    } else {
        ok = x.Imm(aw / 8, offset);
    }
    if (!ok) {
        common::CNarrowString formName;
        if (store) {
            formName.Format("MOV m%u,%s", aw, acc);
        } else {
            formName.Format("MOV %s,m%u", acc, aw);
        }
        return x.Fail(formName.GetNarrowText());
    }
    if (c.segmentOverrideName.IsEmpty()) c.segmentOverrideName.Assign("DS");
    const char* seg = c.segmentOverrideName.GetNarrowText();
    if (store) {
        x.insn.Format("MOV %s:[%llXh],%s", seg, Ull(offset), acc);
    } else {
        x.insn.Format("MOV %s,%s:[%llXh]", acc, seg, Ull(offset));
    }
    // There is no ModRM byte to fill the operand fields, so they are set by hand. AppendLocation,
    // DasmProbeOperand and the LOCK test in DasmOpcode all depend on them.
    d.memOperandSegment = d.defaultDataSegment;
    d.memOperandFlag = 1;
    if (x.Code64()) {
        d.memOperandLinear = offset;
        // In 64-bit code the offset is already linear except for the FS and GS bases.
        if (d.memOperandSegment == &X86SegFs || d.memOperandSegment == &X86SegGs) {
            d.memOperandLinear += d.memOperandSegment->Base;
        }
    } else {
        d.memOperandOffset = static_cast<u32>(offset);
    }
    if (store) {
        const u64 mask = ow == 64 ? ~0ull : (1ull << ow) - 1;
        AppendLocation(x);
        x.trace.AppendFormat(":=(%s=%llXh) (%s)", acc, Ull(X86Gpr[kRegRax] & mask), seg);
        return true;
    }
    // Only the load reads memory; the store has returned above and so does not depend on the old
    // contents.
    if (!c.DasmProbeOperand(ow / 8)) return false;
    x.trace.Format("%s:=(", acc);
    AppendLocation(x);
    x.trace.AppendFormat("=%llXh) (%s)", Ull(DasmLoad(d.memOperandValue, ow / 8)), seg);
    return true;
}

// A8, A9.
bool TestAccumulator(Ctx& x) {
    const u32 tw = x.op == 0xA8 ? 8 : x.Width();
    const char* acc = WidthName(tw, "AL", "AX", "EAX", "RAX");
    u64 imm;
    if (!x.Imm(Ctx::ImmBytes(tw), imm)) {
        common::CNarrowString formName;
        formName.Format("TEST %s,%s", acc, Ctx::ImmName(tw));
        return x.Fail(formName.GetNarrowText());
    }
    const u64 mask = tw == 64 ? ~0ull : (1ull << tw) - 1;
    // The immediate is sign-extended for the 64-bit form and then both sides are cut to the same
    // width, so the letters are computed on equal terms.
    const u64 value = X86Gpr[kRegRax] & mask, b = Ctx::ImmValue(imm, tw) & mask;
    x.insn.Format("TEST %s,%llXh", acc, Ull(b));
    char letters[4];
    TestLetters(value, b, tw, letters);
    x.trace.Format("test (%s=%llXh) & %llXh ? %s", acc, Ull(value), Ull(b), letters);
    return true;
}

// C2, CA.
bool ReturnImmediate(Ctx& x) {
    const bool far = x.op == 0xCA;
    u16 imm;
    if (!x.c.DasmFetchWordHex(&imm)) return x.Fail(far ? "RETF im16" : "RETN im16");
    x.insn.Format(far ? "RETF %Xh" : "RETN %Xh", static_cast<u32>(imm));
    if (!far) {
        x.trace.Format("*retn %Xh (todo)", static_cast<u32>(imm));
    } else if (x.d.stackSize != 0) {
        x.trace.Format("*retf and pop(%d) (far)", static_cast<int>(imm));
    }
    // A return ends the straight run of code, whichever form it is.
    x.status |= 2;
    return true;
}

// C4, C5: LES and LDS, or the two VEX forms where the next byte says so.
bool LoadFarOrVex(Ctx& x) {
    DasmDecodeState& d = x.d;
    CX86CpuDebug& c = x.c;
    const u32 w = x.Width();
    const bool les = x.op == 0xC4;
    // Used when not even the byte after the opcode can be fetched. At that point it is not yet
    // known whether the bytes are a far load or a VEX prefix.
    const char* first = les ? (w == 16 ? "LES r16,mem" : w == 32 ? "LES r32,mem" : "LES r,mem")
                            : (w == 16 ? "LDS r16,mem" : w == 32 ? "LDS r32,mem" : "LDS r,mem");
    const char* second = les ? (w == 16 ? "LES r16,mem32" : "LES r32,mem48")
                             : (w == 16 ? "LDS r16,mem32" : "LDS r32,mem48");
    // The next byte is only a look ahead. Fetching moves RIP, the byte count and the byte dump, so
    // all three are noted to be put back.
    const u64 rip = X86Rip;
    const u8 count = d.fetchedCount;
    const int dumpLength = c.fetchedBytesText.GetLength();
    u8 next;
    if (!c.DasmFetchByteHex(&next)) return x.Fail(first);
    // LES and LDS need a memory operand, so a byte with both top bits set cannot be their ModRM
    // byte and opens a VEX form. In 64-bit code the two instructions do not exist, and any next
    // byte means VEX.
    if (w == 64 || x.Code64() || (next & 0xC0) == 0xC0) {
        return c.DasmVexOpcode(next, x.cycles, les, x.insn, x.trace);
    }
    // The byte is the ModRM byte of LES or LDS: fetched again.
    X86Rip = rip;
    // Count and dump must go back together with RIP, or the byte would be counted and printed
    // twice when it is fetched again as ModRM.
    d.fetchedCount = count;
    common::CNarrowString dump;
    dump.Assign(c.fetchedBytesText.GetNarrowText(), dumpLength);
    c.fetchedBytesText.AssignString(dump);
    u8 modrm;
    if (!c.DasmFetchByteHex(&modrm)) return x.Fail(second);
    common::CNarrowString a, b;
    const bool ok = w == 16 ? c.DasmFormatRmDword(a, modrm, x.cycles, false, 0)
                            : c.DasmFormatRmFarPointerValue(a, modrm, x.cycles, false, 0);
    x.Reg(b, modrm, w);
    x.insn.Format("%s %s,%s", les ? "LES" : "LDS", b.IsEmpty() ? (w == 16 ? "r16" : "r32") : b.GetNarrowText(),
                  a.IsEmpty() ? (w == 16 ? "mem32" : "mem48") : a.GetNarrowText());
    if (!ok) return false;
    // A far pointer is an offset followed by a selector: 2 + 2 bytes or 4 + 2.
    if (!c.DasmProbeOperand(w == 16 ? 4 : 6)) return false;
    u32 offset;
    u16 selector;
    if (w == 16) {
        offset = static_cast<u32>(DasmLoad(d.memOperandValue, 2));
        selector = static_cast<u16>(DasmLoad(d.memOperandValue + 2, 2));
    } else {
        offset = static_cast<u32>(DasmLoad(d.memOperandValue, 4));
        // The selector lies behind the offset, so its place depends on the operand size.
        selector = static_cast<u16>(DasmLoad(d.memOperandValue + 4, 2));
    }
    x.trace.Format("%s (%s:%s):=(%X:%Xh) ", les ? "les" : "lds", les ? "ES" : "DS", b.GetNarrowText(),
                   static_cast<u32>(selector), offset);
    x.trace.AppendFormat("[%X:%X]", static_cast<u32>(d.memOperandSegment->Selector), d.memOperandOffset);
    return true;
}

// C6 /0, C7 /0.
bool MovRmImmediate(Ctx& x) {
    DasmDecodeState& d = x.d;
    const u32 mw = x.op == 0xC6 ? 8 : x.Width();
    const char* name = WidthName(mw, "MOV r/m8,im8", "MOV r/m16,im16", "MOV r/m32,im32", "MOV r/m64,sim32");
    u8 modrm;
    if (!x.FetchModrm(modrm, name)) return false;
    // Only a reg field of 0 is this MOV; for the other values the form name is the text and
    // nothing more is fetched.
    if ((modrm >> 3) & 7) return x.Fail(name);
    const u32 immBytes = Ctx::ImmBytes(mw);
    const char* immClass = Ctx::ImmName(mw);
    common::CNarrowString a;
    // The immediate's length is passed on because it follows the operand, and it counts for an
    // address relative to the end of the instruction.
    if (!x.Rm(a, modrm, mw, static_cast<i32>(immBytes))) {
        x.insn.Format("MOV %s,%s", WidthName(mw, "r/m8", "r/m16", "r/m32", "r/m64"), immClass);
        return false;
    }
    // A memory operand does not show its own width and the immediate does not either, so the
    // letter states it. A register's name already does.
    const char size = mw == 8 ? 'b' : mw == 16 ? 'w' : mw == 32 ? 'd' : 'q';
    if (d.memOperandFlag) {
        x.insn.Format("MOV %s%c,", a.GetNarrowText(), size);
    } else {
        x.insn.Format("MOV %s,", a.GetNarrowText());
    }
    u64 imm;
    // The text already ends in a comma, so a missing immediate is completed by its class.
    if (!x.Imm(immBytes, imm)) {
        x.insn.Append(immClass);
        return false;
    }
    imm = Ctx::ImmValue(imm, mw);
    x.insn.AppendFormat("%llXh", Ull(imm));
    if (d.memOperandFlag) {
        AppendLocation(x);
        // In the memory form the immediate is padded to the full width of the operand, two digits
        // for a byte and sixteen for a qword.
        x.trace.AppendFormat(":=%.*llXh (%s)", static_cast<int>(mw / 4), Ull(imm),
                             x.c.segmentOverrideName.GetNarrowText());
    } else {
        x.trace.Format("%s:=%llXh", a.GetNarrowText(), Ull(imm));
    }
    return true;
}

// C8.
bool Enter(Ctx& x) {
    if (x.Before286("ENTER imm16,imm8")) return false;
    u16 frame;
    u8 level;
    // The frame size comes first in the bytes and the nesting level second; the short circuit
    // keeps that order and stops at the first failure.
    if (!x.c.DasmFetchWordHex(&frame) || !x.c.DasmFetchByteHex(&level)) return x.Fail("ENTER imm16,imm8");
    x.insn.Format("ENTER %Xh,%Xh", static_cast<u32>(frame), static_cast<u32>(level));
    x.trace.Assign("enter imm16,imm8 (todo)");
    return true;
}

// CD, F1.
bool Interrupt(Ctx& x) {
    const u8 op = x.op;
    // Outside the firmware's places (real mode, virtual-8086 mode, CPL
    // 0) the processor runs F1 as the one-byte ICEBP, from the 386 on.
    if (op == 0xF1 && X86CpuMode == 1 && X86Cpl != 0) {
        if (CpuModelCode <= 0x2FFF) {
            x.insn.Assign("ICEBP (386+)");
            x.trace.Assign("#UD (386+)");
            return false;
        }
        // No vector byte is fetched here: the instruction is one byte long, while the pseudo form
        // of the same opcode below takes two. Choosing the wrong branch would shift the decoding
        // of what follows.
        x.insn.Assign("ICEBP");
        x.trace.Assign("*int 01h (debug)");
        return true;
    }
    u8 vector;
    const bool pseudo = op == 0xF1;
    if (!x.c.DasmFetchByteHex(&vector)) return x.Fail(pseudo ? "INT pseudo im8" : "INT im8");
    x.insn.Format(pseudo ? "INT pseudo %.2Xh" : "INT %.2Xh", static_cast<u32>(vector));
    if (pseudo) {
        x.trace.Format("*int %.2Xh (emulator)", static_cast<u32>(vector));
    } else {
        x.trace.Format("*int %.2Xh (service) ESP=%Xh", static_cast<u32>(vector), static_cast<u32>(X86Gpr[kRegRsp]));
    }
    return true;
}

// CE.
bool InterruptOnOverflow(Ctx& x) {
    x.insn.Assign("INTO");
    // Bit 11 of RFLAGS is the overflow flag. The leading star appears only when the interrupt
    // would really be raised.
    x.trace.Assign((X86Rflags & 0x800) ? "*int 04h ? (O_FLAG?YES)" : "int 04h ? (O_FLAG?no)");
    return true;
}

// CF.
bool InterruptReturn(Ctx& x) {
    const u32 w = x.Width();
    x.insn.Assign(WidthName(w, "", "IRET", "IRETD", "IRETQ"));
    if (w == 64) {
        x.trace.Format("*iretq (from interrupt, RSP=%llXh)", Ull(X86Gpr[kRegRsp]));
    } else {
        x.trace.Format(w == 16 ? "*iret (from interrupt, ESP=%Xh)" : "*iretd (from interrupt, ESP=%Xh)",
                       static_cast<u32>(X86Gpr[kRegRsp]));
    }
    // Like the other returns, it leaves the straight run of code.
    x.status |= 2;
    return true;
}

// D4, D5.
bool AsciiMultiplyDivide(Ctx& x) {
    const u8 op = x.op;
    if (x.Width() == 64) return false;
    u8 base;
    if (!x.c.DasmFetchByteHex(&base)) return x.Fail(op == 0xD4 ? "AAM" : "AAD");
    x.insn.Format(op == 0xD4 ? "AAM %.2Xh (ASCII after mul)" : "AAD %.2Xh (ASCII after div)", static_cast<u32>(base));
    const u32 ax = static_cast<u32>(X86Gpr[kRegRax] & 0xFFFF), al = ax & 0xFF, ah = ax >> 8;
    if (op == 0xD4) {
        // AAM divides by its immediate, so zero raises the divide error; the trace says so, and
        // the division below is not reached.
        if (base == 0) {
            x.trace.Assign("Divide Error (DE)");
        } else {
            // The quotient goes to AH and the remainder to AL: AL = 4Bh with base 0Ah gives 7 x
            // 256 + 5, shown as 705h.
            x.trace.Format("aam(AX=%.4Xh,%.2Xh):=%.2Xh", ax, static_cast<u32>(base), (al / base) * 256 + al % base);
        }
    } else {
        // The reverse step: AX = 0705h with base 0Ah gives 5 + 7 x 10 = 75, shown as 4Bh. The sum
        // is kept to eight bits.
        x.trace.Format("aad(AX=%.4Xh,%.2Xh):=%.2Xh", ax, static_cast<u32>(base), (al + ah * base) & 0xFF);
    }
    return true;
}

// D6.
bool Salc(Ctx& x) {
    x.insn.Assign(CpuModelCode > 0x4FFF ? "NOP (reserved)" : "SETALC");
    x.trace.Assign("setalc (todo)");
    return true;
}

// D8-DF.
bool X87Escape(Ctx& x) { return x.c.DasmX87Escape(x.op, x.cycles, x.insn); }

// E8, E9, EB.
bool RelativeBranch(Ctx& x) {
    const u8 op = x.op;
    const bool call = op == 0xE8;
    // EBh has a one-byte displacement whatever the prefixes. For E8h and E9h NearBranch16 decides,
    // so the length of the instruction depends on the mode and the processor model as well.
    const u32 bytes = op == 0xEB ? 1 : (x.NearBranch16(x.d.sizeBase) ? 2 : 4);
    const char* name = call ? (bytes == 2 ? "CALLN soff16" : "CALLN soff32")
                            : (bytes == 1 ? "JMPN soff8" : bytes == 2 ? "JMPN soff16" : "JMPN soff32");
    u64 raw;
    if (!x.Imm(bytes, raw)) return x.Fail(name);
    // Imm delivers the bytes zero-extended, so the sign is restored here by the size that was
    // fetched: FEh from EBh becomes -2.
    const i32 disp = bytes == 1 ? static_cast<i8>(raw) : bytes == 2 ? static_cast<i16>(raw) : static_cast<i32>(raw);
    const char sign = disp < 0 ? '-' : '+';
    // The negation is done unsigned because a 32-bit displacement can be 80000000h, whose negative
    // does not fit an i32.
    const u32 magnitude = disp < 0 ? 0u - static_cast<u32>(disp) : static_cast<u32>(disp);
    x.insn.Format("%s %c%Xh", call ? "CALLN" : "JMPN", sign, magnitude);
    if (call) {
        u32 target = static_cast<u32>(X86Rip) + static_cast<u32>(disp);
        if (bytes == 2) target &= 0xFFFF;
        // Checked with the flat 32-bit sum or its 16-bit cut, as the branch size says. Calls alone
        // get this test; jumps go on to the texts below.
        if (!x.Code64() && target > X86SegCs.Limit) {
            x.trace.Format(bytes == 2 ? "#GP(0) offs(%.4Xh)>limit(%.4Xh)" : "#GP(0) offs(%.8Xh)>limit(%.8Xh)", target,
                           X86SegCs.Limit);
        } else {
            x.trace.Format("*call(%c%Xh)=%Xh (near)", sign, magnitude, target);
        }
        return true;
    }
    if (disp == 0) {
        // For the two-byte short jump, -2 is the address of the jump itself: the bytes EB FE loop
        // in place.
        x.trace.Assign("(zero jump)");
    } else if (disp == -2) {
        x.trace.Assign("back jump (stop)");
    } else {
        // The 16-bit short jump has its own spelling.
        x.trace.Format(bytes == 1 && x.d.sizeBase == kSizeCode16 ? "*jumpn %c%Xh (todo)" : "*jmpn %c%Xh (todo)", sign,
                       magnitude);
    }
    // Reached by jumps alone, since a call has returned above and comes back to the next
    // instruction.
    x.status |= 2;
    return true;
}

// F4.
bool Halt(Ctx& x) {
    x.insn.Assign("HLT");
    // HLT is reserved to privilege level 0. The name is written either way, and the failure shows
    // in the trace and the result.
    if (X86Cpl != 0) {
        x.trace.Assign("#GP(0) (priviledged)");
        return false;
    }
    x.trace.Assign("halt (until h/w interrupt)");
    return true;
}

// F5.
bool ComplementCarry(Ctx& x) {
    x.insn.Assign("CMC");
    // Shows the value the carry will have, the opposite of the present one.
    x.trace.Format("C_FLAG^1:=%c", (X86Rflags & 1) ? '0' : '1');
    return true;
}

// F8-FD: clear and set C, I, D.
bool FlagBit(Ctx& x) {
    static constexpr const char* kNames[6] = {"CLC", "STC", "CLI", "STI", "CLD", "STD"};
    static constexpr char kFlags[3] = {'C', 'I', 'D'};
    // FAh gives 2: the name is CLI, 2 / 2 picks the letter I, and the low bit 0 is the value
    // written, so the trace is "I_FLAG:=0". The order of both tables depends on this split.
    const u32 k = x.op - 0xF8u;
    x.insn.Assign(kNames[k]);
    x.trace.Format("%c_FLAG:=%u", kFlags[k / 2], k & 1);
    return true;
}

// ---- the rows ---------------------------------------------------------------

// Bytes no row names are prefixes (the entry takes them) or no instruction.
constexpr OneByteRow kRows[] = {
    {0x00, 0x05, AluForm, "ADD"},
    {0x06, 0x07, SegmentPushPop},
    {0x08, 0x0D, AluForm, "OR"},
    {0x0E, 0x0E, SegmentPushPop},
    {0x0F, 0x0F, TwoByteEscape, nullptr, nullptr, kSubMap},
    {0x10, 0x15, AluForm, "ADC"},
    {0x16, 0x17, SegmentPushPop},
    {0x18, 0x1D, AluForm, "SBB"},
    {0x1E, 0x1F, SegmentPushPop},
    {0x20, 0x25, AluForm, "AND"},
    {0x27, 0x27, DecimalAdjust},
    {0x28, 0x2D, AluForm, "SUB"},
    {0x2F, 0x2F, DecimalAdjust},
    {0x30, 0x35, AluForm, "XOR"},
    {0x37, 0x37, AsciiAdjust},
    {0x38, 0x3D, AluForm, "CMP"},
    {0x3F, 0x3F, AsciiAdjust},
    {0x40, 0x4F, IncDecRegister},
    {0x50, 0x5F, PushPopRegister},
    {0x60, 0x61, PushPopAll},
    {0x62, 0x62, Bound},
    {0x63, 0x63, ArplOrMovsxd},
    {0x68, 0x68, PushImmediate},
    {0x69, 0x69, ImulImmediate},
    {0x6A, 0x6A, PushImmediate},
    {0x6B, 0x6B, ImulImmediate},
    {0x6C, 0x6F, PortString},
    {0x70, 0x7F, Jcc},
    {0x80, 0x83, GroupSite, nullptr, nullptr, kSubMap},
    {0x84, 0x85, TestRegRm, "TEST"},
    {0x86, 0x87, XchgRegRm, "XCHG"},
    {0x88, 0x89, MovToRm, "MOV"},
    {0x8A, 0x8B, MovFromRm, "MOV"},
    {0x8C, 0x8C, MovFromSegment},
    {0x8D, 0x8D, Lea},
    {0x8E, 0x8E, MovToSegment},
    {0x8F, 0x8F, PopRm},
    {0x90, 0x90, Nop},
    {0x91, 0x97, ExchangeAccumulator},
    {0x98, 0x99, ConvertAccumulator},
    {0x9A, 0x9A, FarDirect},
    {0x9B, 0x9B, Wait},
    {0x9C, 0x9C, PushFlags},
    {0x9D, 0x9D, PopFlags},
    {0x9E, 0x9E, FixedText, "SAHF", "sahf (todo)"},
    {0x9F, 0x9F, FixedText, "LAHF", "lahf (todo)"},
    {0xA0, 0xA3, MovOffset},
    {0xA4, 0xA7, StringOp},
    {0xA8, 0xA9, TestAccumulator},
    {0xAA, 0xAF, StringOp},
    {0xB0, 0xB7, MovRegImm8},
    {0xB8, 0xBF, MovRegImm},
    {0xC0, 0xC1, GroupSite, nullptr, nullptr, kSubMap},
    {0xC2, 0xC2, ReturnImmediate},
    {0xC3, 0xC3, FixedText, "RETN", "*retn (todo)", kNoFallThrough},
    {0xC4, 0xC5, LoadFarOrVex, nullptr, nullptr, kSubMap},
    {0xC6, 0xC7, MovRmImmediate},
    {0xC8, 0xC8, Enter},
    {0xC9, 0xC9, FixedText, "LEAVE", "leave (todo)", kNeeds286},
    {0xCA, 0xCA, ReturnImmediate},
    {0xCB, 0xCB, FixedText, "RETF", "*retf (far)", kNoFallThrough},
    {0xCC, 0xCC, FixedText, "INT3", "*int 03h (breakpoint)"},
    {0xCD, 0xCD, Interrupt},
    {0xCE, 0xCE, InterruptOnOverflow},
    {0xCF, 0xCF, InterruptReturn},
    {0xD0, 0xD3, GroupSite, nullptr, nullptr, kSubMap},
    {0xD4, 0xD5, AsciiMultiplyDivide},
    {0xD6, 0xD6, Salc},
    {0xD7, 0xD7, FixedText, "XLAT", "xlat (todo)"},
    {0xD8, 0xDF, X87Escape, nullptr, nullptr, kSubMap},
    {0xE0, 0xE3, Loop},
    {0xE4, 0xE7, PortOp},
    {0xE8, 0xE9, RelativeBranch},
    {0xEA, 0xEA, FarDirect},
    {0xEB, 0xEB, RelativeBranch},
    {0xEC, 0xEF, PortOp},
    {0xF1, 0xF1, Interrupt},
    {0xF4, 0xF4, Halt},
    {0xF5, 0xF5, ComplementCarry},
    {0xF6, 0xF7, GroupSite, nullptr, nullptr, kSubMap},
    {0xF8, 0xFD, FlagBit},
    {0xFE, 0xFF, GroupSite, nullptr, nullptr, kSubMap},
};

// The filler for bytes without a row. Its handler writes nothing and fails, which is what makes
// DasmOpcode put its unknown mark in the trace.
constexpr OneByteRow kUnassigned{0x00, 0xFF, Unassigned};

struct OneByteTable {
    // Pointers into kRows or to kUnassigned, both of static lifetime; nothing is copied.
    std::array<const OneByteRow*, 256> rows{};
    // The first byte two rows name, else -1.
    i32 doubleFill = -1;
};

// Runs in the compiler, so a mistake in the rows stops the build instead of showing up during a
// decode.
consteval OneByteTable BuildOneByte() {
    OneByteTable t;
    std::array<bool, 256> named{};
    // Every slot gets the filler first, so that DasmOpcode can dereference the entry for any byte
    // without a null test.
    for (const OneByteRow*& row : t.rows) row = &kUnassigned;
    for (const OneByteRow& row : kRows) {
        // The counter is wider than a byte on purpose: the last row ends at FFh, and a u8 would
        // wrap to 0 and never pass it.
        for (u32 b = row.first; b <= row.last; ++b) {
            // Only the first clash is kept. A later row would overwrite the earlier one, but the
            // assertion on doubleFill rejects such a table.
            if (named[b] && t.doubleFill < 0) t.doubleFill = static_cast<i32>(b);
            named[b] = true;
            t.rows[b] = &row;
        }
    }
    return t;
}

constexpr OneByteTable kOneByte = BuildOneByte();
static_assert(kOneByte.doubleFill < 0, "two rows name one byte of the one-byte map");

// The group rows are exactly the processor's group sites.
consteval bool GroupRowsAreTheSites() {
    std::array<bool, 256> site{};
    for (const X86GroupSiteInfo& info : x86sites::kSites) site[info.opcode] = true;
    for (u32 b = 0; b < 256; ++b) {
        // Compared both ways: a group row without a site fails, and so does a site whose byte has
        // another handler.
        if ((kOneByte.rows[b]->handler == GroupSite) != site[b]) return false;
    }
    return true;
}
static_assert(GroupRowsAreTheSites(), "a group row and the group sites disagree");

}  // namespace

bool CX86CpuDebug::DasmOpcode(u8 opcode, u32& cycles, DasmText& insn, DasmText& trace, u32& statusFlags) {
    const OneByteRow& entry = *kOneByte.rows[opcode];
    // The inner braces fill the shared base and the rest the map's own fields. The base members
    // are references, so the handlers write straight into the caller's texts, cycle count and
    // status.
    Ctx x{{*this, decode, cycles, insn, trace, statusFlags}, opcode, &entry};
    const bool code64 = X86LongSubMode > 0;
    // The opcode fills the low byte that the size base leaves free, so one index selects both
    // operand size and instruction.
    const u32 index = decode.sizeBase | opcode;
    const X86OpcodeRow* row = X86OneByteRow(code64, index);
    const X86GroupSiteInfo* site = X86GroupSiteOf(opcode);
    const bool group = site != nullptr;
    // The handler runs before the processor's table is consulted. A form that the processor
    // refuses therefore still leaves its text, with false as the result.
    if (!entry.handler(x)) {
        // A handler that wrote nothing: no such instruction.
        if (insn.IsEmpty() && trace.IsEmpty() && !(entry.attributes & kSubMap)) trace.Assign("!!!(unknown)!!!");
        return false;
    }
    // The processor decides what exists in this mode.
    if (!row) return false;
    // This bit marks a LOCK prefix. It is tested last because the decision needs the ModRM byte
    // and the operand kind, which the handler has just found.
    if (decode.prefixFlags & 0x10) {
        bool lockable = false;
        if (group) {
            const X86GroupRow* groupRow =
                X86GroupRowAt(decode.sizeBase + 8u * site->group + ((decode.modrm >> 3) & 7));
            lockable = groupRow && (groupRow->attributes & kRowLockable);
        } else {
            // Outside the groups the opcode alone settles it.
            lockable = (row->attributes & kRowLockable) != 0;
        }
        // LOCK needs both an instruction that allows it and a memory operand; the register form of
        // a lockable instruction is refused too.
        if (!lockable || !decode.memOperandFlag) return false;
    }
    return true;
}

// Whether condition cc (the low four bits of Jcc, SETcc) holds on RFLAGS.
bool DasmConditionTaken(u32 cc) {
    const u64 f = X86Rflags;
    // Carry is bit 0, parity 2, zero 6, sign 7 and overflow 11 of RFLAGS.
    const bool cf = f & 1, pf = (f >> 2) & 1, zf = (f >> 6) & 1, sf = (f >> 7) & 1, of = (f >> 11) & 1;
    bool r;
    // Conditions come in pairs that share their upper three bits, and the low bit negates. For cc
    // = 0Fh the pair is 7, zero or sign unlike overflow, and the odd bit turns it into "greater".
    // Only the low four bits are expected; a larger number would fall into the last pair.
    switch (cc >> 1) {
    case 0: r = of; break;
    case 1: r = cf; break;
    case 2: r = zf; break;
    case 3: r = cf || zf; break;
    case 4: r = sf; break;
    case 5: r = pf; break;
    case 6: r = sf != of; break;
    default: r = zf || sf != of; break;
    }
    return (cc & 1) ? !r : r;
}

// ---- maps of a later stage --------------------------------------------------

// The 0F map and VEX: disasm/twobyte.cpp, disasm/vex.cpp.

}  // namespace emu
