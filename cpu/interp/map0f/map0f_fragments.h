// Every fragment of two-byte dispatch rows. A body file adds its header
// and its fragment to this list; the table is built from it at compile
// time (cpu/interp/map0f/map0f_frame.cpp).
#pragma once

#include <span>

#include "cpu/interp/map0f/map0f.h"
#include "cpu/interp/map0f/map0f_arith.h"
#include "cpu/interp/map0f/map0f_group9.h"
#include "cpu/interp/map0f/map0f_moves.h"
#include "cpu/interp/map0f/map0f_system.h"

// The opcodes of the FP/SIMD group, and those without an instruction that
// it declines: the frame hands them over when the model has MMX.
X86Exit X86HandOffToSimdGroup(X86Insn& insn);

namespace x86interp {

constexpr X86TwoByteRow HandOff(u8 first, u8 last) {
    return {first, last, kAllThirds, kFlagClassNone, kRowLockable, X86Gate::kMmx, X86HandOffToSimdGroup, "FP/SIMD"};
}

inline constexpr X86TwoByteRow kHandOffRows[] = {
    HandOff(0x04, 0x04), HandOff(0x0A, 0x0A), HandOff(0x0C, 0x0C), HandOff(0x10, 0x18), HandOff(0x25, 0x25),
    HandOff(0x27, 0x2F), HandOff(0x36, 0x36), HandOff(0x38, 0x3F), HandOff(0x50, 0x77), HandOff(0x7A, 0x7F),
    HandOff(0xA6, 0xA7), HandOff(0xAE, 0xAE), HandOff(0xB8, 0xB9), HandOff(0xC2, 0xC6), HandOff(0xD0, 0xFF),
};

}  // namespace x86interp

inline constexpr std::span<const X86TwoByteRow> kTwoByteFragments[] = {
    kTwoByteMoveRows, kTwoByteArithRows, kTwoByteSystemRows, kTwoByteGroup9Rows, x86interp::kHandOffRows,
};
