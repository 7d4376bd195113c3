// The flag look-ahead: walks the instructions that follow the current one
// in the page, as the interpreter last ran them (their entries' length and
// flag class) or, where that record is gone, as their bytes tell (in
// 64-bit code, for the forms JitDecodeFlagClass64 knows), and drops each
// flag one of them overwrites before any reads it. It stops at the page
// end, after 71 instructions, at an instruction that reads flags or is
// unclassified (class 0 or 6), at one neither record nor bytes classify,
// and after an instruction that stores to
// memory or a port (class 4: its overwrite counts, nothing behind it does,
// since the store may rewrite that code). An instruction that may fault
// counts as reading every flag: the frame of its fault shows them.
#include "cpu/access/access.h"
#include "cpu/core/code_cache.h"
#include "jit/onebyte/driver.h"
#include "jit/onebyte/flags.h"
#include "jit/switches.h"

namespace jit {

namespace {

bool s_enabled = true;
constexpr u32 kBudget = 71;

bool Waiting(const CodeCacheEntry& e) { return e.Handler == JitStubTranslate && e.Length != 0; }

bool RegisterForm(const u8* p, u32 at, u32 length) { return at + 1 < length && (p[at + 1] & 0xC0) == 0xC0; }
u32 RegField(const u8* p, u32 at) { return (p[at + 1] >> 3) & 7; }

bool TwoByteCannotFault(const u8* p, u32 at, u32 length) {
    if (at >= length) return false;
    const u8 op = p[at];
    // CMOVcc, SETcc, BT, IMUL, MOVZX, MOVSX, BSF, BSR on registers.
    if ((op & 0xF0) == 0x40 || (op & 0xF0) == 0x90 || op == 0xA3 || op == 0xAF || op == 0xB6 || op == 0xB7 ||
        op == 0xBE || op == 0xBF || op == 0xBC || op == 0xBD)
        return RegisterForm(p, at, length);
    return (op & 0xF8) == 0xC8;  // BSWAP
}

// The code page's bytes, read without side effects.
bool PageInstructionMayFault(const void*, u32 offset, u32 length) {
    const CodePageRecord* record = g_x86.JitCurPage;
    if (record == nullptr || length == 0 || length > 15) return true;
    u8 bytes[16] = {};
    X86ReadPhysical(record->base + offset, 8, bytes, true);
    if (length > 8) X86ReadPhysical(record->base + offset + 8, 8, bytes + 8, true);
    return !JitInstructionCannotFault(bytes, length, g_x86.X86LongSubMode > 0);
}

// The class of the instruction at `offset` of the code page from its bytes,
// in 64-bit code: inside the page only.
bool PageInstructionClass(const void*, u32 offset, u32* length, u32* cls) {
    const CodePageRecord* record = g_x86.JitCurPage;
    const u32 limit = g_x86.JitCodePageLimit;
    if (record == nullptr || g_x86.X86LongSubMode <= 0 || offset >= limit) return false;
    u8 bytes[16] = {};
    const u32 available = limit - offset < 15 ? limit - offset : 15;
    X86ReadPhysical(record->base + offset, 8, bytes, true);
    X86ReadPhysical(record->base + offset + 8, 8, bytes + 8, true);
    return JitDecodeFlagClass64(bytes, available, length, cls);
}

constexpr JitFaultProbe kPageProbe{&PageInstructionMayFault, nullptr, &PageInstructionClass};

}  // namespace

bool JitDecodeFlagClass64(const u8* p, u32 available, u32* length, u32* cls) {
    // [66] [REX] opcode: REX counts only right before the opcode.
    u32 at = 0;
    bool wide16 = false, rexW = false;
    if (at < available && p[at] == 0x66) {
        wide16 = true;
        ++at;
    }
    if (at < available && (p[at] & 0xF0) == 0x40) {
        rexW = (p[at] & 8) != 0;
        ++at;
    }
    if (at >= available) return false;
    u8 op = p[at++];
    const u32 immZ = wide16 ? 2 : 4;
    // The ModRM byte at `at` and what follows it, then `imm` bytes; only a
    // register form unless `memory`.
    auto withModRm = [&](u32 imm, bool memory, u32 c) {
        if (at >= available) return false;
        const u8 m = p[at];
        const u32 mod = m >> 6, rm = m & 7;
        if (mod == 3) {
            if (memory) return false;
            *length = at + 1 + imm;
        } else {
            if (!memory) return false;
            u32 n = 1;
            if (rm == 4) {
                if (at + 1 >= available) return false;
                ++n;
                if (mod == 0 && (p[at + 1] & 7) == 5) n += 4;
            }
            if (mod == 0 && rm == 5) n += 4;
            if (mod == 1) n += 1;
            if (mod == 2) n += 4;
            *length = at + n + imm;
        }
        *cls = c;
        return *length <= available;
    };
    auto alu = [](u8 group) -> u32 { return group == 2 || group == 3 ? 2 : 1; };  // ADC, SBB read CF
    auto reg = [&]() -> u32 { return at < available ? (p[at] >> 3) & 7 : 8; };
    auto plain = [&](u32 imm, u32 c) {
        *length = at + imm;
        *cls = c;
        return *length <= available;
    };
    if (op < 0x40 && (op & 7) < 4) return withModRm(0, false, alu(op >> 3));
    if (op < 0x40 && (op & 7) == 4) return plain(1, alu(op >> 3));
    if (op < 0x40 && (op & 7) == 5) return plain(immZ, alu(op >> 3));
    if (op == 0x80 || op == 0x83) return withModRm(1, false, alu(static_cast<u8>(reg())));
    if (op == 0x81) return withModRm(immZ, false, alu(static_cast<u8>(reg())));
    if (op == 0x84 || op == 0x85) return withModRm(0, false, 1);
    if (op == 0xA8) return plain(1, 1);
    if (op == 0xA9) return plain(immZ, 1);
    if ((op >= 0x88 && op <= 0x8B) || op == 0x63) return withModRm(0, false, 7);
    if (op == 0x8D) return withModRm(0, true, 7);
    if (op >= 0x90 && op <= 0x97) return plain(0, 7);
    if (op >= 0xB0 && op <= 0xB7) return plain(1, 7);
    if (op >= 0xB8 && op <= 0xBF) return plain(rexW ? 8 : immZ, 7);
    if (op == 0xC6 && reg() == 0) return withModRm(1, false, 7);
    if (op == 0xC7 && reg() == 0) return withModRm(immZ, false, 7);
    if ((op == 0xFE || op == 0xFF) && reg() < 2) return withModRm(0, false, 3);
    if (op == 0x0F && at < available) {
        op = p[at++];
        if (op == 0xB6 || op == 0xB7 || op == 0xBE || op == 0xBF) return withModRm(0, false, 7);
    }
    return false;
}

u16 JitClassWrites(u32 cls) {
    switch (cls) {
    case 1:
    case 2:
    case 4: return kJitFlagsAll;
    case 3: return kJitFlagsNoCarry;
    case 5: return kJitFlagsCfOf;
    default: return 0;  // 7: no flags
    }
}

bool JitInstructionCannotFault(const u8* p, u32 length, bool longMode) {
    u32 i = 0;
    bool repeat = false;
    // Operand-size, address-size and segment prefixes; REX in 64-bit code;
    // F3 only before 90 (PAUSE).
    while (i < length) {
        const u8 b = p[i];
        const bool segment = b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65;
        if (b == 0x66 || b == 0x67 || segment || (longMode && (b & 0xF0) == 0x40)) {
            ++i;
            continue;
        }
        if (b == 0xF3) {
            repeat = true;
            ++i;
            continue;
        }
        break;
    }
    if (i >= length) return false;
    const u8 op = p[i];
    if (repeat) return op == 0x90;
    if (op < 0x40 && (op & 7) < 4) return RegisterForm(p, i, length);  // ALU r/m forms
    if (op < 0x40 && ((op & 7) == 4 || (op & 7) == 5)) return true;  // ALU with AL, eAX and an immediate
    if (op == 0x0F) return TwoByteCannotFault(p, i + 1, length);
    if (op >= 0x40 && op <= 0x4F) return !longMode;  // INC, DEC
    if (op >= 0x80 && op <= 0x8B && op != 0x82) return RegisterForm(p, i, length);
    if (op == 0x8D) return i + 1 < length && (p[i + 1] & 0xC0) != 0xC0;  // LEA reads no memory
    if ((op >= 0x90 && op <= 0x99) || (op >= 0xB0 && op <= 0xBF) || op == 0xA8 || op == 0xA9) return true;
    if (op == 0xC6 || op == 0xC7) return RegisterForm(p, i, length) && RegField(p, i) == 0;  // MOV r, imm
    if (op == 0x63) return longMode && RegisterForm(p, i, length);  // MOVSXD (ARPL outside 64-bit code)
    if (op == 0xC0 || op == 0xC1 || (op >= 0xD0 && op <= 0xD3)) return RegisterForm(p, i, length);
    if (op == 0xF6 || op == 0xF7) return RegisterForm(p, i, length) && RegField(p, i) < 6;
    if (op == 0xFE || op == 0xFF) return RegisterForm(p, i, length) && RegField(p, i) < 2;
    return op == 0xF5 || op == 0xF8 || op == 0xF9 || op == 0xFC || op == 0xFD;  // CMC, CLC, STC, CLD, STD
}

void JitSetLookAheadEnabled(bool on) { s_enabled = on; }
bool JitLookAheadEnabled() { return s_enabled; }

u16 JitLiveFlagsAfter(const CodeCacheEntry* entries, u32 index, u32 length, u32 limit, u16 written, u32* horizon,
                      const JitFaultProbe& probe) {
    *horizon = 0;
    // The length and class of the instruction at n: the interpreter's
    // record while it waits for translation, else from its bytes.
    u32 size = 0, cls = 0;
    auto step = [&](u32 n) {
        if (n >= limit) return false;
        const CodeCacheEntry& e = entries[n];
        if (Waiting(e)) {
            size = e.Length;
            cls = e.Flags >> 13;
            return true;
        }
        return probe.classify != nullptr && probe.classify(probe.context, n, &size, &cls);
    };
    u32 n = index + length;
    if (!step(n)) return written;
    u16 wanted = written;
    u16 carry = 0;
    for (u32 budget = kBudget;;) {
        if (cls == 0 || cls == 6 || probe.mayFault(probe.context, n, size)) break;
        *horizon = n + size < limit ? n + size : limit;
        if (cls == 2) carry |= wanted & kJitFlagCf;
        wanted &= static_cast<u16>(~JitClassWrites(cls));
        if (wanted == 0 || cls == 4) break;
        if (n + size >= limit) break;
        if (--budget == 0) break;
        n += size;
        if (!step(n)) break;
    }
    return wanted | carry;
}

namespace {

// Of `pending`, the flags the code at a branch's target and, with
// `fallThrough`, the code behind the branch may read before overwriting
// them; all of them unless the target lies ahead in the page.
u16 LiveBeyondBranch(u16 pending, i64 displacement, bool fallThrough) {
    const JitInsn* insn = JitCurrentInsn();
    if (!s_enabled || insn == nullptr || pending == 0 || g_x86.X86LongSubMode <= 0 || ((g_x86.X86Rflags >> 8) & 1))
        return pending;
    const CodeCacheEntry* const entries = g_x86.JitCurEntry - (insn->pageOffset - insn->blockBytesBefore);
    const u32 limit = g_x86.JitCodePageLimit;
    const u32 length = JitInsnLength(*insn);
    const i64 next = static_cast<i64>(insn->pageOffset) + length;
    const i64 target = next + displacement;
    // Only a target ahead of the branch: the horizon guards the bytes from
    // the chain's end on, not those before it.
    if (displacement <= 0 || target >= limit) return pending;
    const JitFaultProbe& probe = kPageProbe;
    u32 fallHorizon = 0, takenHorizon = 0;
    const u16 fall =
        fallThrough ? JitLiveFlagsAfter(entries, insn->pageOffset, length, limit, pending, &fallHorizon, probe) : 0;
    const u16 taken =
        JitLiveFlagsAfter(entries, static_cast<u32>(target), 0, limit, pending, &takenHorizon, probe);
    JitNoteLookAheadHorizon(fallHorizon > takenHorizon ? fallHorizon : takenHorizon);
    return static_cast<u16>((fall | taken) & pending);
}

}  // namespace

u16 JitLiveFlagsAtBranch(u16 pending, i64 displacement) {
    return LiveBeyondBranch(pending, displacement, true);
}

u16 JitLiveFlagsAtJump(u16 pending, i64 displacement) {
    return LiveBeyondBranch(pending, displacement, false);
}

u16 JitFlagsDeadFrom(const CodeCacheEntry* entries, u32 index) {
    if (!s_enabled || ((g_x86.X86Rflags >> 8) & 1)) return 0;
    u32 horizon = 0;
    const u16 live = JitLiveFlagsAfter(entries, index, 0, g_x86.JitCodePageLimit, kJitFlagsAll, &horizon, kPageProbe);
    JitNoteLookAheadHorizon(horizon);
    return static_cast<u16>(kJitFlagsAll & ~live);
}

u16 JitComputeLiveFlags(u16 written) {
    const JitInsn* insn = JitCurrentInsn();
    if (!s_enabled || insn == nullptr || insn->writesMemory || ((g_x86.X86Rflags >> 8) & 1)) return written;
    const CodeCacheEntry* const entries = g_x86.JitCurEntry - (insn->pageOffset - insn->blockBytesBefore);
    u32 horizon = 0;
    const u16 live = JitLiveFlagsAfter(entries, insn->pageOffset, JitInsnLength(*insn), g_x86.JitCodePageLimit, written,
                                       &horizon, kPageProbe);
    JitNoteLookAheadHorizon(horizon);
    return live;
}

}  // namespace jit
