// Set-1 scan codes of the machine's internal key codes, as the PS/2
// keyboard sends them (the keyboard always sends set 1, whatever set the
// guest selects). A one-byte make code m breaks as m + 80h, a two-byte E0h m
// as E0h, m + 80h; Pause and Print Screen have sequences of their own. Codes
// without a key (F11 and F12 among them) send nothing.
#pragma once

#include "foundation/types.h"

namespace emu {

struct ScanCodeSequence {
    u8 bytes[8] = {};
    // Bytes up to the last non-zero one; 0 for a code without a key.
    u8 count = 0;
};

ScanCodeSequence TranslateKey(u8 code, bool down);

}  // namespace emu
