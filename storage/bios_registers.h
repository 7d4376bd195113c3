// The x86 registers and guest memory as the built-in BIOS services see
// them: the parts of RAX-RDI by name, the carry and zero flags, real-mode
// segment loads, and linear supervisor accesses whose failed reads give 0.
#pragma once

#include "cpu/core/segments.h"
#include "cpu/core/state.h"
#include "cpu/paging/paging.h"
#include "cpu/system/system.h"
#include "foundation/types.h"

namespace emu::bios {

inline u16 Word(int reg) { return static_cast<u16>(X86Gpr[reg]); }
inline u8 Low(int reg) { return static_cast<u8>(X86Gpr[reg]); }
inline u8 High(int reg) { return static_cast<u8>(X86Gpr[reg] >> 8); }
inline void SetWord(int reg, u16 v) { X86Gpr[reg] = (X86Gpr[reg] & ~0xFFFFull) | v; }
inline void SetLow(int reg, u8 v) { X86Gpr[reg] = (X86Gpr[reg] & ~0xFFull) | v; }
inline void SetHigh(int reg, u8 v) { X86Gpr[reg] = (X86Gpr[reg] & ~0xFF00ull) | static_cast<u64>(v) << 8; }

inline u16 AX() { return Word(kRegRax); }
inline u16 BX() { return Word(kRegRbx); }
inline u16 CX() { return Word(kRegRcx); }
inline u16 DX() { return Word(kRegRdx); }
inline u8 AL() { return Low(kRegRax); }
inline u8 AH() { return High(kRegRax); }
inline u8 BL() { return Low(kRegRbx); }
inline u8 CL() { return Low(kRegRcx); }
inline u8 CH() { return High(kRegRcx); }
inline u8 DL() { return Low(kRegRdx); }
inline u8 DH() { return High(kRegRdx); }
inline void SetAL(u8 v) { SetLow(kRegRax, v); }
inline void SetAH(u8 v) { SetHigh(kRegRax, v); }

inline constexpr u64 kCarry = 1, kZero = 0x40;
inline bool Carry() { return (X86Rflags & kCarry) != 0; }
inline void SetCarry(bool on) { X86Rflags = on ? X86Rflags | kCarry : X86Rflags & ~kCarry; }
inline void SetZero(bool on) { X86Rflags = on ? X86Rflags | kZero : X86Rflags & ~kZero; }
// AH = 01h with CF set: the services' common error.
inline void Fail(u8 code = 0x01) {
    SetAH(code);
    SetCarry(true);
}
inline void Succeed() {
    SetAH(0);
    SetCarry(false);
}

// A segment register takes selector and base as in real mode, with its
// accessors installed again.
inline void LoadRealSegment(X86SegmentRegister& segment, u16 selector) {
    segment.Selector = selector;
    segment.Base = static_cast<u64>(selector) << 4;
    X86ReinstallSegmentAccessors(segment);
}

inline u8 ReadByte(u32 linear) {
    u8 v = 0;
    return MemSystemReadByte(linear, &v, false) ? v : 0;
}
inline u16 ReadWord(u32 linear) {
    u16 v = 0;
    return MemSystemReadWord(linear, &v, false) ? v : 0;
}
inline u32 ReadDword(u32 linear) {
    u32 v = 0;
    return MemSystemReadDword(linear, &v, false) ? v : 0;
}
inline bool WriteByte(u32 linear, u8 v) { return MemSystemWriteByte(linear, v, false); }
inline bool WriteWord(u32 linear, u16 v) { return MemSystemWriteWord(linear, v, false); }
inline bool WriteDword(u32 linear, u32 v) { return MemSystemWriteDword(linear, v, false); }

// Segment base + the 16-bit offset, as the services address ES:DI and DS:SI.
inline u32 At(const X86SegmentRegister& segment, u16 offset) { return static_cast<u32>(segment.Base) + offset; }

// The target of a vector table entry: segment x 16 + offset.
inline u32 VectorTarget(u32 vector) {
    const u32 entry = ReadDword(vector * 4);
    return (entry >> 16) * 16 + (entry & 0xFFFF);
}

}  // namespace emu::bios
