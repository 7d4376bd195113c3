// The 3DNow! helpers. Single-precision arithmetic runs as IEEE single on
// the host's SSE unit: for +, -, x and / one rounding of the exact result to
// single equals the rounding to extended precision followed by the rounding
// to single, so the results are those of the x87 computation; only the
// choice among NaN operands is the x87 unit's and is made here. The
// reciprocal square root goes through double (its roundings never meet a
// single-precision midpoint).
#include "cpu/interp/simd/simd_helpers_3dnow.h"

#include <emmintrin.h>

#include <array>
#include <cstring>

#include "cpu/core/state.h"
#include "cpu/interp/simd/simd_int_ops.h"

namespace {

using namespace x86simd;

u8* Dest() { return static_cast<u8*>(g_x86.X86HelperDest); }
const u8* Source() { return static_cast<const u8*>(g_x86.X86HelperSource); }

u32 Lane(const u8* at, u32 i) {
    u32 v;
    std::memcpy(&v, at + 4 * i, 4);
    return v;
}
float Float(u32 bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
u32 Bits(float f) {
    u32 v;
    std::memcpy(&v, &f, 4);
    return v;
}

// The two result lanes into the destination, then the MMX write rule.
void Store(u32 lane0, u32 lane1) {
    u8* d = Dest();
    std::memcpy(d, &lane0, 4);
    std::memcpy(d + 4, &lane1, 4);
    d[8] = d[9] = 0xFF;
}

constexpr u32 kQuietBit = 0x00400000, kSignificand = 0x007FFFFF;

bool IsNan(u32 v) { return (v & 0x7FFFFFFF) > 0x7F800000; }

// The x87 unit's NaN result of an operation on a and b when either is a
// NaN: loading quiets both; of two the larger significand wins, of two
// equal ones the positive. false when neither is a NaN.
bool NanOperand(u32 a, u32 b, u32* result) {
    const bool nanA = IsNan(a), nanB = IsNan(b);
    if (!nanA && !nanB) return false;
    const u32 qa = a | kQuietBit, qb = b | kQuietBit;
    if (nanA && nanB) {
        const u32 sa = qa & kSignificand, sb = qb & kSignificand;
        *result = sa > sb ? qa : sb > sa ? qb : (qa & qb);
    } else {
        *result = nanA ? qa : qb;
    }
    return true;
}

enum class Arith : u8 { kAdd, kSub, kMul };

u32 Compute(Arith op, u32 a, u32 b) {
    u32 nan;
    if (NanOperand(a, b, &nan)) return nan;
    const float x = Float(a), y = Float(b);
    switch (op) {
    case Arith::kAdd: return Bits(x + y);
    case Arith::kSub: return Bits(x - y);
    case Arith::kMul: return Bits(x * y);
    }
    return 0;
}

// Lane i of the result: op(destination lane, source lane), or with the
// operands swapped.
template <Arith Op, bool kReversed>
void Lanewise() {
    const u8* s = Source();
    const u8* d = Dest();
    u32 r[2];
    for (u32 i = 0; i < 2; ++i) {
        r[i] = kReversed ? Compute(Op, Lane(s, i), Lane(d, i)) : Compute(Op, Lane(d, i), Lane(s, i));
    }
    Store(r[0], r[1]);
}

// Horizontal: lane 0 combines the destination's lanes, lane 1 the source's.
template <Arith Op0, Arith Op1>
void Horizontal() {
    const u32 d0 = Lane(Dest(), 0), d1 = Lane(Dest(), 1), s0 = Lane(Source(), 0), s1 = Lane(Source(), 1);
    Store(Compute(Op0, d0, d1), Compute(Op1, s0, s1));
}

enum class Relation : u8 { kEqual, kGreaterEqual, kGreater };

template <Relation R>
void CompareLanes() {
    u32 r[2];
    for (u32 i = 0; i < 2; ++i) {
        const float a = Float(Lane(Dest(), i)), b = Float(Lane(Source(), i));
        // Unordered: false for a NaN in either.
        const bool holds = R == Relation::kEqual ? a == b : R == Relation::kGreaterEqual ? a >= b : a > b;
        r[i] = holds ? 0xFFFFFFFF : 0;
    }
    Store(r[0], r[1]);
}

// The destination lane where it compares as asked with the source, else the
// source lane (every NaN included); a zero result is +0.0.
template <bool kMaximum>
void Select() {
    u32 r[2];
    for (u32 i = 0; i < 2; ++i) {
        const u32 d = Lane(Dest(), i), s = Lane(Source(), i);
        const bool keep = kMaximum ? Float(d) >= Float(s) : Float(d) <= Float(s);
        r[i] = keep ? d : s;
        if ((r[i] & 0x7FFFFFFF) == 0) r[i] = 0;
    }
    Store(r[0], r[1]);
}

// Truncation toward zero; a NaN or a value outside the int32 range gives
// 0x80000000.
i32 Truncate(u32 bits) {
    const float x = Float(bits);
    if (x >= -2147483648.0f && x < 2147483648.0f) return static_cast<i32>(x);
    return static_cast<i32>(0x80000000u);
}
u32 TruncateWord(u32 bits) {
    const i32 t = Truncate(bits);
    return static_cast<u32>(t < -32768 ? -32768 : t > 32767 ? 32767 : t);
}

u32 Reciprocal(u32 bits) {
    u32 nan;
    if (NanOperand(bits, bits, &nan)) return nan;
    return Bits(1.0f / Float(bits));
}

// 1 / sqrt(x), for a negative x -(1 / sqrt(-x)); -0.0 gives -infinity.
u32 ReciprocalSqrt(u32 bits) {
    u32 nan;
    if (NanOperand(bits, bits, &nan)) return nan;
    const float x = Float(bits);
    const bool negative = x < 0.0f;
    const double magnitude = negative ? -static_cast<double>(x) : static_cast<double>(x);
    const __m128d v = _mm_set_sd(magnitude);
    const double r = 1.0 / _mm_cvtsd_f64(_mm_sqrt_sd(v, v));
    const float f = static_cast<float>(r);
    return Bits(negative ? -f : f);
}

}  // namespace

void X86SimdPi2fw() {
    const u8* s = Source();
    Store(Bits(static_cast<float>(static_cast<i16>(Lane(s, 0)))), Bits(static_cast<float>(static_cast<i16>(Lane(s, 1)))));
}
void X86SimdPi2fd() {
    const u8* s = Source();
    Store(Bits(static_cast<float>(static_cast<i32>(Lane(s, 0)))), Bits(static_cast<float>(static_cast<i32>(Lane(s, 1)))));
}
void X86SimdPf2iw() {
    const u8* s = Source();
    Store(TruncateWord(Lane(s, 0)), TruncateWord(Lane(s, 1)));
}
void X86SimdPf2id() {
    const u8* s = Source();
    Store(static_cast<u32>(Truncate(Lane(s, 0))), static_cast<u32>(Truncate(Lane(s, 1))));
}
void X86SimdPfnacc() { Horizontal<Arith::kSub, Arith::kSub>(); }
void X86SimdPfpnacc() { Horizontal<Arith::kSub, Arith::kAdd>(); }
void X86SimdPfacc() { Horizontal<Arith::kAdd, Arith::kAdd>(); }
void X86SimdPfcmpge() { CompareLanes<Relation::kGreaterEqual>(); }
void X86SimdPfcmpgt() { CompareLanes<Relation::kGreater>(); }
void X86SimdPfcmpeq() { CompareLanes<Relation::kEqual>(); }
void X86SimdPfmin() { Select<false>(); }
void X86SimdPfmax() { Select<true>(); }
void X86SimdPfrcp() {
    const u32 r = Reciprocal(Lane(Source(), 0));
    Store(r, r);
}
void X86SimdPfrsqrt() {
    const u32 r = ReciprocalSqrt(Lane(Source(), 0));
    Store(r, r);
}
void X86SimdPfsub() { Lanewise<Arith::kSub, false>(); }
void X86SimdPfsubr() { Lanewise<Arith::kSub, true>(); }
void X86SimdPfadd() { Lanewise<Arith::kAdd, false>(); }
void X86SimdPfmul() { Lanewise<Arith::kMul, false>(); }
// The reciprocals are exact already: the refinement steps pass the source.
void X86SimdPfrcpit1() { Store(Lane(Source(), 0), Lane(Source(), 1)); }
void X86SimdPfrsqit1() { Store(Lane(Source(), 0), Lane(Source(), 1)); }
void X86SimdPfrcpit2() { Store(Lane(Source(), 0), Lane(Source(), 1)); }
void X86SimdPswapd() { Store(Lane(Source(), 1), Lane(Source(), 0)); }

void X86SimdPmulhrw() {
    u8* d = Dest();
    Lanes<i16, 8> a = Read<i16, 8>(d);
    const Lanes<i16, 8> b = Read<i16, 8>(Source());
    for (u32 i = 0; i < a.kCount; ++i) {
        a.lane[i] = static_cast<i16>((static_cast<i32>(a.lane[i]) * b.lane[i] + 0x8000) >> 16);
    }
    Write<i16, 8>(d, a);
    d[8] = d[9] = 0xFF;
}

void X86SimdPavgusb() {
    u8* d = Dest();
    Average<u8, 8>(d, Source(), 0);
    d[8] = d[9] = 0xFF;
}

namespace x86simd {

namespace {

struct SuffixRow {
    u8 suffix;
    Amd3DNowOp op;
};

constexpr SuffixRow kSuffixes[] = {
    {0x0C, {X86SimdPi2fw, true, "PI2FW"}},      {0x0D, {X86SimdPi2fd, false, "PI2FD"}},
    {0x1C, {X86SimdPf2iw, true, "PF2IW"}},      {0x1D, {X86SimdPf2id, false, "PF2ID"}},
    {0x8A, {X86SimdPfnacc, true, "PFNACC"}},    {0x8E, {X86SimdPfpnacc, true, "PFPNACC"}},
    {0x90, {X86SimdPfcmpge, false, "PFCMPGE"}}, {0x94, {X86SimdPfmin, false, "PFMIN"}},
    {0x96, {X86SimdPfrcp, false, "PFRCP"}},     {0x97, {X86SimdPfrsqrt, false, "PFRSQRT"}},
    {0x9A, {X86SimdPfsub, false, "PFSUB"}},     {0x9E, {X86SimdPfadd, false, "PFADD"}},
    {0xA0, {X86SimdPfcmpgt, false, "PFCMPGT"}}, {0xA4, {X86SimdPfmax, false, "PFMAX"}},
    {0xA6, {X86SimdPfrcpit1, false, "PFRCPIT1"}}, {0xA7, {X86SimdPfrsqit1, false, "PFRSQIT1"}},
    {0xAA, {X86SimdPfsubr, false, "PFSUBR"}},   {0xAE, {X86SimdPfacc, false, "PFACC"}},
    {0xB0, {X86SimdPfcmpeq, false, "PFCMPEQ"}}, {0xB4, {X86SimdPfmul, false, "PFMUL"}},
    {0xB6, {X86SimdPfrcpit2, false, "PFRCPIT2"}}, {0xB7, {X86SimdPmulhrw, false, "PMULHRW"}},
    {0xBB, {X86SimdPswapd, true, "PSWAPD"}},    {0xBF, {X86SimdPavgusb, false, "PAVGUSB"}},
};

constexpr auto kBySuffix = [] {
    std::array<Amd3DNowOp, 256> table{};
    for (const SuffixRow& row : kSuffixes) {
        if (table[row.suffix].helper != nullptr) throw "3DNow! suffix named twice";
        table[row.suffix] = row.op;
    }
    return table;
}();

}  // namespace

Amd3DNowOp Amd3DNowOpOf(u8 suffix) { return kBySuffix[suffix]; }

}  // namespace x86simd
