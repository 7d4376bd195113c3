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
