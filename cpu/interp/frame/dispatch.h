// What the frame reads of the one-byte tables. Internal to cpu/interp.
#pragma once

#include "cpu/interp/frame/interp.h"

struct X86OneByteSlot {
    X86OpcodeBody body;
    u16 flagClass;
    u8 attributes;
};

// The 768 slots of the legacy [0] and the 64-bit table [1].
extern const X86OneByteSlot* const kX86OneByteTables[2];
inline const X86OneByteSlot* X86OneByteTable(bool longMode) { return kX86OneByteTables[longMode ? 1 : 0]; }

// The 704 slots of the ModRM groups, null where no row names one.
extern const X86GroupBody* const kX86GroupBodies;

// Whether a LOCK may precede this group slot's ModRM byte: the row is
// lockable and the operand in memory.
bool X86GroupLockAllowed(u32 index, u8 modrm);

// X86InterpretModrmGroup, inline for the frame's group sites.
inline bool X86RunModrmGroup(u8 modrm, u16 groupBase, u32* extraCycles, X86ImmFetcher fetchImmediate, u32 immSize) {
    const u16 index = static_cast<u16>(((modrm >> 3) & 7) + groupBase);
    const X86GroupBody body = kX86GroupBodies[index];
    bool ok;
    if (body && (!(g_x86.X86PrefixFlags & kPrefixLock) || X86GroupLockAllowed(index, modrm))) [[likely]] {
        ok = body(X86GroupCall{modrm, index, extraCycles, fetchImmediate, immSize});
    } else {
        X86RaiseInvalidOpcode();
        ok = false;
    }
    const u32 cycles = g_x86.X86CycleTable[0x200 + (index & 0xFF) * 2u + g_x86.X86Operand.memOperandFlag];
    if (ok) {
        *extraCycles += cycles;
        if (*extraCycles == 0) *extraCycles = 1;
        return true;
    }
    if (g_x86.X86InstructionAborted && X86AnythingPending()) *extraCycles += cycles;
    return false;
}
