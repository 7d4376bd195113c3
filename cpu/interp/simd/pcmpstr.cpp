#include "cpu/interp/simd/pcmpstr.h"

#include <cstring>

#include "cpu/core/state.h"
#include "cpu/system/system.h"

namespace {

enum : u32 { kEqualAny = 0, kRanges = 1, kEqualEach = 2, kEqualOrdered = 3 };

// The n elements of an operand as signed or unsigned values.
void Elements(const u8* at, bool words, bool sign, i32* out) {
    const u32 n = words ? 8 : 16;
    for (u32 i = 0; i < n; ++i) {
        if (words) {
            u16 w;
            std::memcpy(&w, at + 2 * i, 2);
            out[i] = sign ? static_cast<i16>(w) : w;
        } else {
            out[i] = sign ? static_cast<i8>(at[i]) : at[i];
        }
    }
}

u32 ImplicitLength(const i32* e, u32 n) {
    for (u32 i = 0; i < n; ++i) {
        if (e[i] == 0) return i;
    }
    return n;
}

// |value| saturated at n; the most negative value counts as above n.
u32 ExplicitLength(u64 value, bool wide, u32 n) {
    const i64 v = wide ? static_cast<i64>(value) : static_cast<i32>(value);
    const u64 magnitude = v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v);
    return magnitude > n ? n : static_cast<u32>(magnitude);
}

// IntRes1: bit j for element j of the second operand. Elements at or past
// their operand's length are invalid; the aggregations treat them as the
// hardware does.
u32 Aggregate(u32 mode, const i32* a, u32 len1, const i32* b, u32 len2, u32 n) {
    u32 result = 0;
    for (u32 j = 0; j < n; ++j) {
        bool bit = false;
        switch (mode) {
        case kEqualAny:
            for (u32 i = 0; i < len1 && j < len2 && !bit; ++i) bit = a[i] == b[j];
            break;
        case kRanges:
            // Pairs (a[i], a[i + 1]) with both valid; an odd last one has no
            // partner.
            for (u32 i = 0; i + 1 < len1 && j < len2 && !bit; i += 2) bit = a[i] <= b[j] && b[j] <= a[i + 1];
            break;
        case kEqualEach:
            if (j >= len1 && j >= len2) bit = true;
            else if (j < len1 && j < len2) bit = a[j] == b[j];
            break;
        case kEqualOrdered:
            // The needle from element j on, as far as the block reaches: an
            // invalid needle element matches anything, a valid one never
            // matches an invalid haystack element.
            bit = true;
            for (u32 i = 0; i < n - j && i < len1 && bit; ++i) bit = j + i < len2 && a[i] == b[j + i];
            break;
        }
        if (bit) result |= 1u << j;
    }
    return result;
}

}  // namespace

void X86PcmpStrCompare(const u8* first, const u8* second, const u8* imm8, u8 explicitLengths, u8 indexResult) {
    const u8 imm = *imm8;
    const bool words = imm & 1, sign = imm & 2;
    const u32 n = words ? 8 : 16;
    i32 a[16], b[16];
    Elements(first, words, sign, a);
    Elements(second, words, sign, b);
    u32 len1, len2;
    if (explicitLengths != kPcmpImplicitLengths) {
        const bool wide = explicitLengths == kPcmpExplicitLengths64;
        len1 = ExplicitLength(X86Gpr[0], wide, n);
        len2 = ExplicitLength(X86Gpr[2], wide, n);
    } else {
        len1 = ImplicitLength(a, n);
        len2 = ImplicitLength(b, n);
    }
    const u32 all = (1u << n) - 1;
    const u32 res1 = Aggregate((imm >> 2) & 3, a, len1, b, len2, n);
    u32 res2 = res1;
    switch ((imm >> 4) & 3) {
    case 1: res2 = res1 ^ all; break;
    case 3: res2 = res1 ^ ((1u << len2) - 1); break;
    default: break;
    }
    u64 flags = X86Rflags & ~u64{0x08D5};
    if (res2 != 0) flags |= 0x0001;           // CF
    if (len2 < n) flags |= 0x0040;            // ZF
    if (len1 < n) flags |= 0x0080;            // SF
    if (res2 & 1) flags |= 0x0800;            // OF
    X86Rflags = flags;
    if (indexResult) {
        u32 index = n;
        if (res2 != 0) index = (imm & 0x40) ? 31 - static_cast<u32>(__builtin_clz(res2)) : static_cast<u32>(__builtin_ctz(res2));
        X86Gpr[1] = index;
        return;
    }
    u8 mask[16] = {};
    if (imm & 0x40) {
        const u32 width = words ? 2 : 1;
        for (u32 i = 0; i < n; ++i) {
            if ((res2 >> i) & 1) std::memset(mask + width * i, 0xFF, width);
        }
    } else {
        std::memcpy(mask, &res2, 4);
    }
    std::memcpy(X86GetVecRegister(0), mask, 16);
}
