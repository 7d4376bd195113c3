/*
 * Rounds packed or scalar floats to integral values and forms masked dot products, with the
 * exception flags raised going to the guest's MXCSR. Rounding uses no host floating-point
 * arithmetic: Round takes the mode and DAZ from the guest cell, RoundLanes passes the lanes
 * through a buffer, and RoundBits works on each bit pattern, gathering flags in one shared word.
 * The dot products do compute on the host, so they build their lane masks first and then hold the
 * guest's controls for one assembly block only.
 */
#include "cpu/interp/simd/host_sse41.h"

#include <cstring>

#include "cpu/core/state.h"
#include "cpu/interp/simd/host_sse.h"

namespace x86sse41 {

namespace {

constexpr u32 kIe = 0x01, kPe = 0x20, kDaz = 0x40;
const u32 kHostMxcsr = 0x1F80;

// ---- rounding, on the bit patterns

// An IEEE value of kMantissa fraction bits and kExponent exponent bits
// rounded to an integer by mode (0 nearest even, 1 down, 2 up, 3 toward
// zero).
template <typename U, u32 kMantissa, u32 kExponent>
U RoundBits(U x, u32 mode, bool daz, u32* flags) {
    constexpr U kSign = U{1} << (kMantissa + kExponent);
    constexpr U kFraction = (U{1} << kMantissa) - 1;
    constexpr U kQuiet = U{1} << (kMantissa - 1);
    constexpr u32 kMaxExponent = (1u << kExponent) - 1;
    constexpr u32 kBias = kMaxExponent >> 1;
    constexpr U kOne = static_cast<U>(kBias) << kMantissa;
    const U sign = x & kSign;
    const u32 exponent = static_cast<u32>((x & ~kSign) >> kMantissa);
    if (exponent == kMaxExponent) {
        if (!(x & kFraction)) return x;  // infinity
        // A clear top fraction bit marks a signalling NaN; only that kind raises IE, and sign and
        // payload survive the quieting.
        if (!(x & kQuiet)) *flags |= kIe;
        return x | kQuiet;
    }
    // Tested before the general path, so a denormal under DAZ raises no PE, even when rounding up
    // or down would have given a one.
    if (exponent == 0 && daz) return sign;
    // From exponent kBias + kMantissa on (150 for a single, so 2^23) the lowest fraction bit is
    // worth at least 1 and nothing is left to round.
    if ((x & ~kSign) == 0 || exponent >= kBias + kMantissa) return x;
    if (exponent < kBias) {
        // 0 < |x| < 1: a zero or a one of x's sign.
        bool up = false;
        switch (mode) {
        // Exponent kBias - 1 covers 0.5 up to 1. Exactly 0.5 has a zero fraction and ties to the
        // even 0; anything above it goes to 1.
        case 0: up = exponent == kBias - 1 && (x & kFraction) != 0; break;
        case 1: up = sign != 0; break;
        case 2: up = sign == 0; break;
        default: break;
        }
        *flags |= kPe;
        return sign | (up ? kOne : 0);
    }
    const u32 fractionBits = kBias + kMantissa - exponent;  // 1 .. kMantissa
    const U fractionMask = (U{1} << fractionBits) - 1;
    const U fraction = x & fractionMask;
    if (!fraction) return x;
    U r = x & ~fractionMask;
    const U half = U{1} << (fractionBits - 1);
    bool up = false;
    switch (mode) {
    // Single 2.5 is 0x40200000: 22 fraction bits, fraction equal to half, r >> 22 = 0x100, even,
    // so it stays 2.0. 3.5 gives 0x101, odd, and goes up to 4.0 (0x40800000). For 1.5 the bit
    // tested is the exponent's lowest, set because the bias is odd, so it correctly rounds to 2.
    case 0: up = fraction > half || (fraction == half && ((r >> fractionBits) & 1)); break;
    case 1: up = sign != 0; break;
    case 2: up = sign == 0; break;
    default: break;
    }
    // A carry out of the fraction moves into the exponent: still exact.
    if (up) r += U{1} << fractionBits;
    *flags |= kPe;
    return r;
}

// Copies only the lanes asked for, so a scalar form keeps the rest of d. The buffer lets d and s
// overlap.
template <typename U, u32 kMantissa, u32 kExponent>
void RoundLanes(u8* d, const u8* s, u32 lanes, u32 mode, bool daz, u32* flags) {
    U v[4];
    std::memcpy(v, s, lanes * sizeof(U));
    for (u32 i = 0; i < lanes; ++i) v[i] = RoundBits<U, kMantissa, kExponent>(v[i], mode, daz, flags);
    std::memcpy(d, v, lanes * sizeof(U));
}

// ---- the guest MXCSR in the host register

u32 GuestControl() { return X86GuestMxcsrControls(); }
void AddFlags(u32 flags) { X86RecordGuestMxcsrFlags(flags); }

// All-ones lanes where imm has its bit.
template <typename U, u32 kLanes>
void LaneMasks(u8 imm, U* products, U* results) {
    // For example, imm 0x71 with four lanes multiplies lanes 0 to 2 and writes the sum to lane 0
    // alone.
    for (u32 i = 0; i < kLanes; ++i) {
        products[i] = ((imm >> (4 + i)) & 1) ? ~U{0} : U{0};
        results[i] = ((imm >> i) & 1) ? ~U{0} : U{0};
    }
}

}  // namespace

void Round(X86RoundForm form, u8* d, const u8* s, u8 imm) {
    const u32 mxcsr = *X86GetMxcsrCell();
    // MXCSR.RC sits in bits 13-14 and uses the same encoding as imm bits 0-1, so either feeds
    // RoundBits directly.
    const u32 mode = (imm & 4) ? (mxcsr >> 13) & 3 : imm & 3u;
    const bool daz = (mxcsr & kDaz) != 0;
    u32 flags = 0;
    switch (form) {
    case X86RoundForm::kPs: RoundLanes<u32, 23, 8>(d, s, 4, mode, daz, &flags); break;
    case X86RoundForm::kSs: RoundLanes<u32, 23, 8>(d, s, 1, mode, daz, &flags); break;
    case X86RoundForm::kPd: RoundLanes<u64, 52, 11>(d, s, 2, mode, daz, &flags); break;
    case X86RoundForm::kSd: RoundLanes<u64, 52, 11>(d, s, 1, mode, daz, &flags); break;
    }
    // Only PE is suppressed; IE from a signalling NaN is still recorded.
    if (imm & 8) flags &= ~kPe;
    AddFlags(flags);
}

// One block each: guest MXCSR in, the products and sums, flags out, host
// MXCSR back; nothing between the two loads can call out.
void DotProductSingle(u8* d, const u8* s, u8 imm) {
    // The alignment is required: andps faults on a memory operand that is not 16-byte aligned.
    alignas(16) u32 products[4], results[4];
    LaneMasks<u32, 4>(imm, products, results);
    const u32 guest = GuestControl();
    u32 flags = 0;
    // Both inputs are masked before the multiply, not the product after it, so a NaN or infinity
    // in an unselected lane becomes +0 * +0 and raises no flag.
    asm volatile(
        "ldmxcsr %[guest]\n\t"
        "movdqu (%[d]), %%xmm0\n\t"
        "movdqu (%[s]), %%xmm1\n\t"
        "andps %[products], %%xmm0\n\t"
        "andps %[products], %%xmm1\n\t"
        "mulps %%xmm1, %%xmm0\n\t"
        // (p0 + p1, p1 + p0, p2 + p3, p3 + p2), then lane 0 + lane 2.
        "movaps %%xmm0, %%xmm1\n\t"
        "shufps $0xB1, %%xmm1, %%xmm1\n\t"
        "addps %%xmm1, %%xmm0\n\t"
        "movhlps %%xmm0, %%xmm1\n\t"
        "addss %%xmm1, %%xmm0\n\t"
        "shufps $0, %%xmm0, %%xmm0\n\t"
        "andps %[results], %%xmm0\n\t"
        "movdqu %%xmm0, (%[d])\n\t"
        "stmxcsr %[flags]\n\t"
        "ldmxcsr %[host]"
        : [flags] "=m"(flags)
        : [guest] "m"(guest), [host] "m"(kHostMxcsr), [d] "r"(d), [s] "r"(s), [products] "m"(products),
          [results] "m"(results)
        : "xmm0", "xmm1", "memory");
    AddFlags(flags);
}

void DotProductDouble(u8* d, const u8* s, u8 imm) {
    alignas(16) u64 products[2], results[2];
    LaneMasks<u64, 2>(imm, products, results);
    const u32 guest = GuestControl();
    u32 flags = 0;
    // The high product is added to the low one and the sum copied to both lanes, then the result
    // mask clears those not selected.
    asm volatile(
        "ldmxcsr %[guest]\n\t"
        "movdqu (%[d]), %%xmm0\n\t"
        "movdqu (%[s]), %%xmm1\n\t"
        "andpd %[products], %%xmm0\n\t"
        "andpd %[products], %%xmm1\n\t"
        "mulpd %%xmm1, %%xmm0\n\t"
        "movapd %%xmm0, %%xmm1\n\t"
        "unpckhpd %%xmm1, %%xmm1\n\t"
        "addsd %%xmm1, %%xmm0\n\t"
        "unpcklpd %%xmm0, %%xmm0\n\t"
        "andpd %[results], %%xmm0\n\t"
        "movdqu %%xmm0, (%[d])\n\t"
        "stmxcsr %[flags]\n\t"
        "ldmxcsr %[host]"
        : [flags] "=m"(flags)
        : [guest] "m"(guest), [host] "m"(kHostMxcsr), [d] "r"(d), [s] "r"(s), [products] "m"(products),
          [results] "m"(results)
        : "xmm0", "xmm1", "memory");
    AddFlags(flags);
}

}  // namespace x86sse41
