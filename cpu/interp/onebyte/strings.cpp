#include "cpu/interp/onebyte/strings.h"

#include "cpu/access/access.h"
#include "cpu/interp/onebyte/alu.h"
#include "cpu/paging/paging.h"
#include "cpu/system/system.h"

using namespace x86interp;

namespace {

using RepRoutine = bool (*)();

// By element width (8, 16, 32, 64) and address size (16, 32, 64); there is
// no 16-bit addressing with 8-byte elements, which exist only in 64-bit
// code.
constexpr RepRoutine kRepMovs[4][3] = {{X86RepMovsbA16, X86RepMovsbA32, X86RepMovsbA64},
                                       {X86RepMovswA16, X86RepMovswA32, X86RepMovswA64},
                                       {X86RepMovsdA16, X86RepMovsdA32, X86RepMovsdA64},
                                       {X86RepMovsqA32, X86RepMovsqA32, X86RepMovsqA64}};
constexpr RepRoutine kRepStos[4][3] = {{X86RepStosbA16, X86RepStosbA32, X86RepStosbA64},
                                       {X86RepStoswA16, X86RepStoswA32, X86RepStoswA64},
                                       {X86RepStosdA16, X86RepStosdA32, X86RepStosdA64},
                                       {X86RepStosqA32, X86RepStosqA32, X86RepStosqA64}};
constexpr RepRoutine kRepLods[4][3] = {{X86RepLodsbA16, X86RepLodsbA32, X86RepLodsbA64},
                                       {X86RepLodswA16, X86RepLodswA32, X86RepLodswA64},
                                       {X86RepLodsdA16, X86RepLodsdA32, X86RepLodsdA64},
                                       {X86RepLodsqA32, X86RepLodsqA32, X86RepLodsqA64}};

constexpr u32 WidthIndex(u32 w) { return w == 8 ? 0 : w == 16 ? 1 : w == 32 ? 2 : 3; }
u32 AddressIndex() { return X86AddressSize == 0 ? 0 : X86AddressSize < 0 ? 1 : 2; }

// Index and count registers by the address size.
u64 AddressMask() { return X86AddressSize == 0 ? 0xFFFF : X86AddressSize < 0 ? 0xFFFFFFFF : ~0ull; }
u64 Index(u32 r) { return X86Gpr[r] & AddressMask(); }
void SetIndex(u32 r, u64 value) {
    if (X86AddressSize == 0) {
        SetGpr<16>(r, value);
    } else if (X86AddressSize < 0) {
        SetGpr<32>(r, value);
    } else {
        X86Gpr[r] = value;
    }
}
template <u32 W>
void Step(u32 r) {
    SetIndex(r, Index(r) + static_cast<u64>(static_cast<i64>(X86DirectionStep) * (W / 8)));
}

// The source's linear address in 64-bit code: the index plus an FS or GS
// base; the destination in ES has none.
u64 SourceLinear() { return Index(kRegRsi) + SegmentBase64(X86DefaultDataSegment); }

template <u32 W>
bool ReadSource(UInt<W>* out) {
    if (In64BitCode()) return ReadLinear<W>(SourceLinear(), out);
    return ReadSegment<W>(X86DefaultDataSegment, static_cast<u32>(Index(kRegRsi)), out);
}

// The ES operand of CMPS and SCAS (bytes and words with their own slots).
template <u32 W>
bool ReadDestination(UInt<W>* out) {
    const u64 at = Index(kRegRdi);
    if (In64BitCode()) return ReadLinear<W>(at, out);
    if constexpr (W == 8) return MemReadByteEsChecked(static_cast<u32>(at), out);
    else if constexpr (W == 16) return MemReadWordEsChecked(static_cast<u32>(at), out);
    else return ReadSegment<W>(&X86SegEs, static_cast<u32>(at), out);
}

template <u32 W>
bool WriteDestination(UInt<W> value) {
    const u64 at = Index(kRegRdi);
    if (In64BitCode()) return WriteLinear<W>(at, value);
    return WriteSegment<W>(&X86SegEs, static_cast<u32>(at), value);
}

template <u32 W>
bool MoveElement() {
    if (In64BitCode()) {
        const u64 from = SourceLinear(), to = Index(kRegRdi);
        if constexpr (W == 8) return MemCopyByte64(from, to);
        else if constexpr (W == 16) return MemCopyWord64(from, to);
        else if constexpr (W == 32) return MemCopyDword64(from, to);
        else return MemCopyQword64(from, to);
    }
    X86SegmentRegister* s = X86DefaultDataSegment;
    const u32 from = static_cast<u32>(Index(kRegRsi)), to = static_cast<u32>(Index(kRegRdi));
    if constexpr (W == 8) return MemMovsByteOne(s, &X86SegEs, from, to);
    else if constexpr (W == 16) return MemMovsWordOne(s, &X86SegEs, from, to);
    else if constexpr (W == 32) return MemMovsDwordOne(s, &X86SegEs, from, to);
    else return MemMovsQwordOne(s, &X86SegEs, from, to);
}

// REP MOVS, STOS and LODS: the routine does a chunk paid from the budget;
// elements left run the instruction again.
X86Exit RunRepeated(const RepRoutine (&table)[4][3], u32 width) {
    X86Operand.segment = X86DefaultDataSegment;
    X86Operand.memOperandFlag = 1;
    if (!table[WidthIndex(width)][AddressIndex()]()) return X86Exit::Abort;
    if (Index(kRegRcx) != 0) X86Rip = X86RestartPc;
    return X86Exit::Normal;
}

// CMPS and SCAS: one element per execution; REPE stops on ZF clear,
// REPNE on ZF set, both on a count of 0.
template <u32 W, bool kCompareStrings>
X86Exit CompareElement(const X86Insn& insn) {
    if (insn.repSeen) {
        if (Index(kRegRcx) == 0) return X86Exit::Normal;
        if (X86RelaxedMode && X86AddressSize <= 0 && W != 64) X86RecordFlagClass(kFlagClassWritesAll);
    } else {
        X86RecordFlagClass(kFlagClassWritesAll);
    }
    UInt<W> left{};
    UInt<W> right{};
    if constexpr (kCompareStrings) {
        if (!ReadSource<W>(&left)) return X86Exit::Abort;
    } else {
        left = Gpr<W>(kRegRax);
    }
    if (!ReadDestination<W>(&right)) return X86Exit::Abort;
    if (kCompareStrings) Step<W>(kRegRsi);
    Step<W>(kRegRdi);
    u16 flags = Flags();
    x86alu::Alu<x86alu::AluOp::Cmp>(left, right, flags);
    X86StoreFlags(flags, x86alu::kKeepAlu);
    if (!insn.repSeen) return X86Exit::Normal;
    const u64 count = (Index(kRegRcx) - 1) & AddressMask();
    SetIndex(kRegRcx, count);
    const bool zf = (flags & x86alu::kZf) != 0;
    const bool stop = count == 0 || (insn.repState == 1 ? zf : !zf);
    if (!stop) X86Rip = X86RestartPc;
    return X86Exit::Normal;
}

}  // namespace

template <u32 W>
X86Exit X86Movs(X86Insn& insn) {
    X86MarkInsnStores();
    if (insn.repSeen) return RunRepeated(kRepMovs, W);
    if (!MoveElement<W>()) return X86Exit::Abort;
    Step<W>(kRegRsi);
    Step<W>(kRegRdi);
    return X86Exit::Normal;
}

template <u32 W>
X86Exit X86Stos(X86Insn& insn) {
    X86MarkInsnStores();
    if (insn.repSeen) return RunRepeated(kRepStos, W);
    if (!WriteDestination<W>(Gpr<W>(kRegRax))) return X86Exit::Abort;
    Step<W>(kRegRdi);
    return X86Exit::Normal;
}

// A dword load clears the upper half of RAX.
template <u32 W>
X86Exit X86Lods(X86Insn& insn) {
    if (insn.repSeen) return RunRepeated(kRepLods, W);
    UInt<W> value{};
    if (!ReadSource<W>(&value)) return X86Exit::Abort;
    SetGpr<W>(kRegRax, value);
    Step<W>(kRegRsi);
    return X86Exit::Normal;
}

template <u32 W>
X86Exit X86Cmps(X86Insn& insn) {
    return CompareElement<W, true>(insn);
}

template <u32 W>
X86Exit X86Scas(X86Insn& insn) {
    return CompareElement<W, false>(insn);
}

// Emits every body the rows name.
[[gnu::used]] constexpr auto kStringBodiesEmitted = kStringRows;
