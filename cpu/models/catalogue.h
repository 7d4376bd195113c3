// The catalogue of x86 CPU models: the model codes with their names, core
// clocks and board-sensor figures, and the clock of each "CPUModel" speed
// index.
//
// A model code is bits 0-3 vendor (0 Intel, 1 AMD), bits 4-11 the order
// within the generation and bits 12-15 the generation digit (3 the 386 class
// up to 8 Zen); codes compare numerically in generation order.
#pragma once

#include "foundation/types.h"

inline constexpr u32 kX86DefaultModelCode = 0x7730;  // Nehalem
inline constexpr u32 kX86VendorIntel = 0;
inline constexpr u32 kX86VendorAmd = 1;

// One catalogued model.
struct X86ModelInfo {
    u32 code;
    const char* name;  // display name
    u64 coreClock;     // Hz
    bool inMenu;       // offered by the CPU model menu
};

inline constexpr u32 X86ModelVendor(u32 code) { return code & 0x0F; }

// The catalogue entry of code; null for a code the catalogue does not list.
const X86ModelInfo* X86FindModel(u32 code);
// Catalogue iteration in code order: entries 0 .. X86ModelCount() - 1;
// null outside that range.
u32 X86ModelCount();
const X86ModelInfo* X86ModelAt(u32 index);

// The display name, "???" for a code outside the catalogue.
const char* X86ModelDisplayName(u32 code);
// The nominal core clock in Hz, 0 for a code outside the catalogue.
u64 X86ModelCoreClock(u32 code);

// Board-sensor figures: core voltage in 10 mV units and the temperature band
// in degrees Celsius. They follow the code's range, catalogued or not.
struct X86ModelSensorFigures {
    u32 voltage;
    u8 lowestTemperature;
    u8 highestTemperature;
};
X86ModelSensorFigures X86ModelSensors(u32 code);

// Clock of a speed index: indices 0-18 are the selectable speeds; every
// larger index answers the 1 MHz end mark.
inline constexpr u32 kX86SpeedIndexCount = 19;
inline constexpr u64 kX86SpeedEndMark = 1000000;
u64 X86SpeedIndexClock(u32 index);
