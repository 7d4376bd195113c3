// The host processor's own two-byte integer instructions, the oracle of
// the guest's: each runs one instruction with the given status flags
// loaded and returns what it left, as host_ops.h does for the one-byte
// map.
#pragma once

#include "tests/cpu/interp/host_ops.h"

namespace host {

// SETcc of condition cc (the low nibble of the opcode) on flags.
inline bool Condition(u32 cc, u16 flags) {
    u64 f = flags | 2u;
    u8 r = 0;
#define ZAN_HOST_SETCC(n, mnemonic) \
    case n: asm(ZAN_HOST_RUN(mnemonic " %b[r]") : [r] "=q"(r), [f] "+r"(f) : : "cc"); break;
    switch (cc & 15) {
        ZAN_HOST_SETCC(0, "seto")
        ZAN_HOST_SETCC(1, "setno")
        ZAN_HOST_SETCC(2, "setb")
        ZAN_HOST_SETCC(3, "setae")
        ZAN_HOST_SETCC(4, "sete")
        ZAN_HOST_SETCC(5, "setne")
        ZAN_HOST_SETCC(6, "setbe")
        ZAN_HOST_SETCC(7, "seta")
        ZAN_HOST_SETCC(8, "sets")
        ZAN_HOST_SETCC(9, "setns")
        ZAN_HOST_SETCC(10, "setp")
        ZAN_HOST_SETCC(11, "setnp")
        ZAN_HOST_SETCC(12, "setl")
        ZAN_HOST_SETCC(13, "setge")
        ZAN_HOST_SETCC(14, "setle")
        ZAN_HOST_SETCC(15, "setg")
    }
#undef ZAN_HOST_SETCC
    return r != 0;
}

// The register forms with RAX as destination and RCX as source, given as
// their encodings (a 16-bit MOVZX/MOVSX has no assembler mnemonic): the
// whole RAX after the instruction.
#define ZAN_HOST_RAX_RCX(name, bytes)                                          \
    inline u64 name(u64 rax, u64 rcx) {                                        \
        asm(".byte " bytes : "+a"(rax) : "c"(rcx) : "cc");                     \
        return rax;                                                            \
    }
ZAN_HOST_RAX_RCX(MovzxWordByte, "0x66, 0x0F, 0xB6, 0xC1")
ZAN_HOST_RAX_RCX(MovzxDwordByte, "0x0F, 0xB6, 0xC1")
ZAN_HOST_RAX_RCX(MovzxQwordByte, "0x48, 0x0F, 0xB6, 0xC1")
ZAN_HOST_RAX_RCX(MovzxWordWord, "0x66, 0x0F, 0xB7, 0xC1")
ZAN_HOST_RAX_RCX(MovzxDwordWord, "0x0F, 0xB7, 0xC1")
ZAN_HOST_RAX_RCX(MovzxQwordWord, "0x48, 0x0F, 0xB7, 0xC1")
ZAN_HOST_RAX_RCX(MovsxWordByte, "0x66, 0x0F, 0xBE, 0xC1")
ZAN_HOST_RAX_RCX(MovsxDwordByte, "0x0F, 0xBE, 0xC1")
ZAN_HOST_RAX_RCX(MovsxQwordByte, "0x48, 0x0F, 0xBE, 0xC1")
ZAN_HOST_RAX_RCX(MovsxWordWord, "0x66, 0x0F, 0xBF, 0xC1")
ZAN_HOST_RAX_RCX(MovsxDwordWord, "0x0F, 0xBF, 0xC1")
ZAN_HOST_RAX_RCX(MovsxQwordWord, "0x48, 0x0F, 0xBF, 0xC1")
ZAN_HOST_RAX_RCX(BswapDword, "0x0F, 0xC8")
ZAN_HOST_RAX_RCX(BswapQword, "0x48, 0x0F, 0xC8")
#undef ZAN_HOST_RAX_RCX

// SHLD and SHRD d, s by CL.
#define ZAN_HOST_DOUBLE(name, mnemonic)                                                                      \
    template <typename T>                                                                                   \
    Out<T> name(T d, T s, u8 count, u16 flags) {                                                            \
        u64 f = flags | 2u;                                                                                 \
        asm(ZAN_HOST_RUN(mnemonic " %%cl, %[s], %[d]") : [d] "+r"(d), [f] "+r"(f) : [s] "r"(s), "c"(count) \
            : "cc");                                                                                        \
        return {d, static_cast<u16>(f)};                                                                    \
    }
ZAN_HOST_DOUBLE(Shld, "shld")
ZAN_HOST_DOUBLE(Shrd, "shrd")
#undef ZAN_HOST_DOUBLE

// CMPXCHG d, s with the accumulator a; XADD d, s.
template <typename T>
struct Exchange {
    T destination;
    T other;  // the accumulator (CMPXCHG) or the source register (XADD)
    u16 flags;
};
template <typename T>
Exchange<T> Cmpxchg(T a, T d, T s, u16 flags) {
    u64 f = flags | 2u;
    asm(ZAN_HOST_RUN("cmpxchg %[s], %[d]") : [d] "+r"(d), "+a"(a), [f] "+r"(f) : [s] "r"(s) : "cc");
    return {d, a, static_cast<u16>(f)};
}
// CMPXCHG of 32-bit registers whose upper halves are set: what the host
// leaves in the whole of RAX and the destination.
inline Exchange<u64> CmpxchgWhole(u64 a, u64 d, u64 s) {
    u64 f = 2u;
    asm(ZAN_HOST_RUN("cmpxchg %k[s], %k[d]") : [d] "+r"(d), "+a"(a), [f] "+r"(f) : [s] "r"(s) : "cc");
    return {d, a, static_cast<u16>(f)};
}
template <typename T>
Exchange<T> Xadd(T d, T s, u16 flags) {
    u64 f = flags | 2u;
    asm(ZAN_HOST_RUN("xadd %[s], %[d]") : [d] "+r"(d), [s] "+r"(s), [f] "+r"(f) : : "cc");
    return {d, s, static_cast<u16>(f)};
}

// BSF, BSR (a non-zero source), TZCNT, LZCNT: the destination starts as d.
#define ZAN_HOST_SCAN(name, mnemonic)                                                          \
    template <typename T>                                                                     \
    Out<T> name(T d, T s, u16 flags) {                                                        \
        u64 f = flags | 2u;                                                                   \
        asm(ZAN_HOST_RUN(mnemonic " %[s], %[d]") : [d] "+r"(d), [f] "+r"(f) : [s] "r"(s) : "cc"); \
        return {d, static_cast<u16>(f)};                                                      \
    }
ZAN_HOST_SCAN(Bsf, "bsf")
ZAN_HOST_SCAN(Bsr, "bsr")
ZAN_HOST_SCAN(Tzcnt, "tzcnt")
ZAN_HOST_SCAN(Lzcnt, "lzcnt")
#undef ZAN_HOST_SCAN

}  // namespace host
