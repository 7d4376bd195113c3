#include "cpu/interp/onebyte/alu.h"

namespace x86alu {

namespace {

u16 SetAl(u16 ax, u8 al) { return static_cast<u16>((ax & 0xFF00) | al); }

// DAA and DAS: the low digit adjusted when above 9 or AF, the high digit
// when AL was above 0x99 or CF; DAS keeps the borrow of the low step.
template <bool kSubtract>
Ax DecimalAdjust(u16 ax, u16 flags) {
    const u8 a = static_cast<u8>(ax);
    const bool oldCarry = (flags & kCf) != 0;
    u8 al = a;
    bool carry = false;
    bool auxiliary = false;
    if ((a & 0x0F) > 9 || (flags & kAf) != 0) {
        carry = oldCarry || (kSubtract ? a < 6 : a > 0xF9);
        al = static_cast<u8>(kSubtract ? a - 6 : a + 6);
        auxiliary = true;
    }
    if (a > 0x99 || oldCarry) {
        al = static_cast<u8>(kSubtract ? al - 0x60 : al + 0x60);
        carry = true;
    } else if (!kSubtract) {
        carry = false;
    }
    const u16 out = static_cast<u16>((flags & kKeepAlu) | FlagIf(carry, kCf) | FlagIf(auxiliary, kAf) |
                                     ResultFlags(al));
    return {SetAl(ax, al), out};
}

// AAA and AAS: AX moves by 0x106 when the low digit is above 9 or AF; CF
// and AF tell which; AL keeps its low digit.
template <bool kSubtract>
Ax AsciiAdjust(u16 ax, u16 flags) {
    const bool adjust = (ax & 0x0F) > 9 || (flags & kAf) != 0;
    if (adjust) ax = static_cast<u16>(kSubtract ? ax - 0x106 : ax + 0x106);
    return {static_cast<u16>(ax & 0xFF0F), static_cast<u16>((flags & kKeepAlu) | FlagIf(adjust, kCf | kAf))};
}

}  // namespace

Ax Daa(u16 ax, u16 flags) { return DecimalAdjust<false>(ax, flags); }
Ax Das(u16 ax, u16 flags) { return DecimalAdjust<true>(ax, flags); }
Ax Aaa(u16 ax, u16 flags) { return AsciiAdjust<false>(ax, flags); }
Ax Aas(u16 ax, u16 flags) { return AsciiAdjust<true>(ax, flags); }

bool Aam(u16 ax, u8 base, u16 flags, Ax* out) {
    if (base == 0) return false;
    const u8 al = static_cast<u8>(ax);
    const u8 quotient = static_cast<u8>(al / base);
    const u8 remainder = static_cast<u8>(al % base);
    out->value = static_cast<u16>((quotient << 8) | remainder);
    out->flags = static_cast<u16>((flags & kKeepAlu) | ResultFlags(remainder));
    return true;
}

Ax Aad(u16 ax, u8 base, u16 flags) {
    const u8 al = static_cast<u8>((ax >> 8) * base + ax);
    return {al, static_cast<u16>((flags & kKeepAlu) | ResultFlags(al))};
}

}  // namespace x86alu
