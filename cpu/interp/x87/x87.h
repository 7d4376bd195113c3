// The x87 interpreter (escapes D8-DF) and the guest FPU image it keeps:
// the 108-byte protected-mode FNSAVE layout in X86GuestFpuImage, beside it
// the last x87 instruction pointer. Between image users the guest state may
// live in the host unit (host_x87.h); every reader or writer of the image
// below calls X86SaveGuestFpuState first.
//
// No x87 exception reaches the guest (no #MF): the six exception masks of
// the control word are always set, in the image and in the host unit, and
// conditions only set the sticky flags of the status word.
#pragma once

#include <cstring>

#include "cpu/core/state.h"
#include "foundation/types.h"

// ---- the image

inline constexpr u32 kX87ImageControl = 0, kX87ImageStatus = 4, kX87ImageTag = 8, kX87ImageIp = 12,
                     kX87ImageCs = 16, kX87ImageDp = 20, kX87ImageDs = 24, kX87ImageRegisters = 28;
inline constexpr u32 kX87ImageBytes = 108;

inline u8* X87Image() { return g_x86.X86GuestFpuImage.fsave; }
inline u16 X87ImageWord(u32 offset) { return static_cast<u16>(X87Image()[offset] | X87Image()[offset + 1] << 8); }
inline u32 X87ImageDword(u32 offset) {
    u32 v;
    std::memcpy(&v, X87Image() + offset, 4);
    return v;
}
inline void X87SetImageWord(u32 offset, u16 value) { std::memcpy(X87Image() + offset, &value, 2); }
inline void X87SetImageDword(u32 offset, u32 value) { std::memcpy(X87Image() + offset, &value, 4); }
// Register slot i in stack order (ST(i), and MMi).
inline u8* X87ImageRegister(u32 slot) { return X87Image() + kX87ImageRegisters + 10 * (slot & 7); }

// What every load of a control word keeps: precision, rounding and bit 12;
// bits 0-6 set (every exception masked), bits 7 and 13-15 clear.
inline constexpr u16 X87LoadedControlWord(u16 value) { return static_cast<u16>((value & 0x1F00) | 0x7F); }

// The control word the guest reads back: the unit's (or the image's) word
// with the masks the guest left clear clear again.
inline u16 X87GuestControlWord(u16 unitWord) { return static_cast<u16>(unitWord & ~g_x86.X87ControlUnmasked); }
// FLDCW's operand in X86Operand.value: its clear masks are noted and the
// word the unit loads, every mask set, is left in the buffer.
void X87NoteLoadedControlWord() noexcept;
// FNSTCW's stored word in X86Operand.value becomes the guest's word.
void X87ControlWordReadback() noexcept;

// The rule after every image load (FLDENV, FRSTOR, FXRSTOR, XRSTOR, a
// state load): the control word by the rule above (read back so, masks
// set), then the exception
// summary and busy bits of the status word follow the unmasked pending
// exceptions, of which there are none.
void X87ApplyImageLoadRule();

// Abridged tags (FXSAVE byte 4): bit i set when physical register i is not
// empty; the load gives such a register tag 00 (valid), the others 11.
u8 X87AbridgedTags();
void X87SetAbridgedTags(u8 tags);

// The FNINIT state in the image (after a save): control 0x037F with every
// mask, status 0, all tags empty; the last x87 instruction pointer 0.
void X87InitializeImage();

// ---- the interpreter

// The residency oracle's build: the guest state loaded and saved around
// every x87 instruction, interpreted and translated alike.
#if ZAN_X87_PER_INSTRUCTION
inline constexpr bool kX87PerInstruction = true;
#else
inline constexpr bool kX87PerInstruction = false;
#endif

// The store probe of a bytes-wide store at X86Operand (FST, FISTP, FNSTCW
// ...): every check and translation its write makes, nothing stored.
// Skipped while the probe-suppression flag ("FWRB1") is set.
bool X87ProbeStore(u32 bytes);
// Routines of translated code on X86Operand: the probe by width, FISTTP
// into the buffer, FNINIT (the state saved, the image initialised).
bool X87ProbeStoreWord() noexcept;
bool X87ProbeStoreDword() noexcept;
bool X87ProbeStoreQword() noexcept;
bool X87ProbeStoreTword() noexcept;
void X87FisttpWord() noexcept;
void X87FisttpDword() noexcept;
void X87FisttpQword() noexcept;
void X87Reinitialize() noexcept;

// The x87 cost classes 0x300-0x373 of the built-in cycle table.
void X87LoadBuiltinCycleClasses();

// The MMX transition (every instruction with an MMX register operand, after
// its checks): the guest state into the image, TOP 0, every tag valid, the
// MMX-active flag set.
void X86MmxTransition();
// The MMX write rule: bytes 8-9 of a written MMX register's slot become
// 0xFFFF.
inline void X86MmxMarkWritten(u32 index) {
    u8* slot = X87ImageRegister(index);
    slot[8] = slot[9] = 0xFF;
}
// EMMS and FEMMS (the 0F map's case checks for an AMD model first): the
// checks (LOCK #UD; MMX, for FEMMS 3DNow!, or CR0.EM #UD; CR0.TS #NM),
// then every tag empty, TOP 0, MMX-active clear. false after a fault.
bool X86Emms();
bool X86Femms();
