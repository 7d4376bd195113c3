// The flag look-ahead: walks the instructions that follow the current one
// in the page, as the interpreter last ran them (their entries' length and
// flag class), and drops each flag one of them overwrites before any reads
// it. It stops at the page end, after 71 instructions, at an instruction
// that reads flags or is unclassified (class 0 or 6), at an entry that is
// not waiting for translation, and after an instruction that stores to
// memory or a port (class 4: its overwrite counts, nothing behind it does,
// since the store may rewrite that code).
#include "cpu/core/code_cache.h"
#include "jit/onebyte/driver.h"
#include "jit/onebyte/flags.h"

namespace jit {

namespace {

bool s_enabled = true;
constexpr u32 kBudget = 71;

bool Waiting(const CodeCacheEntry& e) { return e.Handler == JitStubTranslate && e.Length != 0; }

}  // namespace

void JitSetLookAheadEnabled(bool on) { s_enabled = on; }
bool JitLookAheadEnabled() { return s_enabled; }

u16 JitLiveFlagsAfter(const CodeCacheEntry* entries, u32 index, u32 length, u32 limit, u16 written, u32* horizon) {
    *horizon = 0;
    u32 n = index + length;
    if (n >= limit || !Waiting(entries[n])) return written;
    u16 wanted = written;
    u16 carry = 0;
    for (u32 budget = kBudget;;) {
        const CodeCacheEntry& e = entries[n];
        const u32 cls = e.Flags >> 13;
        if (cls == 0 || cls == 6) break;
        *horizon = n + e.Length < limit ? n + e.Length : limit;
        switch (cls) {
        case 1: wanted &= 0xF72A; break;
        case 2:
            carry |= wanted & 0x0001;
            wanted &= 0xF72A;
            break;
        case 3: wanted &= 0xF72B; break;
        case 4: wanted &= 0xF72A; break;
        case 5: wanted &= 0xF7FE; break;
        default: break;  // 7: no flags
        }
        if (wanted == 0 || cls == 4) break;
        if (n + e.Length >= limit) break;
        if (--budget == 0) break;
        n += e.Length;
        if (!Waiting(entries[n])) break;
    }
    return wanted | carry;
}

u16 JitComputeLiveFlags(u16 written) {
    const JitInsn* insn = JitCurrentInsn();
    if (!s_enabled || insn == nullptr || insn->writesMemory || ((g_x86.X86Rflags >> 8) & 1)) return written;
    const CodeCacheEntry* const entries = g_x86.JitCurEntry - (insn->pageOffset - insn->blockBytesBefore);
    u32 horizon = 0;
    const u16 live =
        JitLiveFlagsAfter(entries, insn->pageOffset, JitInsnLength(*insn), g_x86.JitCodePageLimit, written, &horizon);
    JitNoteLookAheadHorizon(horizon);
    return live;
}

}  // namespace jit
