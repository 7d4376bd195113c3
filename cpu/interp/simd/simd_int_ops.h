// The packed-integer computations of MMX, SSE2, SSSE3, SSE4.1 and SSE4A,
// written once for both register classes: N is the operand's size in bytes
// (8 for an MMX register, 16 for the low half of an XMM register). The
// interpreter and the helpers that translated code calls both run these.
//
// Every operation reads both operands whole into locals before it writes
// the destination, so the destination and the source may be the same
// storage. d is the destination (also the first source), s the source, imm
// the instruction's immediate where it has one. Nothing here touches guest
// state but the bytes named; the x87 side of an MMX write is the caller's.
#pragma once

#include <cstring>
#include <limits>
#include <type_traits>

#include "foundation/types.h"

namespace x86simd {

// An operation on the destination with a source and an immediate.
using Operation = void (*)(u8* d, const u8* s, u8 imm);

template <typename T, u32 N>
struct Lanes {
    static constexpr u32 kCount = N / sizeof(T);
    T lane[kCount];
};

template <typename T, u32 N>
inline Lanes<T, N> Read(const u8* at) {
    Lanes<T, N> v;
    std::memcpy(v.lane, at, N);
    return v;
}
template <typename T, u32 N>
inline void Write(u8* at, const Lanes<T, N>& v) {
    std::memcpy(at, v.lane, N);
}
inline u64 ReadQword(const u8* at) {
    u64 v;
    std::memcpy(&v, at, 8);
    return v;
}
inline void WriteQword(u8* at, u64 v) { std::memcpy(at, &v, 8); }

// The exact value clamped to the range of T.
template <typename T>
constexpr T Saturate(i64 v) {
    constexpr i64 lo = static_cast<i64>(std::numeric_limits<T>::min());
    constexpr i64 hi = static_cast<i64>(std::numeric_limits<T>::max());
    return static_cast<T>(v < lo ? lo : v > hi ? hi : v);
}

// Lane by lane: r[i] = f(a[i], b[i]).
template <typename T, u32 N, typename F>
inline void Elementwise(u8* d, const u8* s, F f) {
    Lanes<T, N> a = Read<T, N>(d);
    const Lanes<T, N> b = Read<T, N>(s);
    for (u32 i = 0; i < a.kCount; ++i) a.lane[i] = f(a.lane[i], b.lane[i]);
    Write(d, a);
}

// ---- add, subtract, saturate, average, minimum and maximum, compares, logic

template <typename T, u32 N>
void Add(u8* d, const u8* s, u8) {
    using U = std::make_unsigned_t<T>;
    Elementwise<T, N>(d, s, [](T a, T b) { return static_cast<T>(static_cast<U>(a) + static_cast<U>(b)); });
}
template <typename T, u32 N>
void Subtract(u8* d, const u8* s, u8) {
    using U = std::make_unsigned_t<T>;
    Elementwise<T, N>(d, s, [](T a, T b) { return static_cast<T>(static_cast<U>(a) - static_cast<U>(b)); });
}
template <typename T, u32 N>
void AddSaturate(u8* d, const u8* s, u8) {
    Elementwise<T, N>(d, s, [](T a, T b) { return Saturate<T>(static_cast<i64>(a) + b); });
}
template <typename T, u32 N>
void SubtractSaturate(u8* d, const u8* s, u8) {
    Elementwise<T, N>(d, s, [](T a, T b) { return Saturate<T>(static_cast<i64>(a) - b); });
}
// Unsigned (a + b + 1) / 2 without overflow.
template <typename T, u32 N>
void Average(u8* d, const u8* s, u8) {
    Elementwise<T, N>(d, s, [](T a, T b) { return static_cast<T>((static_cast<u32>(a) + b + 1) >> 1); });
}
template <typename T, u32 N>
void Maximum(u8* d, const u8* s, u8) {
    Elementwise<T, N>(d, s, [](T a, T b) { return b > a ? b : a; });
}
template <typename T, u32 N>
void Minimum(u8* d, const u8* s, u8) {
    Elementwise<T, N>(d, s, [](T a, T b) { return b < a ? b : a; });
}
template <typename T, u32 N>
void CompareEqual(u8* d, const u8* s, u8) {
    Elementwise<T, N>(d, s, [](T a, T b) { return a == b ? static_cast<T>(~T{0}) : T{0}; });
}
// T signed.
template <typename T, u32 N>
void CompareGreater(u8* d, const u8* s, u8) {
    Elementwise<T, N>(d, s, [](T a, T b) { return a > b ? static_cast<T>(-1) : T{0}; });
}
template <u32 N>
void And(u8* d, const u8* s, u8) {
    Elementwise<u64, N>(d, s, [](u64 a, u64 b) { return a & b; });
}
// (NOT destination) AND source.
template <u32 N>
void AndNot(u8* d, const u8* s, u8) {
    Elementwise<u64, N>(d, s, [](u64 a, u64 b) { return ~a & b; });
}
template <u32 N>
void Or(u8* d, const u8* s, u8) {
    Elementwise<u64, N>(d, s, [](u64 a, u64 b) { return a | b; });
}
template <u32 N>
void Xor(u8* d, const u8* s, u8) {
    Elementwise<u64, N>(d, s, [](u64 a, u64 b) { return a ^ b; });
}

// ---- multiplies and sums

template <u32 N>
void MultiplyLow(u8* d, const u8* s, u8) {
    Elementwise<i16, N>(d, s, [](i16 a, i16 b) { return static_cast<i16>(static_cast<u16>(a * b)); });
}
template <u32 N>
void MultiplyHigh(u8* d, const u8* s, u8) {
    Elementwise<i16, N>(d, s, [](i16 a, i16 b) { return static_cast<i16>((a * b) >> 16); });
}
template <u32 N>
void MultiplyHighUnsigned(u8* d, const u8* s, u8) {
    Elementwise<u16, N>(d, s, [](u16 a, u16 b) { return static_cast<u16>((static_cast<u32>(a) * b) >> 16); });
}
// Bits 16-31 of the product rounded at bit 14 (PMULHRSW).
template <u32 N>
void MultiplyHighRoundScale(u8* d, const u8* s, u8) {
    Elementwise<i16, N>(d, s, [](i16 a, i16 b) { return static_cast<i16>((((a * b) >> 14) + 1) >> 1); });
}
// The low 32 bits of each dword product (PMULLD).
template <u32 N>
void MultiplyLowDwords(u8* d, const u8* s, u8) {
    Elementwise<u32, N>(d, s, [](u32 a, u32 b) { return a * b; });
}
// Dword lanes 0 (and 2) into qwords: unsigned (PMULUDQ) or signed (PMULDQ).
template <typename T, u32 N>
void MultiplyEvenDwords(u8* d, const u8* s, u8) {
    const Lanes<T, N> a = Read<T, N>(d), b = Read<T, N>(s);
    Lanes<u64, N> r;
    for (u32 k = 0; k < r.kCount; ++k) {
        if constexpr (std::is_unsigned_v<T>) {
            r.lane[k] = static_cast<u64>(a.lane[2 * k]) * b.lane[2 * k];
        } else {
            r.lane[k] = static_cast<u64>(static_cast<i64>(a.lane[2 * k]) * b.lane[2 * k]);
        }
    }
    Write(d, r);
}
// Signed word pairs multiplied and added into dwords, wrapping (PMADDWD).
template <u32 N>
void MultiplyAddWords(u8* d, const u8* s, u8) {
    const Lanes<i16, N> a = Read<i16, N>(d), b = Read<i16, N>(s);
    Lanes<u32, N> r;
    for (u32 i = 0; i < r.kCount; ++i) {
        const i64 sum = static_cast<i64>(a.lane[2 * i]) * b.lane[2 * i] + static_cast<i64>(a.lane[2 * i + 1]) * b.lane[2 * i + 1];
        r.lane[i] = static_cast<u32>(sum);
    }
    Write(d, r);
}
// Unsigned destination bytes times signed source bytes, pairs added with
// signed saturation (PMADDUBSW).
template <u32 N>
void MultiplyAddBytes(u8* d, const u8* s, u8) {
    const Lanes<u8, N> a = Read<u8, N>(d);
    const Lanes<i8, N> b = Read<i8, N>(s);
    Lanes<i16, N> r;
    for (u32 i = 0; i < r.kCount; ++i) {
        r.lane[i] = Saturate<i16>(static_cast<i64>(a.lane[2 * i]) * b.lane[2 * i] +
                                  static_cast<i64>(a.lane[2 * i + 1]) * b.lane[2 * i + 1]);
    }
    Write(d, r);
}
// The sum of the absolute byte differences of each group of 8 in bits 0-15
// of the group's qword, the rest 0.
template <u32 N>
void SumAbsoluteDifferences(u8* d, const u8* s, u8) {
    const Lanes<u8, N> a = Read<u8, N>(d), b = Read<u8, N>(s);
    Lanes<u64, N> r;
    for (u32 g = 0; g < r.kCount; ++g) {
        u64 sum = 0;
        for (u32 j = 8 * g; j < 8 * g + 8; ++j) sum += a.lane[j] > b.lane[j] ? a.lane[j] - b.lane[j] : b.lane[j] - a.lane[j];
        r.lane[g] = sum;
    }
    Write(d, r);
}
// Eight word sums of four absolute byte differences over a sliding block
// of the destination (MPSADBW, 16 bytes only).
inline void MultipleSumAbsoluteDifferences(u8* d, const u8* s, u8 imm) {
    const Lanes<u8, 16> a = Read<u8, 16>(d), b = Read<u8, 16>(s);
    const u32 from = (imm & 4) ? 4 : 0, block = 4 * (imm & 3);
    Lanes<u16, 16> r;
    for (u32 i = 0; i < 8; ++i) {
        u32 sum = 0;
        for (u32 j = 0; j < 4; ++j) {
            const u8 x = a.lane[from + i + j], y = b.lane[block + j];
            sum += x > y ? x - y : y - x;
        }
        r.lane[i] = static_cast<u16>(sum);
    }
    Write(d, r);
}

// ---- absolute value, sign, horizontal operations, minimum position

// |source|, the destination's old value unused; the most negative value
// gives itself.
template <typename T, u32 N>
void Absolute(u8* d, const u8* s, u8) {
    using U = std::make_unsigned_t<T>;
    Elementwise<T, N>(d, s, [](T, T b) { return static_cast<T>(b < 0 ? static_cast<U>(0u - static_cast<U>(b)) : static_cast<U>(b)); });
}
// The destination negated (wrapping), zeroed or kept by the source's sign.
template <typename T, u32 N>
void Sign(u8* d, const u8* s, u8) {
    using U = std::make_unsigned_t<T>;
    Elementwise<T, N>(d, s, [](T a, T b) {
        return b < 0 ? static_cast<T>(static_cast<U>(0u - static_cast<U>(a))) : b == 0 ? T{0} : a;
    });
}
// The pair results of the destination, then those of the source: f(x[2i],
// x[2i + 1]).
template <typename T, u32 N, typename F>
inline void Horizontal(u8* d, const u8* s, F f) {
    const Lanes<T, N> a = Read<T, N>(d), b = Read<T, N>(s);
    Lanes<T, N> r;
    constexpr u32 half = Lanes<T, N>::kCount / 2;
    for (u32 i = 0; i < half; ++i) {
        r.lane[i] = f(a.lane[2 * i], a.lane[2 * i + 1]);
        r.lane[half + i] = f(b.lane[2 * i], b.lane[2 * i + 1]);
    }
    Write(d, r);
}
template <typename T, u32 N>
void HorizontalAdd(u8* d, const u8* s, u8) {
    using U = std::make_unsigned_t<T>;
    Horizontal<T, N>(d, s, [](T x, T y) { return static_cast<T>(static_cast<U>(x) + static_cast<U>(y)); });
}
template <typename T, u32 N>
void HorizontalSubtract(u8* d, const u8* s, u8) {
    using U = std::make_unsigned_t<T>;
    Horizontal<T, N>(d, s, [](T x, T y) { return static_cast<T>(static_cast<U>(x) - static_cast<U>(y)); });
}
template <u32 N>
void HorizontalAddSaturate(u8* d, const u8* s, u8) {
    Horizontal<i16, N>(d, s, [](i16 x, i16 y) { return Saturate<i16>(static_cast<i64>(x) + y); });
}
template <u32 N>
void HorizontalSubtractSaturate(u8* d, const u8* s, u8) {
    Horizontal<i16, N>(d, s, [](i16 x, i16 y) { return Saturate<i16>(static_cast<i64>(x) - y); });
}
// The smallest unsigned word of the source in bits 0-15, its index (the
// lowest on a tie) in bits 16-18, the rest 0 (PHMINPOSUW).
inline void MinimumPosition(u8* d, const u8* s, u8) {
    const Lanes<u16, 16> b = Read<u16, 16>(s);
    u32 at = 0;
    for (u32 i = 1; i < 8; ++i) {
        if (b.lane[i] < b.lane[at]) at = i;
    }
    Lanes<u64, 16> r{};
    r.lane[0] = b.lane[at] | static_cast<u64>(at) << 16;
    Write(d, r);
}

// ---- shifts

// Every lane shifted by count: logical shifts past the lane width clear
// it, arithmetic ones fill it with its sign.
template <typename T, u32 N>
void ShiftLeftBy(u8* d, u64 count) {
    constexpr u32 bits = 8 * sizeof(T);
    Lanes<T, N> a = Read<T, N>(d);
    for (u32 i = 0; i < a.kCount; ++i) a.lane[i] = count >= bits ? T{0} : static_cast<T>(a.lane[i] << count);
    Write(d, a);
}
template <typename T, u32 N>
void ShiftRightBy(u8* d, u64 count) {
    constexpr u32 bits = 8 * sizeof(T);
    Lanes<T, N> a = Read<T, N>(d);
    for (u32 i = 0; i < a.kCount; ++i) a.lane[i] = count >= bits ? T{0} : static_cast<T>(a.lane[i] >> count);
    Write(d, a);
}
// T signed.
template <typename T, u32 N>
void ShiftRightArithmeticBy(u8* d, u64 count) {
    constexpr u32 bits = 8 * sizeof(T);
    const u32 by = count >= bits ? bits - 1 : static_cast<u32>(count);
    Lanes<T, N> a = Read<T, N>(d);
    for (u32 i = 0; i < a.kCount; ++i) a.lane[i] = static_cast<T>(a.lane[i] >> by);
    Write(d, a);
}
// By the source's low 64 bits (also of an XMM source).
template <typename T, u32 N>
void ShiftLeft(u8* d, const u8* s, u8) {
    ShiftLeftBy<T, N>(d, ReadQword(s));
}
template <typename T, u32 N>
void ShiftRight(u8* d, const u8* s, u8) {
    ShiftRightBy<T, N>(d, ReadQword(s));
}
template <typename T, u32 N>
void ShiftRightArithmetic(u8* d, const u8* s, u8) {
    ShiftRightArithmeticBy<T, N>(d, ReadQword(s));
}
// By the immediate byte; there is no source.
template <typename T, u32 N>
void ShiftLeftImmediate(u8* d, const u8*, u8 imm) {
    ShiftLeftBy<T, N>(d, imm);
}
template <typename T, u32 N>
void ShiftRightImmediate(u8* d, const u8*, u8 imm) {
    ShiftRightBy<T, N>(d, imm);
}
template <typename T, u32 N>
void ShiftRightArithmeticImmediate(u8* d, const u8*, u8 imm) {
    ShiftRightArithmeticBy<T, N>(d, imm);
}
// The whole 16 bytes by imm bytes; 16 or more clear them.
inline void ShiftBytesLeft(u8* d, const u8*, u8 imm) {
    u8 r[16] = {};
    for (u32 i = imm; i < 16; ++i) r[i] = d[i - imm];
    std::memcpy(d, r, 16);
}
inline void ShiftBytesRight(u8* d, const u8*, u8 imm) {
    u8 r[16] = {};
    for (u32 i = 0; i + imm < 16; ++i) r[i] = d[i + imm];
    std::memcpy(d, r, 16);
}
// The destination (high half) and the source (low half) as one value of
// 2N bytes shifted right by imm bytes; its low N bytes (PALIGNR).
template <u32 N>
void AlignRight(u8* d, const u8* s, u8 imm) {
    u8 joined[2 * N];
    std::memcpy(joined, s, N);
    std::memcpy(joined + N, d, N);
    for (u32 i = 0; i < N; ++i) d[i] = i + imm < 2 * N ? joined[i + imm] : 0;
}

// ---- shuffles, packs, unpacks

// Byte i: 0 when bit 7 of source byte i is set, else the destination's
// byte (source byte i modulo N) before the instruction.
template <u32 N>
void ShuffleBytes(u8* d, const u8* s, u8) {
    u8 a[N], b[N];
    std::memcpy(a, d, N);
    std::memcpy(b, s, N);
    for (u32 i = 0; i < N; ++i) d[i] = (b[i] & 0x80) ? 0 : a[b[i] & (N - 1)];
}
// Words of the source (8 bytes) picked by the four 2-bit fields of imm.
inline void ShuffleWords(u8* d, const u8* s, u8 imm) {
    const Lanes<u16, 8> b = Read<u16, 8>(s);
    Lanes<u16, 8> r;
    for (u32 i = 0; i < 4; ++i) r.lane[i] = b.lane[(imm >> (2 * i)) & 3];
    Write(d, r);
}
inline void ShuffleDwords(u8* d, const u8* s, u8 imm) {
    const Lanes<u32, 16> b = Read<u32, 16>(s);
    Lanes<u32, 16> r;
    for (u32 i = 0; i < 4; ++i) r.lane[i] = b.lane[(imm >> (2 * i)) & 3];
    Write(d, r);
}
// The four words of one half shuffled, the other half copied: high
// (PSHUFHW) or low (PSHUFLW).
template <bool kHigh>
void ShuffleHalfWords(u8* d, const u8* s, u8 imm) {
    const Lanes<u16, 16> b = Read<u16, 16>(s);
    Lanes<u16, 16> r = b;
    const u32 base = kHigh ? 4 : 0;
    for (u32 i = 0; i < 4; ++i) r.lane[base + i] = b.lane[base + ((imm >> (2 * i)) & 3)];
    Write(d, r);
}
// Wide lanes of the destination, then of the source, saturated to Narrow.
template <typename Wide, typename Narrow, u32 N>
void Pack(u8* d, const u8* s, u8) {
    const Lanes<Wide, N> a = Read<Wide, N>(d), b = Read<Wide, N>(s);
    Lanes<Narrow, N> r;
    constexpr u32 half = Lanes<Wide, N>::kCount;
    for (u32 i = 0; i < half; ++i) {
        r.lane[i] = Saturate<Narrow>(a.lane[i]);
        r.lane[half + i] = Saturate<Narrow>(b.lane[i]);
    }
    Write(d, r);
}
// The lanes of one half of both operands interleaved, the destination's
// first: the low halves (kHigh false) or the high ones.
template <typename T, u32 N, bool kHigh>
void Unpack(u8* d, const u8* s, u8) {
    const Lanes<T, N> a = Read<T, N>(d), b = Read<T, N>(s);
    Lanes<T, N> r;
    constexpr u32 half = Lanes<T, N>::kCount / 2;
    const u32 from = kHigh ? half : 0;
    for (u32 i = 0; i < half; ++i) {
        r.lane[2 * i] = a.lane[from + i];
        r.lane[2 * i + 1] = b.lane[from + i];
    }
    Write(d, r);
}
// The low lanes of the source (8, 4 or 2 bytes of it) widened to the
// destination's 16 bytes, by sign (From signed) or with zeros.
template <typename From, typename To>
void Extend(u8* d, const u8* s, u8) {
    constexpr u32 count = 16 / sizeof(To);
    From b[count];
    std::memcpy(b, s, sizeof(b));
    Lanes<To, 16> r;
    for (u32 i = 0; i < count; ++i) r.lane[i] = static_cast<To>(b[i]);
    Write(d, r);
}

// ---- masks, duplicates, blends, test

// Bit i: the top bit of lane i of the source (T's width).
template <typename T, u32 N>
u32 SignMask(const u8* s) {
    const Lanes<T, N> b = Read<T, N>(s);
    u32 mask = 0;
    for (u32 i = 0; i < b.kCount; ++i) mask |= static_cast<u32>(b.lane[i] >> (8 * sizeof(T) - 1)) << i;
    return mask;
}
// Dwords of the source: odd ones (MOVSHDUP, kOdd) or even ones each twice.
template <bool kOdd>
void DuplicateDwords(u8* d, const u8* s, u8) {
    const Lanes<u32, 16> b = Read<u32, 16>(s);
    Lanes<u32, 16> r;
    for (u32 i = 0; i < 4; ++i) r.lane[i] = b.lane[(i & ~1u) | (kOdd ? 1 : 0)];
    Write(d, r);
}
// Lane i from the source where bit i of imm is set (BLENDPS, BLENDPD,
// PBLENDW).
template <typename T>
void BlendImmediate(u8* d, const u8* s, u8 imm) {
    Lanes<T, 16> a = Read<T, 16>(d);
    const Lanes<T, 16> b = Read<T, 16>(s);
    for (u32 i = 0; i < a.kCount; ++i) {
        if ((imm >> i) & 1) a.lane[i] = b.lane[i];
    }
    Write(d, a);
}
// Lane i from the source where the top bit of the mask's lane i is set
// (PBLENDVB, BLENDVPS, BLENDVPD; the mask is XMM0, read first).
template <typename T>
void BlendVariable(u8* d, const u8* s, const u8* mask) {
    const Lanes<T, 16> m = Read<T, 16>(mask);
    Lanes<T, 16> a = Read<T, 16>(d);
    const Lanes<T, 16> b = Read<T, 16>(s);
    for (u32 i = 0; i < a.kCount; ++i) {
        if (m.lane[i] >> (8 * sizeof(T) - 1)) a.lane[i] = b.lane[i];
    }
    Write(d, a);
}
// PTEST: RFLAGS with OF, SF, AF and PF clear, ZF when (d AND s) is 0, CF
// when (s AND NOT d) is 0.
inline u64 TestFlags(const u8* d, const u8* s, u64 rflags) {
    const u64 a0 = ReadQword(d), a1 = ReadQword(d + 8), b0 = ReadQword(s), b1 = ReadQword(s + 8);
    u64 flags = rflags & ~u64{0x08D5};
    if (((a0 & b0) | (a1 & b1)) == 0) flags |= 0x40;
    if (((~a0 & b0) | (~a1 & b1)) == 0) flags |= 0x01;
    return flags;
}

// ---- SSE4A bit fields

// The field of length (0 means 64) at index, cut at bit 63.
constexpr u64 FieldMask(u32 length) { return length == 0 || length >= 64 ? ~u64{0} : (u64{1} << length) - 1; }
// EXTRQ: (d >> index) AND mask.
constexpr u64 ExtractField(u64 d, u32 length, u32 index) { return (d >> (index & 63)) & FieldMask(length & 63); }
// INSERTQ: the low length bits of s into d at index.
constexpr u64 InsertField(u64 d, u64 s, u32 length, u32 index) {
    const u64 mask = FieldMask(length & 63) << (index & 63);
    return (d & ~mask) | ((s << (index & 63)) & mask);
}

// ---- population count

constexpr u32 PopCount(u64 v) {
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<u32>((v * 0x0101010101010101ull) >> 56);
}

}  // namespace x86simd
