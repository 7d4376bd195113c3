// The ModRM groups of the one-byte map: the index is size code + 8 x group
// + reg, as in the processor's own group table, which decides what exists.
#include <cstring>

#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/group_sites.h"
#include "cpu/interp/frame/interp.h"
#include "disasm/disasm.h"

namespace emu {

namespace {

unsigned long long Ull(u64 v) { return v; }

u64 Mask(u32 width) { return width == 64 ? ~0ull : (1ull << width) - 1; }

constexpr const char* kAlu[8] = {"ADD", "OR", "ADC", "SBB", "AND", "SUB", "XOR", "CMP"};
constexpr const char* kShift[8] = {"ROL", "ROR", "RCL", "RCR", "SHL", "SHR", "SAL", "SAR"};
constexpr const char* kRmClass[4] = {"r/m8", "r/m16", "r/m32", "r/m64"};

u32 WidthIndex(u32 width) { return width == 8 ? 0 : width == 16 ? 1 : width == 32 ? 2 : 3; }

}  // namespace

bool CX86CpuDebug::DasmGroupOpcode(u8 modrm, u16 groupBase, u32& cycles, DasmImmFetch fetch, DasmText& insn,
                                   DasmText& trace, u32& statusFlags) {
    const u32 reg = (modrm >> 3) & 7;
    const u32 index = static_cast<u32>(groupBase) + reg;
    if (index >= kGroupSlots || !X86GroupRowAt(index)) return false;
    const u32 mode = groupBase >> 8;
    const u32 group = (groupBase & 0xFF) >> 3;
    const bool byteGroup = group == 0 || group == 2 || group == 4 || group == 6 || group == 10 || group == 20 ||
                           group == 22;
    u32 width = byteGroup ? 8 : mode == 0 ? 16 : mode == 1 ? 32 : 64;
    // In 64-bit code the near indirect CALL and JMP and PUSH r/m take 64
    // bits without REX.W, as the processor runs them.
    if (group == 9 && mode == 1 && X86LongSubMode > 0 && (reg == 2 || reg == 4 || reg == 6)) width = 64;
    const char* rmClass = kRmClass[WidthIndex(width)];
    // 0F 00 and 0F 01: fixed texts, no operand decoded.
    if (group == 13 || group == 15) {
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
        const char* const* texts = kSystem[group == 15][reg];
        if (group == 15 && reg <= 3) texts = kTables[reg][X86LongSubMode > 0 ? 2 : mode == 0 ? 0 : 1];
        if (texts[0]) {
            insn.Assign(texts[0]);
            trace.Assign(texts[1]);
        }
        return false;
    }
    // The immediate the site passes counts only for the members that take one.
    const X86GroupSiteInfo* site = X86GroupSiteOfGroup(group);
    const bool takesImmediate = group <= 3 || group == 22 || group == 23 || ((group == 6 || group == 7) && reg <= 1);
    const u32 immBytes = group == 16 ? 1 : takesImmediate && site ? site->immSize[mode] : 0;
    common::CNarrowString operand;
    const bool formatted = DasmFormatRm(operand, modrm, cycles, false, static_cast<i32>(immBytes), width);
    const char* text = operand.IsEmpty() ? rmClass : operand.GetNarrowText();
    const bool memory = decode.memOperandFlag != 0;
    auto immediate = [&](u64& value) -> bool {
        if (!fetch || !(this->*fetch)()) return false;
        const u32 bytes = immBytes == 1 && width != 8 ? (width == 16 ? 2 : 4) : immBytes;
        value = DasmLoad(decode.srcOperand, bytes);
        if (width == 64) value = static_cast<u64>(static_cast<i64>(static_cast<i32>(value)));
        return true;
    };
    // The memory operand as traces show it.
    auto AppendAddress = [&] {
        if (X86LongSubMode > 0) {
            trace.AppendFormat("[%llX]", Ull(decode.memOperandLinear));
        } else {
            trace.AppendFormat("[%X:%X]", static_cast<u32>(decode.memOperandSegment->Selector), decode.memOperandOffset);
        }
    };
    // "head(operand=value):=result" of the one-operand groups.
    auto UnaryTrace = [&](const char* head, u64 value, u64 result) {
        if (!memory) {
            trace.Format("%s%s=%llXh):=%llXh", head, text, Ull(value), Ull(result));
        } else {
            trace.Assign(head);
            AppendAddress();
            trace.AppendFormat("=%llXh):=%llXh (%s)", Ull(value), Ull(result), segmentOverrideName.GetNarrowText());
        }
    };
    u64 imm = 0;
    switch (group) {
    case 0:
    case 1:
    case 2:
    case 3: {
        insn.Format(width == 64 && memory ? "%s %sq," : "%s %s,", kAlu[reg], text);
        if (!immediate(imm)) {
            insn.Append(width == 64 ? "sim32" : width == 32 ? "im32" : width == 16 ? "im16" : "im8");
            return false;
        }
        insn.AppendFormat("%llXh", Ull(imm));
        if (!formatted || (memory && !DasmProbeOperand(width / 8))) return false;
        const u64 value = DasmLoad(decode.dstOperand, width / 8);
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
        if (reg == 7) {
            const u64 d = (value - imm) & mask;
            const u64 b = ((~value & imm) | ((~value | imm) & d)) & mask;
            const bool cf = (b >> (width - 1)) & 1;
            const bool of = cf != static_cast<bool>((b >> (width - 2)) & 1);
            const bool pf = (__builtin_popcount(static_cast<u32>(d & 0xFF)) & 1) == 0;
            const char letters[7] = {of ? 'O' : 'o', (d >> (width - 1)) & 1 ? 'S' : 's', d == 0 ? 'Z' : 'z',
                                     (b >> 3) & 1 ? 'A' : 'a', pf ? 'P' : 'p', cf ? 'C' : 'c', 0};
            if (!memory) {
                trace.Format("cmp (%s=%llXh)-%llXh ? %s", text, Ull(value), Ull(imm), letters);
            } else {
                trace.Assign("cmp (");
                AppendAddress();
                trace.AppendFormat("=%llXh)-%llXh ? %s (%s)", Ull(value), Ull(imm), letters,
                                   segmentOverrideName.GetNarrowText());
            }
            break;
        }
        common::CNarrowString tail;
        if (reg == 2 || reg == 3) {
            tail.Format("%s%llXh%s%d:=%llXh", kTrace[reg].sep, Ull(imm), kTrace[reg].sep, carry, Ull(result));
        } else {
            tail.Format("%s%llXh:=%llXh", kTrace[reg].sep, Ull(imm), Ull(result));
        }
        if (!memory) {
            trace.Format("%s%s%s", kTrace[reg].head, text, tail.GetNarrowText());
        } else {
            trace.Assign(kTrace[reg].head);
            AppendAddress();
            trace.AppendFormat("%s (%s)", tail.GetNarrowText(), segmentOverrideName.GetNarrowText());
        }
        break;
    }
    case 4:
    case 5:
    case 20:
    case 21:
    case 22:
    case 23: {
        if (group == 4 || group == 5) {
            insn.Format("%s %s,1", kShift[reg], text);
        } else if (group == 20 || group == 21) {
            insn.Format("%s %s,CL", kShift[reg], text);
        } else {
            insn.Format("%s %s,", kShift[reg], text);
            if (!immediate(imm)) {
                insn.Append("im8");
                return false;
            }
            insn.AppendFormat("%d", static_cast<int>(imm & 0xFF));
        }
        if (!formatted || (memory && !DasmProbeOperand(width / 8))) return false;
        const u64 value = DasmLoad(decode.dstOperand, width / 8);
        const u32 count = group == 4 || group == 5     ? 1u
                          : group == 20 || group == 21 ? static_cast<u32>(X86Gpr[kRegRcx] & 0xFF)
                                                       : static_cast<u32>(imm & 0xFF);
        const u64 mask = Mask(width);
        const u32 masked = count & (width == 64 ? 0x3F : 0x1F);
        u64 result = value;
        switch (reg) {
        case 0:
        case 1: {
            const u32 r = count & (width - 1);
            if (r != 0) {
                result = reg == 0 ? (value << r) | (value >> (width - r)) : (value >> r) | (value << (width - r));
            }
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
                const Wide turned = reg == 2 ? (whole << n) | (whole >> (width + 1 - n))
                                             : (whole >> n) | (whole << (width + 1 - n));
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
        result &= mask;
        static constexpr const char* kShiftTrace[8] = {"rol", "ror", "rcl", "rcr", "shl", "shr", "sal", "sar"};
        const char* direction = (reg & 1) != 0 ? ">>" : "<<";
        common::CNarrowString by;
        if (group == 20 || group == 21) {
            by.Format("(CL=%d)", static_cast<int>(count));
        } else {
            by.Format("%d", static_cast<int>(count));
        }
        if (!memory) {
            trace.Format("%s (%s=%llXh)%s%s:=%llXh", kShiftTrace[reg], text, Ull(value), direction,
                         by.GetNarrowText(), Ull(result));
        } else {
            trace.Format("%s (", kShiftTrace[reg]);
            AppendAddress();
            trace.AppendFormat("=%llXh)%s%s:=%llXh (%s)", Ull(value), direction, by.GetNarrowText(), Ull(result),
                               segmentOverrideName.GetNarrowText());
        }
        break;
    }
    case 6:
    case 7: {
        static constexpr const char* kAcc[4] = {"AX", "DX_AX", "EDX_EAX", "RDX_RAX"};
        switch (reg) {
        case 0:
        case 1:
            insn.Format(width == 64 && memory ? "TEST %sq," : "TEST %s,", text);
            if (!immediate(imm)) {
                insn.Append(width == 64 ? "sim32" : width == 32 ? "im32" : width == 16 ? "im16" : "im8");
                return false;
            }
            insn.AppendFormat("%llXh", Ull(imm & Mask(width)));
            if (!formatted || (memory && !DasmProbeOperand(width / 8))) return false;
            {
                const u64 value = DasmLoad(decode.dstOperand, width / 8);
                const u64 result = value & imm & Mask(width);
                const bool parity = (__builtin_popcount(static_cast<u32>(result & 0xFF)) & 1) == 0;
                const char letters[4] = {(result >> (width - 1)) & 1 ? 'S' : 's', result == 0 ? 'Z' : 'z',
                                         parity ? 'P' : 'p', 0};
                if (!memory) {
                    trace.Format("test (%s=%llXh) & %llXh ? %s", text, Ull(value), Ull(imm & Mask(width)), letters);
                } else {
                    trace.Assign("test (");
                    AppendAddress();
                    trace.AppendFormat("=%llXh) & %llXh ? %s (%s)", Ull(value), Ull(imm & Mask(width)), letters,
                                       segmentOverrideName.GetNarrowText());
                }
            }
            break;
        case 2: insn.Format("NOT %s", text); break;
        case 3: insn.Format("NEG %s", text); break;
        default: {
            static constexpr const char* kNames[4] = {"MUL", "IMUL", "DIV", "IDIV"};
            insn.Format("%s %s,%s", kNames[reg - 4], kAcc[WidthIndex(width)], text);
            break;
        }
        }
        if (!formatted || (memory && !DasmProbeOperand(width / 8))) return false;
        if (reg >= 4) {
            static constexpr const char* kLowerNames[4] = {"mul", "imul", "div", "idiv"};
            trace.Format("%s %s,%s (todo)", kLowerNames[reg - 4], kAcc[WidthIndex(width)], text);
        } else if (reg == 2 || reg == 3) {
            const u64 value = DasmLoad(decode.dstOperand, width / 8);
            const u64 result = (reg == 2 ? ~value : 0 - value) & Mask(width);
            const char* head = reg == 2 ? "not(" : "neg(";
            UnaryTrace(head, value, result);
        }
        break;
    }
    case 9:
    case 10: {
        // Far pointers of 64-bit operand size are not shown.
        if ((reg == 3 || reg == 5) && mode == 2) return false;
        switch (reg) {
        case 0: insn.Format("INC %s", text); break;
        case 1: insn.Format("DEC %s", text); break;
        case 2: insn.Format("CALLN [%s]", text); break;
        case 3: insn.Format("CALLF [%s]", text); break;
        case 4: insn.Format("JMPN [%s]", text); break;
        case 5: insn.Format("JMPF [%s]", text); break;
        default: insn.Format("PUSH %s", text); break;
        }
        if (!formatted) return false;
        // Far pointers live in memory only.
        if ((reg == 3 || reg == 5) && !memory) return false;
        const u32 bytes = reg == 3 || reg == 5 ? (width == 16 ? 4 : 6) : width / 8;
        if (memory && !DasmProbeOperand(bytes)) return false;
        switch (reg) {
        case 2: trace.Format("*call [%s] (near) (todo)", text); break;
        case 3: trace.Format("*callf [%s] (far) (todo)", text); break;
        case 4: trace.Format("*jump [%s] (near) (todo)", text); break;
        case 5: trace.Format("*jmpf [%s] (far) (todo)", text); break;
        case 6: trace.Format("push %s (todo)", text); break;
        default: {
            const u64 value = DasmLoad(decode.dstOperand, width / 8);
            const u64 result = (reg == 0 ? value + 1 : value - 1) & Mask(width);
            const char* head = reg == 0 ? "inc(" : "dec(";
            UnaryTrace(head, value, result);
            break;
        }
        }
        if (reg == 4 || reg == 5) statusFlags |= 2;
        break;
    }
    case 16: {
        // BT, BTS, BTR, BTC with an immediate bit number, shown unreduced.
        static constexpr const char* kNames[4] = {"BT", "BTS", "BTR", "BTC"};
        static constexpr const char* kLower[4] = {"bt", "bts", "btr", "btc"};
        insn.Format("%s %s,", kNames[reg - 4], text);
        if (!immediate(imm)) {
            insn.Append("im8");
            return false;
        }
        insn.AppendFormat("%d", static_cast<int>(imm & 0xFF));
        if (!formatted || (memory && !DasmProbeOperand(width / 8))) return false;
        trace.Format("%s  %s,%d (todo)", kLower[reg - 4], text, static_cast<int>(imm & 0xFF));
        break;
    }
    default: return false;
    }
    const u32 slot = 256 + group * 8 + reg;
    if (slot < 1024) cycles += X86CycleTable[2 * slot + (decode.memOperandFlag ? 1 : 0)];
    return true;
}

}  // namespace emu
