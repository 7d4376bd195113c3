// The rows the frame serves itself: prefixes, REX, the 0F, x87 and VEX
// escapes, WAIT and the sites of the ModRM groups.
#pragma once

#include "cpu/interp/frame/interp.h"

// Points both the data and the stack default at the named segment, so the override also reaches
// stack-relative operands. In 64-bit code these four leave the segments alone, yet still cancel a
// REX before them and are charged.
X86Exit X86PrefixEs(X86Insn& insn);
X86Exit X86PrefixCs(X86Insn& insn);
X86Exit X86PrefixSs(X86Insn& insn);
X86Exit X86PrefixDs(X86Insn& insn);
X86Exit X86PrefixFs(X86Insn& insn);
X86Exit X86PrefixGs(X86Insn& insn);
// The prefix loop takes 66h inline and does not call this body, so a change belongs in
// OperandSizePrefix and FirstOperandSizePrefix.
X86Exit X86PrefixOperandSize(X86Insn& insn);
// Only the first 67h counts: 64-bit code goes from 1 to -1, other code swaps 0 and -1.
X86Exit X86PrefixAddressSize(X86Insn& insn);
X86Exit X86PrefixLock(X86Insn& insn);
// The later of F2 and F3 wins in repState while both flag bits stay set; repeating the one in
// force is not charged again.
X86Exit X86PrefixRepne(X86Insn& insn);
X86Exit X86PrefixRep(X86Insn& insn);
// 0x4D, for example, has W, R and B set: size code 0x200, X86RexR and X86RexB 8, X86RexX 0.
X86Exit X86PrefixRex(X86Insn& insn);
X86Exit X86Escape0F(X86Insn& insn);
X86Exit X86EscapeX87(X86Insn& insn);
X86Exit X86Wait(X86Insn& insn);
// Outside 64-bit code C4 and C5 may be LES or LDS; X86TakeVexEscape decides there by the top two
// bits of the next byte.
X86Exit X86EscapeVex(X86Insn& insn);
// The opcodes that hand their ModRM byte to X86InterpretModrmGroup.
template <u8 Opcode>
X86Exit X86GroupSite(X86Insn& insn);

// The loop tests kRowLockable on the bytes after a LOCK, further prefixes included: without it on
// 66h, F0 66 01 would end in #UD at the second byte. While recording, each byte's class replaces
// the one before, so a prefix's kFlagClassNone gives way to the opcode's.
inline constexpr X86OpcodeRow kFrameRows[] = {
    {0x26, 0x26, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86PrefixEs, "ES:"},
    {0x2E, 0x2E, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86PrefixCs, "CS:"},
    {0x36, 0x36, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86PrefixSs, "SS:"},
    {0x3E, 0x3E, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86PrefixDs, "DS:"},
    {0x64, 0x64, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86PrefixFs, "FS:"},
    {0x65, 0x65, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86PrefixGs, "GS:"},
    {0x66, 0x66, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86PrefixOperandSize, "o16/o32"},
    {0x67, 0x67, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86PrefixAddressSize, "a16/a32"},
    {0xF0, 0xF0, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86PrefixLock, "LOCK"},
    {0xF2, 0xF2, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86PrefixRepne, "REPNE"},
    {0xF3, 0xF3, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86PrefixRep, "REP"},
    {0x40, 0x4F, kAllThirds, kModeLong, kFlagClassNone, kRowLockable, X86PrefixRex, "REX"},
    {0x0F, 0x0F, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86Escape0F, "0F"},
    {0xD8, 0xDF, kAllThirds, kAllModes, kFlagClassNone, 0, X86EscapeX87, "ESC"},
    {0x9B, 0x9B, kAllThirds, kAllModes, kFlagClassNoFlags, 0, X86Wait, "WAIT"},
    {0xC4, 0xC5, kAllThirds, kModeLong, kFlagClassNone, kRowLockable, X86EscapeVex, "VEX"},
    {0x80, 0x80, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86GroupSite<0x80>, "grp1 Eb,Ib"},
    {0x81, 0x81, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86GroupSite<0x81>, "grp1 Ev,Iz"},
    {0x82, 0x82, kAllThirds, kModeLegacy, kFlagClassNone, kRowLockable, X86GroupSite<0x82>, "grp1 Eb,Ib"},
    {0x83, 0x83, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86GroupSite<0x83>, "grp1 Ev,Ib"},
    {0xC0, 0xC0, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86GroupSite<0xC0>, "grp2 Eb,Ib"},
    {0xC1, 0xC1, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86GroupSite<0xC1>, "grp2 Ev,Ib"},
    {0xD0, 0xD0, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86GroupSite<0xD0>, "grp2 Eb,1"},
    {0xD1, 0xD1, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86GroupSite<0xD1>, "grp2 Ev,1"},
    {0xD2, 0xD2, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86GroupSite<0xD2>, "grp2 Eb,CL"},
    {0xD3, 0xD3, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86GroupSite<0xD3>, "grp2 Ev,CL"},
    {0xF6, 0xF6, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86GroupSite<0xF6>, "grp3 Eb"},
    {0xF7, 0xF7, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86GroupSite<0xF7>, "grp3 Ev"},
    {0xFE, 0xFE, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86GroupSite<0xFE>, "grp4 Eb"},
    {0xFF, 0xFF, kAllThirds, kAllModes, kFlagClassNone, kRowLockable, X86GroupSite<0xFF>, "grp5 Ev"},
};
