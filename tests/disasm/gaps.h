// The forms this stage leaves undecoded, by the bytes of an instruction.
#pragma once

#include "dasm_fixture.h"

namespace dasm_test {

// The forms this stage does not decode: the 0F map, the x87 escapes past
// D8, VEX, REX.W before B0-B7 and 63 in 64-bit code, by the bytes after the
// prefixes.
inline bool UndecodedForm(const Bytes& code, Mode mode) {
    size_t i = 0;
    bool rexW = false;
    for (; i < code.size(); ++i) {
        const u8 b = code[i];
        const bool legacy = b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65 ||
                            b == 0x66 || b == 0x67 || b == 0xF0 || b == 0xF2 || b == 0xF3;
        const bool rex = mode == Mode::Long64 && (b & 0xF0) == 0x40;
        if (!legacy && !rex) break;
        rexW = rex ? (b & 8) != 0 : false;
    }
    if (i >= code.size()) return false;
    const u8 op = code[i];
    if (op == 0x0F || (op >= 0xD9 && op <= 0xDF)) return true;
    if (op == 0xC4 || op == 0xC5) {
        return mode == Mode::Long64 || (i + 1 < code.size() && (code[i + 1] & 0xC0) == 0xC0);
    }
    if (mode == Mode::Long64 && op == 0x63) return true;
    if (rexW && op >= 0xB0 && op <= 0xB7) return true;
    // Far indirect transfers of 64-bit operand size.
    if (rexW && op == 0xFF && i + 1 < code.size() && ((code[i + 1] >> 3) & 7) % 2 == 1 &&
        ((code[i + 1] >> 3) & 7) != 7 && ((code[i + 1] >> 3) & 7) != 1)
        return true;
    return false;
}

}  // namespace dasm_test
