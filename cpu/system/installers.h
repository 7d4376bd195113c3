// Accessor-set installation and the CPU mode switches. Installing a set
// puts the first-use selectors (or, in 64-bit code and for the generic set,
// the generic forms) into a segment object's slots and advances its
// generation, which retires every record and cache entry keyed by it.
//
// Sets by accessor kind: 0 real, 1 protected (the 64-bit column while
// 64-bit code runs), 2 virtual-8086, any other value generic. With
// X86ForceGenericAccessors set every installer puts the generic column
// (the 64-bit column in 64-bit code) and records its own kind.
#pragma once

#include "cpu/core/segments.h"
#include "cpu/core/state.h"
#include "foundation/types.h"

void X86InstallRealAccessors(X86SegmentRegister& segment);
void X86InstallProtAccessors(X86SegmentRegister& segment, u8 paging);
// Also keeps the page-cache kind 0: nothing is recorded by segment offset
// in virtual-8086 mode.
void X86InstallV86Accessors(X86SegmentRegister& segment, u8 paging);
// The generic column; the recorded kind stays.
void X86InstallGenericAccessors(X86SegmentRegister& segment);
// Real-mode write and RMW read slots only (a data-segment load that changed
// only the page-cache kind); the code form adds the code translator.
void X86InstallRealWriteAccessors(X86SegmentRegister& segment);
void X86InstallRealCodeWriteAccessors(X86SegmentRegister& segment);
// Advances the generation and re-arms the code translator.
void X86ResetCodeTranslator(X86SegmentRegister& segment);

// Mode switches; none can fail. Each charges its cycles, sets the
// interrupt shadow, re-installs the six segment registers, flushes the
// TLBs and linear caches and makes the runner look its position up again.
// X86EnterRealMode, X86ReinstallSegmentAccessors and
// X86InstallRealStackWriteAccessors are declared with the segment objects
// (cpu/core/segments.h) and defined here.
// Protected mode (longMode: entry into compatibility mode): CPL 0, the
// segments keep their contents.
// Virtual-8086 mode: CPL 3, every segment a 64 KB writable segment at
// selector x 16.
bool X86EnterProtectedMode(u8 force, u8 longMode);
bool X86EnterV86Mode(u8 force);
