// The double-precision shifts (SHLD, SHRD) and the zero counts (TZCNT,
// LZCNT), with their flags, one template over the operand widths (u16,
// u32, u64) as in alu.h; the interpreters and the translator's helpers
// share them.
#pragma once

#include "cpu/interp/onebyte/alu.h"

namespace x86alu {

// SHLD (kLeft) and SHRD of d by count with bits from s. The count is
// masked to 5 bits (6 for 64-bit operands); 0 changes nothing. A 16-bit
// shift by 17-31 goes on into s: v = d:s (SHLD) or s:d (SHRD) shifts as
// 32 bits, zeros entering, and the result is the word that lands where d
// was. CF is the last bit shifted out of v; OF at 16 and 32 bits the top
// bit of the result XOR that of d, at 64 bits SHLD's top bit XOR CF and
// SHRD's two top bits XORed (all the sign change at count 1); AF is kept.
template <bool kLeft, typename T>
inline constexpr T DoubleShift(T d, T s, u32 count, u16& flags) {
    constexpr u32 w = kWidth<T>;
    const u32 c = MaskCount<T>(count);
    if (c == 0) return d;
    T r{};
    bool carry = false;
    bool overflow = false;
    if constexpr (w == 16) {
        if constexpr (kLeft) {
            const u64 v = (static_cast<u64>(d) << 16 | s) << c;
            r = static_cast<T>(v >> 16);
            carry = ((v >> 32) & 1) != 0;
        } else {
            const u64 v = static_cast<u64>(s) << 16 | d;
            r = static_cast<T>(v >> c);
            carry = ((v >> (c - 1)) & 1) != 0;
        }
        overflow = Top(r) != Top(d);
    } else if constexpr (kLeft) {
        r = static_cast<T>((d << c) | (s >> (w - c)));
        carry = ((d >> (w - c)) & 1) != 0;
        overflow = w == 64 ? Top(r) != carry : Top(r) != Top(d);
    } else {
        r = static_cast<T>((d >> c) | (s << (w - c)));
        carry = ((d >> (c - 1)) & 1) != 0;
        overflow = w == 64 ? Top(r) != (((r >> 62) & 1) != 0) : Top(r) != Top(d);
    }
    flags = static_cast<u16>((flags & kKeepShift) | FlagIf(carry, kCf) | FlagIf(overflow, kOf) | ResultFlags(r));
    return r;
}

// TZCNT (kTrailing) and LZCNT: the zero bits below the lowest (above the
// highest) set bit, the width for 0. CF: the source is 0; ZF: the count
// is 0; the other flags are kept.
template <bool kTrailing, typename T>
inline constexpr T CountZeros(T v, u16& flags) {
    constexpr u32 w = kWidth<T>;
    u32 n = w;
    if (v != 0) {
        n = kTrailing ? static_cast<u32>(__builtin_ctzll(v))
                      : static_cast<u32>(__builtin_clzll(v)) - (64 - w);
    }
    flags = static_cast<u16>((flags & ~(kCf | kZf)) | FlagIf(v == 0, kCf) | FlagIf(n == 0, kZf));
    return static_cast<T>(n);
}

}  // namespace x86alu
