/*
 * Emits host code that brings guest flags from the host flags into the guest flags word. A
 * write-back is either deferred to the host state or gathers the live bits in EAX and merges them.
 * Deferring and superseding share one test.
 */
#include "jit/onebyte/flags.h"

#include "cpu/core/state.h"
#include "jit/speed/host_state.h"

namespace jit {

using reg::ah;
using reg::al;
using reg::ax;

bool JitFlagsStayInHost(Emitter& e, Cell flags) {
    const JitHostState* host = e.HostState();
    return host != nullptr && host->LazyFlags() && !host->Busy() && flags.offset == JIT_CELL(X86Rflags).offset;
}

void JitSupersedeFlags(Emitter& e, Cell flags, u16 written) {
    if (JitFlagsStayInHost(e, flags)) e.HostState()->DropFlags(e, written);
}

void JitEmitFlagWriteBack(Emitter& e, u16 live, Cell flags, u16 zeroed) {
    const u16 m = live & kJitFlagsAll;
    if (m == 0) return;
    // Lazy flags: the host flags keep them until something needs them.
    if (JitFlagsStayInHost(e, flags)) {
        e.HostState()->DeferFlagWriteBack(e, m, zeroed);
        return;
    }
    const u8 lo = static_cast<u8>(m & 0xFF);
    // Zeroed bits drop out here but stay in m, so the merge clears them and sets nothing.
    const u8 taken = static_cast<u8>(lo & ~zeroed);
    if (lo == 0) {
        // OF alone.
        e.Setcc(Cond::O, Rm(al));
        e.Movzx(reg::eax, Rm(al), 1);
        e.Shl(Rm(reg::eax), 4, 11);
    } else if (!(m & kJitFlagOf)) {
        // Low byte only: the live flags just computed, from AH.
        e.Lahf();
        e.Movzx(reg::eax, Rm(ah), 1);
        e.And(Rm(reg::eax), 4, taken);
    } else {
        // Low flags and OF.
        e.Lahf();
        e.Mov(al, Rm(ah));
        // OF must be taken before the shift and AND overwrite it; MOV changes no flags. With OF
        // set, AH goes 1, then 8: bit 11 of AX.
        e.Setcc(Cond::O, Rm(ah));
        e.Shl(Rm(ah), 1, 3);
        e.And(Rm(al), 1, taken);
        e.Movzx(reg::eax, Rm(ax), 2);
    }
    JitEmitMergeFlagBits(e, flags, m, reg::eax);
}

void JitEmitMergeFlagBits(Emitter& e, Cell flags, u16 mask, Reg bits) {
    e.And(Rm(flags), 4, static_cast<i64>(~static_cast<u32>(mask)));
    e.Or(Rm(flags), Reg{bits.code, 4});
}

void JitEmitCarryIn(Emitter& e, Cell flags) { e.Bt(Rm(flags), 4, 0); }

void JitEmitZeroUpperHalf(Emitter& e, Cell slot) {
    // Tested while translating; the emitted code holds only the store.
    if (g_x86.X86LongModeEntered) e.MovImm(Rm(CellPlus(slot, 4)), 4, 0);
}

}  // namespace jit
