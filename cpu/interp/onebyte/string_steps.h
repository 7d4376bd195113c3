// One element of MOVS, STOS, LODS, CMPS and SCAS by element width W and
// address size A (16, 32, 64), for the interpreter's string bodies and the
// routines translated code calls. The source is source:rSI (in 64-bit code
// the index plus an FS or GS base), the destination ES:rDI. The memory
// accesses come first: a fault leaves registers and flags as they were.
// Internal to cpu/interp.
#pragma once

#include "cpu/interp/frame/body_steps.h"
#include "cpu/interp/onebyte/alu.h"

namespace x86strings {

using x86interp::In64BitCode;
using x86interp::UInt;

template <u32 A>
inline constexpr u64 kAddressMask = A == 16 ? 0xFFFF : A == 32 ? 0xFFFFFFFF : ~0ull;

template <u32 A>
inline u64 Index(u32 r) {
    return g_x86.X86Gpr[r] & kAddressMask<A>;
}
// 16-bit indexes keep bits 16-63, 32-bit ones clear bits 32-63.
template <u32 A>
inline void SetIndex(u32 r, u64 value) {
    if constexpr (A == 16) x86interp::SetGpr<16>(r, value);
    else if constexpr (A == 32) x86interp::SetGpr<32>(r, value);
    else g_x86.X86Gpr[r] = value;
}
template <u32 W, u32 A>
inline void Step(u32 r) {
    SetIndex<A>(r, Index<A>(r) + static_cast<u64>(static_cast<i64>(g_x86.X86DirectionStep) * (W / 8)));
}

template <u32 A>
inline u64 SourceLinear(X86SegmentRegister* source) {
    return Index<A>(kRegRsi) + x86interp::SegmentBase64(source);
}

template <u32 W, u32 A>
inline bool ReadSource(X86SegmentRegister* source, UInt<W>* out) {
    if (In64BitCode()) return x86interp::ReadLinear<W>(SourceLinear<A>(source), out);
    return x86interp::ReadSegment<W>(source, static_cast<u32>(Index<A>(kRegRsi)), out);
}

// The ES operand of CMPS and SCAS (bytes and words with their own slots).
template <u32 W, u32 A>
inline bool ReadDestination(UInt<W>* out) {
    const u64 at = Index<A>(kRegRdi);
    if (In64BitCode()) return x86interp::ReadLinear<W>(at, out);
    if constexpr (W == 8) return MemReadByteEsChecked(static_cast<u32>(at), out);
    else if constexpr (W == 16) return MemReadWordEsChecked(static_cast<u32>(at), out);
    else return x86interp::ReadSegment<W>(&g_x86.X86SegEs, static_cast<u32>(at), out);
}

template <u32 W, u32 A>
inline bool WriteDestination(UInt<W> value) {
    const u64 at = Index<A>(kRegRdi);
    if (In64BitCode()) return x86interp::WriteLinear<W>(at, value);
    return x86interp::WriteSegment<W>(&g_x86.X86SegEs, static_cast<u32>(at), value);
}

template <u32 W, u32 A>
inline bool MoveElement(X86SegmentRegister* source) {
    if (In64BitCode()) {
        const u64 from = SourceLinear<A>(source), to = Index<A>(kRegRdi);
        if constexpr (W == 8) return MemCopyByte64(from, to);
        else if constexpr (W == 16) return MemCopyWord64(from, to);
        else if constexpr (W == 32) return MemCopyDword64(from, to);
        else return MemCopyQword64(from, to);
    }
    const u32 from = static_cast<u32>(Index<A>(kRegRsi)), to = static_cast<u32>(Index<A>(kRegRdi));
    if constexpr (W == 8) return MemMovsByteOne(source, &g_x86.X86SegEs, from, to);
    else if constexpr (W == 16) return MemMovsWordOne(source, &g_x86.X86SegEs, from, to);
    else if constexpr (W == 32) return MemMovsDwordOne(source, &g_x86.X86SegEs, from, to);
    else return MemMovsQwordOne(source, &g_x86.X86SegEs, from, to);
}

template <u32 W, u32 A>
inline bool Movs(X86SegmentRegister* source) {
    if (!MoveElement<W, A>(source)) return false;
    Step<W, A>(kRegRsi);
    Step<W, A>(kRegRdi);
    return true;
}

template <u32 W, u32 A>
inline bool Stos() {
    if (!WriteDestination<W, A>(x86interp::Gpr<W>(kRegRax))) return false;
    Step<W, A>(kRegRdi);
    return true;
}

// A dword load clears the upper half of RAX.
template <u32 W, u32 A>
inline bool Lods(X86SegmentRegister* source) {
    UInt<W> value{};
    if (!ReadSource<W, A>(source, &value)) return false;
    x86interp::SetGpr<W>(kRegRax, value);
    Step<W, A>(kRegRsi);
    return true;
}

// CMPS (kStrings: source - destination) and SCAS (accumulator -
// destination): the six flags of the subtraction.
template <u32 W, u32 A, bool kStrings>
inline bool Compare(X86SegmentRegister* source) {
    UInt<W> left{};
    UInt<W> right{};
    if constexpr (kStrings) {
        if (!ReadSource<W, A>(source, &left)) return false;
    } else {
        left = x86interp::Gpr<W>(kRegRax);
    }
    if (!ReadDestination<W, A>(&right)) return false;
    if (kStrings) Step<W, A>(kRegRsi);
    Step<W, A>(kRegRdi);
    u16 flags = x86interp::Flags();
    x86alu::Alu<x86alu::AluOp::Cmp>(left, right, flags);
    X86StoreFlags(flags, x86alu::kKeepAlu);
    return true;
}

}  // namespace x86strings
