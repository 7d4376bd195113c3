#include "cpu/interp/simd/sse4_ops.h"

#include <cstring>

#include "cpu/core/state.h"

void X86CarrylessMultiply64(u64 a, u64 b, u64* lo, u64* hi) {
    u64 l = 0, h = 0;
    for (u32 i = 0; i < 64; ++i) {
        if (!((b >> i) & 1)) continue;
        l ^= a << i;
        if (i) h ^= a >> (64 - i);
    }
    *lo = l;
    *hi = h;
}

u32 X86Crc32c(u32 crc, u64 value, u32 bytes) {
    for (u32 k = 0; k < 8 * bytes; ++k) {
        const u32 bit = (crc ^ static_cast<u32>(value >> k)) & 1;
        crc = (crc >> 1) ^ (bit ? 0x82F63B78u : 0u);
    }
    return crc;
}

namespace x86sse4 {

void CarrylessMultiply(u8* d, const u8* s, u8 imm) {
    u64 a, b;
    std::memcpy(&a, d + ((imm & 0x01) ? 8 : 0), 8);
    std::memcpy(&b, s + ((imm & 0x10) ? 8 : 0), 8);
    u64 product[2];
    X86CarrylessMultiply64(a, b, &product[0], &product[1]);
    std::memcpy(d, product, 16);
}

}  // namespace x86sse4

void X86SimdPclmulqdq() {
    x86sse4::CarrylessMultiply(static_cast<u8*>(g_x86.X86HelperDest), static_cast<const u8*>(g_x86.X86HelperSource),
                               static_cast<u8>(g_x86.X86JumpTarget));
}
