// The built-in BIOS's 8x8 text font: 256 glyphs in code page 437 order, 8
// row bytes each from the top, bit 7 the leftmost pixel. The VGA mode set
// loads it into plane 2 for the text modes. The table is generated at build
// time from the system's VGA console fonts (tools/console_font.py).
#pragma once

#include "foundation/types.h"

namespace emu {

extern const u8 kBiosFont8[256 * 8];

}  // namespace emu
