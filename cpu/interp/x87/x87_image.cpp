// The guest FPU image: the load rule, abridged tags and the initial state.
#include "cpu/interp/x87/x87.h"

void X87NoteLoadedControlWord() noexcept {
    u8* value = g_x86.X86Operand.value;
    g_x86.X87ControlUnmasked = static_cast<u8>(~value[0] & 0x3F);
    value[0] |= 0x3F;
}

void X87ControlWordReadback() noexcept { g_x86.X86Operand.value[0] &= static_cast<u8>(~g_x86.X87ControlUnmasked); }

void X87ApplyImageLoadRule() {
    // A loaded image's word is read back with every mask set.
    g_x86.X87ControlUnmasked = 0;
    X87SetImageWord(kX87ImageControl, X87LoadedControlWord(X87ImageWord(kX87ImageControl)));
    // With every exception masked nothing is pending: ES (bit 7) and B
    // (bit 15) clear.
    X87SetImageWord(kX87ImageStatus, static_cast<u16>(X87ImageWord(kX87ImageStatus) & ~0x8080));
}

u8 X87AbridgedTags() {
    const u16 tags = X87ImageWord(kX87ImageTag);
    u8 abridged = 0;
    for (u32 i = 0; i < 8; ++i) {
        if (((tags >> (2 * i)) & 3) != 3) abridged = static_cast<u8>(abridged | 1u << i);
    }
    return abridged;
}

void X87SetAbridgedTags(u8 tags) {
    u16 full = 0;
    for (u32 i = 0; i < 8; ++i) {
        if (!((tags >> i) & 1)) full = static_cast<u16>(full | 3u << (2 * i));
    }
    X87SetImageWord(kX87ImageTag, full);
}

void X87InitializeImage() {
    g_x86.X87ControlUnmasked = 0;
    X87SetImageDword(kX87ImageControl, 0xFFFF037F);
    X87SetImageDword(kX87ImageStatus, 0xFFFF0000);
    X87SetImageDword(kX87ImageTag, 0xFFFFFFFF);
    for (u32 field = kX87ImageIp; field < kX87ImageRegisters; field += 4) X87SetImageDword(field, 0);
    g_x86.X86GuestFpuImage.lastInstructionPointer = 0;
}
