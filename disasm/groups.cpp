// The ModRM groups of the one-byte map: the index is size code + 8 x group
// + reg, as in the processor's own group table, which decides what exists.
// A row per group, built into a table at compile time, names the handler
// of its shape and what the frame works out for it.
#include <array>
#include <cstring>

#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/group_sites.h"
#include "cpu/interp/frame/interp.h"
#include "disasm/disasm.h"
#include "disasm/map_context.h"

namespace emu {

namespace {

unsigned long long Ull(u64 v) { return v; }

u64 Mask(u32 width) { return width == 64 ? ~0ull : (1ull << width) - 1; }

constexpr const char* kAlu[8] = {"ADD", "OR", "ADC", "SBB", "AND", "SUB", "XOR", "CMP"};
constexpr const char* kShift[8] = {"ROL", "ROR", "RCL", "RCR", "SHL", "SHR", "SAL", "SAR"};
constexpr const char* kRmClass[4] = {"r/m8", "r/m16", "r/m32", "r/m64"};

u32 WidthIndex(u32 width) { return width == 8 ? 0 : width == 16 ? 1 : width == 32 ? 2 : 3; }

// One call of the group map: the ModRM fields, the operand's width and text
// (its class where a byte is missing) and the site's immediate.
struct GroupCtx : DasmMapContext {
    u8 modrm;
    u32 reg, mode, group, width;
    CX86CpuDebug::DasmImmFetch fetch;
    common::CNarrowString operand{};
    const char* text = nullptr;
    bool formatted = false, memory = false;
    u32 immBytes = 0;

    bool Immediate(u64& value) {
        if (!fetch || !(c.*fetch)()) return false;
        const u32 bytes = immBytes == 1 && width != 8 ? (width == 16 ? 2 : 4) : immBytes;
        value = DasmLoad(d.srcOperand, bytes);
        if (width == 64) value = static_cast<u64>(static_cast<i64>(static_cast<i32>(value)));
        return true;
    }
    // The immediate's class where it cannot be fetched.
    const char* ImmediateClass() const {
        return width == 64 ? "sim32" : width == 32 ? "im32" : width == 16 ? "im16" : "im8";
    }
    // The operand formatted and, in memory, readable.
    bool Readable() { return formatted && (!memory || c.DasmProbeOperand(width / 8)); }
    // The memory operand as traces show it.
    void AppendAddress() {
        if (X86LongSubMode > 0) {
            trace.AppendFormat("[%llX]", Ull(d.memOperandLinear));
        } else {
            trace.AppendFormat("[%X:%X]", static_cast<u32>(d.memOperandSegment->Selector), d.memOperandOffset);
        }
    }
    // "head(operand=value):=result" of the one-operand groups.
    void UnaryTrace(const char* head, u64 value, u64 result) {
        if (!memory) {
            trace.Format("%s%s=%llXh):=%llXh", head, text, Ull(value), Ull(result));
        } else {
            trace.Assign(head);
            AppendAddress();
            trace.AppendFormat("=%llXh):=%llXh (%s)", Ull(value), Ull(result), c.segmentOverrideName.GetNarrowText());
        }
    }
};

using GroupHandler = bool (*)(GroupCtx&);

// Where a shift group takes its count.
enum class Count : u8 { None, One, Cl, Imm8 };

// 0F 00 and 0F 01: fixed texts, no operand decoded.
bool SystemTexts(GroupCtx& g) {
    static constexpr const char* kSystem[2][8][2] = {
        {{"SLDT r/m16", "sldt r/m16 (todo)"},
         {"STR r/m16", "str r/m16 (todo)"},
         {"LLDT r/m16", "lldt r/m16 (todo)"},
         {"LTR r/m16", "ltr r/m16 (todo)"},
         {"VERR r/m16", "verr r/m16 (todo)"},
         {"VERW r/m16", "verw r/m16 (todo)"},
         {nullptr, nullptr},
         {nullptr, nullptr}},
        {{nullptr, nullptr},
         {nullptr, nullptr},
         {nullptr, nullptr},
         {nullptr, nullptr},
         {"SMSW r/m16", "smsw r/m16 (todo)"},
         {nullptr, nullptr},
         {"LMSW", "lmsw (todo)"},
         {"INVLPG", "invlpg (todo)"}}};
    // SGDT, SIDT, LGDT, LIDT by the code and the operand size.
    static constexpr const char* kTables[4][3][2] = {
        {{"SGDT 16:24", "sgdt 16:24 (todo)"}, {"SGDT 16:32", "sgdt 16:32 (todo)"}, {"SGDT 16:64", "sgdt 16:64 (todo)"}},
        {{"SIDT 16:24", "sidt 16:24 (todo)"}, {"SIDT 16:32", "sidt 16:32 (todo)"}, {"SIDT 16:64", "sidt 16:64 (todo)"}},
        {{"LGDT 24:16", "lgdt 24:16 (todo)"}, {"LGDT 32:16", "lgdt 32:16 (todo)"}, {"LGDT 64:16", "lgdt 64:16 (todo)"}},
        {{"LIDT 24:16", "lidt 24:16 (todo)"}, {"LIDT 32:16", "lidt 32:16 (todo)"}, {"LIDT 64:16", "lidt 64:16 (todo)"}}};
    const u32 group = g.group, reg = g.reg;
    const char* const* texts = kSystem[group == 15][reg];
    if (group == 15 && reg <= 3) texts = kTables[reg][X86LongSubMode > 0 ? 2 : g.mode == 0 ? 0 : 1];
    if (texts[0]) {
        g.insn.Assign(texts[0]);
        g.trace.Assign(texts[1]);
    }
    return false;
}

// Groups 0-3 (80-83): ALU operations with an immediate.
bool ImmediateAlu(GroupCtx& g) {
    const u32 reg = g.reg, width = g.width;
    const char* text = g.text;
    const bool memory = g.memory;
    u64 imm = 0;
    g.insn.Format(width == 64 && memory ? "%s %sq," : "%s %s,", kAlu[reg], text);
    if (!g.Immediate(imm)) {
        g.insn.Append(g.ImmediateClass());
        return false;
    }
    g.insn.AppendFormat("%llXh", Ull(imm));
    if (!g.Readable()) return false;
    const u64 value = DasmLoad(g.d.dstOperand, width / 8);
    const u64 mask = Mask(width);
    const int carry = static_cast<int>(X86Rflags & 1);
    static constexpr struct {
        const char* head;
        const char* sep;
    } kTrace[7] = {{"add ", "+"}, {"or ", "|"}, {"adc ", "+"}, {"sbc ", "-"}, {"and ", " & "}, {"sub ", "-"},
                   {"xor ", "^"}};
    u64 result = 0;
    switch (reg) {
    case 0: result = value + imm; break;
    case 1: result = value | imm; break;
    case 2: result = value + imm + static_cast<u64>(carry); break;
    case 3: result = value - imm - static_cast<u64>(carry); break;
    case 4: result = value & imm; break;
    case 5: result = value - imm; break;
    case 6: result = value ^ imm; break;
    default: break;
    }
    result &= mask;
    imm &= mask;
    const char* segment = g.c.segmentOverrideName.GetNarrowText();
    if (reg == 7) {
        const u64 d = (value - imm) & mask;
        const u64 b = ((~value & imm) | ((~value | imm) & d)) & mask;
        const bool cf = (b >> (width - 1)) & 1;
        const bool of = cf != static_cast<bool>((b >> (width - 2)) & 1);
        const bool pf = (__builtin_popcount(static_cast<u32>(d & 0xFF)) & 1) == 0;
        const char letters[7] = {of ? 'O' : 'o', (d >> (width - 1)) & 1 ? 'S' : 's', d == 0 ? 'Z' : 'z',
                                 (b >> 3) & 1 ? 'A' : 'a', pf ? 'P' : 'p', cf ? 'C' : 'c', 0};
        if (!memory) {
            g.trace.Format("cmp (%s=%llXh)-%llXh ? %s", text, Ull(value), Ull(imm), letters);
        } else {
            g.trace.Assign("cmp (");
            g.AppendAddress();
            g.trace.AppendFormat("=%llXh)-%llXh ? %s (%s)", Ull(value), Ull(imm), letters, segment);
        }
        return true;
    }
    common::CNarrowString tail;
    if (reg == 2 || reg == 3) {
        tail.Format("%s%llXh%s%d:=%llXh", kTrace[reg].sep, Ull(imm), kTrace[reg].sep, carry, Ull(result));
    } else {
        tail.Format("%s%llXh:=%llXh", kTrace[reg].sep, Ull(imm), Ull(result));
    }
    if (!memory) {
        g.trace.Format("%s%s%s", kTrace[reg].head, text, tail.GetNarrowText());
    } else {
        g.trace.Assign(kTrace[reg].head);
        g.AppendAddress();
        g.trace.AppendFormat("%s (%s)", tail.GetNarrowText(), segment);
    }
    return true;
}

// The value after shift or rotate reg by count at the operand's width.
u64 Shifted(u32 reg, u64 value, u32 count, u32 width) {
    const u32 masked = count & (width == 64 ? 0x3F : 0x1F);
    u64 result = value;
    switch (reg) {
    case 0:
    case 1: {
        const u32 r = count & (width - 1);
        if (r != 0) result = reg == 0 ? (value << r) | (value >> (width - r)) : (value >> r) | (value << (width - r));
        break;
    }
    case 2:
    case 3: {
        // The carry sits above the top bit; the W+1 bits rotate together.
        const u32 n = width == 8 ? masked % 9 : width == 16 ? masked % 17 : masked;
        if (n != 0) {
            using Wide = unsigned __int128;
            const Wide whole = static_cast<Wide>(value) | (static_cast<Wide>(X86Rflags & 1) << width);
            const Wide wideMask = (static_cast<Wide>(1) << (width + 1)) - 1;
            const Wide turned =
                reg == 2 ? (whole << n) | (whole >> (width + 1 - n)) : (whole >> n) | (whole << (width + 1 - n));
            result = static_cast<u64>(turned & wideMask);
        }
        break;
    }
    case 4:
    case 6: result = masked >= width ? 0 : value << masked; break;
    case 5: result = masked >= width ? 0 : value >> masked; break;
    default: {
        const u32 top = 64 - width;
        const i64 signedValue = static_cast<i64>(value << top) >> top;
        result = static_cast<u64>(signedValue >> (masked > 63 ? 63 : masked));
        break;
    }
    }
    return result & Mask(width);
}

// Groups 4, 5 (D0, D1: by one), 20, 21 (D2, D3: by CL), 22, 23 (C0, C1:
// by an immediate).
bool Shift(GroupCtx& g, Count by) {
    const u32 reg = g.reg;
    const char* text = g.text;
    u64 imm = 0;
    if (by == Count::One) {
        g.insn.Format("%s %s,1", kShift[reg], text);
    } else if (by == Count::Cl) {
        g.insn.Format("%s %s,CL", kShift[reg], text);
    } else {
        g.insn.Format("%s %s,", kShift[reg], text);
        if (!g.Immediate(imm)) {
            g.insn.Append("im8");
            return false;
        }
        g.insn.AppendFormat("%d", static_cast<int>(imm & 0xFF));
    }
    if (!g.Readable()) return false;
    const u64 value = DasmLoad(g.d.dstOperand, g.width / 8);
    const u32 count = by == Count::One  ? 1u
                      : by == Count::Cl ? static_cast<u32>(X86Gpr[kRegRcx] & 0xFF)
                                        : static_cast<u32>(imm & 0xFF);
    const u64 result = Shifted(reg, value, count, g.width);
    static constexpr const char* kShiftTrace[8] = {"rol", "ror", "rcl", "rcr", "shl", "shr", "sal", "sar"};
    const char* direction = (reg & 1) != 0 ? ">>" : "<<";
    common::CNarrowString amount;
    if (by == Count::Cl) {
        amount.Format("(CL=%d)", static_cast<int>(count));
    } else {
        amount.Format("%d", static_cast<int>(count));
    }
    if (!g.memory) {
        g.trace.Format("%s (%s=%llXh)%s%s:=%llXh", kShiftTrace[reg], text, Ull(value), direction,
                       amount.GetNarrowText(), Ull(result));
    } else {
        g.trace.Format("%s (", kShiftTrace[reg]);
        g.AppendAddress();
        g.trace.AppendFormat("=%llXh)%s%s:=%llXh (%s)", Ull(value), direction, amount.GetNarrowText(), Ull(result),
                             g.c.segmentOverrideName.GetNarrowText());
    }
    return true;
}

bool ShiftByOne(GroupCtx& g) { return Shift(g, Count::One); }
bool ShiftByCl(GroupCtx& g) { return Shift(g, Count::Cl); }
bool ShiftByImmediate(GroupCtx& g) { return Shift(g, Count::Imm8); }

// Groups 6, 7 (F6, F7): TEST with an immediate, NOT, NEG, the multiplies
// and divides.
bool Unary(GroupCtx& g) {
    static constexpr const char* kAcc[4] = {"AX", "DX_AX", "EDX_EAX", "RDX_RAX"};
    const u32 reg = g.reg, width = g.width;
    const char* text = g.text;
    u64 imm = 0;
    switch (reg) {
    case 0:
    case 1:
        g.insn.Format(width == 64 && g.memory ? "TEST %sq," : "TEST %s,", text);
        if (!g.Immediate(imm)) {
            g.insn.Append(g.ImmediateClass());
            return false;
        }
        g.insn.AppendFormat("%llXh", Ull(imm & Mask(width)));
        if (!g.Readable()) return false;
        {
            const u64 value = DasmLoad(g.d.dstOperand, width / 8);
            const u64 result = value & imm & Mask(width);
            const bool parity = (__builtin_popcount(static_cast<u32>(result & 0xFF)) & 1) == 0;
            const char letters[4] = {(result >> (width - 1)) & 1 ? 'S' : 's', result == 0 ? 'Z' : 'z',
                                     parity ? 'P' : 'p', 0};
            if (!g.memory) {
                g.trace.Format("test (%s=%llXh) & %llXh ? %s", text, Ull(value), Ull(imm & Mask(width)), letters);
            } else {
                g.trace.Assign("test (");
                g.AppendAddress();
                g.trace.AppendFormat("=%llXh) & %llXh ? %s (%s)", Ull(value), Ull(imm & Mask(width)), letters,
                                     g.c.segmentOverrideName.GetNarrowText());
            }
        }
        break;
    case 2: g.insn.Format("NOT %s", text); break;
    case 3: g.insn.Format("NEG %s", text); break;
    default: {
        static constexpr const char* kNames[4] = {"MUL", "IMUL", "DIV", "IDIV"};
        g.insn.Format("%s %s,%s", kNames[reg - 4], kAcc[WidthIndex(width)], text);
        break;
    }
    }
    if (!g.Readable()) return false;
    if (reg >= 4) {
        static constexpr const char* kLowerNames[4] = {"mul", "imul", "div", "idiv"};
        g.trace.Format("%s %s,%s (todo)", kLowerNames[reg - 4], kAcc[WidthIndex(width)], text);
    } else if (reg == 2 || reg == 3) {
        const u64 value = DasmLoad(g.d.dstOperand, width / 8);
        const u64 result = (reg == 2 ? ~value : 0 - value) & Mask(width);
        const char* head = reg == 2 ? "not(" : "neg(";
        g.UnaryTrace(head, value, result);
    }
    return true;
}

// Groups 9, 10 (FF, FE): INC, DEC, the indirect calls and jumps, PUSH.
bool IncDecBranch(GroupCtx& g) {
    const u32 reg = g.reg, width = g.width;
    const char* text = g.text;
    // Far pointers of 64-bit operand size are not shown.
    if ((reg == 3 || reg == 5) && g.mode == 2) return false;
    switch (reg) {
    case 0: g.insn.Format("INC %s", text); break;
    case 1: g.insn.Format("DEC %s", text); break;
    case 2: g.insn.Format("CALLN [%s]", text); break;
    case 3: g.insn.Format("CALLF [%s]", text); break;
    case 4: g.insn.Format("JMPN [%s]", text); break;
    case 5: g.insn.Format("JMPF [%s]", text); break;
    default: g.insn.Format("PUSH %s", text); break;
    }
    if (!g.formatted) return false;
    // Far pointers live in memory only.
    if ((reg == 3 || reg == 5) && !g.memory) return false;
    const u32 bytes = reg == 3 || reg == 5 ? (width == 16 ? 4 : 6) : width / 8;
    if (g.memory && !g.c.DasmProbeOperand(bytes)) return false;
    switch (reg) {
    case 2: g.trace.Format("*call [%s] (near) (todo)", text); break;
    case 3: g.trace.Format("*callf [%s] (far) (todo)", text); break;
    case 4: g.trace.Format("*jump [%s] (near) (todo)", text); break;
    case 5: g.trace.Format("*jmpf [%s] (far) (todo)", text); break;
    case 6: g.trace.Format("push %s (todo)", text); break;
    default: {
        const u64 value = DasmLoad(g.d.dstOperand, width / 8);
        const u64 result = (reg == 0 ? value + 1 : value - 1) & Mask(width);
        const char* head = reg == 0 ? "inc(" : "dec(";
        g.UnaryTrace(head, value, result);
        break;
    }
    }
    if (reg == 4 || reg == 5) g.status |= 2;
    return true;
}

// Group 16 (0F BA): BT, BTS, BTR, BTC with an immediate bit number, shown
// unreduced.
bool BitTest(GroupCtx& g) {
    static constexpr const char* kNames[4] = {"BT", "BTS", "BTR", "BTC"};
    static constexpr const char* kLower[4] = {"bt", "bts", "btr", "btc"};
    const u32 reg = g.reg;
    u64 imm = 0;
    g.insn.Format("%s %s,", kNames[reg - 4], g.text);
    if (!g.Immediate(imm)) {
        g.insn.Append("im8");
        return false;
    }
    g.insn.AppendFormat("%d", static_cast<int>(imm & 0xFF));
    if (!g.Readable()) return false;
    g.trace.Format("%s  %s,%d (todo)", kLower[reg - 4], g.text, static_cast<int>(imm & 0xFF));
    return true;
}

// One row a group: its handler and what the frame works out for it.
struct GroupShape {
    u8 group;
    GroupHandler handler;
    // The operand is a byte whatever the operand size.
    bool byteOperand = false;
    // The reg values that take the site's immediate (0F BA, no one-byte
    // site, takes one byte).
    u8 immediateRegs = 0;
    // The reg values of 64 bits in 64-bit code without REX.W.
    u8 wide64Regs = 0;
    // Fixed texts; no operand is decoded.
    bool textsOnly = false;
};

constexpr GroupShape kShapes[] = {
    {0, ImmediateAlu, true, 0xFF},
    {1, ImmediateAlu, false, 0xFF},
    {2, ImmediateAlu, true, 0xFF},
    {3, ImmediateAlu, false, 0xFF},
    {4, ShiftByOne, true},
    {5, ShiftByOne},
    {6, Unary, true, 0x03},
    {7, Unary, false, 0x03},
    // The near indirect CALL and JMP and PUSH r/m, as the processor runs them.
    {9, IncDecBranch, false, 0, 0x54},
    {10, IncDecBranch, true},
    {13, SystemTexts, false, 0, 0, true},
    {15, SystemTexts, false, 0, 0, true},
    {16, BitTest, false, 0xFF},
    {20, ShiftByCl, true},
    {21, ShiftByCl},
    {22, ShiftByImmediate, true, 0xFF},
    {23, ShiftByImmediate, false, 0xFF},
};

constexpr u32 kGroupNumbers = 32;

// A group no row names formats its operand and fails.
constexpr GroupShape kNoShape{0, nullptr};

struct GroupShapes {
    std::array<const GroupShape*, kGroupNumbers> shapes{};
    // The first group two rows name, else -1.
    i32 doubleFill = -1;
};

consteval GroupShapes BuildShapes() {
    GroupShapes t;
    std::array<bool, kGroupNumbers> named{};
    for (const GroupShape*& shape : t.shapes) shape = &kNoShape;
    for (const GroupShape& shape : kShapes) {
        if (named[shape.group] && t.doubleFill < 0) t.doubleFill = shape.group;
        named[shape.group] = true;
        t.shapes[shape.group] = &shape;
    }
    return t;
}

constexpr GroupShapes kGroupShapes = BuildShapes();
static_assert(kGroupShapes.doubleFill < 0, "two rows name one group");

}  // namespace

bool CX86CpuDebug::DasmGroupOpcode(u8 modrm, u16 groupBase, u32& cycles, DasmImmFetch fetch, DasmText& insn,
                                   DasmText& trace, u32& statusFlags) {
    const u32 reg = (modrm >> 3) & 7;
    const u32 index = static_cast<u32>(groupBase) + reg;
    if (index >= kGroupSlots || !X86GroupRowAt(index)) return false;
    const u32 mode = groupBase >> 8;
    const u32 group = (groupBase & 0xFF) >> 3;
    const GroupShape& shape = *kGroupShapes.shapes[group];
    u32 width = shape.byteOperand ? 8 : mode == 0 ? 16 : mode == 1 ? 32 : 64;
    if (((shape.wide64Regs >> reg) & 1) && mode == 1 && X86LongSubMode > 0) width = 64;
    GroupCtx g{{*this, decode, cycles, insn, trace, statusFlags}, modrm, reg, mode, group, width, fetch};
    if (shape.textsOnly) return shape.handler(g);
    // The immediate the site passes counts only for the members that take one.
    const X86GroupSiteInfo* site = X86GroupSiteOfGroup(group);
    if ((shape.immediateRegs >> reg) & 1) g.immBytes = site ? site->immSize[mode] : 1;
    g.formatted = DasmFormatRm(g.operand, modrm, cycles, false, static_cast<i32>(g.immBytes), g.width);
    g.text = g.operand.IsEmpty() ? kRmClass[WidthIndex(g.width)] : g.operand.GetNarrowText();
    g.memory = decode.memOperandFlag != 0;
    if (!shape.handler || !shape.handler(g)) return false;
    const u32 slot = 256 + group * 8 + reg;
    if (slot < 1024) cycles += X86CycleTable[2 * slot + (decode.memOperandFlag ? 1 : 0)];
    return true;
}

}  // namespace emu
