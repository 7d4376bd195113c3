/*
 * Holds a fixed table of CPU models and a table of clock rates, and answers lookups on both. A
 * model is found by its code through a binary search, and the name and core clock queries go
 * through that same search, each with its own fallback for an unknown code. The sensor figures
 * come from ranges of the code alone, so a code absent from the table still gets an answer.
 * Nothing here changes at run time.
 */
#include "cpu/models/catalogue.h"

#include <algorithm>
#include <iterator>

namespace {

// In code order, so that a lookup can bisect.
constexpr X86ModelInfo kModels[] = {
    {0x3100, "CPU i386", 33333333, false},
    {0x3101, "CPU Am386", 33333333, false},
    {0x4100, "CPU i486", 50000000, false},
    {0x4101, "CPU Am486", 50000000, false},
    {0x5101, "CPU K5 \"SSA-5\"", 100000000, true},
    {0x5110, "CPU P1", 60000000, true},
    {0x5180, "CPU P1", 133333333, false},
    {0x5181, "CPU K5 \"5k86\"", 133333333, false},
    {0x5810, "CPU P/MMX", 233333333, true},
    {0x6101, "CPU K6", 233333333, true},
    {0x6110, "CPU P/Pro", 200000000, true},
    {0x6181, "CPU K6 \"Little Foot\"", 300000000, false},
    {0x6201, "CPU K6-2 \"Chomper\"", 300000000, true},
    {0x6210, "CPU P-II \"Klamath\"", 233333333, true},
    {0x6220, "CPU P-II \"Deschutes\"", 333333333, false},
    {0x6281, "CPU K6-2 \"CXT\"", 400000000, false},
    {0x6301, "CPU K6-III \"Sharptooth\"", 450000000, false},
    {0x6310, "CPU P-III \"Katmai\"", 450000000, false},
    {0x6380, "CPU P-III \"Coppermine\"", 733333333, true},
    {0x6381, "CPU K6-III+", 450000000, true},
    {0x6391, "CPU K6-2+", 400000000, false},
    {0x63C0, "CPU P-III \"Tualatin\"", 1333333333, false},
    {0x7101, "CPU A/K7 \"Argon\"", 700000000, true},
    {0x7120, "CPU P4 \"Willamette\"", 2000000000, true},
    {0x7160, "CPU P4 \"Northwood B\"", 2400000000, false},
    {0x7161, "CPU A-XP \"Palomino\"", 1400000000, true},
    {0x71A0, "CPU P4/EE \"Prescott-2M\"", 3733333333, true},
    {0x71C0, "CPU P4D \"Presler\"", 2800000000, false},
    {0x7221, "CPU A-64 \"Clawhammer\"", 1800000000, true},
    {0x7240, "CPU P-M \"Dothan 533\"", 1600000000, true},
    {0x7241, "CPU A-64 \"Venice\"", 2000000000, true},
    {0x7261, "CPU A/X2 \"Windsor\"", 3200000000, true},
    {0x7411, "CPU P/X4 \"Agena\"", 2200000000, true},
    {0x7481, "CPU AII X2 \"Regor\"", 2900000000, false},
    {0x74A1, "CPU PII X6 \"Thuban\"", 2800000000, true},
    {0x7510, "CPU Conroe", 2333333333, true},
    {0x7511, "CPU Bulldozer \"Zambezi\"", 3900000000, true},
    {0x7531, "CPU Piledriver \"Vishera\"", 4200000000, true},
    {0x7551, "CPU Steamroller", 4000000000, true},
    {0x7571, "CPU Excavator", 4000000000, true},
    {0x7600, "CPU Penryn", 2500000000, true},
    {0x7730, "CPU Nehalem", 2533333333, true},
    // 253.3 MHz, as catalogued.
    {0x7810, "CPU Westmere", 253333333, true},
    {0x7980, "CPU Sandy Bridge", 2600000000, true},
    {0x7A80, "CPU Ivy Bridge", 3500000000, true},
    {0x7B40, "CPU Haswell", 3400000000, true},
    {0x7C10, "CPU Broadwell", 2600000000, true},
    {0x7D10, "CPU Skylake", 3500000000, true},
    {0x7D90, "CPU Kaby Lake", 3500000000, true},
    {0x8111, "CPU Zen", 3593333333, true},
};

// Compares each code with the one before it. Equal codes fail as well, so a match in the search is
// unique.
constexpr bool CodesAscend() {
    for (std::size_t i = 1; i < std::size(kModels); ++i) {
        if (kModels[i - 1].code >= kModels[i].code) return false;
    }
    return true;
}
// A row inserted out of order stops the build; otherwise the bisecting lookup could miss models
// that are present.
static_assert(CodesAscend());

// The position is the index callers pass, so the order matters although it is not sorted: index 0
// is 25 MHz and index 1 is 8 MHz.
constexpr u64 kSpeedClocks[kX86SpeedIndexCount] = {
    25000000,  8000000,   16000000,  33333333,  66666666,  75000000,  90000000,
    100000000, 133333333, 166666666, 200000000, 233333333, 266666666, 300000000,
    333333333, 350000000, 400000000, 450000000, 500000000,
};

}  // namespace

const X86ModelInfo* X86FindModel(u32 code) {
    const auto* end = std::end(kModels);
    const auto* it =
        std::lower_bound(std::begin(kModels), end, code, [](const X86ModelInfo& m, u32 c) { return m.code < c; });
    // The search stops at the first code not below the one asked for, so the match must be exact:
    // 0x5102 lands on 0x5110 and gives null. A code above 0x8111 lands on the end, which must be
    // ruled out before the entry is read.
    return it != end && it->code == code ? it : nullptr;
}

u32 X86ModelCount() { return static_cast<u32>(std::size(kModels)); }

// Takes a table position, not a model code; null from X86ModelCount() upwards.
const X86ModelInfo* X86ModelAt(u32 index) { return index < std::size(kModels) ? &kModels[index] : nullptr; }

const char* X86ModelDisplayName(u32 code) {
    const X86ModelInfo* model = X86FindModel(code);
    return model != nullptr ? model->name : "???";
}

// 0 means the code is not in the table.
u64 X86ModelCoreClock(u32 code) {
    const X86ModelInfo* model = X86FindModel(code);
    return model != nullptr ? model->coreClock : 0;
}

X86ModelSensorFigures X86ModelSensors(u32 code) {
    u32 voltage = 150;
    // The first bound that holds wins, so the bounds must stay ascending. 0x6201 gets 320, 0x6210
    // gets 280, 0x6220 gets 200, and codes above 0x637F keep 150.
    if (code <= 0x57FF) {
        voltage = 320;
    } else if (code <= 0x610F) {
        voltage = 280;
    } else if (code <= 0x620F) {
        voltage = 320;
    } else if (code <= 0x621F) {
        voltage = 280;
    } else if (code <= 0x637F) {
        voltage = 200;
    }
    const u8 lowest = code >= 0x7100 && code <= 0x71F0 ? 33 : 32;
    return {voltage, lowest, 40};
}

u64 X86SpeedIndexClock(u32 index) { return index < kX86SpeedIndexCount ? kSpeedClocks[index] : kX86SpeedEndMark; }
