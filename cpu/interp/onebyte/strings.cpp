/*
 * Executes the string opcodes one dispatch at a time. Single forms pick an element template by the
 * run-time address size, and that template does the access before it moves the indexes. Repeated
 * MOVS, STOS and LODS instead call a chunk routine from a table, passing the source segment
 * through X86Operand. CMPS and SCAS handle their own count, one element per dispatch. In both
 * repeated paths a loop is made by setting RIP back to X86RestartPc, so RCX and the indexes must
 * be up to date in the registers whenever a body returns.
 */
#include "cpu/interp/onebyte/strings.h"

#include "cpu/access/access.h"
#include "cpu/interp/onebyte/alu.h"
#include "cpu/interp/onebyte/string_steps.h"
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

// Row of the routine tables; a width other than 8, 16 or 32 lands in the 64-bit row.
constexpr u32 WidthIndex(u32 w) { return w == 8 ? 0 : w == 16 ? 1 : w == 32 ? 2 : 3; }
// X86AddressSize is read by sign: 0 is 16-bit, negative 32-bit, positive 64-bit. The result is the
// table column.
u32 AddressIndex() { return X86AddressSize == 0 ? 0 : X86AddressSize < 0 ? 1 : 2; }

// Also applied to the count: with 16-bit addressing an RCX of 0x10000 counts as 0.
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

// One element by the instruction's address size.
template <template <u32> class Element>
bool ByAddressSize() {
    // The width is already bound in Element; only the address size is still open and is settled
    // here at run time.
    if (X86AddressSize == 0) return Element<16>::Run();
    if (X86AddressSize < 0) return Element<32>::Run();
    return Element<64>::Run();
}
// Two levels, because ByAddressSize takes a template with a single u32 parameter: W is fixed
// outside, A stays open in Size.
template <u32 W>
struct MovsAt {
    template <u32 A>
    struct Size {
        static bool Run() { return x86strings::Movs<W, A>(X86DefaultDataSegment); }
    };
};
template <u32 W>
struct StosAt {
    template <u32 A>
    struct Size {
        static bool Run() { return x86strings::Stos<W, A>(); }
    };
};
template <u32 W>
struct LodsAt {
    template <u32 A>
    struct Size {
        static bool Run() { return x86strings::Lods<W, A>(X86DefaultDataSegment); }
    };
};
template <u32 W, bool kStrings>
struct CompareAt {
    template <u32 A>
    struct Size {
        static bool Run() { return x86strings::Compare<W, A, kStrings>(X86DefaultDataSegment); }
    };
};

// REP MOVS, STOS and LODS: the routine does a chunk paid from the budget;
// elements left run the instruction again.
X86Exit RunRepeated(const RepRoutine (&table)[4][3], u32 width) {
    // The table routines take no arguments, so the segment has to be in place before the call.
    X86Operand.segment = X86DefaultDataSegment;
    X86Operand.memOperandFlag = 1;
    if (!table[WidthIndex(width)][AddressIndex()]()) return X86Exit::Abort;
    // The count is tested under the address mask, after the routine has run; at 0, RIP stays
    // behind the instruction.
    if (Index(kRegRcx) != 0) X86Rip = X86RestartPc;
    return X86Exit::Normal;
}

// CMPS and SCAS: one element per execution; REPE stops on ZF clear,
// REPNE on ZF set, both on a count of 0.
template <u32 W, bool kCompareStrings>
X86Exit CompareElement(const X86Insn& insn) {
    if (insn.repSeen) {
        // A count of 0 touches neither memory, indexes nor flags, so this test must come before
        // the element and before a flag class is recorded.
        if (Index(kRegRcx) == 0) return X86Exit::Normal;
        if (X86RelaxedMode && X86AddressSize <= 0 && W != 64) X86RecordFlagClass(kFlagClassWritesAll);
    } else {
        X86RecordFlagClass(kFlagClassWritesAll);
    }
    // On a fault the count has not been reduced yet, so the same element can be run again.
    if (!ByAddressSize<CompareAt<W, kCompareStrings>::template Size>()) return X86Exit::Abort;
    const u16 flags = Flags();
    if (!insn.repSeen) return X86Exit::Normal;
    // The count is at least 1 here, so the subtraction cannot wrap.
    const u64 count = (Index(kRegRcx) - 1) & AddressMask();
    SetIndex(kRegRcx, count);
    const bool zf = (flags & x86alu::kZf) != 0;
    // repState 1 is REPNE. Example: REPNE SCASB with CX = 3 and a match on the first byte leaves
    // CX = 2 and stops, since ZF is set; REPE would go on.
    const bool stop = count == 0 || (insn.repState == 1 ? zf : !zf);
    if (!stop) X86Rip = X86RestartPc;
    return X86Exit::Normal;
}

}  // namespace

template <u32 W>
X86Exit X86Movs(X86Insn& insn) {
    // Comes before the first write, on the single and the repeated path alike; LODS, CMPS and SCAS
    // write no memory and do without it.
    X86MarkInsnStores();
    if (insn.repSeen) return RunRepeated(kRepMovs, W);
    return ByAddressSize<MovsAt<W>::template Size>() ? X86Exit::Normal : X86Exit::Abort;
}

template <u32 W>
X86Exit X86Stos(X86Insn& insn) {
    X86MarkInsnStores();
    if (insn.repSeen) return RunRepeated(kRepStos, W);
    return ByAddressSize<StosAt<W>::template Size>() ? X86Exit::Normal : X86Exit::Abort;
}

// A dword load clears the upper half of RAX.
template <u32 W>
X86Exit X86Lods(X86Insn& insn) {
    if (insn.repSeen) return RunRepeated(kRepLods, W);
    return ByAddressSize<LodsAt<W>::template Size>() ? X86Exit::Normal : X86Exit::Abort;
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
