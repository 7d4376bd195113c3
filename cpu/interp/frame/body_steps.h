// Small steps the opcode and group bodies share: operand values by width,
// the immediate at the source pointer, the flags word, near transfers of
// RIP with the runner's position, and joining row fragments. Internal to
// cpu/interp.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "cpu/access/access.h"
#include "cpu/core/state.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/paging/paging.h"
#include "foundation/types.h"

namespace x86interp {

template <u32 W>
using UInt = std::conditional_t<W == 8, u8, std::conditional_t<W == 16, u16, std::conditional_t<W == 32, u32, u64>>>;

// The operand width of a size code.
inline constexpr u32 WidthOf(u32 sizeCode) { return sizeCode == kSizeCode16 ? 16 : sizeCode == kSizeCode32 ? 32 : 64; }
inline constexpr u8 ThirdOfWidth(u32 w) { return w == 16 ? kThird16 : w == 32 ? kThird32 : kThird64; }

inline bool In64BitCode() { return g_x86.X86LongSubMode > 0; }
inline bool BigCode() { return (g_x86.X86SegCs.Attributes & kSegBig) != 0; }
inline bool Locked() { return (g_x86.X86PrefixFlags & kPrefixLock) != 0; }

template <u32 W>
inline UInt<W> Rm() {
    return static_cast<UInt<W>>(X86RmValue<W>());
}
template <u32 W>
inline UInt<W> Load(const void* at) {
    return static_cast<UInt<W>>(X86LoadValue<W>(at));
}
// General register r at a width; the byte form is the low byte (AL, CL,
// ...). Stores follow the register rules: bytes and words keep the rest,
// a dword clears bits 32-63.
template <u32 W>
inline UInt<W> Gpr(u32 r) {
    return Load<W>(&g_x86.X86Gpr[r]);
}
template <u32 W>
inline void SetGpr(u32 r, u64 value) {
    X86StoreValue<W>(&g_x86.X86Gpr[r], value);
}

// The immediate the fetcher left at the source pointer; a 64-bit operand
// takes the 32-bit immediate sign-extended.
template <u32 W>
inline UInt<W> Immediate() {
    if constexpr (W == 64) {
        return static_cast<u64>(static_cast<i64>(static_cast<i32>(Load<32>(g_x86.X86SourceOperand))));
    } else {
        return Load<W>(g_x86.X86SourceOperand);
    }
}
template <u32 W>
inline constexpr UInt<W> SignExtend8(u8 byte) {
    return static_cast<UInt<W>>(static_cast<i64>(static_cast<i8>(byte)));
}

// An immediate of the operand size from the code: a byte, a word, or 4
// bytes (sign-extended for a 64-bit operand).
template <u32 W>
inline bool FetchImmediate(UInt<W>* out) {
    if constexpr (W == 8) {
        return X86FetchCodeByte(*out);
    } else if constexpr (W == 16) {
        return X86FetchCodeWord(*out);
    } else {
        u32 v = 0;
        if (!X86FetchCodeDword(v)) return false;
        *out = static_cast<UInt<W>>(static_cast<i64>(static_cast<i32>(v)));
        return true;
    }
}

// Bytes of one push or pop: 2 with the 16-bit size (W 16), else 4, or 8 in
// 64-bit code.
template <u32 W>
inline u32 StackElementBytes() {
    return W == 16 ? 2 : In64BitCode() ? 8 : 4;
}

// What 64-bit code adds to an address: the FS or GS base only.
inline u64 SegmentBase64(const X86SegmentRegister* s) {
    return s->RegisterNumber == kSegNumberFs || s->RegisterNumber == kSegNumberGs ? s->Base : 0;
}

// Plain data accesses by width: at a 64-bit linear address, or fully
// checked at segment:offset.
template <u32 W>
inline bool ReadLinear(u64 linear, UInt<W>* out) {
    if constexpr (W == 8) return MemReadByte64(linear, out);
    else if constexpr (W == 16) return MemReadWord64(linear, out);
    else if constexpr (W == 32) return MemReadDword64(linear, out);
    else return MemReadQword64(linear, out);
}
template <u32 W>
inline bool WriteLinear(u64 linear, UInt<W> value) {
    if constexpr (W == 8) return MemWriteByte64(linear, value);
    else if constexpr (W == 16) return MemWriteWord64(linear, value);
    else if constexpr (W == 32) return MemWriteDword64(linear, value);
    else return MemWriteQword64(linear, value);
}
template <u32 W>
inline bool ReadSegment(X86SegmentRegister* s, u32 offset, UInt<W>* out) {
    if constexpr (W == 8) return MemReadByteChecked(s, offset, out);
    else if constexpr (W == 16) return MemReadWordChecked(s, offset, out);
    else if constexpr (W == 32) return MemReadDwordChecked(s, offset, out);
    else return MemReadQwordChecked(s, offset, out);
}
template <u32 W>
inline bool WriteSegment(X86SegmentRegister* s, u32 offset, UInt<W> value) {
    if constexpr (W == 8) return MemWriteByteChecked(s, offset, value);
    else if constexpr (W == 16) return MemWriteWordChecked(s, offset, value);
    else if constexpr (W == 32) return MemWriteDwordChecked(s, offset, value);
    else return MemWriteQwordChecked(s, offset, value);
}

inline u16 Flags() { return static_cast<u16>(g_x86.X86Rflags); }

// Takes a near branch to target (already cut to the operand size): the
// runner's position moves by the same distance, taken from EIP in 32-bit
// code segments and from IP in 16-bit ones. In 64-bit code a distance of
// 2 GB or more cannot stay in the page: the runner looks the target up.
inline void JumpNear(u64 target) {
    if (In64BitCode()) {
        const i64 delta = static_cast<i64>(target - g_x86.X86Rip);
        g_x86.JitCodePos = delta != static_cast<i32>(delta)
                               ? kJitNoPosition
                               : static_cast<i32>(static_cast<u32>(g_x86.JitCodePos) + static_cast<u32>(delta));
        g_x86.X86Rip = target;
        return;
    }
    const u32 current = BigCode() ? static_cast<u32>(g_x86.X86Rip) : static_cast<u32>(g_x86.X86Rip & 0xFFFF);
    g_x86.JitCodePos =
        static_cast<i32>(static_cast<u32>(g_x86.JitCodePos) + (static_cast<u32>(target) - current));
    g_x86.X86Rip = target;
}

// Row fragments built from several arrays.
template <typename Row, std::size_t... N>
constexpr auto JoinRows(const std::array<Row, N>&... parts) {
    std::array<Row, (N + ...)> out{};
    std::size_t at = 0;
    ((std::copy(parts.begin(), parts.end(), out.begin() + at), at += N), ...);
    return out;
}

// One row per operand size from a prototype: the 16-, 32- and 64-bit
// thirds with their bodies.
template <typename Row, typename Body>
constexpr std::array<Row, 3> SizedRows(Row row, Body b16, Body b32, Body b64) {
    std::array<Row, 3> out{row, row, row};
    out[0].thirds = kThird16;
    out[1].thirds = kThird32;
    out[2].thirds = kThird64;
    out[0].body = b16;
    out[1].body = b32;
    out[2].body = b64;
    return out;
}

// A row for all three operand sizes, and rows of one opcode per size.
constexpr X86OpcodeRow OneRow(u8 opcode, u8 modes, u16 flagClass, u8 attributes, X86OpcodeBody body,
                              const char* name) {
    return {opcode, opcode, kAllThirds, modes, flagClass, attributes, body, name};
}
template <typename Body>
constexpr std::array<X86OpcodeRow, 3> SizedOpcode(u8 opcode, u8 modes, u16 flagClass, u8 attributes, Body b16,
                                                  Body b32, Body b64, const char* name) {
    return SizedRows(X86OpcodeRow{opcode, opcode, 0, modes, flagClass, attributes, nullptr, name}, b16, b32, b64);
}

}  // namespace x86interp
