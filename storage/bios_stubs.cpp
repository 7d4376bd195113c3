// The x86 stubs of the built-in BIOS, byte for byte. Each begins (or, for
// the keyboard interrupt, reaches) the emulator call F1h, n of its vector
// and is written straight into the RAM image; a stub that would not fit
// below the end of RAM is not written.
#include "framework/memory_map.h"
#include "storage/builtin_bios.h"

namespace emu {

namespace {

constexpr u8 kCall = 0xF1;

template <size_t N>
void Emit(CBuiltinBios* bios, u64* position, u8 (&bytes)[N], u64 room = N) {
    const u64 size = g_memoryTables.ramSize;
    u8* ram = g_memoryTables.ramBase;
    (void)bios;
    if (!ram || size < room || *position > size - room) return;
    for (size_t i = 0; i < N; ++i) ram[*position + i] = bytes[i];
    *position += N;
}

}  // namespace

// emulator call; STI; RETF 2
void CBuiltinBios::BuildDefault(CBuiltinBios* bios, u32 vector, u64* position) {
    u8 b[] = {kCall, static_cast<u8>(vector), 0xFB, 0xCA, 0x02, 0x00};
    Emit(bios, position, b);
}

void CBuiltinBios::BuildIret(CBuiltinBios* bios, u32, u64* position) {
    u8 b[] = {0xCF};
    Emit(bios, position, b);
}

// emulator call; save the registers; INT 1Ch; EOI; restore; IRET
void CBuiltinBios::BuildTimer(CBuiltinBios* bios, u32 vector, u64* position) {
    u8 b[] = {kCall, static_cast<u8>(vector), 0x50, 0x51, 0x52, 0x53, 0x55, 0x56, 0x57, 0x06, 0x1E, 0xCD, 0x1C,
              0xB0, 0x20, 0xE6, 0x20, 0x1F, 0x07, 0x5F, 0x5E, 0x5D, 0x5B, 0x5A, 0x59, 0x58, 0xCF};
    Emit(bios, position, b);
}

// The scan code goes to the service in AL with CF set: nothing between
// IN AL,60h and JNC touches the carry, so the call always runs.
void CBuiltinBios::BuildKeyboard(CBuiltinBios* bios, u32 vector, u64* position) {
    u8 b[] = {0x50, 0x51, 0x52, 0x53, 0x55, 0x56, 0x57, 0x1E, 0x06, 0xF9, 0xB4, 0x4F, 0xE4, 0x60, 0x73, 0x02,
              kCall, static_cast<u8>(vector), 0xB0, 0x20, 0xE6, 0x20, 0x07, 0x1F, 0x5F, 0x5E, 0x5D, 0x5B,
              0x5A, 0x59, 0x58, 0xCF};
    Emit(bios, position, b);
}

void CBuiltinBios::BuildEndOfInterrupt(CBuiltinBios* bios, u32, u64* position) {
    u8 b[] = {0x50, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF};
    Emit(bios, position, b);
}

void CBuiltinBios::BuildCallIret(CBuiltinBios* bios, u32 vector, u64* position) {
    u8 b[] = {kCall, static_cast<u8>(vector), 0xCF};
    Emit(bios, position, b);
}

// AH = 0 waits with interrupts on until the buffer's head and tail differ.
void CBuiltinBios::BuildKeyboardRead(CBuiltinBios* bios, u32 vector, u64* position) {
    u8 b[] = {0x80, 0xFC, 0x00, 0x75, 0x13, 0xFB, 0x50, 0x1E, 0xB8, 0x40, 0x00, 0x8E, 0xD8, 0xA1, 0x1A,
              0x00, 0x3B, 0x06, 0x1C, 0x00, 0x74, 0xF7, 0x1F, 0x58, kCall, static_cast<u8>(vector), 0xFB,
              0xCA, 0x02, 0x00};
    Emit(bios, position, b);
}

void CBuiltinBios::BuildPrinter(CBuiltinBios* bios, u32, u64* position) {
    u8 b[] = {0xFB, 0xCA, 0x02, 0x00};
    Emit(bios, position, b);
}

// Reads CMOS register C so the RTC raises its next interrupt, then EOI to
// both 8259s.
void CBuiltinBios::BuildRtc(CBuiltinBios* bios, u32, u64* position) {
    u8 b[] = {0x50, 0xB0, 0x0C, 0xE6, 0x70, 0xE4, 0x71, 0xB0, 0x20, 0xE6, 0xA0, 0xE6, 0x20, 0x58, 0xCF};
    Emit(bios, position, b);
}

// The entry at offset 0 of a paragraph, the device name at offset 10,
// where EMS-aware programs look for it through the INT 67h segment. Bytes
// 6-9 keep what they held.
void CBuiltinBios::BuildEms(CBuiltinBios* bios, u32 vector, u64* position) {
    const u64 size = g_memoryTables.ramSize;
    u8* ram = g_memoryTables.ramBase;
    (void)bios;
    if (!ram || size < 20 || *position > size - 20) return;
    u8* at = ram + *position;
    const u8 entry[] = {kCall, static_cast<u8>(vector), 0xFB, 0xCA, 0x02, 0x00};
    for (u32 i = 0; i < sizeof entry; ++i) at[i] = entry[i];
    const char name[] = "EMMXXXX0";
    for (u32 i = 0; i < 9; ++i) at[10 + i] = static_cast<u8>(name[i]);
    const u16 segment = static_cast<u16>(*position >> 4);
    const u32 table = vector * 4;
    if (table + 4 <= size) {
        ram[table] = 0;
        ram[table + 1] = 0;
        ram[table + 2] = static_cast<u8>(segment);
        ram[table + 3] = static_cast<u8>(segment >> 8);
    }
    *position += 19;
}

}  // namespace emu
