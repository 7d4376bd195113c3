// What the frame reads of the one-byte tables. Internal to cpu/interp.
#pragma once

#include "cpu/interp/interp.h"

struct X86OneByteSlot {
    X86OpcodeBody body;
    u16 flagClass;
    u8 attributes;
};

// The 768 slots of the legacy or the 64-bit table.
const X86OneByteSlot* X86OneByteTable(bool longMode);
