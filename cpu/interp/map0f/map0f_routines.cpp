// The routines of cpu/interp/map0f/map0f_routines.h on the interpreter's double
// shift, FEMMS and stack-segment load.
#include "cpu/interp/map0f/map0f_routines.h"

#include <cstring>

#include "cpu/interp/frame/interp.h"
#include "cpu/interp/onebyte/alu.h"
#include "cpu/interp/onebyte/alu_double.h"
#include "cpu/interp/x87/x87.h"
#include "cpu/system/system.h"

using namespace x86alu;

namespace {

template <bool kLeft, u32 W>
void DoubleShiftOperands() noexcept {
    using T = X86UnsignedOf<W>;
    const u32 count = static_cast<u8>(g_x86.X86HandlerImmediate);
    u64* const flagsWord = static_cast<u64*>(g_x86.X86FlagsPtr);
    u16 flags = static_cast<u16>(*flagsWord);
    const T d = static_cast<T>(X86LoadValue<W>(g_x86.X86OperandPtr));
    const T s = static_cast<T>(X86LoadValue<W>(g_x86.X86Operand2Ptr));
    const T r = DoubleShift<kLeft>(d, s, count, flags);
    X86StoreValue<W>(g_x86.X86OperandPtr, r);
    if (MaskCount<T>(count) != 0) {
        const u64 low = (*flagsWord & kKeepShift) | (flags & static_cast<u16>(~kKeepShift));
        *flagsWord = (*flagsWord & ~0xFFFFull) | (low & 0xFFFF);
    }
}

}  // namespace

void X86ShldWord() noexcept { DoubleShiftOperands<true, 16>(); }
void X86ShldDword() noexcept { DoubleShiftOperands<true, 32>(); }
void X86ShldQword() noexcept { DoubleShiftOperands<true, 64>(); }
void X86ShrdWord() noexcept { DoubleShiftOperands<false, 16>(); }
void X86ShrdDword() noexcept { DoubleShiftOperands<false, 32>(); }
void X86ShrdQword() noexcept { DoubleShiftOperands<false, 64>(); }

bool X86FemmsFromTranslated() noexcept {
    // The prefix cell holds the last instruction the interpreter decoded.
    const u8 prefixes = g_x86.X86PrefixFlags;
    g_x86.X86PrefixFlags = 0;
    const bool done = X86Femms();
    g_x86.X86PrefixFlags = prefixes;
    // The block charged a completed FEMMS, at least one cycle; the
    // interpreter charges one that faults its entry alone.
    if (!done && g_x86.X86CycleTable[0x400 + 2 * 0x0E] == 0) ++g_x86.CpuCycleBudget;
    return done;
}

bool X86LoadSsFromFarPointer() noexcept {
    u16 selector;
    std::memcpy(&selector, g_x86.X86Operand2Ptr, sizeof selector);
    return X86LoadStackSegmentProt(g_x86.X86SegSs, selector, 1);
}
