// What the scan-line expanders share: the plane expansion tables that turn
// the four plane bytes of one VGA address into eight 4-bit pixels, the
// font map offsets of the sequencer's character map numbers, and the
// direct-colour conversions of the extended modes to 0xAARRGGBB. Channels
// are shifted, not scaled, so their low bits stay 0.
#pragma once

#include "foundation/types.h"

namespace emu {

// Entry b of table p holds in byte i (i = 0 leftmost) (bit 7 - i of b) << p;
// the OR of one entry per plane gives the pixels of one address.
using PlaneTables = u64[4][256];
const PlaneTables& PlaneExpansion();

// VGA address in plane 2 where character map m (0-7) starts.
constexpr u32 kFontMapOffset[8] = {0x0000, 0x4000, 0x8000, 0xC000, 0x2000, 0x6000, 0xA000, 0xE000};

constexpr u32 Rgb15ToPixel(u32 v) {
    return 0xFF000000u | (v & 0x7C00) << 9 | (v & 0x03E0) << 6 | (v & 0x001F) << 3;
}
constexpr u32 Rgb16ToPixel(u32 v) {
    return 0xFF000000u | (v & 0xF800) << 8 | (v & 0x07E0) << 5 | (v & 0x001F) << 3;
}
// Bytes blue, green, red.
constexpr u32 Rgb24ToPixel(u8 blue, u8 green, u8 red) {
    return 0xFF000000u | static_cast<u32>(red) << 16 | static_cast<u32>(green) << 8 | blue;
}
// The top byte of video memory is not shown.
constexpr u32 Rgb32ToPixel(u32 v) { return 0xFF000000u | (v & 0xFFFFFF); }

}  // namespace emu
