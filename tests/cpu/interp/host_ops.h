// The host processor's own integer instructions, the oracle of the guest
// arithmetic: each runs one instruction with the given status flags loaded
// and returns the result with the flags it left.
#pragma once

#include <vector>

#include "foundation/types.h"

namespace host {

template <typename T>
struct Out {
    T value;
    u16 flags;
};

// Below the red zone, load the flags, run, save the flags.
#define ZAN_HOST_RUN(insn) \
    "lea -128(%%rsp), %%rsp\n\tpush %[f]\n\tpopfq\n\t" insn "\n\tpushfq\n\tpop %[f]\n\tlea 128(%%rsp), %%rsp"

#define ZAN_HOST_BINARY(name, mnemonic)                                                              \
    template <typename T>                                                                           \
    Out<T> name(T d, T s, u16 flags) {                                                              \
        u64 f = flags | 2u;                                                                         \
        asm(ZAN_HOST_RUN(mnemonic " %[s], %[d]") : [d] "+r"(d), [f] "+r"(f) : [s] "r"(s) : "cc"); \
        return {d, static_cast<u16>(f)};                                                            \
    }
#define ZAN_HOST_UNARY(name, mnemonic)                                                  \
    template <typename T>                                                              \
    Out<T> name(T d, u16 flags) {                                                      \
        u64 f = flags | 2u;                                                            \
        asm(ZAN_HOST_RUN(mnemonic " %[d]") : [d] "+r"(d), [f] "+r"(f) : : "cc");      \
        return {d, static_cast<u16>(f)};                                               \
    }
#define ZAN_HOST_BY_CL(name, mnemonic)                                                                      \
    template <typename T>                                                                                  \
    Out<T> name(T d, u8 count, u16 flags) {                                                                \
        u64 f = flags | 2u;                                                                                \
        asm(ZAN_HOST_RUN(mnemonic " %%cl, %[d]") : [d] "+r"(d), [f] "+r"(f) : "c"(count) : "cc");         \
        return {d, static_cast<u16>(f)};                                                                   \
    }

ZAN_HOST_BINARY(Add, "add")
ZAN_HOST_BINARY(Or, "or")
ZAN_HOST_BINARY(Adc, "adc")
ZAN_HOST_BINARY(Sbb, "sbb")
ZAN_HOST_BINARY(And, "and")
ZAN_HOST_BINARY(Sub, "sub")
ZAN_HOST_BINARY(Xor, "xor")
ZAN_HOST_BINARY(Cmp, "cmp")
// Two-operand IMUL (16 bits and up).
ZAN_HOST_BINARY(Imul2, "imul")
// Bit number in a register: taken modulo the width (16 bits and up).
ZAN_HOST_BINARY(Bt, "bt")
ZAN_HOST_BINARY(Bts, "bts")
ZAN_HOST_BINARY(Btr, "btr")
ZAN_HOST_BINARY(Btc, "btc")
ZAN_HOST_UNARY(Inc, "inc")
ZAN_HOST_UNARY(Dec, "dec")
ZAN_HOST_UNARY(Neg, "neg")
ZAN_HOST_UNARY(Not, "not")
ZAN_HOST_BY_CL(Rol, "rol")
ZAN_HOST_BY_CL(Ror, "ror")
ZAN_HOST_BY_CL(Rcl, "rcl")
ZAN_HOST_BY_CL(Rcr, "rcr")
ZAN_HOST_BY_CL(Shl, "shl")
ZAN_HOST_BY_CL(Shr, "shr")
ZAN_HOST_BY_CL(Sar, "sar")

// CMP and TEST leave the destination: the flags are what counts.
template <typename T>
Out<T> Test(T d, T s, u16 flags) {
    u64 f = flags | 2u;
    asm(ZAN_HOST_RUN("test %[s], %[d]") : [f] "+r"(f) : [d] "r"(d), [s] "r"(s) : "cc");
    return {d, static_cast<u16>(f)};
}

// One-operand MUL and IMUL: the accumulator times s, low and high halves.
template <typename T>
struct Wide {
    T low;
    T high;
    u16 flags;
};
#define ZAN_HOST_MULTIPLY(name, mnemonic)                                                                  \
    template <typename T>                                                                                 \
    Wide<T> name(T a, T s, u16 flags) {                                                                   \
        u64 f = flags | 2u;                                                                               \
        if constexpr (sizeof(T) == 1) {                                                                   \
            u16 ax = a;                                                                                   \
            asm(ZAN_HOST_RUN(mnemonic " %[s]") : "+a"(ax), [f] "+r"(f) : [s] "q"(s) : "cc");              \
            return {static_cast<T>(ax), static_cast<T>(ax >> 8), static_cast<u16>(f)};                    \
        } else {                                                                                          \
            T d = 0;                                                                                      \
            asm(ZAN_HOST_RUN(mnemonic " %[s]") : "+a"(a), "=d"(d), [f] "+r"(f) : [s] "r"(s) : "cc");      \
            return {a, d, static_cast<u16>(f)};                                                           \
        }                                                                                                 \
    }
ZAN_HOST_MULTIPLY(Mul, "mul")
ZAN_HOST_MULTIPLY(Imul, "imul")

// DIV and IDIV of high:low by s; the caller rules out #DE first. Flags are
// undefined and not returned.
#define ZAN_HOST_DIVIDE(name, mnemonic)                                                           \
    template <typename T>                                                                        \
    Wide<T> name(T high, T low, T s) {                                                           \
        if constexpr (sizeof(T) == 1) {                                                          \
            u16 ax = static_cast<u16>(high << 8 | low);                                          \
            asm(mnemonic " %[s]" : "+a"(ax) : [s] "q"(s) : "cc");                                \
            return {static_cast<T>(ax), static_cast<T>(ax >> 8), 0};                             \
        } else {                                                                                 \
            asm(mnemonic " %[s]" : "+a"(low), "+d"(high) : [s] "r"(s) : "cc");                   \
            return {low, high, 0};                                                               \
        }                                                                                        \
    }
ZAN_HOST_DIVIDE(Div, "div")
ZAN_HOST_DIVIDE(Idiv, "idiv")

#undef ZAN_HOST_BINARY
#undef ZAN_HOST_UNARY
#undef ZAN_HOST_BY_CL
#undef ZAN_HOST_MULTIPLY
#undef ZAN_HOST_DIVIDE

// Operands worth trying at a width: 0, 1, small values, the nibble and
// sign boundaries, the maximum, and mixed bit patterns.
template <typename T>
std::vector<T> EdgeValues() {
    constexpr T top = static_cast<T>(T{1} << (sizeof(T) * 8 - 1));
    constexpr T max = static_cast<T>(~T{0});
    return {0,
            1,
            2,
            6,
            9,
            0x0F,
            0x10,
            0x7F,
            0x80,
            0xFF,
            static_cast<T>(top - 1),
            top,
            static_cast<T>(top + 1),
            static_cast<T>(max - 1),
            max,
            static_cast<T>(0x5555555555555555ull),
            static_cast<T>(0xAAAAAAAAAAAAAAAAull),
            static_cast<T>(0x0123456789ABCDEFull),
            static_cast<T>(0xFEDCBA9876543210ull)};
}

// Flag words to start from: all six status flags clear, all set.
inline constexpr u16 kAllClear = 0x0002;
inline constexpr u16 kAllSet = 0x08D7;

}  // namespace host
