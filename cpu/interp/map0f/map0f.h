// The two-byte opcode map (0F xx): the frame's dispatch rows, the feature
// gates it tests before a body runs, the cycles of the map, and the entry
// points of the interpreters that take over parts of the map later.
//
// One table of 768 slots (size code | second byte), built at compile time
// from the fragments of cpu/interp/map0f/map0f_fragments.h: every slot is named
// by exactly one row (a body, or the hand-off to the FP/SIMD group), and a
// slot named twice or left out stops the build.
//
// The frame, per instruction: fetch the second byte; before the 80386
// only 0F 00-03 and 0F 06 exist (#UD, no cycles); record the row's flag
// class; LOCK is #UD unless the row is lockable (the body then applies the
// rule); the row's gate shut is #UD; then the body. A completed body
// charges CTAB[0x400 + 2 x opcode + memOperandFlag], at least one cycle
// in all; an aborted one charges the same entry only when a fault is
// pending, and nothing when it raised nothing (a VMX "no effect").
#pragma once

#include <array>

#include "cpu/interp/frame/body_steps.h"
#include "cpu/interp/frame/interp.h"

// ---- gates ------------------------------------------------------------------

// What the frame tests between the LOCK rule and the body; a shut gate is
// #UD. Feature bits are those of the guest-visible words (X86FeatureWords).
enum class X86Gate : u8 {
    kNone,
    kModel486,  // model code above 0x3FFF
    kModelPmc,  // above 0x57FF (RDPMC)
    kCmov,      // CPUID.1:EDX bit 15
    kMsr,       // CPUID.1:EDX bit 5
    kTsc,       // CPUID.1:EDX bit 4
    kSep,       // CPUID.1:EDX bit 11
    kSmx,       // CPUID.1:ECX bit 6
    kMmx,       // CPUID.1:EDX bit 23: the FP/SIMD group
};
bool X86GateOpen(X86Gate gate);

// ---- rows -------------------------------------------------------------------

struct X86TwoByteRow {
    u8 first, last;  // second-byte range
    u8 thirds;       // kThird* bits
    // Recorded before the LOCK rule (while recording); bodies whose class
    // depends on more than the opcode record their own.
    u16 flagClass;
    u8 attributes;  // kRowLockable: the body applies the LOCK rule
    X86Gate gate;
    X86OpcodeBody body;
    const char* mnemonic;
};

inline constexpr u32 kTwoByteSlots = 0x300;
const X86TwoByteRow* X86TwoByteRowAt(u32 index);

namespace x86interp {

constexpr X86TwoByteRow TwoByte(u8 first, u8 last, u8 thirds, u16 flagClass, u8 attributes, X86Gate gate,
                                X86OpcodeBody body, const char* name) {
    return {first, last, thirds, flagClass, attributes, gate, body, name};
}
// One row of one opcode for every size.
constexpr X86TwoByteRow AnySize0F(u8 opcode, u16 flagClass, u8 attributes, X86Gate gate, X86OpcodeBody body,
                                  const char* name) {
    return {opcode, opcode, kAllThirds, flagClass, attributes, gate, body, name};
}
// Three rows of one opcode range, one per operand size.
constexpr std::array<X86TwoByteRow, 3> Sized0F(u8 first, u8 last, u16 flagClass, u8 attributes, X86Gate gate,
                                               X86OpcodeBody b16, X86OpcodeBody b32, X86OpcodeBody b64,
                                               const char* name) {
    return {{{first, last, kThird16, flagClass, attributes, gate, b16, name},
             {first, last, kThird32, flagClass, attributes, gate, b32, name},
             {first, last, kThird64, flagClass, attributes, gate, b64, name}}};
}

// The mandatory-prefix class: 66, F2 and F3 as the prefix flags hold them.
inline u8 MandatoryPrefixes() { return g_x86.X86PrefixFlags & (kPrefix66 | kPrefixF2 | kPrefixF3); }

// The ModRM byte, then the r/m operand by width; false after a fault.
template <u32 W>
inline bool FetchModrmRm(X86Insn& insn, u8* modrm, bool read, u32 immSize = 0) {
    return X86FetchCodeByte(*modrm) && X86DecodeRm<W>(*modrm, &insn.extraCycles, read, immSize);
}

}  // namespace x86interp

// ---- cycles -----------------------------------------------------------------

// The built-in 0F-map entries of "CTAB" (region 0x400).
void X86LoadTwoByteCycles(u16* table);

// ---- the parts of the map other interpreters take over ----------------------
// The FP/SIMD group, FEMMS, XGETBV and XSETBV are cpu/interp/simd/simd.h's;
// 3DNow! is cpu/interp/simd/amd3dnow.cpp's, EXTRQ and INSERTQ are
// cpu/interp/map0f/map0f_sse4a.cpp's.

// 0F 0F (AMD models): the 3DNow! instruction after the escape.
bool X86Interpret3DNow(u32 sizeCode, u32* cycles);
// 66/F2 0F 78 and 0F 79 on AMD models: EXTRQ and INSERTQ with the ModRM
// byte still to fetch.
X86Exit X86ExtrqInsertq(X86Insn& insn);

// ---- the task-priority register ----------------------------------------------

// MOV to CR8 stores bits 3:0 in X86Cr8, then tells the local APIC, when
// one has registered, the new priority.
using X86TaskPriorityHook = void (*)(void* context, u8 priority);
void X86SetTaskPriorityHook(X86TaskPriorityHook hook, void* context);
void X86NotifyTaskPriority(u8 priority);
