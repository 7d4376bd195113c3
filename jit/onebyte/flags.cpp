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
    if (lo == 0) {
        // OF alone: bit 3 of the flags' second byte.
        e.Setcc(Cond::O, Rm(ah));
        e.Shl(Rm(ah), 1, 3);
        e.Mov(al, Rm(CellPlus(flags, 1)));
        e.And(Rm(al), 1, 0xF7);
        e.Or(Rm(al), ah);
        e.Mov(Rm(CellPlus(flags, 1)), al);
        return;
    }
    if (!(m & kJitFlagOf)) {
        // Low byte only: AH keeps the live flags just computed, AL the
        // others as they were.
        e.Lahf();
        e.Mov(al, Rm(flags));
        e.And(Rm(ax), 2, static_cast<i64>((static_cast<u32>(taken) << 8) | (~lo & 0xFFu)));
        e.Or(Rm(al), ah);
        e.Mov(Rm(flags), al);
        return;
    }
    // Low flags and OF, merged word-wide.
    e.Lahf();
    e.Mov(al, Rm(ah));
    e.Setcc(Cond::O, Rm(ah));
    e.Shl(Rm(ah), 1, 3);
    e.And(Rm(al), 1, taken);
    e.And(Rm(flags), 2, static_cast<u16>(~m));
    e.Or(Rm(flags), ax);
}

void JitEmitCarryIn(Emitter& e, Cell flags) { e.Bt(Rm(flags), 4, 0); }

void JitEmitZeroUpperHalf(Emitter& e, Cell slot) {
    if (g_x86.X86LongModeEntered) e.MovImm(Rm(CellPlus(slot, 4)), 4, 0);
}

}  // namespace jit
