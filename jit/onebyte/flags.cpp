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
    const u8 taken = static_cast<u8>(lo & ~zeroed);
    // Every merge reads and writes the flags dword-wide: a later dword read
    // then takes the value straight from the store.
    const i64 kept = static_cast<i64>(~static_cast<u32>(m));
    if (lo == 0) {
        // OF alone.
        e.Setcc(Cond::O, Rm(al));
        e.Movzx(reg::eax, Rm(al), 1);
        e.Shl(Rm(reg::eax), 4, 11);
        e.And(Rm(flags), 4, kept);
        e.Or(Rm(flags), reg::eax);
        return;
    }
    if (!(m & kJitFlagOf)) {
        // Low byte only: the live flags just computed, from AH.
        e.Lahf();
        e.Movzx(reg::eax, Rm(ah), 1);
        e.And(Rm(reg::eax), 4, taken);
        e.And(Rm(flags), 4, kept);
        e.Or(Rm(flags), reg::eax);
        return;
    }
    // Low flags and OF.
    e.Lahf();
    e.Mov(al, Rm(ah));
    e.Setcc(Cond::O, Rm(ah));
    e.Shl(Rm(ah), 1, 3);
    e.And(Rm(al), 1, taken);
    e.Movzx(reg::eax, Rm(ax), 2);
    e.And(Rm(flags), 4, kept);
    e.Or(Rm(flags), reg::eax);
}

void JitEmitCarryIn(Emitter& e, Cell flags) { e.Bt(Rm(flags), 4, 0); }

void JitEmitZeroUpperHalf(Emitter& e, Cell slot) {
    if (g_x86.X86LongModeEntered) e.MovImm(Rm(CellPlus(slot, 4)), 4, 0);
}

}  // namespace jit
