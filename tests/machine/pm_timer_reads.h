// The ACPI PM timer's count at points of a run at 100 MHz (10 ns a cycle):
// floor(t_ns x 3579545 / 10^9) over 24 bits, worked out by hand.
#pragma once

#include "foundation/types.h"

struct PmTimerRead {
    u64 cycle;
    u32 count;
};

inline constexpr PmTimerRead kPmTimerReads[] = {
    {0, 0},
    {27, 0},                // 270 ns: 0.966 ticks
    {28, 1},                // 280 ns: 1.002
    {279, 9},               // 2790 ns: 9.987
    {280, 10},              // 2800 ns: 10.023
    {12345, 441},           // 123.45 us: 441.895
    {100000000, 3579545},   // one second
    {234348443, 0x7FFFFF},  // 2.34348443 s: 8388607.97
    {234348444, 0x800000},  // 8388608.007
    {468696887, 0xFFFFFF},  // 16777215.99
    {468696888, 0x000000},  // 16777216.03: round past 24 bits
    {500000000, 0x1118FD},  // 5 s: 17897725
};
