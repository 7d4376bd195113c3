// Texts of the debugger's register listing.
#pragma once

#include "cpu/core/state.h"
#include "foundation/strings.h"

// N O D I T S Z A P C, "-" for a clear flag (N only above the 286 class).
common::CNarrowString X86FlagsText();

struct X86SegmentDescription {
    bool found = true;
    u32 base = 0;
    u16 selector = 0;
    u32 limit = 0;
    const char* typeName = "";
    bool isGate = false;
    int size = 16;
};
X86SegmentDescription X86DescribeSegment(const X86SegmentRegister& segment);
