/*
 * Emulates the LPC bridge function of Intel's ICH south bridges, with tables that give each
 * register's place, reset value and writable bits by chip generation. Configuration accesses from
 * 40h up are looked up in one table and stored in chipRegisters; a write to a base or control
 * register then places, moves or withdraws the ACPI, GPIO or root complex window. Accesses inside
 * a window reach static handlers, which subtract the placed base and pass the offset to the
 * block's read or write method. Start withdraws the windows and resets the blocks before the timer
 * runs. Loading checks a complete copy of the state first, then rebuilds the windows and the timer
 * from it.
 */
#include "machine/ich_lpc.h"

#include <cstring>
#include <memory>
#include <type_traits>

#include "devices/field_table.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"
#include "framework/bus_clock.h"
#include "framework/computer_interface.h"
#include "machine/ich_windows.h"

namespace emu {

namespace {

// These names identify the windows to ich_windows: placing, removing and detaching must use the
// same string, or a window placed under one name would stay behind.
constexpr const char* kAcpiWindow = "ACPI";
constexpr const char* kGpioWindow = "GPIO";
constexpr const char* kRootWindow = "RCRB";
// Start uses this name twice: to register the event kind and to clear such events from the CPU's
// list.
constexpr const char* kTimerEvent = "TIMEREvent";
constexpr i32 kTop = 1000;  // "and above"

// Copies size bytes of a register value from sub on into out.
void CopyOut(void* out, u64 value, u32 sub, u32 size) {
    // Bytes leave lowest first, so 4567h read with sub 1 and size 1 gives 45h. Callers must keep
    // sub + size within 8, because shifting a u64 by 64 or more is undefined.
    for (u32 i = 0; i < size; ++i) static_cast<u8*>(out)[i] = static_cast<u8>(value >> (8 * (sub + i)));
}

// The register value with size bytes of value merged in at sub.
u64 Merge(u64 old, u32 sub, u32 size, const void* value) {
    // Writing the two bytes AAh, BBh at sub 1 over 11223344h gives 11BBAA44h: bytes outside the
    // access keep their old value.
    for (u32 i = 0; i < size; ++i) {
        const u32 shift = 8 * (sub + i);
        // The byte is widened to u64 before the shift; as an int it could not reach the upper half
        // of an 8-byte register.
        old = (old & ~(0xFFull << shift)) | static_cast<u64>(static_cast<const u8*>(value)[i]) << shift;
    }
    return old;
}

// Only the bytes written, in register position (for write-1-to-clear).
u64 Written(u32 sub, u32 size, const void* value) { return Merge(0, sub, size, value); }

// Width 8 needs its own case, since a shift by 64 is undefined. Width 2 gives FFFFh.
u64 WidthMask(u32 width) { return width >= 8 ? ~0ull : (1ull << (8 * width)) - 1; }

// ============================================================================
// Configuration registers 40h-F3h.

enum class CfgAction : u8 { kNone, kAcpiBase, kAcpiControl, kGpioBase, kGpioControl, kRootBase, kFeatureData };

// One configuration register for a span of generations. An offset may have several rows as long as
// their generations do not overlap, and rows of different generations may share bytes of the
// block.
struct CfgRegister {
    u8 offset;
    u8 width;
    i16 low;   // generations low..high
    i16 high;
    u8 block;  // offset in the 152-byte block
    // Reset value and writable mask are functions, so one row can serve a span of generations
    // whose values differ within it.
    u32 (*reset)(i32 g);
    // Bits outside this mask become 0 on a write, whatever they held before, unless readsOne
    // forces them to 1.
    u32 (*writable)(i32 g);
    // Put in by writes, not by the reset, so the reset value has to carry these bits itself, as
    // the base registers do with a reset value of 1.
    u32 readsOne;
    // Writes that fit the register succeed and change nothing.
    bool readOnly;
    // Served only when the access starts at the first offset (DCh); for
    // generation 60 only the low half starts an access (84h, 88h).
    u8 flags;
    // What WriteConfig does once the new value is stored; kFeatureData instead makes ReadConfig
    // compute the value.
    CfgAction action;
};

constexpr u8 kFirstOnly = 1;
// Leaves 86h-87h and 8Ah-8Bh of generation 60 to the common header code when an access starts
// there.
constexpr u8 kLowHalfAt60 = 2;

u32 Zero(i32) { return 0; }
u32 All(i32) { return 0xFFFFFFFFu; }

// Wraps a constant in a lambda without captures, which converts to the plain function pointer the
// table holds; the generation is ignored.
#define K(v) [](i32) -> u32 { return v; }

// A value that steps with the generation: that of the first step whose
// bound lies above it.
struct GenerationStep {
    // Exclusive bound: a step of 60 serves generations up to 59.
    i32 below;
    u32 value;
};
// Bound of the last step, above any generation in use, so the search in ByGeneration ends there.
constexpr i32 kAnyLater = 0x7FFFFFFF;

// The array is taken by reference so that its length N is deduced and no table has to pass its
// size.
template <size_t N>
u32 ByGeneration(const GenerationStep (&steps)[N], i32 g) {
    // The steps must be in ascending order because the first match wins. For PmConfig1Mask,
    // generation 59 stops at bound 60 and gets FA73h, while 60 goes on to bound 70 and gets FE73h.
    for (const GenerationStep& step : steps)
        if (g < step.below) return step.value;
    // Reached just for a generation equal to kAnyLater, which is not below its own bound; it takes
    // the last value too.
    return steps[N - 1].value;
}

// Writable bits of the 16-bit register at A0h. The table row covers all generations, so every step
// here can be used.
u32 PmConfig1Mask(i32 g) {
    static constexpr GenerationStep kSteps[] = {
        {10, 0xFA20}, {20, 0xFA60}, {30, 0xFE63}, {40, 0xFE23}, {60, 0xFA73}, {70, 0xFE73}, {80, 0xFE53},
        {110, 0xFE73}, {140, 0xFE1B}, {kAnyLater, 0xFE5B}};
    return ByGeneration(kSteps, g);
}

// Writable bits of the 16-bit register at A2h. From generation 140 the mask is 78FFh, which
// includes the 2000h that the register then resets to.
u32 PmConfig2Mask(i32 g) {
    static constexpr GenerationStep kSteps[] = {
        {20, 0x0001}, {40, 0x0003}, {50, 0x007B}, {60, 0x009F}, {80, 0x00FF}, {90, 0x009F}, {110, 0x00FF},
        {120, 0x00FD}, {140, 0x00FF}, {kAnyLater, 0x78FF}};
    return ByGeneration(kSteps, g);
}

// Writable bits of D0h as it exists up to generation 59. From 60 another row with full write
// access serves that offset, so the last step here stands for 50-59.
u32 GeneralControlMask(i32 g) {
    static constexpr GenerationStep kSteps[] = {
        {10, 0x01003D47}, {20, 0x03003D47}, {30, 0x03003DC7}, {40, 0x03203DC7}, {50, 0x032C3DC7},
        {kAnyLater, 0x030DBFC7}};
    return ByGeneration(kSteps, g);
}

// Writable bits of F2h, which has a row up to generation 59; later generations have the 4-byte
// root complex base over those bytes.
u32 FunctionDisableMask(i32 g) {
    static constexpr GenerationStep kSteps[] = {
        {10, 0x016E}, {30, 0x017E}, {40, 0x076B}, {50, 0xC76B}, {kAnyLater, 0xCF6F}};
    return ByGeneration(kSteps, g);
}

// Registers that moved between generations keep their place in the block: the GPIO base is at 58h
// up to 59 and at 48h from 60, but both rows store at block offset 04h, so UpdateGpioWindow needs
// no case for it. A new row must not share block bytes with another row of the same generation, or
// a write to one register would change the other.
const CfgRegister kCfgRegisters[] = {
    {0x40, 4, 0, kTop, 0x80, K(1), K(0xFF80), 1, false, 0, CfgAction::kAcpiBase},
    {0x44, 1, 0, kTop, 0x84, Zero, [](i32 g) -> u32 { return g <= 59 ? 0x17 : 0x87; }, 0, false, 0,
     CfgAction::kAcpiControl},
    {0x48, 4, 60, kTop, 0x04, K(1), K(0xFFC0), 1, false, 0, CfgAction::kGpioBase},
    {0x4C, 1, 60, kTop, 0x08, Zero, [](i32 g) -> u32 { return g <= 89 ? 0x10 : 0x11; }, 0, false, 0,
     CfgAction::kGpioControl},
    {0x4E, 2, 0, 59, 0x00, Zero, K(0x0003), 0, false, 0, CfgAction::kNone},
    {0x54, 1, 0, 59, 0x02, Zero, K(0x0F), 0, false, 0, CfgAction::kNone},
    {0x58, 4, 0, 59, 0x04, K(1), K(0xFFC0), 1, false, 0, CfgAction::kGpioBase},
    {0x5C, 1, 0, 59, 0x08, Zero, K(0x10), 0, false, 0, CfgAction::kGpioControl},
    {0x60, 4, 0, kTop, 0x88, K(0x80808080), K(0x8F8F8F8F), 0, false, 0, CfgAction::kNone},
    {0x64, 1, 0, kTop, 0x8C, K(0x10), K(0xFF), 0, false, 0, CfgAction::kNone},
    {0x68, 4, 20, kTop, 0x30, K(0x80808080), K(0x8F8F8F8F), 0, false, 0, CfgAction::kNone},
    {0x6C, 2, 90, kTop, 0x64, K(0x00F8), K(0xFFFF), 0, false, 0, CfgAction::kNone},
    {0x70, 2, 100, kTop, 0x70, K(0x00F8), K(0xFFFF), 0, false, 0, CfgAction::kNone},
    {0x72, 2, 100, kTop, 0x72, K(0x00F8), K(0xFFFF), 0, false, 0, CfgAction::kNone},
    {0x74, 2, 100, kTop, 0x74, K(0x00F8), K(0xFFFF), 0, false, 0, CfgAction::kNone},
    {0x76, 2, 100, kTop, 0x76, K(0x00F8), K(0xFFFF), 0, false, 0, CfgAction::kNone},
    {0x78, 2, 100, kTop, 0x78, K(0x00F8), K(0xFFFF), 0, false, 0, CfgAction::kNone},
    {0x7A, 2, 100, kTop, 0x7A, K(0x00F8), K(0xFFFF), 0, false, 0, CfgAction::kNone},
    {0x7C, 2, 100, kTop, 0x7C, K(0x00F8), K(0xFFFF), 0, false, 0, CfgAction::kNone},
    {0x7E, 2, 100, kTop, 0x7E, K(0x00F8), K(0xFFFF), 0, false, 0, CfgAction::kNone},
    {0x80, 1, 60, kTop, 0x17, Zero, K(0x77), 0, false, 0, CfgAction::kNone},
    {0x81, 1, 60, kTop, 0x18, Zero, K(0x13), 0, false, 0, CfgAction::kNone},
    {0x82, 2, 60, kTop, 0x2C, Zero, K(0x3F0F), 0, false, 0, CfgAction::kNone},
    {0x84, 4, 60, kTop, 0x1C, Zero, [](i32 g) -> u32 { return g == 60 ? 0x0000FF81u : 0x00FCFFFDu; }, 0, false,
     kLowHalfAt60, CfgAction::kNone},
    {0x88, 1, 0, 59, 0x09, Zero, K(0x06), 0, false, 0, CfgAction::kNone},
    {0x88, 4, 60, kTop, 0x20, Zero, [](i32 g) -> u32 { return g == 60 ? 0x0000FFF1u : 0x00FCFFFDu; }, 0, false,
     kLowHalfAt60, CfgAction::kNone},
    {0x8A, 1, 0, 59, 0x0A, Zero, K(0x06), 0, false, 0, CfgAction::kNone},
    {0x8C, 4, 70, kTop, 0x3C, Zero, K(0x00FCFFFD), 0, false, 0, CfgAction::kNone},
    {0x90, 2, 0, 59, 0x0C, Zero, K(0xFCFF), 0, false, 0, CfgAction::kNone},
    {0x90, 4, 70, kTop, 0x40, Zero, K(0x00FCFFFD), 0, false, 0, CfgAction::kNone},
    {0x94, 4, 110, kTop, 0x68, K(0x00002000), K(0x00008FBF), 0, false, 0, CfgAction::kNone},
    {0x98, 4, 100, kTop, 0x6C, Zero, K(0xFFFF0001), 0, false, 0, CfgAction::kNone},
    {0xA0, 2, 0, kTop, 0x8E, Zero, PmConfig1Mask, 0, false, 0, CfgAction::kNone},
    {0xA2, 2, 0, kTop, 0x90, [](i32 g) -> u32 { return g >= 140 ? 0x2000 : 0; }, PmConfig2Mask, 0, false, 0,
     CfgAction::kNone},
    {0xD0, 4, 0, 59, 0x10, [](i32 g) -> u32 { return g == 0 ? 0x02000000u : g == 50 ? 0x00000004u : 0; },
     GeneralControlMask, 0, false, 0, CfgAction::kNone},
    {0xD0, 4, 60, kTop, 0x28, K(0x00112233), All, 0, false, 0, CfgAction::kNone},
    {0xD4, 1, 0, 59, 0x14, Zero, K(0x06), 0, false, 0, CfgAction::kNone},
    {0xD4, 2, 60, kTop, 0x34, K(0x4567), K(0xFFFF), 0, false, 0, CfgAction::kNone},
    {0xD5, 1, 0, 59, 0x15, K(0x0F), K(0x3F), 0, false, 0, CfgAction::kNone},
    {0xD8, 1, 0, 59, 0x16, Zero, K(0x1C), 0, false, 0, CfgAction::kNone},
    {0xD8, 1, 60, kTop, 0x36, K(0xCF), K(0xCF), 0, false, 0, CfgAction::kNone},
    {0xD9, 1, 60, kTop, 0x1A, K(0xFF), K(0xFF), 0x80, false, 0, CfgAction::kNone},
    {0xDC, 2, 60, kTop, 0x00, [](i32 g) -> u32 { return g >= 110 ? 0x0020 : 0; },
     [](i32 g) -> u32 { return g < 70 ? 0x0003 : g < 110 ? 0x001F : 0x003F; }, 0, false, kFirstOnly,
     CfgAction::kNone},
    {0xE0, 1, 0, 59, 0x17, Zero, K(0x77), 0, false, 0, CfgAction::kNone},
    {0xE1, 1, 0, 59, 0x18, Zero, K(0x13), 0, false, 0, CfgAction::kNone},
    {0xE2, 1, 0, 49, 0x19, Zero, K(0x3B), 0, false, 0, CfgAction::kNone},
    // Bit 7 reads 1 except on generations 40-50.
    {0xE3, 1, 0, 39, 0x1A, [](i32 g) -> u32 { return g <= 19 ? 0x80 : 0xFF; }, K(0xFF), 0x80, false, 0,
     CfgAction::kNone},
    {0xE3, 1, 40, 50, 0x1A, K(0xFF), K(0xFF), 0, false, 0, CfgAction::kNone},
    {0xE3, 1, 51, 59, 0x1A, K(0xFF), K(0xFF), 0x80, false, 0, CfgAction::kNone},
    {0xE0, 2, 70, kTop, 0x44, K(0x0009), Zero, 0, true, 0, CfgAction::kNone},
    {0xE2, 1, 70, kTop, 0x46, K(0x0C), Zero, 0, true, 0, CfgAction::kNone},
    {0xE3, 1, 70, kTop, 0x47, K(0x10), Zero, 0, true, 0, CfgAction::kNone},
    {0xE4, 4, 0, 59, 0x1C, Zero, K(0x0000FF81), 0, false, 0, CfgAction::kNone},
    {0xE6, 2, 0, 59, 0x2C, Zero, [](i32 g) -> u32 { return g <= 49 ? 0x3FFF : 0x3F0F; }, 0, false, 0,
     CfgAction::kNone},
    // The feature vector of 70-119 is 8 bytes (E4h-EBh), read-only.
    {0xE4, 8, 70, 119, 0x48, Zero, Zero, 0, true, 0, CfgAction::kNone},
    {0xE4, 4, 120, kTop, 0x50, Zero, K(0x3C), 0, false, 0, CfgAction::kNone},
    {0xE8, 4, 120, kTop, 0x54, Zero, Zero, 0, true, 0, CfgAction::kFeatureData},
    {0xE8, 4, 0, 59, 0x28, K(0x00112233), All, 0, false, 0, CfgAction::kNone},
    {0xEC, 4, 0, 59, 0x20, Zero, K(0x0000FFF1), 0, false, 0, CfgAction::kNone},
    {0xEE, 2, 20, 59, 0x34, K(0x4567), K(0xFFFF), 0, false, 0, CfgAction::kNone},
    {0xF0, 1, 20, 59, 0x36, K(0x0F), K(0x0F), 0, false, 0, CfgAction::kNone},
    {0xF0, 4, 60, kTop, 0x38, Zero, K(0xFFFFC001), 0, false, 0, CfgAction::kRootBase},
    {0xF2, 2, 0, 59, 0x2E, Zero, FunctionDisableMask, 0, false, 0, CfgAction::kNone},
};

#undef K

// The register serving an access at offset: of those covering it, the one
// that starts last (E6h inside E4h, EEh inside ECh).
const CfgRegister* FindCfgRegister(i32 offset, i32 g) {
    // The whole table is searched, because a register inside a wider one may come later. Null
    // means the access belongs to the common PCI header code.
    const CfgRegister* found = nullptr;
    for (const CfgRegister& r : kCfgRegisters) {
        // Both ends of the generation span are included.
        if (g < r.low || g > r.high) continue;
        if (offset < r.offset || offset >= r.offset + r.width) continue;
        const i32 sub = offset - r.offset;
        // An access starting at DDh is therefore not served by the DCh register and goes to the
        // common header code.
        if ((r.flags & kFirstOnly) && sub != 0) continue;
        // The mask of generation 60 has no bits in the upper half either, so a 4-byte access from
        // the first byte reads that half as 0 after a write.
        if ((r.flags & kLowHalfAt60) && g == 60 && sub >= 2) continue;
        // On generation 40 an access at E7h matches E4h (4 bytes) and E6h (2 bytes); E6h starts
        // later and wins. A 4-byte access at E4h stays with E4h, whose stored bytes are separate
        // from those of E6h.
        if (!found || r.offset > found->offset) found = &r;
    }
    return found;
}

// Feature vector bytes E4h-EBh by generation (70-119; below 70 the 70 value
// is kept but never read).
u64 FeatureVector(i32 g) {
    // Tested from the newest generation down, so each line serves its bound up to the one above.
    // The lowest byte is the one at E4h: generation 80 reads A8h there, 04h at E6h and 80h at E8h.
    if (g >= 110) return 0x0000100000002860ull;
    if (g >= 100) return 0x0000002000000020ull;
    if (g >= 90) return 0x0000006008000020ull;
    if (g >= 80) return 0x00000080000400A8ull;
    return 0x00000001002400A8ull;
}

// Feature vector data word n from generation 120.
u32 FeatureWord(i32 g, u32 n) {
    // The caller passes a 4-bit index; words 4 to 15 have no data and read 0.
    switch (n) {
    case 0: return 0x0000084C;
    // Generations 130-139 differ from the rest in this word alone.
    case 1: return g >= 130 && g < 140 ? 0x08400000u : 0x00400000u;
    case 2: return 0x00220000;
    case 3: return 0x00003000;
    default: return 0;
    }
}

using R = IchLpcState;

// Saved after the device base, in this order.
const fields::Field kFields[] = {
    ZAN_VERSION(),
    ZAN_FIELD_KEPT(R, "PCIR", Block, chipRegisters),
    ZAN_FIELD_KEPT(R, "TRAS0", U8, timerStep),
    ZAN_FIELD_KEPT(R, "TRAS1", U8, readsLeft),
    ZAN_FIELD(R, "APC1", U16, pm1Status, 0),
    ZAN_FIELD(R, "AENP", U16, pm1Enable, 0),
    ZAN_FIELD(R, "PCNA", U32, pm1Control, 0x00000001),
    ZAN_FIELD(R, "PCNT", U32, timerValue, 0),
    ZAN_FIELD(R, "PCNR", U32, processorControl, 0),
    ZAN_FIELD(R, "XCRA", U16, gpeStatus, 0),
    ZAN_FIELD(R, "XCRB", U64, gpeStatusUpper, 0),
    ZAN_FIELD(R, "CLI0", U16, gpeEnable, 0),
    ZAN_FIELD(R, "CLI1", U64, gpeEnableUpper, 0),
    ZAN_FIELD_KEPT(R, "REMI", U32, smiEnable),
    ZAN_FIELD(R, "MAR0", U32, smiStatus, 0),
    ZAN_FIELD(R, "MAR1", U16, acpi40, 0),
    ZAN_FIELD(R, "MARK", U16, deviceActivity, 0),
    ZAN_FIELD(R, "BARS", U16, acpi4C, 0),
    ZAN_FIELD(R, "BARX", U8, acpi4E, 0),
    ZAN_FIELD(R, "PVAL", U8, acpi50, 0),
    ZAN_FIELD(R, "PVL2", U16, acpi48, 0),
    ZAN_FIELD(R, "PVL3", U8, flagByte, 1),
    ZAN_FIELD(R, "PVL4", U16, altGpiSmiEnable, 0),
    ZAN_FIELD(R, "PVL5", U16, altGpiSmiStatus, 0),
    ZAN_FIELD(R, "OGLE", U32, timerCounter1, 0),
    ZAN_FIELD(R, "CGLE", U8, timerAccumulator, 0),
    ZAN_FIELD(R, "COST", U8, acpi42, 0),
    ZAN_FIELD(R, "GRA9", U32, timerCounter2, 0),
    ZAN_FIELD(R, "GRA0", U16, acpi3C, 0),
    ZAN_FIELD(R, "GRA1", U16, acpi5C, 0),
    ZAN_FIELD(R, "GRA11", U16, acpi5E, 0),
    ZAN_FIELD_KEPT(R, "MPE1", U32, gpioUseSelect),
    ZAN_FIELD_KEPT(R, "MPE2", U32, gpioIoSelect),
    ZAN_FIELD_KEPT(R, "MPE3", U32, gpioLevel),
    ZAN_FIELD(R, "MPE4", U32, gpio14, 0x06630000),
    ZAN_FIELD_KEPT(R, "MPE5", U32, gpioBlink),
    ZAN_FIELD(R, "MPE6", U32, gpioInvert, 0),
    ZAN_FIELD(R, "TERM", U16, tcoReload, 0),
    ZAN_FIELD(R, "IVLE", U16, tcoInitial, 4),
    ZAN_FIELD(R, "TDSM", U8, tcoSpare1, 0),
    ZAN_FIELD(R, "XDSM", U8, tcoSpare2, 0),
    ZAN_FIELD_KEPT(R, "XERR", U16, tco1Status),
    ZAN_FIELD(R, "XERP", U16, tco2Status, 0),
    ZAN_FIELD(R, "TIMR", U16, tco1Control, 0),
    ZAN_FIELD_KEPT(R, "TAMR", U16, tco2Control),
    ZAN_FIELD(R, "TMOS", U16, tcoMessage, 0),
    ZAN_FIELD(R, "STWA", U8, tcoWatchdog, 0),
    ZAN_FIELD(R, "ISRQ", U8, tcoSoftwareIrq, 0x03),
    ZAN_SECTION_BEGIN("REXP"),
    ZAN_VERSION(),
    ZAN_FIELD_KEPT(R, "RAS", Block, rootImage),
    ZAN_FIELD_KEPT(R, "MBR1", Bool, rootEnabled),
    ZAN_FIELD(R, "MBR2", U32, rootBase, CIchLpcBridge::kNoRootBase),
    ZAN_FIELD(R, "MBR3", U32, rootEnd, CIchLpcBridge::kNoRootEnd),
    ZAN_SECTION_END("REXP"),
    ZAN_FIELD(R, "BPACP", U16, acpiBase, CIchLpcBridge::kNoWindow),
    ZAN_FIELD(R, "BPGPI", U16, gpioBase, CIchLpcBridge::kNoWindow),
};

}  // namespace

// ---- construction -------------------------------------------------------------------

CIchLpcBridge::CIchLpcBridge() {
    SetName("LP0_01I");
    // PCI device 31 is where the ICH places its LPC bridge.
    deviceNumber = 31;
    // Gives the table's reset values before the board has chosen a generation. Fields listed
    // without one are set later: chipRegisters in InitHeader, the timer step and rootEnabled in
    // Start, and the blocks' remaining fields in ResetBlocks.
    fields::Reset(kFields, static_cast<IchLpcState*>(this));
}

CIchLpcBridge::~CIchLpcBridge() = default;

bool CIchLpcBridge::RegisterSettings(common::CSettingsRegistry* registry, bool onlyEnabled) {
    return CEmuObjectGroup::RegisterSettings(registry, onlyEnabled);
}
void CIchLpcBridge::OnResourceChange(u32 a, u32 b, u32 c, u8 d, u32 e) {
    CPciHeaderType0::OnResourceChange(a, b, c, d, e);
}
void CIchLpcBridge::OnCommandChange(u32 a, u32 b) { CPciFunction::OnCommandChange(a, b); }
void CIchLpcBridge::BuildFunctionMenu(common::CMenuItem* menu, bool flag) {
    CPciFunction::BuildFunctionMenu(menu, flag);
}

// The id the guest identifies the bridge by. A generation without a case of its own, 10 among
// them, gets 2410h.
u16 CIchLpcBridge::GetDeviceId() const {
    switch (generation) {
    case 0: return 0x2420;
    case 20: return 0x2440;
    case 30: return 0x2480;
    case 40: return 0x24C0;
    case 50: return 0x24D0;
    case 60: return 0x2640;
    default: return 0x2410;
    }
}

// ---- configuration space ---------------------------------------------------------

bool CIchLpcBridge::InitHeader(u8* header, u8* fixHeader) {
    // Either pointer may be null; each header is filled independently of the other.
    if (header) {
        const i32 g = generation;
        // Bytes that no row of this generation covers stay 0, and they are saved with the block.
        std::memset(chipRegisters, 0, sizeof chipRegisters);
        for (const CfgRegister& r : kCfgRegisters) {
            // The feature data register has no reset value of its own to store: reads compute it
            // from the index register at E4h.
            if (g < r.low || g > r.high || r.action == CfgAction::kFeatureData) continue;
            // The reset functions return 32 bits, so the 8-byte feature vector row gets just its
            // low half here, as 0. Its real value is written right after the loop and must stay
            // after it.
            PutLe(chipRegisters + r.block, r.reset(g), r.width > 4 ? 4 : r.width);
        }
        // The feature vector is kept for every generation below 120.
        if (g < 120) PutLe(chipRegisters + 0x48, FeatureVector(g < 70 ? 70 : g), 8);
        // 8086h is Intel's PCI vendor id.
        PutLe(header + kVendorId, 0x8086, 2);
        PutLe(header + kDeviceId, GetDeviceId(), 2);
        // What every write and load puts back: a reset header saves as it loads.
        PutLe(header + kCommand, 0x0001, 2);
        // 0200h reports medium DEVSEL timing; the command value 0001h before it has I/O decoding
        // on.
        PutLe(header + kStatus, 0x0200, 2);
        // Class 06h, sub-class 01h is an ISA bridge, the class by which software finds the LPC
        // function.
        header[kProgInterface] = 0x00;
        header[kSubClass] = 0x01;
        header[kBaseClass] = 0x06;
        // Bit 7 marks a multifunction device, without which a PCI scan may skip functions 1 to 7;
        // the low bits give the type 0 layout.
        header[kHeaderType] = 0x80;
    }
    if (fixHeader) {
        // The same status and command values as in the header above; the two places must be
        // changed together.
        PutLe(fixHeader + kStatus, 0x0200, 2);
        PutLe(fixHeader + kCommand, 0x0001, 2);
        // Covers the six base address registers, 10h-27h. The bridge has none: its windows are
        // placed through its own registers from 40h up.
        std::memset(fixHeader + 0x10, 0, 0x18);
        // The expansion ROM base, and after it the interrupt line, are 0 for the same header.
        PutLe(fixHeader + 0x30, 0, 4);
        fixHeader[0x3C] = 0;
    }
    return true;
}

bool CIchLpcBridge::ReadConfig(i32 offset, i8 size, void* out, u8* header, u8 reserved1, u8 reserved2,
                               bool peek) {
    // The lookup uses the first byte of the access alone; whether the whole access fits is tested
    // below.
    const CfgRegister* r = FindCfgRegister(offset, generation);
    if (!r) return CPciHeaderType0::ReadConfig(offset, size, out, header, reserved1, reserved2, peek);
    const u32 sub = static_cast<u32>(offset - r->offset);
    // An access running past the register's end fails instead of reading on into the next one: two
    // bytes at 64h are refused, as that register is one byte wide. Testing size first keeps a
    // negative value out of the cast.
    if (!out || size < 1 || sub + static_cast<u32>(size) > r->width) return false;
    u64 value = GetLe(chipRegisters + r->block, r->width);
    // Bits 2-5 of the index register choose the word. On generation 130 an index of 04h gives word
    // 1, 08400000h. The index itself lives at block offset 50h, where the E4h row stores it.
    if (r->action == CfgAction::kFeatureData) {
        const u32 index = static_cast<u32>(GetLe(chipRegisters + 0x50, 4));
        value = FeatureWord(generation, (index >> 2) & 0x0F);
    }
    CopyOut(out, value, sub, static_cast<u32>(size));
    return true;
}

bool CIchLpcBridge::WriteConfig(i32 offset, i8 size, const void* value, u8* header, u8 reserved1,
                                u8 reserved2) {
    // Offsets without a row go to the common header code with all their arguments unchanged.
    const CfgRegister* r = FindCfgRegister(offset, generation);
    if (!r) return CPciHeaderType0::WriteConfig(offset, size, value, header, reserved1, reserved2);
    const u32 sub = static_cast<u32>(offset - r->offset);
    if (!value || size < 1 || sub + static_cast<u32>(size) > r->width) return false;
    // Comes after the size check, so an access that does not fit still fails on a read-only
    // register.
    if (r->readOnly) return true;
    u8* stored = chipRegisters + r->block;
    // 32 bits are enough from here on: the one 8-byte register is read-only and has already
    // returned.
    const u32 old = static_cast<u32>(GetLe(stored, r->width));
    const u32 merged = static_cast<u32>(Merge(old, sub, static_cast<u32>(size), value));
    // Writing 00001234h to the ACPI base at 40h keeps bits 7-15 and forces bit 0, so 1201h is
    // stored.
    const u32 next = (merged & r->writable(generation) & static_cast<u32>(WidthMask(r->width))) | r->readsOne;
    // Must come before the actions, because the window updates read the new base and control back
    // from chipRegisters.
    PutLe(stored, next, r->width);
    switch (r->action) {
    case CfgAction::kAcpiBase: UpdateAcpiWindow(true); break;
    case CfgAction::kAcpiControl:
        // The enable bit is bit 4 up to generation 59 and bit 7 from 60. Writes that change just
        // the other bits of the control register leave the window alone.
        if ((old ^ next) & (generation <= 59 ? 0x10u : 0x80u)) UpdateAcpiWindow(false);
        break;
    case CfgAction::kGpioBase: UpdateGpioWindow(true, 0); break;
    // The old control value goes along because the stored one has already been replaced and
    // UpdateGpioWindow must see whether bit 4 changed.
    case CfgAction::kGpioControl: UpdateGpioWindow(false, static_cast<u8>(old)); break;
    case CfgAction::kRootBase: UpdateRootWindow(); break;
    default: break;
    }
    return true;
}

// ---- window placement -------------------------------------------------------------

void CIchLpcBridge::UpdateAcpiWindow(bool baseWritten) {
    // The mask drops the bit that reads 1 and leaves a 16-bit port base on a 128-byte boundary.
    const u16 base = static_cast<u16>(GetLe(chipRegisters + 0x80, 4) & 0xFF80);
    // Must test the same bit as the kAcpiControl case in WriteConfig.
    const bool enabled = (chipRegisters[0x84] & (generation <= 59 ? 0x10 : 0x80)) != 0;
    // Writing the present base again does not place the window a second time. While no window is
    // placed, acpiBase is FFFFh, which a masked base cannot equal, so this test does not hide a
    // new base.
    if (baseWritten && base == acpiBase) return;
    // A base of 0 counts as not set, so enabling the window before the base is written places
    // nothing.
    PlaceAcpi(enabled && base != 0 ? base : kNoWindow);
}

void CIchLpcBridge::UpdateGpioWindow(bool baseWritten, u8 oldControl) {
    // The register keeps bit 6 on all generations, but from 91 the window ignores it: a base of
    // F040h places the window at F000h there and at F040h on generation 80.
    const u16 mask = generation >= 91 ? 0xFF80 : 0xFFC0;
    const u16 base = static_cast<u16>(GetLe(chipRegisters + 0x04, 4) & mask);
    const u8 control = chipRegisters[0x08];
    // As for the ACPI window, writing the placed base again changes nothing.
    if (baseWritten && base == gpioBase) return;
    // Bit 4 is the enable. Generations from 90 can also store bit 0 of the control, which has no
    // effect on the window.
    if (!baseWritten && !((control ^ oldControl) & 0x10)) return;
    // The base survives in the register while the window is off, so setting bit 4 again brings it
    // back at the same place.
    PlaceGpio((control & 0x10) && base != 0 ? base : kNoWindow);
}

void CIchLpcBridge::UpdateRootWindow() {
    // Reads the register at F0h, which exists from generation 60; WriteConfig calls this after
    // every write to it.
    const u32 reg = static_cast<u32>(GetLe(chipRegisters + 0x38, 4));
    // Kept as a field of its own because LoadState accepts a placed window only with it set.
    rootEnabled = (reg & 1) != 0;
    if (!rootEnabled) {
        PlaceRoot(kNoRootBase);
        return;
    }
    // Bits 14-31 are the base, so the 16 KB window lies on a 16 KB boundary, which LoadState
    // checks as well.
    const u32 base = reg & 0xFFFFC000u;
    // With bit 0 set and a base of 0, any window is withdrawn while rootEnabled stays true.
    if (base != rootBase) PlaceRoot(base != 0 ? base : kNoRootBase);
}

namespace {

// An I/O window of count ports at base, *placed recording it; kNoWindow
// takes a placed window away.
void PlaceIoWindow(CDevice* device, const char* name, u16 base, u32 count, u16* placed, PortReadHandler read,
                   PortWriteHandler write) {
    // FFFFh is free to mean "no window" because a base that the guest can place has its low bits
    // clear.
    if (base == CIchLpcBridge::kNoWindow) {
        // The removal is asked for just when a window is recorded, so withdrawing twice does
        // nothing the second time.
        if (*placed != CIchLpcBridge::kNoWindow) ich_windows::Remove(device, name);
        *placed = CIchLpcBridge::kNoWindow;
        return;
    }
    *placed = base;
    // The base has been recorded before this, as the handlers subtract it from each port. A moving
    // window is not removed first; it is placed again under its name.
    ich_windows::PlaceIo(device, name, base, count, read, write);
}

}  // namespace

void CIchLpcBridge::PlaceAcpi(u16 base) {
    // The base must be a multiple of kAcpiPorts; LoadState refuses a saved base that is not.
    PlaceIoWindow(this, kAcpiWindow, base, kAcpiPorts, &acpiBase, &OnAcpiRead, &OnAcpiWrite);
}

void CIchLpcBridge::PlaceGpio(u16 base) {
    // The port count comes from GpioPorts(), the same value that LoadState checks a saved base
    // against.
    PlaceIoWindow(this, kGpioWindow, base, GpioPorts(), &gpioBase, &OnGpioRead, &OnGpioWrite);
}

// Records the window's base and end together and places or removes its memory range. The caller
// passes a base on a 16 KB boundary or kNoRootBase.
void CIchLpcBridge::PlaceRoot(u32 base) {
    if (base == kNoRootBase) {
        // Must be tested before rootBase is overwritten, or the placed window would not be
        // removed.
        if (rootBase != kNoRootBase) ich_windows::Remove(this, kRootWindow);
        rootBase = kNoRootBase;
        rootEnd = kNoRootEnd;
        return;
    }
    // Set before the window is placed, because OnRootRead and OnRootWrite take their offsets from
    // it.
    rootBase = base;
    // A window in the top 16 KB ends at 4 GB: its u32 end is 0.
    rootEnd = base + kRootWindowBytes;
    // Base and length are passed in units of 1024 bytes: FED1C000h becomes 3FB470h, and the 16 KB
    // length becomes 16.
    ich_windows::PlaceMemory(this, kRootWindow, &rootWindow_, base / 1024u, kRootWindowBytes / 1024u, &OnRootRead,
                             &OnRootWrite);
}

void CIchLpcBridge::WithdrawWindows(bool placeOthers) {
    // Goes by name and does not look at the recorded bases. Start and Stop pass false and detach
    // the windows; LoadState passes true and removes them.
    for (const char* name : {kAcpiWindow, kGpioWindow, kRootWindow}) {
        if (placeOthers) ich_windows::Remove(this, name);
        else ich_windows::Detach(this, name);
    }
    // Without these markers a later write of the same base would look like no change, and the
    // window would stay away. The bases in chipRegisters are not touched.
    acpiBase = kNoWindow;
    gpioBase = kNoWindow;
    rootBase = kNoRootBase;
    rootEnd = kNoRootEnd;
}

bool CIchLpcBridge::OnAcpiRead(void* context, u32 port, u32 size, void* buffer, bool peek) {
    // The pointer was handed over as a CDevice, so it goes back through that type first: the
    // bridge has several bases, and a direct cast from void* could give a wrong address.
    auto* self = static_cast<CIchLpcBridge*>(static_cast<CDevice*>(context));
    // The offset counts from the placed base, not from the configuration register, and is limited
    // to one byte.
    return self->ReadAcpi((port - self->acpiBase) & 0xFF, size, buffer, peek);
}
bool CIchLpcBridge::OnAcpiWrite(void* context, u32 port, u32 size, const void* buffer) {
    auto* self = static_cast<CIchLpcBridge*>(static_cast<CDevice*>(context));
    return self->WriteAcpi((port - self->acpiBase) & 0xFF, size, buffer);
}
bool CIchLpcBridge::OnGpioRead(void* context, u32 port, u32 size, void* buffer, bool) {
    auto* self = static_cast<CIchLpcBridge*>(static_cast<CDevice*>(context));
    // The peek flag is dropped because reading the GPIO block changes no state.
    return self->ReadGpio((port - self->gpioBase) & 0xFF, size, buffer);
}
bool CIchLpcBridge::OnGpioWrite(void* context, u32 port, u32 size, const void* buffer) {
    auto* self = static_cast<CIchLpcBridge*>(static_cast<CDevice*>(context));
    return self->WriteGpio((port - self->gpioBase) & 0xFF, size, buffer);
}
bool CIchLpcBridge::OnRootRead(void* context, u32 addressLow, u32, i8 size, void* buffer, bool) {
    auto* self = static_cast<CIchLpcBridge*>(static_cast<CDevice*>(context));
    // size is signed, so it is tested before it becomes a u32; a negative one would turn into a
    // huge length.
    return size > 0 && self->ReadRoot(addressLow - self->rootBase, static_cast<u32>(size), buffer);
}
bool CIchLpcBridge::OnRootWrite(void* context, u32 addressLow, u32, i8 size, const void* buffer) {
    auto* self = static_cast<CIchLpcBridge*>(static_cast<CDevice*>(context));
    // Offsets start at the placed base, so they match the window column of kRootRegisters.
    return size > 0 && self->WriteRoot(addressLow - self->rootBase, static_cast<u32>(size), buffer);
}

// ---- ACPI block and TCO registers ----------------------------------------------

namespace {

// Names a register independently of its offset, because the generations put the same register at
// different places. ReadAcpi and WriteAcpi switch on it and need no layout of their own.
enum class AcpiKind : u8 {
    kPm1Status, kPm1Enable, kPm1Control, kTimer, kProcessorControl, kLevel2,
    kGpeStatusLow, kGpeStatusUpper, kGpeEnableLow, kGpeEnableUpper,
    kSmiEnable, kSmiStatus, kAltEnable, kAltStatus, k3C, k40, k42, kDeviceActivity, k48, k4C, k4E, k50, k5C, k5E,
    kTcoReload, kTcoInitialLow, kTco1Status, kTco2Status, kTco1Control, kTco2Control, kTcoMessage, kTcoWatchdog,
    kTcoSoftwareIrq, kTcoInitial,
};

// The result of a lookup: where the register starts in the window, how many bytes it has and which
// one it is.
struct AcpiRegister {
    u32 first;
    u32 width;
    AcpiKind kind;
    // Bit offset inside the u64 upper parts (GPE bits from 16).
    u32 shift = 0;
};

// The register at offset for generation g; false when none covers it.
bool FindAcpiRegister(u32 offset, i32 g, AcpiRegister* out) {
    // Fills out and returns true on a hit, so the chains of || below stop at the first register
    // covering the offset. A miss leaves out untouched.
    auto set = [&](u32 first, u32 width, AcpiKind kind, u32 shift = 0) {
        if (offset < first || offset >= first + width) return false;
        *out = {first, width, kind, shift};
        return true;
    };
    // The upper part of the window is the TCO block, whose registers are given relative to 60h. No
    // offset from 60h on reaches the ACPI list further down.
    if (offset >= 0x60) {
        const u32 t = offset - 0x60;
        auto tco = [&](u32 first, u32 width, AcpiKind kind) {
            if (t < first || t >= first + width) return false;
            *out = {0x60 + first, width, kind, 0};
            return true;
        };
        // Up to generation 59 reload and initial value are single bytes at 60h and 61h. Later both
        // have two bytes, and the initial value is at 72h.
        if (g <= 59) {
            if (tco(0x00, 1, AcpiKind::kTcoReload) || tco(0x01, 1, AcpiKind::kTcoInitialLow)) return true;
        } else if (tco(0x00, 2, AcpiKind::kTcoReload) || tco(0x12, 2, AcpiKind::kTcoInitial)) {
            return true;
        }
        if (tco(0x04, 2, AcpiKind::kTco1Status) || tco(0x06, 2, AcpiKind::kTco2Status) ||
            tco(0x08, 2, AcpiKind::kTco1Control) || tco(0x0A, 2, AcpiKind::kTco2Control))
            return true;
        // Generation 0 has neither the message bytes at 6Ch nor the watchdog byte at 6Eh.
        if (g != 0 && (tco(0x0C, 2, AcpiKind::kTcoMessage) || tco(0x0E, 1, AcpiKind::kTcoWatchdog))) return true;
        // The byte at 70h exists from generation 20; any other offset of the block that has come
        // this far is uncovered.
        return g >= 20 && tco(0x10, 1, AcpiKind::kTcoSoftwareIrq);
    }
    if (set(0x00, 2, AcpiKind::kPm1Status) || set(0x02, 2, AcpiKind::kPm1Enable) ||
        set(0x04, 4, AcpiKind::kPm1Control) || set(0x08, 4, AcpiKind::kTimer))
        return true;
    // From generation 110 the bytes at 10h-14h belong to no register: single bytes read 0 and
    // wider accesses fail.
    if (g <= 109 && (set(0x10, 4, AcpiKind::kProcessorControl) || set(0x14, 1, AcpiKind::kLevel2))) return true;
    // From 90 each upper part has six bytes, so GPE bits 16-63 follow the low 16 bits directly:
    // status at 20h-27h, enable at 28h-2Fh.
    if (g >= 90) {
        if (set(0x20, 2, AcpiKind::kGpeStatusLow) || set(0x22, 6, AcpiKind::kGpeStatusUpper, 0) ||
            set(0x28, 2, AcpiKind::kGpeEnableLow) || set(0x2A, 6, AcpiKind::kGpeEnableUpper, 0))
            return true;
    } else if (g >= 40) {
        // Generations 40-89 have both status halves first, then both enable halves, each two bytes
        // wide.
        if (set(0x28, 2, AcpiKind::kGpeStatusLow) || set(0x2A, 2, AcpiKind::kGpeStatusUpper, 0) ||
            set(0x2C, 2, AcpiKind::kGpeEnableLow) || set(0x2E, 2, AcpiKind::kGpeEnableUpper, 0))
            return true;
    } else {
        // Below 40 status and enable alternate: low status 28h, low enable 2Ah, upper status 2Ch,
        // upper enable 2Eh.
        if (set(0x28, 2, AcpiKind::kGpeStatusLow) || set(0x2A, 2, AcpiKind::kGpeEnableLow) ||
            set(0x2C, 2, AcpiKind::kGpeStatusUpper, 0) || set(0x2E, 2, AcpiKind::kGpeEnableUpper, 0))
            return true;
    }
    if (set(0x30, 4, AcpiKind::kSmiEnable) || set(0x34, 4, AcpiKind::kSmiStatus)) return true;
    if (g >= 40 && (set(0x38, 2, AcpiKind::kAltEnable) || set(0x3A, 2, AcpiKind::kAltStatus))) return true;
    // The registers from here on come and go with the generation; the fields named after their
    // offset hold the values of those that store any.
    if (g >= 90 && g <= 119 && set(0x3C, 2, AcpiKind::k3C)) return true;
    if (g <= 59 && set(0x40, 2, AcpiKind::k40)) return true;
    if (g >= 70 && set(0x42, 1, AcpiKind::k42)) return true;
    if (set(0x44, 2, AcpiKind::kDeviceActivity)) return true;
    if (g >= 20 && g <= 59 && set(0x48, 2, AcpiKind::k48)) return true;
    if (g <= 49 && (set(0x4C, 2, AcpiKind::k4C) || set(0x4E, 1, AcpiKind::k4E))) return true;
    if (g >= 100 && set(0x50, 1, AcpiKind::k50)) return true;
    if (g >= 140 && (set(0x5C, 2, AcpiKind::k5C) || set(0x5E, 2, AcpiKind::k5E))) return true;
    return false;
}

// Bits 16-63 of the GPE enable from generation 90: 16-31 and 56-63 as
// written, 32-39 only the bits 49h, 40-55 read 0 (bit 0 = GPE bit 16).
constexpr u64 kUpperEnableMask = 0xFF000049FFFFull;

}  // namespace

bool CIchLpcBridge::ReadAcpi(u32 offset, u32 size, void* out, bool) {
    // A null buffer or a size of 0 fails before anything, the timer included, is touched.
    if (!out || size < 1) return false;
    AcpiRegister r;
    if (!FindAcpiRegister(offset, generation, &r)) {
        // A single byte that no register covers reads 0, while a wider access there is refused.
        if (size != 1) return false;
        *static_cast<u8*>(out) = 0;
        return true;
    }
    const u32 sub = offset - r.first;
    // An access may not run from one register into the next: four bytes at 00h would span PM1
    // status and enable, and fail.
    if (sub + size > r.width) return false;
    // The count and the overflow status as of now.
    const u32 count = UpdateTimer();
    u64 v = 0;
    switch (r.kind) {
    case AcpiKind::kPm1Status: v = pm1Status; break;
    case AcpiKind::kPm1Enable: v = pm1Enable; break;
    case AcpiKind::kPm1Control: v = pm1Control; break;
    // Uses the count just computed rather than timerValue, which after a load keeps the saved
    // value until the clock moves.
    case AcpiKind::kTimer: v = count; break;
    case AcpiKind::kProcessorControl: v = processorControl; break;
    // Reading this register has no side effect here; it puts no processor to sleep.
    case AcpiKind::kLevel2: v = 0; break;
    case AcpiKind::kGpeStatusLow: v = gpeStatus; break;
    case AcpiKind::kGpeStatusUpper: v = gpeStatusUpper; break;
    case AcpiKind::kGpeEnableLow: v = gpeEnable; break;
    case AcpiKind::kGpeEnableUpper: v = gpeEnableUpper; break;
    case AcpiKind::kSmiEnable: v = smiEnable; break;
    case AcpiKind::kSmiStatus: v = smiStatus; break;
    case AcpiKind::kAltEnable: v = altGpiSmiEnable; break;
    case AcpiKind::kAltStatus: v = altGpiSmiStatus; break;
    case AcpiKind::k3C: v = acpi3C; break;
    case AcpiKind::k40: v = acpi40; break;
    case AcpiKind::k42: v = acpi42; break;
    case AcpiKind::kDeviceActivity: v = deviceActivity; break;
    case AcpiKind::k48: v = acpi48; break;
    case AcpiKind::k4C: v = acpi4C; break;
    case AcpiKind::k4E: v = acpi4E; break;
    case AcpiKind::k50: v = acpi50; break;
    case AcpiKind::k5C: v = acpi5C; break;
    case AcpiKind::k5E: v = acpi5E; break;
    case AcpiKind::kTcoReload: v = tcoReload; break;
    // The register is one byte wide up to generation 59, while the field behind it has 16 bits.
    case AcpiKind::kTcoInitialLow: v = tcoInitial & 0xFF; break;
    case AcpiKind::kTco1Status: v = tco1Status; break;
    case AcpiKind::kTco2Status: v = tco2Status; break;
    case AcpiKind::kTco1Control: v = tco1Control; break;
    case AcpiKind::kTco2Control: v = tco2Control; break;
    case AcpiKind::kTcoMessage: v = tcoMessage; break;
    case AcpiKind::kTcoWatchdog: v = tcoWatchdog; break;
    case AcpiKind::kTcoSoftwareIrq: v = tcoSoftwareIrq; break;
    case AcpiKind::kTcoInitial: v = tcoInitial; break;
    }
    CopyOut(out, v, sub, size);
    return true;
}

// Uses the same lookup as ReadAcpi, so both accept the same offsets and sizes. Each kind then
// applies its own rule: masked store, clear on 1, or no effect.
bool CIchLpcBridge::WriteAcpi(u32 offset, u32 size, const void* value) {
    if (!value || size < 1) return false;
    const i32 g = generation;
    AcpiRegister r;
    // Bytes written where no register lies are accepted and lost; wider writes there fail.
    if (!FindAcpiRegister(offset, g, &r)) return size == 1;
    const u32 sub = offset - r.first;
    if (sub + size > r.width) return false;
    // Bytes outside the access are 0 here, so a write to one byte of a status register cannot
    // clear bits in its other bytes.
    const u64 w = Written(sub, size, value);
    // An overflow before the write is one its status clear may meet.
    UpdateTimer();
    // Writable bits of a register, merged into its old value.
    auto masked = [&](auto& field, u64 mask) {
        // Bits outside the mask come out as 0, also those in bytes that were not written. The cast
        // brings the u64 back to the field's own type.
        field = static_cast<std::remove_reference_t<decltype(field)>>(Merge(field, sub, size, value) & mask);
    };
    auto clearOnOne = [&](auto& field, u64 limit) {
        // Written 1s clear and written 0s keep: 0101h written with 0001h leaves 0100h. Bits
        // outside limit cannot be cleared by the guest.
        field = static_cast<std::remove_reference_t<decltype(field)>>(field & ~(w & limit));
    };
    switch (r.kind) {
    case AcpiKind::kPm1Status: clearOnOne(pm1Status, 0xFFFF); break;
    // Bit 14 can be enabled from generation 70.
    case AcpiKind::kPm1Enable: masked(pm1Enable, g <= 69 ? 0x0521 : 0x4521); break;
    // Sleep enable (bit 13) reads 0 and puts nothing to sleep.
    case AcpiKind::kPm1Control: masked(pm1Control, 0x00001C03); break;
    // The running count cannot be set by the guest; the write succeeds without effect.
    case AcpiKind::kTimer: break;
    case AcpiKind::kProcessorControl: masked(processorControl, 0x000001FE); break;
    case AcpiKind::kLevel2: break;
    case AcpiKind::kGpeStatusLow: clearOnOne(gpeStatus, 0xFFFF); break;
    case AcpiKind::kGpeStatusUpper: clearOnOne(gpeStatusUpper, ~0ull); break;
    // Bit 15 cannot be enabled and reads 0 after a write.
    case AcpiKind::kGpeEnableLow: masked(gpeEnable, 0x7FFF); break;
    case AcpiKind::kGpeEnableUpper:
        // From 90 the field holds GPE bits 16-63 and needs the mask; before that it has two bytes,
        // all writable.
        if (g >= 90) masked(gpeEnableUpper, kUpperEnableMask);
        else gpeEnableUpper = Merge(gpeEnableUpper, sub, size, value);
        break;
    case AcpiKind::kSmiEnable: masked(smiEnable, 0xCA06687F); break;
    // Status bits outside this mask stay as they are even when a 1 is written to them.
    case AcpiKind::kSmiStatus: clearOnOne(smiStatus, 0x0A014874); break;
    case AcpiKind::kAltEnable: masked(altGpiSmiEnable, 0xFFFF); break;
    case AcpiKind::kAltStatus: clearOnOne(altGpiSmiStatus, 0xFFFF); break;
    case AcpiKind::k3C: masked(acpi3C, 0x0101); break;
    case AcpiKind::k40: masked(acpi40, 0xFF00); break;
    // Bits 0-2 can be written up to generation 109, bit 1 alone for 110-139, and bits 1 and 2 from
    // 140.
    case AcpiKind::k42: masked(acpi42, g <= 109 ? 0x07 : g <= 139 ? 0x02 : 0x06); break;
    case AcpiKind::kDeviceActivity: clearOnOne(deviceActivity, 0xFFFF); break;
    case AcpiKind::k48: masked(acpi48, 0x3C2F); break;
    // Both registers accept writes and keep their value.
    case AcpiKind::k4C:
    case AcpiKind::k4E: break;
    case AcpiKind::k50: masked(acpi50, 0x01); break;
    case AcpiKind::k5C: masked(acpi5C, 0x00FF); break;
    case AcpiKind::k5E: clearOnOne(acpi5E, 0xFFFF); break;
    case AcpiKind::kTcoReload:
        // The written value lasts just when the initial value is too small for the next line to
        // replace it.
        masked(tcoReload, g <= 59 ? 0x00FF : 0xFFFF);
        // A write loads the initial value if it is above 3, or above 1 from generation 60. With
        // the reset value of 4, writing anything on generation 50 leaves 4 in the register.
        if (tcoInitial > (g <= 59 ? 3 : 1)) tcoReload = tcoInitial;
        break;
    case AcpiKind::kTcoInitialLow:
        // The register is one byte wide, so a write that got here has exactly one byte. The upper
        // half of the field is kept.
        tcoInitial = static_cast<u16>((tcoInitial & 0xFF00) | *static_cast<const u8*>(value));
        break;
    case AcpiKind::kTco1Status: clearOnOne(tco1Status, 0xFFFF); break;
    case AcpiKind::kTco2Status: clearOnOne(tco2Status, 0xFFFF); break;
    case AcpiKind::kTco1Control: {
        // Bits 9, 11, 12 writable; bit 8 only cleared by a written 1.
        const u16 merged = static_cast<u16>(Merge(tco1Control, sub, size, value));
        // Writing 0900h over 0100h gives 0800h: bit 11 takes the value, and bit 8 is cleared by
        // its 1. A 0 written to bit 8 keeps it, and a 1 cannot set it.
        tco1Control = static_cast<u16>((merged & 0x1A00) | (tco1Control & 0x0100 & ~w));
        break;
    }
    // Bits 1 and 2 can be written up to generation 29, bit 3 as well from 30, and bits 1-5 from
    // 60.
    case AcpiKind::kTco2Control: masked(tco2Control, g <= 29 ? 0x0006 : g <= 59 ? 0x000E : 0x003E); break;
    case AcpiKind::kTcoMessage: masked(tcoMessage, 0xFFFF); break;
    case AcpiKind::kTcoWatchdog: masked(tcoWatchdog, 0xFF); break;
    case AcpiKind::kTcoSoftwareIrq: masked(tcoSoftwareIrq, 0x03); break;
    case AcpiKind::kTcoInitial: masked(tcoInitial, 0xFFFF); break;
    }
    return true;
}

// ---- PM timer

void CIchLpcBridge::SetTimerCount(u32 count) {
    // Starts the count from the given value at the computer's present time.
    timerCount.Set(count, computer);
    timerValue = timerCount.Last();
    // timerStep must be set before this call; Start and LoadState both see to that.
    readsLeft = timerStep;
    timerStepsTaken = 0;
    // LoadState sets this flag again after its call, so the order there matters.
    timerAsLoaded = false;
}

u32 CIchLpcBridge::UpdateTimer() {
    // Every change of bit 23 sets the overflow status.
    bool overflow = false;
    // The count is worked out from the computer's clock on demand, so nothing has to run between
    // two accesses.
    const u32 count = timerCount.Update(computer, &overflow);
    // Bit 0 of PM1 status is the timer status. It stays set until the guest writes a 1 to it.
    if (overflow) pm1Status |= 0x0001;
    // The accumulator takes the step's ticks for each whole step, carrying
    // into both counters; a clock started again begins its steps anew.
    const u64 steps = timerCount.ticks / timerStep;
    // Without this the subtraction below would wrap around and add a huge number of ticks.
    if (steps < timerStepsTaken) timerStepsTaken = 0;
    // With the accumulator at 250 and three new steps of 10, the sum is 280: the accumulator keeps
    // 24, and both counters go up by 1.
    const u64 sum = timerAccumulator + (steps - timerStepsTaken) * timerStep;
    timerStepsTaken = steps;
    timerAccumulator = static_cast<u8>(sum);
    // The carry is added in 64 bits and then wrapped, so a long pause between two updates loses no
    // more than the counter's own wrap.
    timerCounter1 = static_cast<u32>(timerCounter1 + (sum >> 8)) & PmTimerCount::kMask;
    timerCounter2 = static_cast<u32>(timerCounter2 + (sum >> 8)) & PmTimerCount::kMask;
    // A loaded state saves as it was loaded until the count moves.
    if (timerCount.ticks != 0 || !timerAsLoaded) {
        // From the first movement of the clock on, the saved pair is the current count with all
        // reads of its step left.
        timerValue = count;
        readsLeft = timerStep;
        timerAsLoaded = false;
    }
    return count;
}

// Start needs a handler to register the event kind with. It has nothing to do, as UpdateTimer
// works from the clock.
bool CIchLpcBridge::OnTimerEvent(void*, i32*, u64*, CCpuInterface*) { return false; }

// ---- GPIO block -------------------------------------------------------------------------

namespace {

// Reset values of three GPIO registers for one span of generations.
struct GpioReset {
    // Inclusive bound, unlike GenerationStep: a row with 50 serves generation 50 itself.
    i32 upTo;
    u32 use, io, level;
};
// Must stay in ascending order, since ResetBlocks takes the first row that reaches the generation:
// 20 and 40 both get the row for 50. The last row takes everything above 120.
constexpr GpioReset kGpioResets[] = {
    {0, 0x0CE030E0, 0x0000FFFF, 0x00200000},   {10, 0x00E03060, 0x0000FFFF, 0x00200000},
    {50, 0x1A003180, 0x0000FFFF, 0x1B3F0000},  {60, 0x1BA83180, 0xE400FFFF, 0xFF3F0000},
    {70, 0x1F3FF7FF, 0xE0E8FFFF, 0x02FE0000},  {80, 0x197F75FF, 0xE0EA7FFF, 0x02FE8000},
    {100, 0x197F75FF, 0xE0EA6FFF, 0xE2FEEFFF}, {110, 0xF96BA1FF, 0xF6FF6EFF, 0x02FE0100},
    {120, 0xB96BA1FF, 0xF6FF6EFF, 0x02FE0100}, {kTop, 0xB96BA1FF, 0xEEFF6EFF, 0x02FE0100},
};

}  // namespace

// Takes an offset rounded down to a multiple of 4 and returns the field itself, so reads and
// writes share one map. Offset 14h is left out because its register cannot be written.
u32* CIchLpcBridge::GpioRegister(u32 first) {
    switch (first) {
    case 0x00: return &gpioUseSelect;
    case 0x04: return &gpioIoSelect;
    case 0x0C: return &gpioLevel;
    case 0x18: return &gpioBlink;
    case 0x2C: return &gpioInvert;
    default: return nullptr;
    }
}

bool CIchLpcBridge::ReadGpio(u32 offset, u32 size, void* out) {
    if (!out || size < 1) return false;
    // Lets an access start at any byte of a register, for instance one byte at 0Dh in the level
    // register at 0Ch.
    const u32 first = offset & ~3u;
    u32* reg = GpioRegister(first);
    if (reg) {
        // The access must end inside the same four bytes: two bytes at 0Fh would need a fifth and
        // fail.
        if ((offset - first) + size > 4) return false;
        CopyOut(out, *reg, offset - first, size);
        return true;
    }
    // Served up to generation 59 and just from its first byte; single bytes at 15h-17h fall
    // through and read 0.
    if (offset == 0x14 && generation <= 59) {
        if (size > 4) return false;
        CopyOut(out, gpio14, 0, size);
        return true;
    }
    // Elsewhere single bytes read 0 and wider reads fail, as in the other two blocks.
    if (size != 1) return false;
    *static_cast<u8*>(out) = 0;
    return true;
}

bool CIchLpcBridge::WriteGpio(u32 offset, u32 size, const void* value) {
    if (!value || size < 1) return false;
    const u32 first = offset & ~3u;
    u32* reg = GpioRegister(first);
    if (reg) {
        // All 32 bits of the five registers can be written; no mask is applied after this check.
        if ((offset - first) + size > 4) return false;
        *reg = static_cast<u32>(Merge(*reg, offset - first, size, value));
        return true;
    }
    // Writes to 14h are accepted and dropped, so it goes on reading its reset value. The sizes
    // allowed match those of ReadGpio.
    if (offset == 0x14 && generation <= 59) return size <= 4;
    return size == 1;
}

// ---- root complex register block ------------------------------------------------

namespace {

// kRule: writable bits take the value, write-once bits the first value
// after Start (then the lock byte is set), set-only bits are set by a 1,
// bits that read 1 are forced; other bits keep their value when the row
// fixes them, else read 0. kZero: any access inside, reads 0. kRefuse:
// every access inside fails.
enum class RootKind : u8 { kReadOnly, kRule, kZero, kRefuse };

// One register of the root complex block for a span of generations. Its value lives in rootImage
// at image, not at its window offset, so a register that moved can keep its bytes: 0020h for
// 70-110 and 2020h from 120 both use 004h.
struct RootRegister {
    u16 window;
    u16 width;  // bytes; for kZero and kRefuse the length of the range
    i16 low;
    i16 high;
    u16 image;
    // Written to rootImage by ResetBlocks; kZero and kRefuse rows have no stored value.
    u64 reset;
    u64 writable;
    // One lock byte covers the whole register: the first write of any size fixes all these bits,
    // also those in bytes it did not touch.
    u64 once;
    u64 setOnly;
    u64 readsOne;
    // The lock byte lies in rootImage itself, so it is saved with the registers, and write-once
    // bits stay fixed after a load. A row with once bits must name a lock that no register of its
    // generation overlaps.
    i16 lock;  // image offset of the lock byte, -1 for none
    RootKind kind;
    // Chooses what happens to bits in none of the four masks: true keeps the stored value, false
    // makes them 0 on a write.
    bool othersFixed;
};

// Rows for the same offset must have separate generation spans, as the lookup takes the first
// match. Within one generation no two rows may share image bytes. A generation that falls between
// two spans has no register there.
const RootRegister kRootRegisters[] = {
    {0x0000, 4, 0, 100, 0x074, 0x10010002ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x0004, 4, 0, 100, 0x078, 0x00000801ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x0008, 4, 0, 100, 0x07C, 0x00000001ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x000C, 2, 0, 100, 0x080, 0ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x000E, 2, 0, 100, 0x082, 0ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x0010, 4, 0, 100, 0x084, 0x00000001ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x0014, 4, 0, 100, 0x088, 0x800000FFull, 0x000E00FEull, 0ull, 0ull, 0x80000000ull, -1, RootKind::kRule, false},
    {0x0014, 4, 110, 110, 0x088, 0x80000023ull, 0x0000FFFEull, 0ull, 0ull, 0x80000000ull, -1, RootKind::kRule, false},
    {0x001A, 2, 0, 110, 0x08C, 0ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x001C, 4, 0, 80, 0x090, 0x30008010ull, 0ull, 0x007F0000ull, 0ull, 0ull, 0x094, RootKind::kRule, true},
    {0x001C, 4, 90, 110, 0x090, 0x03008011ull, 0ull, 0x007F0000ull, 0ull, 0ull, 0x094, RootKind::kRule, true},
    {0x0020, 4, 70, 100, 0x004, 0ull, 0xFF0E00FEull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x0020, 4, 110, 110, 0x004, 0ull, 0xFF00FFFEull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x0026, 2, 70, 110, 0x000, 0ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x0030, 0x20, 80, 100, 0, 0, 0, 0, 0, 0, -1, RootKind::kZero, false},
    {0x0050, 4, 110, 110, 0x098, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x0050, 4, 120, 120, 0x098, 0ull, 0ull, 0ull, 0xFFFFFFFFull, 0ull, -1, RootKind::kRule, false},
    {0x0054, 0x1C, 80, 100, 0, 0, 0, 0, 0, 0, -1, RootKind::kZero, false},
    {0x0088, 4, 0, 110, 0x09C, 0ull, 0ull, 0x00109000ull, 0ull, 0ull, 0x0A0, RootKind::kRule, true},
    {0x00AC, 4, 90, 110, 0x0A4, 0ull, 0x80000000ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x0100, 4, 0, 100, 0x0A8, 0x1A010005ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x0104, 4, 0, 80, 0x0AC, 0x00000602ull, 0ull, 0x00FF0000ull, 0ull, 0ull, 0x0B0, RootKind::kRule, true},
    {0x0104, 4, 90, 100, 0x0AC, 0x00000802ull, 0ull, 0x00FF0000ull, 0ull, 0ull, 0x0B0, RootKind::kRule, true},
    {0x0110, 4, 0, 100, 0x0B4, 0x00000001ull, 0ull, 0xFFFF0000ull, 0ull, 0ull, 0x0B8, RootKind::kRule, true},
    {0x0118, 8, 0, 100, 0x0C0, 0ull, 0ull, 0xFFFFFFFFFFFFFFFFull, 0ull, 0ull, 0x0C8, RootKind::kRule, true},
    {0x0120, 4, 0, 100, 0x0CC, 0x01000002ull, 0ull, 0x00FF0000ull, 0ull, 0ull, 0x0D0, RootKind::kRule, true},
    {0x0128, 8, 0, 100, 0x0D8, 0x00000000000E0000ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x0130, 4, 0, 100, 0x0E0, 0x02000002ull, 0ull, 0x00FF0000ull, 0ull, 0ull, 0x0E4, RootKind::kRule, true},
    {0x0138, 8, 0, 100, 0x0E8, 0x00000000000E1000ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x0140, 4, 0, 100, 0x0F0, 0x03000002ull, 0ull, 0x00FF0000ull, 0ull, 0ull, 0x0F4, RootKind::kRule, true},
    {0x0148, 8, 0, 100, 0x0F8, 0x00000000000E2000ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x0150, 4, 0, 100, 0x100, 0x04000002ull, 0ull, 0x00FF0000ull, 0ull, 0ull, 0x104, RootKind::kRule, true},
    {0x0158, 8, 0, 100, 0x108, 0x00000000000E3000ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x0160, 4, 0, 60, 0x110, 0x05000002ull, 0ull, 0x00FF0000ull, 0ull, 0ull, 0x114, RootKind::kRule, true},
    {0x0160, 4, 70, 80, 0x110, 0x15000002ull, 0ull, 0x00FF0000ull, 0ull, 0ull, 0x114, RootKind::kRule, true},
    {0x0160, 4, 90, 100, 0x110, 0x0F000002ull, 0ull, 0x00FF0000ull, 0ull, 0ull, 0x114, RootKind::kRule, true},
    {0x0168, 8, 0, 100, 0x118, 0x00000000000D8000ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x0170, 4, 70, 100, 0x120, 0x05000002ull, 0ull, 0x00FF0000ull, 0ull, 0ull, 0x124, RootKind::kRule, true},
    {0x0178, 8, 70, 100, 0x128, 0x00000000000E4000ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x0180, 4, 70, 100, 0x130, 0x06000002ull, 0ull, 0x00FF0000ull, 0ull, 0ull, 0x134, RootKind::kRule, true},
    {0x0188, 8, 70, 100, 0x138, 0x00000000000E5000ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x01A0, 4, 0, 110, 0x140, 0x00010006ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x01A4, 4, 0, 80, 0x144, 0x00012441ull, 0ull, 0x00007C00ull, 0ull, 0ull, 0x148, RootKind::kRule, true},
    {0x01A4, 4, 90, 100, 0x144, 0x00012841ull, 0ull, 0x00007C00ull, 0ull, 0ull, 0x148, RootKind::kRule, true},
    {0x01A4, 4, 110, 110, 0x144, 0x00012841ull, 0ull, 0x0003FC00ull, 0ull, 0ull, 0x148, RootKind::kRule, true},
    {0x01A8, 2, 0, 110, 0x14A, 0ull, 0x0083ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x01AA, 2, 0, 110, 0x14C, 0x0041ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x01F4, 4, 60, 60, 0x150, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x01F4, 4, 80, 100, 0x150, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x01FC, 2, 60, 60, 0x154, 0ull, 0x070Bull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x01FC, 2, 80, 100, 0x154, 0ull, 0x070Bull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x0200, 2, 80, 80, 0x050, 0ull, 0x3F3Full, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x0200, 4, 0, 60, 0x04C, 0x01100220ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x020C, 4, 0, 60, 0x158, 0x00201004ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x0220, 4, 0, 60, 0x15C, 0x00008000ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x0220, 4, 80, 110, 0x15C, 0x00008000ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x0224, 4, 0, 60, 0x054, 0ull, 0x00000FF4ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x0224, 4, 70, 110, 0x054, 0ull, 0x00000FF0ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x0234, 4, 80, 90, 0x160, 0ull, 0x00000003ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x0234, 4, 100, 110, 0x160, 0ull, 0x00070003ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x0238, 4, 70, 100, 0x058, 0x76543210ull, 0x00888888ull, 0x00777777ull, 0ull, 0ull, 0x05C, RootKind::kRule, false},
    {0x0238, 4, 110, 110, 0x058, 0x76543210ull, 0x88888888ull, 0x77777777ull, 0ull, 0ull, 0x05C, RootKind::kRule, false},
    {0x0290, 4, 90, 110, 0x060, 0ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x0400, 4, 120, 130, 0x054, 0ull, 0x00000F00ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x0400, 4, 140, kTop, 0x054, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x0404, 4, 120, kTop, 0x058, 0x00543210ull, 0x88888888ull, 0x77777777ull, 0ull, 0ull, 0x05C, RootKind::kRule, false},
    {0x0408, 4, 120, kTop, 0x060, 0ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x0F20, 4, 90, 100, 0x164, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x1D40, 4, 0, 60, 0x064, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x1D40, 8, 80, 110, 0x068, 0ull, 0xFFFFFFFFFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x1E00, 4, 0, kTop, 0x168, 0ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x1E10, 8, 0, kTop, 0x170, 0ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x1E18, 8, 0, kTop, 0x178, 0ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x1E80, 8, 0, kTop, 0x180, 0ull, 0x000300FF00FCFFFDull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x1E88, 0x18, 0, kTop, 0, 0, 0, 0, 0, 0, -1, RootKind::kRefuse, false},
    {0x2010, 4, 90, kTop, 0x1A0, 0x00000002ull, 0x00080C02ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x2014, 4, 120, 130, 0x088, 0x80000011ull, 0x0000FFFEull, 0ull, 0ull, 0x80000000ull, -1, RootKind::kRule, false},
    {0x2014, 4, 140, kTop, 0x088, 0x80000010ull, 0x0000FFFEull, 0ull, 0ull, 0x80000000ull, -1, RootKind::kRule, false},
    {0x201A, 2, 120, kTop, 0x08C, 0ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x2020, 4, 120, kTop, 0x004, 0ull, 0xFF00FFFEull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x2020, 4, 0, 60, 0x008, 0x00C4B0DBull, 0xF00001C0ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x2024, 2, 120, kTop, 0x070, 0x30C0ull, 0xFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x2024, 4, 80, 80, 0x070, 0x0B203000ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x2024, 4, 90, 110, 0x070, 0x0B4030C0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x2026, 2, 120, kTop, 0x000, 0ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x2027, 1, 0, 60, 0x002, 0x0Aull, 0xFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x2034, 4, 80, 100, 0x1A4, 0xB2B477CCull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x20AC, 4, 120, kTop, 0x0A4, 0ull, 0x80000000ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x21A4, 4, 120, 130, 0x144, 0x00012C42ull, 0ull, 0x0003FC00ull, 0ull, 0ull, 0x148, RootKind::kRule, true},
    {0x21A4, 4, 140, kTop, 0x144, 0x00012A42ull, 0ull, 0x0003FC00ull, 0ull, 0ull, 0x148, RootKind::kRule, true},
    {0x21A8, 2, 120, kTop, 0x14A, 0ull, 0x0083ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x21AA, 2, 120, 130, 0x14C, 0x0042ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x21AA, 2, 140, kTop, 0x14C, 0x0041ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x21B0, 2, 120, 120, 0x1B0, 0x0001ull, 0x000Full, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x2234, 4, 120, 120, 0x160, 0ull, 0x00070003ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x2324, 4, 110, kTop, 0x1B4, 0x0FFF0FFFull, 0x0FFF0000ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3000, 1, 0, kTop, 0x1B8, 0ull, 0x87ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3100, 4, 0, 70, 0x1BC, 0x00042210ull, 0x0FF0FFF0ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3100, 4, 80, 80, 0x1BC, 0x03243210ull, 0x0FF0FFF0ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3100, 4, 90, kTop, 0x1BC, 0x03243200ull, 0x0FF0FFF0ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3104, 4, 0, 70, 0x1C0, 0x00002100ull, 0x0000FF00ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3104, 4, 80, kTop, 0x1C0, 0ull, 0x0000FF00ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3108, 4, 0, kTop, 0x1C4, 0x10004321ull, 0xF000FFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x310C, 4, 0, 60, 0x1C8, 0x00004321ull, 0x00FFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x310C, 4, 70, 100, 0x1C8, 0x00214321ull, 0x00FFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x310C, 4, 110, kTop, 0x1C8, 0x00214321ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3110, 4, 0, kTop, 0x1CC, 0x00000001ull, 0x0000000Full, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3114, 4, 80, kTop, 0x1D0, 0x30000021ull, 0xF0000FFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3118, 4, 80, kTop, 0x1D4, 0x00000001ull, 0x0000000Full, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3124, 4, 110, kTop, 0x1D8, 0x00000001ull, 0x0000FFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3140, 2, 0, kTop, 0x1DC, 0x3210ull, 0x777Full, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3142, 2, 0, 70, 0x1DE, 0x3210ull, 0x7777ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3142, 2, 80, kTop, 0x1DE, 0ull, 0x7777ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3144, 2, 0, kTop, 0x1E0, 0x3210ull, 0x7777ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3146, 2, 0, kTop, 0x1E2, 0x3210ull, 0x7777ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3148, 2, 0, kTop, 0x1E4, 0x3210ull, 0x7777ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x314C, 2, 80, kTop, 0x1E6, 0x3210ull, 0x7777ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3150, 2, 80, kTop, 0x1E8, 0x3210ull, 0x7777ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3154, 2, 110, kTop, 0, 0, 0, 0, 0, 0, -1, RootKind::kRefuse, false},
    {0x315C, 2, 110, kTop, 0x1EC, 0x3210ull, 0x7777ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x31FE, 2, 0, 90, 0x1EE, 0ull, 0xF300ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x31FE, 2, 100, kTop, 0x1EE, 0ull, 0xF3FFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3300, 4, 90, kTop, 0x1F0, 0ull, 0x007F7F7Full, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3304, 4, 90, kTop, 0x1F4, 0ull, 0x7F7F7F7Full, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3310, 4, 100, kTop, 0x1F8, 0x02020000ull, 0ull, 0ull, 0ull, 0ull, -1, RootKind::kReadOnly, false},
    {0x3314, 4, 110, kTop, 0x1FC, 0ull, 0x0000000Full, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3324, 4, 110, kTop, 0x200, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3330, 4, 110, kTop, 0x204, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3340, 4, 110, kTop, 0x208, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3350, 4, 110, kTop, 0x20C, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3368, 4, 110, kTop, 0x210, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3378, 4, 110, kTop, 0x214, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3388, 4, 110, kTop, 0x218, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x33A0, 4, 110, kTop, 0x21C, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x33A8, 4, 110, kTop, 0x220, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x33C0, 4, 110, kTop, 0x224, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x33CC, 4, 110, kTop, 0x228, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x33D0, 4, 110, kTop, 0x22C, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x33D4, 4, 110, kTop, 0x230, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3400, 4, 0, kTop, 0x234, 0ull, 0x00000004ull, 0ull, 0x00000018ull, 0ull, -1, RootKind::kRule, false},
    {0x3404, 4, 0, kTop, 0x238, 0ull, 0x00000083ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3410, 4, 0, kTop, 0x23C, 0ull, 0x00001EFCull, 0ull, 0x00000001ull, 0ull, -1, RootKind::kRule, false},
    {0x3414, 1, 0, kTop, 0x240, 0ull, 0x3Full, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3418, 4, 0, kTop, 0x244, 0ull, 0x03FFFFFEull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x341C, 4, 0, kTop, 0x248, 0ull, 0xFFFF803Full, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3420, 1, 80, kTop, 0x24C, 0ull, 0x81ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3428, 4, 110, kTop, 0x250, 0ull, 0x0000001Eull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3430, 1, 0, kTop, 0x254, 0ull, 0x03ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x350C, 4, 80, kTop, 0x258, 0ull, 0x0C000000ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3524, 2, 90, kTop, 0x25C, 0ull, 0x0FFFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x352C, 4, 90, kTop, 0x260, 0x0008C008ull, 0x00030000ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3590, 4, 110, kTop, 0x264, 0ull, 0x00000003ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x35A0, 4, 110, kTop, 0x268, 0xC0300C03ull, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0x26C, RootKind::kRule, true},
    {0x35A4, 4, 110, kTop, 0x270, 0ull, 0ull, 0xFFFFFFFFull, 0ull, 0ull, 0x274, RootKind::kRule, true},
    {0x35B0, 4, 110, kTop, 0x278, 0ull, 0x000003FFull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x35F0, 4, 90, kTop, 0x27C, 0ull, 0ull, 0x00000001ull, 0ull, 0ull, 0x280, RootKind::kRule, true},
    {0x3E08, 2, 0, kTop, 0x282, 0ull, 0x0080ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3E0E, 1, 0, kTop, 0x284, 0ull, 0x80ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3E48, 2, 0, kTop, 0x286, 0ull, 0x0080ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
    {0x3E4E, 1, 0, kTop, 0x288, 0ull, 0x80ull, 0ull, 0ull, 0ull, -1, RootKind::kRule, false},
};

// Returns the first row that covers the offset, or null. Unlike the configuration table, this one
// has no registers nested in others, so the order of the rows does not decide anything.
const RootRegister* FindRootRegister(u32 offset, i32 g) {
    for (const RootRegister& r : kRootRegisters) {
        if (g < r.low || g > r.high) continue;
        if (offset >= r.window && offset < static_cast<u32>(r.window) + r.width) return &r;
    }
    return nullptr;
}

}  // namespace

void CIchLpcBridge::ResetBlocks() {
    const i32 g = generation;
    // Also sets the recorded window bases to none, so the windows must already be withdrawn. The
    // values that depend on the generation follow it.
    fields::Reset(kFields, static_cast<IchLpcState*>(this));
    smiEnable = g > 100 ? 0x00000002 : 0;
    tco1Status = g > 99 ? 0x2000 : 0;
    tco2Control = g > 29 ? 0x0008 : 0;
    // First row whose inclusive bound reaches the generation; the break keeps later rows from
    // overwriting it.
    for (const GpioReset& r : kGpioResets) {
        if (g <= r.upTo) {
            gpioUseSelect = r.use;
            gpioIoSelect = r.io;
            gpioLevel = r.level;
            break;
        }
    }
    gpioBlink = g >= 20 ? 0x00040000 : 0;
    // Clears the lock bytes too, which opens the write-once bits for one more write.
    std::memset(rootImage, 0, sizeof rootImage);
    for (const RootRegister& r : kRootRegisters) {
        // Rows of these two kinds have image 0 and a width that is the length of a range; storing
        // them would overwrite the start of rootImage.
        if (g < r.low || g > r.high || r.kind == RootKind::kZero || r.kind == RootKind::kRefuse) continue;
        PutLe(rootImage + r.image, r.reset, r.width);
    }
}

bool CIchLpcBridge::ReadRoot(u32 offset, u32 size, void* out) {
    if (!out || size < 1) return false;
    // The offset is relative to the placed base, and the generation decides which register
    // answers.
    const RootRegister* r = FindRootRegister(offset, generation);
    if (!r) {
        // Offsets without a register behave as in the other blocks: a byte reads 0, wider reads
        // fail.
        if (size != 1) return false;
        *static_cast<u8*>(out) = 0;
        return true;
    }
    const u32 sub = offset - r->window;
    // Refused ranges fail for any size, and an access that leaves its register or range fails as
    // well.
    if (r->kind == RootKind::kRefuse || sub + size > r->width) return false;
    if (r->kind == RootKind::kZero) {
        // These ranges are longer than 8 bytes and cannot go through CopyOut, which works on one
        // u64.
        std::memset(out, 0, size);
        return true;
    }
    CopyOut(out, GetLe(rootImage + r->image, r->width), sub, size);
    return true;
}

bool CIchLpcBridge::WriteRoot(u32 offset, u32 size, const void* value) {
    if (!value || size < 1) return false;
    const RootRegister* r = FindRootRegister(offset, generation);
    // Single bytes written to uncovered offsets are accepted and lost.
    if (!r) return size == 1;
    const u32 sub = offset - r->window;
    if (r->kind == RootKind::kRefuse || sub + size > r->width) return false;
    // Read-only registers and zero ranges accept a write that fits and ignore it.
    if (r->kind != RootKind::kRule) return true;
    u8* stored = rootImage + r->image;
    const u64 old = GetLe(stored, r->width);
    const u64 merged = Merge(old, sub, size, value);
    // For 3400h with 08h stored, writing 04h gives 0Ch: bit 2 takes the written value, and bit 3,
    // which can just be set, survives the 0.
    u64 next = (merged & r->writable) | ((old | merged) & r->setOnly) | r->readsOne;
    if (r->once) {
        u8& lock = rootImage[r->lock];
        // On generation 60 the first write of 00050000h to 001Ch turns 30008010h into 30058010h.
        // With the lock set, later writes keep the old bits.
        next |= (lock ? old : merged) & r->once;
        // Set by any write that reaches this point, even one that leaves the write-once bits
        // unchanged.
        lock = 1;
    }
    // Keeps the fixed part of registers such as 001Ch, whose capability bits would otherwise read
    // 0 after the first write.
    if (r->othersFixed) next |= old & ~(r->writable | r->once | r->setOnly | r->readsOne);
    PutLe(stored, next & WidthMask(r->width), r->width);
    return true;
}

// ---- start, stop, state ------------------------------------------------------------

bool CIchLpcBridge::Start(int* value) {
    // Comes before ResetBlocks, which forgets the recorded bases; a window left from an earlier
    // run would stay mapped with no base to count from.
    WithdrawWindows(false);
    if (!CDevice::Start(value)) return false;
    // Set from generation 60 on without a write to F0h. No window exists yet; UpdateRootWindow
    // places it when the guest writes the register.
    rootEnabled = generation >= 60;
    ResetBlocks();
    CCpuInterface* cpu = computer ? computer->GetMainCpu() : nullptr;
    // The timer takes its step from the main CPU, so the bridge does not start without one.
    if (!cpu) return false;
    // The number of ticks in one step of the timer's bookkeeping. UpdateTimer divides by it, so it
    // must not be 0, and LoadState accepts just these two values.
    timerStep = cpu->IsMaxSpeed() ? 15 : 10;
    // The count starts at 0 with the bridge; it needs no event, and one an
    // earlier version left on the CPU's list goes.
    SetTimerCount(0);
    if (busClock) busClock->RegisterEventKind2(kTimerEvent, &OnTimerEvent, this);
    cpu->RemoveEvents(this, kTimerEvent);
    return true;
}

void CIchLpcBridge::Stop() {
    // The windows go first, so no guest access reaches the bridge while the base class stops it.
    WithdrawWindows(false);
    CDevice::Stop();
}

bool CIchLpcBridge::SaveState(common::CStateArchive* archive) {
    // The count as of now, with every read of its step left.
    UpdateTimer();
    // The device base is written before the table; LoadState reads them in the same order.
    return CDevice::SaveState(archive) && fields::Save(archive, kFields, static_cast<IchLpcState*>(this), nullptr);
}

bool CIchLpcBridge::LoadState(common::CStateArchive* archive, void* context) {
    if (!CDevice::LoadState(archive, context)) return false;
    // Everything is read and checked before any field changes.
    auto in = std::make_unique<IchLpcState>(*this);
    // The table is read into the copy, so a field that fails to load leaves the bridge's own
    // registers unchanged.
    if (!fields::Load(archive, kFields, in.get(), nullptr, nullptr, this)) return false;
    // The timer step is one of the two the set-up chooses; reads left never
    // exceed it.
    bool ok = (in->timerStep == 10 || in->timerStep == 15) && in->readsLeft <= in->timerStep;
    // A placed root complex window: enabled, 16 KB on its boundary; an end
    // of 0 after such a base is the end of the 4 GB space.
    u64 rootEnd64 = in->rootEnd;
    // A window at FFFFC000h ends at 100000000h, which is 0 in 32 bits. Of all aligned bases saved
    // with an end of 0, it is the one that passes the 16 KB test below.
    if (ok && in->rootEnd == 0 && (in->rootBase & (kRootWindowBytes - 1)) == 0) rootEnd64 = 1ull << 32;
    // A base that is not below its end stands for no window; such a pair passes without further
    // checks and is restored as it is.
    const bool rootPlaced = in->rootBase < rootEnd64;
    if (ok && rootPlaced)
        ok = in->rootEnabled && rootEnd64 == static_cast<u64>(in->rootBase) + kRootWindowBytes &&
             (in->rootBase & (kRootWindowBytes - 1)) == 0;
    // Window bases as a guest can place them, or none.
    const u32 gpioPorts = GpioPorts();
    // FFFFh is tested first, as it means no window and is no multiple of the window size. A base
    // of 0 is refused because the guest cannot place one.
    ok = ok && (in->acpiBase == kNoWindow || (in->acpiBase != 0 && in->acpiBase % kAcpiPorts == 0)) &&
         (in->gpioBase == kNoWindow || (in->gpioBase != 0 && in->gpioBase % gpioPorts == 0));
    // Up to here neither the windows nor the bridge's registers have changed, so a refusal leaves
    // them working as before.
    if (!ok) {
        PrintError("[ERROR] Device \"%s\" state: the LPC bridge's registers do not read or do not fit",
                   name_.c_str());
        return false;
    }
    // Done after the last check that can fail and before the new bases come in.
    WithdrawWindows(true);
    // The windows are placed from the loaded bases, from none.
    const u16 acpi = in->acpiBase, gpio = in->gpioBase;
    // The bases are taken aside because the copy is set to "none" next. Otherwise PlaceRoot would
    // find a recorded base and try to remove a window that is not there.
    const u32 base = in->rootBase, end = in->rootEnd;
    in->acpiBase = in->gpioBase = kNoWindow;
    in->rootBase = kNoRootBase;
    in->rootEnd = kNoRootEnd;
    // The saved count with the reads its step had used runs on from now (the
    // processor's time is loaded before the functions').
    const u32 count = (in->timerValue + in->timerStep - in->readsLeft) & PmTimerCount::kMask;
    // With a saved value of 1000, a step of 10 and 4 reads left, the count goes on from 1006. The
    // saved pair is kept because SetTimerCount overwrites both fields.
    const u32 savedValue = in->timerValue;
    const u8 savedReadsLeft = in->readsLeft;
    // Replaces the saved fields alone; the bridge's other members keep their values.
    static_cast<IchLpcState&>(*this) = *in;
    // Has to follow the assignment: it needs the loaded timerStep, and the assignment would undo
    // what it sets.
    SetTimerCount(count);
    timerValue = savedValue;
    readsLeft = savedReadsLeft;
    // Keeps UpdateTimer from replacing the restored pair until the clock moves, so saving again
    // right after a load gives the same state.
    timerAsLoaded = true;
    // rootEnabled has already come in with the copy, and for a placed window the checks made sure
    // it is true.
    PlaceRoot(rootPlaced ? base : kNoRootBase);
    if (!rootPlaced) {
        // An unplaced pair is kept as it was saved.
        rootBase = base;
        rootEnd = end;
    }
    // Either value may be FFFFh, which then places nothing.
    PlaceAcpi(acpi);
    PlaceGpio(gpio);
    return true;
}


}  // namespace emu
