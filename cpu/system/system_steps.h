// Steps the segment loads, far transfers, task switch, control-register
// writes, fast calls and SMM share. Internal to cpu/system.
#pragma once

#include "cpu/core/exceptions.h"
#include "cpu/core/state.h"
#include "foundation/types.h"

namespace x86sys {

inline u16 SelectorCode(u16 selector) { return static_cast<u16>(selector & 0xFFFC); }
inline bool NullSelector(u16 selector) { return (selector & 0xFFFC) == 0; }
inline bool InLongMode() { return X86LongSubMode != 0; }

// Raisers that return false, for "return Fault(...)" in the bodies.
inline bool GpFault(u16 code) { return X86RaiseGeneralProtection(code) && false; }
inline bool NpFault(u16 code) { return X86RaiseSegmentNotPresent(code) && false; }
inline bool SsFault(u16 code) { return X86RaiseStackFault(code) && false; }
inline bool TsFault(u16 code) { return X86RaiseInvalidTss(code) && false; }
inline bool UdFault() { return X86RaiseInvalidOpcode() && false; }
// #GP, #TS, #NP or #SS by vector.
inline bool SelectorFault(u32 vector, u16 code) {
    switch (vector) {
    case kVectorInvalidTss: return TsFault(code);
    case kVectorSegmentNotPresent: return NpFault(code);
    case kVectorStackFault: return SsFault(code);
    default: return GpFault(code);
    }
}

// The runner looks up the code page of CS:RIP before its next entry.
inline void ResetCodePosition() {
    JitCodePos = kJitNoPosition;
    JitBlockMayContinue = 0;
}

// Stores both dwords of a descriptor into a segment object's image.
inline void SetRawDescriptor(X86SegmentRegister& s, u32 low, u32 high) {
    for (int i = 0; i < 4; ++i) {
        s.RawDescriptor[i] = static_cast<u8>(low >> (8 * i));
        s.RawDescriptor[4 + i] = static_cast<u8>(high >> (8 * i));
    }
}

// Installs, in all six segment registers, the set of the current CPU mode
// with the current paging state.
void InstallSetsForMode();

}  // namespace x86sys
