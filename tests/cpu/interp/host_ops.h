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

namespace host {

// The host instruction by name, for tables of forms.
enum class Op : u8 {
    Add, Or, Adc, Sbb, And, Sub, Xor, Cmp, Test,
    Rol, Ror, Rcl, Rcr, Shl, Shr, Sar,
    Inc, Dec, Neg, Not,
    Imul2, Bt, Bts, Btr, Btc,
};

// d op s (s is the count or bit number where the op takes one).
template <typename T>
Out<T> Run(Op op, T d, T s, u16 flags) {
    const u8 c = static_cast<u8>(s);
    switch (op) {
    case Op::Add: return Add<T>(d, s, flags);
    case Op::Or: return Or<T>(d, s, flags);
    case Op::Adc: return Adc<T>(d, s, flags);
    case Op::Sbb: return Sbb<T>(d, s, flags);
    case Op::And: return And<T>(d, s, flags);
    case Op::Sub: return Sub<T>(d, s, flags);
    case Op::Xor: return Xor<T>(d, s, flags);
    case Op::Cmp: return Cmp<T>(d, s, flags);
    case Op::Test: return Test<T>(d, s, flags);
    case Op::Rol: return Rol<T>(d, c, flags);
    case Op::Ror: return Ror<T>(d, c, flags);
    case Op::Rcl: return Rcl<T>(d, c, flags);
    case Op::Rcr: return Rcr<T>(d, c, flags);
    case Op::Shl: return Shl<T>(d, c, flags);
    case Op::Shr: return Shr<T>(d, c, flags);
    case Op::Sar: return Sar<T>(d, c, flags);
    case Op::Inc: return Inc<T>(d, flags);
    case Op::Dec: return Dec<T>(d, flags);
    case Op::Neg: return Neg<T>(d, flags);
    case Op::Not: return Not<T>(d, flags);
    default: break;
    }
    if constexpr (sizeof(T) > 1) {
        switch (op) {
        case Op::Imul2: return Imul2<T>(d, s, flags);
        case Op::Bt: return Bt<T>(d, s, flags);
        case Op::Bts: return Bts<T>(d, s, flags);
        case Op::Btr: return Btr<T>(d, s, flags);
        default: return Btc<T>(d, s, flags);
        }
    }
    return {d, flags};
}

// Whether the operation writes its destination.
inline bool Stores(Op op) { return op != Op::Cmp && op != Op::Test && op != Op::Bt; }

// The status flags the architecture defines after op at a width with a
// count (or bit number) s; the others are undefined.
inline u16 DefinedFlags(Op op, u32 width, u64 s) {
    constexpr u16 all = 0x08D5, cf = 0x0001, af = 0x0010, of = 0x0800;
    switch (op) {
    case Op::Or:
    case Op::And:
    case Op::Xor:
    case Op::Test: return all & ~af;
    case Op::Imul2:
    case Op::Bt:
    case Op::Bts:
    case Op::Btr:
    case Op::Btc: return op == Op::Imul2 ? cf | of : cf;
    case Op::Rol:
    case Op::Ror:
    case Op::Rcl:
    case Op::Rcr:
    case Op::Shl:
    case Op::Shr:
    case Op::Sar: {
        const u32 c = static_cast<u32>(s) & (width == 64 ? 0x3F : 0x1F);
        // A count of 0 changes nothing; a multiple of width + 1 for RCL and
        // RCR of bytes and words rotates nothing, but OF is undefined there
        // (some hosts compute it, others keep it).
        if (c == 0) return all;
        if ((op == Op::Rcl || op == Op::Rcr) && width < 32 && c % (width + 1) == 0) return all & ~of;
        u16 defined = c == 1 ? cf | of : cf;
        // Rotates keep SF ZF AF PF; shifts write SF ZF PF (AF undefined).
        defined |= op == Op::Shl || op == Op::Shr || op == Op::Sar ? 0x00C4 : 0x00D4;
        if ((op == Op::Shl || op == Op::Shr) && c >= width) defined &= ~cf;
        return defined;
    }
    default: return all;
    }
}

}  // namespace host
