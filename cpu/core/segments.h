// Segment-register objects: lifecycle, descriptor decoding and encoding,
// the page-cache kind, CPL changes and the register-index tables.
#pragma once

#include "cpu/core/state.h"
#include "foundation/types.h"

// The 40-byte segment image of "DESC" and the SMRAM map: base 0-7, limit
// 8-11, attributes 12-15, DPL 16, 0, gate selector 18-19, gate parameter
// bytes 20, zeros 21-23, lower bound 24-27, upper bound 28-31, raw
// descriptor 32-39.
inline constexpr u32 kSegmentImageBytes = 40;
void X86WriteSegmentImage(const X86SegmentRegister& segment, u8 out[kSegmentImageBytes]);
void X86ReadSegmentImage(X86SegmentRegister& segment, const u8 in[kSegmentImageBytes]);

// The page-cache kind the object's fields give: 0 in V86 mode, 7 for CS
// while it is 64-bit code, else the register number when the base is 1 KB
// aligned, else 0.
u16 X86DerivePageCacheKind(const X86SegmentRegister& segment);

void X86SegmentRegisterReset(X86SegmentRegister& segment);
void X86SegmentRegisterInit(X86SegmentRegister& segment);
// A detached copy for temporaries: kind 0, number 0, generic accessors.
void X86SegmentRegisterCopy(X86SegmentRegister& segment, const X86SegmentRegister& source);
// Loads a segment register from a prepared object; the kind is derived and
// the register number stays the object's own.
X86SegmentRegister& X86SegmentRegisterAssign(X86SegmentRegister& segment, const X86SegmentRegister& source);
// Decodes RawDescriptor; only a long-mode flag pointer given writes it
// (temporaries pass a local, the commit of CS passes &X86LongSubMode, which
// alone activates the 64-bit registers).
void X86DecodeDescriptor(X86SegmentRegister& segment, i32* longModeFlag);
void X86EncodeDescriptor(X86SegmentRegister& segment);

// The masks that follow the code mode, from the long-mode sub-mode the
// commit of CS left: RIP wraps at 64 KB on the 8086 class, at 4 GB outside
// 64-bit code and nowhere inside it; the high half of the address mask is
// all ones only in 64-bit code. Every change of CS or of the sub-mode (CS
// loads, mode switches, fast calls, SMM entry and RSM, reset, state load)
// ends here.
void X86FollowCodeMode();

// Advances the generation and installs the accessor set the object's
// AccessorKind names: 0 real, 1 protected and 2 virtual-8086 with the
// recorded paging flag, anything else the generic set (cpu/system/
// installers.h holds the installers).
void X86ReinstallSegmentAccessors(X86SegmentRegister& segment);
// Re-installs the six segment registers.
void X86RefreshSegmentAccessors();
// The switch into real mode: CPL 0, paging off, the real set in the six
// registers, which keep their bases and limits; nothing happens when the
// CPU is in real mode already unless force is set.
bool X86EnterRealMode(u8 force);
// A real-mode SS load: the real push, write and RMW read slots and the six
// stack accessors.
void X86InstallRealStackWriteAccessors(X86SegmentRegister& segment);

// CPL writes. Crossing between 3 and 0-2 with paging on retires the
// linear-page caches and records; the alignment-check flag follows.
void X86SetCpl(u8 level);
void X86SwitchCpl(u8 level);
void X86RestoreCpl();
// Temporary switch for supervisor accesses only: these paths fill no
// linear-page cache, record or one-entry cache, so nothing is retired.
void X86SetTemporaryCpl(u8 level);
// Recomputes the alignment-check flag and re-installs when it changed.
void X86UpdateAlignmentCheck();

// Fills the register tables and initialises the six segment registers.
void X86InitRegisterTables();
