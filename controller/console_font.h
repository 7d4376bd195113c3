// The debug console's 8x16 font: 256 glyphs in code page 437 order, 16 row
// bytes each from the top, bit 7 the leftmost pixel. The table is generated
// at build time from the system's VGA console fonts (tools/console_font.py).
#pragma once

#include "foundation/types.h"

namespace emu {

extern const u8 kConsoleFont[256 * 16];

}  // namespace emu
