// The arithmetic of the integer instructions: each operation computes its
// result and the six status flags at once from its operands, one template
// over the operand widths (u8, u16, u32, u64). The interpreters and the
// translator's helpers share these routines.
//
// Flags travel as the low 16 bits of RFLAGS: a routine takes the word as it
// was before the instruction and returns it as the instruction leaves it,
// with every bit the operation does not write kept. Where the architecture
// leaves a flag undefined the routine gives it the fixed value noted at the
// routine. Counts are masked here, and no routine shifts a C++ value by its
// width or divides where the host could trap.
#pragma once

#include <type_traits>

#include "foundation/types.h"

// The unsigned 128-by-64-bit division of the system bodies (cpu/system):
// false for divisor 0.
bool X86DivU128By64(u64* quotientLow, u64* quotientHigh, u64* remainder, u64 dividendLow, u64 dividendHigh,
                    u64 divisor);

namespace x86alu {

// ---- the status flags (RFLAGS bit positions)
inline constexpr u16 kCf = 0x0001, kPf = 0x0004, kAf = 0x0010, kZf = 0x0040, kSf = 0x0080, kOf = 0x0800;
inline constexpr u16 kStatusFlags = kCf | kPf | kAf | kZf | kSf | kOf;
// What each family keeps of the old low word.
inline constexpr u16 kKeepAlu = 0xF72A;     // all six written
inline constexpr u16 kKeepIncDec = 0xF72B;  // CF kept
inline constexpr u16 kKeepShift = 0xF73A;   // AF kept
inline constexpr u16 kKeepRotate = 0xF7FE;  // only CF and OF written

template <typename T>
inline constexpr u32 kWidth = sizeof(T) * 8;
template <typename T>
inline constexpr T kTopBit = static_cast<T>(T{1} << (kWidth<T> - 1));

template <typename T>
inline constexpr bool Top(T v) {
    return (v & kTopBit<T>) != 0;
}
inline constexpr u16 FlagIf(bool condition, u16 flag) { return condition ? flag : 0; }

// SF, ZF and PF of a result: PF counts the ones of the low byte only.
template <typename T>
inline constexpr u16 ResultFlags(T r) {
    return static_cast<u16>(FlagIf(Top(r), kSf) | FlagIf(r == 0, kZf) |
                            FlagIf(!__builtin_parity(static_cast<u8>(r)), kPf));
}

// CF, AF and OF from a carry (addition) or borrow (subtraction) vector: bit
// i holds the carry out of bit i.
template <typename T>
inline constexpr u16 CarryVectorFlags(T v) {
    const bool top = Top(v);
    const bool below = ((v >> (kWidth<T> - 2)) & 1) != 0;
    return static_cast<u16>(FlagIf(top, kCf) | FlagIf((v & 0x8) != 0, kAf) | FlagIf(top != below, kOf));
}
template <typename T>
inline constexpr T AddCarries(T d, T s, T r) {
    return static_cast<T>((d & s) | ((d | s) & ~r));
}
template <typename T>
inline constexpr T SubBorrows(T d, T s, T r) {
    return static_cast<T>((~d & s) | ((~d | s) & r));
}

// ---- two-operand ALU: the order of the opcode rows and of the reg field
// of 80-83. Logical operations clear CF, OF and AF (AF is undefined).
enum class AluOp : u8 { Add, Or, Adc, Sbb, And, Sub, Xor, Cmp };

template <AluOp kOp>
inline constexpr bool kAluStores = kOp != AluOp::Cmp;
template <AluOp kOp>
inline constexpr bool kAluReadsCarry = kOp == AluOp::Adc || kOp == AluOp::Sbb;

template <AluOp kOp, typename T>
inline constexpr T Alu(T d, T s, u16& flags) {
    const T carryIn = kAluReadsCarry<kOp> ? static_cast<T>(flags & kCf) : T{0};
    T r{};
    u16 computed = 0;
    if constexpr (kOp == AluOp::Add || kOp == AluOp::Adc) {
        r = static_cast<T>(d + s + carryIn);
        computed = CarryVectorFlags(AddCarries(d, s, r));
    } else if constexpr (kOp == AluOp::Sub || kOp == AluOp::Sbb || kOp == AluOp::Cmp) {
        r = static_cast<T>(d - s - carryIn);
        computed = CarryVectorFlags(SubBorrows(d, s, r));
    } else if constexpr (kOp == AluOp::Or) {
        r = static_cast<T>(d | s);
    } else if constexpr (kOp == AluOp::And) {
        r = static_cast<T>(d & s);
    } else {
        r = static_cast<T>(d ^ s);
    }
    flags = static_cast<u16>((flags & kKeepAlu) | computed | ResultFlags(r));
    return r;
}

template <typename T>
inline constexpr T Add(T d, T s, u16& flags) {
    return Alu<AluOp::Add>(d, s, flags);
}
template <typename T>
inline constexpr T Sub(T d, T s, u16& flags) {
    return Alu<AluOp::Sub>(d, s, flags);
}

// ---- INC, DEC (CF kept), NEG (0 - v), NOT (no flags)
template <AluOp kOp, typename T>
inline constexpr T StepByOne(T v, u16& flags) {
    const u16 carry = flags & kCf;
    const T r = Alu<kOp>(v, T{1}, flags);
    flags = static_cast<u16>((flags & ~kCf) | carry);
    return r;
}
template <typename T>
inline constexpr T Inc(T v, u16& flags) {
    return StepByOne<AluOp::Add>(v, flags);
}
template <typename T>
inline constexpr T Dec(T v, u16& flags) {
    return StepByOne<AluOp::Sub>(v, flags);
}
template <typename T>
inline constexpr T Neg(T v, u16& flags) {
    return Alu<AluOp::Sub>(T{0}, v, flags);
}

// ---- shifts and rotates. The count is the instruction's byte: masked to
// 5 bits (6 for 64-bit operands). A masked count of 0 changes nothing.
template <typename T>
inline constexpr u32 MaskCount(u32 count) {
    return count & (kWidth<T> == 64 ? 0x3Fu : 0x1Fu);
}

enum class ShiftOp : u8 { Rol, Ror, Rcl, Rcr, Shl, Shr, Sal, Sar };

// SHL, SHR, SAR. CF is the last bit shifted out (0 past the width for SHL
// and SHR, the sign for SAR). For every count OF is CF XOR the result's top
// bit (SHL), the operand's top bit (SHR) or 0 (SAR); AF is kept.
template <ShiftOp kOp, typename T>
inline constexpr T Shift(T v, u32 count, u16& flags) {
    constexpr u32 w = kWidth<T>;
    const u32 c = MaskCount<T>(count);
    if (c == 0) return v;
    T r{};
    bool carry = false;
    bool overflow = false;
    if constexpr (kOp == ShiftOp::Shl || kOp == ShiftOp::Sal) {
        if constexpr (w == 64) {
            r = static_cast<T>(v << c);
            carry = ((v >> (64 - c)) & 1) != 0;
        } else {
            const u64 wide = static_cast<u64>(v) << c;
            r = static_cast<T>(wide);
            carry = ((wide >> w) & 1) != 0;
        }
        overflow = carry != Top(r);
    } else if constexpr (kOp == ShiftOp::Shr) {
        const u64 wide = static_cast<u64>(v);
        r = static_cast<T>(c >= w ? 0 : wide >> c);
        carry = ((wide >> (c - 1)) & 1) != 0;
        overflow = Top(v);
    } else {
        static_assert(kOp == ShiftOp::Sar);
        using S = std::make_signed_t<T>;
        const i64 wide = static_cast<i64>(static_cast<S>(v));
        r = static_cast<T>(wide >> c);
        carry = ((wide >> (c - 1)) & 1) != 0;
    }
    flags = static_cast<u16>((flags & kKeepShift) | FlagIf(carry, kCf) | FlagIf(overflow, kOf) | ResultFlags(r));
    return r;
}

// ROL, ROR rotate by count mod width but write CF and OF whenever the
// masked count is not 0; RCL, RCR rotate the width + 1 bits CF:v by count
// mod (width + 1) and change nothing when that is 0. OF for every count:
// ROL, RCL the result's top bit XOR the new CF; ROR the result's two top
// bits XORed; RCR the operand's top bit XOR the old CF.
template <ShiftOp kOp, typename T>
inline constexpr T Rotate(T v, u32 count, u16& flags) {
    constexpr u32 w = kWidth<T>;
    const u32 c = MaskCount<T>(count);
    if (c == 0) return v;
    T r{};
    bool carry = false;
    bool overflow = false;
    if constexpr (kOp == ShiftOp::Rol || kOp == ShiftOp::Ror) {
        const u32 k = c % w;
        if (k == 0) {
            r = v;
        } else if constexpr (kOp == ShiftOp::Rol) {
            r = static_cast<T>((v << k) | (v >> (w - k)));
        } else {
            r = static_cast<T>((v >> k) | (v << (w - k)));
        }
        if constexpr (kOp == ShiftOp::Rol) {
            carry = (r & 1) != 0;
            overflow = Top(r) != carry;
        } else {
            carry = Top(r);
            overflow = Top(r) != (((r >> (w - 2)) & 1) != 0);
        }
    } else {
        static_assert(kOp == ShiftOp::Rcl || kOp == ShiftOp::Rcr);
        const u32 n = w < 32 ? c % (w + 1) : c;
        if (n == 0) return v;
        const bool oldCarry = (flags & kCf) != 0;
        using W = unsigned __int128;
        const W mask = (W{1} << (w + 1)) - 1;
        const W x = (static_cast<W>(oldCarry) << w) | v;
        const W y = kOp == ShiftOp::Rcl ? ((x << n) | (x >> (w + 1 - n))) & mask
                                        : ((x >> n) | (x << (w + 1 - n))) & mask;
        r = static_cast<T>(y);
        carry = ((y >> w) & 1) != 0;
        overflow = kOp == ShiftOp::Rcl ? Top(r) != carry : Top(v) != oldCarry;
    }
    flags = static_cast<u16>((flags & kKeepRotate) | FlagIf(carry, kCf) | FlagIf(overflow, kOf));
    return r;
}

// Any of the eight operations of the shift groups by their reg field; /6
// is SHL.
template <ShiftOp kOp, typename T>
inline constexpr T ShiftGroup(T v, u32 count, u16& flags) {
    if constexpr (kOp == ShiftOp::Rol || kOp == ShiftOp::Ror || kOp == ShiftOp::Rcl || kOp == ShiftOp::Rcr) {
        return Rotate<kOp>(v, count, flags);
    } else if constexpr (kOp == ShiftOp::Sal) {
        return Shift<ShiftOp::Shl>(v, count, flags);
    } else {
        return Shift<kOp>(v, count, flags);
    }
}

// ---- multiplication: the double-width product as low and high halves.
// MUL: CF = OF = high half not 0; SF, ZF, AF, PF 0. IMUL (all forms): CF =
// OF = the product does not fit the low half as a signed number; SF the
// low half's top bit; ZF, AF, PF 0.
template <typename T>
struct Product {
    T low;
    T high;
};

template <typename T>
inline constexpr Product<T> Mul(T a, T b, u16& flags) {
    using W = unsigned __int128;
    const W p = static_cast<W>(a) * b;
    const Product<T> result{static_cast<T>(p), static_cast<T>(p >> kWidth<T>)};
    flags = static_cast<u16>((flags & kKeepAlu) | FlagIf(result.high != 0, kCf | kOf));
    return result;
}

template <typename T>
inline constexpr Product<T> Imul(T a, T b, u16& flags) {
    using S = std::make_signed_t<T>;
    const __int128 p = static_cast<__int128>(static_cast<S>(a)) * static_cast<S>(b);
    const Product<T> result{static_cast<T>(p), static_cast<T>(static_cast<unsigned __int128>(p) >> kWidth<T>)};
    const T signOfLow = Top(result.low) ? static_cast<T>(~T{0}) : T{0};
    flags = static_cast<u16>((flags & kKeepAlu) | FlagIf(result.high != signOfLow, kCf | kOf) |
                             FlagIf(Top(result.low), kSf));
    return result;
}

// ---- division of high:low by a divisor. false: #DE (divisor 0, or a
// quotient that does not fit the width, INT_MIN / -1 included); nothing is
// divided in C++ before both are ruled out. The flags are the caller's:
// the interpreter's DIV inverts the six status flags, IDIV keeps them.
template <typename T>
struct Quotient {
    T quotient;
    T remainder;
};

template <typename T>
inline bool Div(T high, T low, T divisor, Quotient<T>* out) {
    if (divisor == 0 || high >= divisor) return false;
    if constexpr (kWidth<T> == 64) {
        u64 qh = 0;
        return X86DivU128By64(&out->quotient, &qh, &out->remainder, low, high, divisor) && qh == 0;
    } else {
        const u64 dividend = (static_cast<u64>(high) << kWidth<T>) | low;
        out->quotient = static_cast<T>(dividend / divisor);
        out->remainder = static_cast<T>(dividend % divisor);
        return true;
    }
}

// Signed: truncation toward zero, the remainder with the dividend's sign,
// computed on the magnitudes.
template <typename T>
inline bool Idiv(T high, T low, T divisor, Quotient<T>* out) {
    if (divisor == 0) return false;
    constexpr u32 w = kWidth<T>;
    const bool dividendNegative = Top(high);
    const bool divisorNegative = Top(divisor);
    const T divisorMagnitude = divisorNegative ? static_cast<T>(T{0} - divisor) : divisor;
    u64 qh = 0;
    u64 q = 0;
    u64 r = 0;
    if constexpr (w == 64) {
        u64 lo = low;
        u64 hi = high;
        if (dividendNegative) {
            lo = ~lo + 1;
            hi = ~hi + (lo == 0 ? 1 : 0);
        }
        if (!X86DivU128By64(&q, &qh, &r, lo, hi, divisorMagnitude)) return false;
    } else {
        u64 dividend = (static_cast<u64>(high) << w) | low;
        if (dividendNegative) dividend = (~dividend + 1) & (w == 32 ? ~0ull : (1ull << (2 * w)) - 1);
        q = dividend / divisorMagnitude;
        r = dividend % divisorMagnitude;
    }
    // |quotient| may reach 2^(w-1) only when the result is negative.
    const bool negative = dividendNegative != divisorNegative;
    const u64 limit = (1ull << (w - 1)) - (negative ? 0 : 1);
    if (qh != 0 || q > limit) return false;
    out->quotient = static_cast<T>(negative ? 0 - q : q);
    out->remainder = static_cast<T>(dividendNegative ? 0 - r : r);
    return true;
}

// ---- bit tests with a bit number (masked to the width): CF = the bit;
// the other flags are kept.
enum class BitOp : u8 { Bt, Bts, Btr, Btc };

template <BitOp kOp, typename T>
inline constexpr T BitTest(T v, u32 bit, u16& flags) {
    const T mask = static_cast<T>(T{1} << (bit & (kWidth<T> - 1)));
    flags = static_cast<u16>((flags & ~kCf) | FlagIf((v & mask) != 0, kCf));
    if constexpr (kOp == BitOp::Bts) return static_cast<T>(v | mask);
    if constexpr (kOp == BitOp::Btr) return static_cast<T>(v & ~mask);
    if constexpr (kOp == BitOp::Btc) return static_cast<T>(v ^ mask);
    return v;
}

// ---- conditions of Jcc, SETcc and CMOVcc by their low opcode nibble: O,
// NO, B, AE, E, NE, BE, A, S, NS, P, NP, L, GE, LE, G.
inline constexpr bool Condition(u32 cc, u16 flags) {
    const bool cf = (flags & kCf) != 0, zf = (flags & kZf) != 0, sf = (flags & kSf) != 0, of = (flags & kOf) != 0,
               pf = (flags & kPf) != 0;
    bool holds = false;
    switch ((cc >> 1) & 7) {
    case 0: holds = of; break;
    case 1: holds = cf; break;
    case 2: holds = zf; break;
    case 3: holds = cf || zf; break;
    case 4: holds = sf; break;
    case 5: holds = pf; break;
    case 6: holds = sf != of; break;
    default: holds = zf || sf != of; break;
    }
    return (cc & 1) ? !holds : holds;
}

// ---- decimal adjustments of AL (AX). OF, and the flags AAA and AAS do not
// define, end 0.
struct Ax {
    u16 value;  // AX
    u16 flags;
};
Ax Daa(u16 ax, u16 flags);
Ax Das(u16 ax, u16 flags);
Ax Aaa(u16 ax, u16 flags);
Ax Aas(u16 ax, u16 flags);
// AAM with base 0 is #DE: false, nothing computed.
bool Aam(u16 ax, u8 base, u16 flags, Ax* out);
Ax Aad(u16 ax, u8 base, u16 flags);

}  // namespace x86alu
