// The run-time checks and the completion charge of the routines translated
// code calls for instructions that may fault: each check raises the
// interpreter's fault and answers false, so that a routine reads as the
// chain of its body's checks.
#pragma once

#include "cpu/core/exceptions.h"
#include "cpu/core/state.h"

namespace x86routines {

// The translated block charged what the interpreter charges when the
// instruction faults; a routine that completes charges the rest.
inline bool Completed(bool ok) {
    if (ok) g_x86.CpuCycleBudget -= g_x86.JitCompletionCycles;
    return ok;
}
inline bool Ud() {
    X86RaiseInvalidOpcode();
    return false;
}
inline bool Gp() {
    X86RaiseGeneralProtection(0);
    return false;
}
inline bool ProtectedModeOnly() { return g_x86.X86CpuMode == 1 || Ud(); }
inline bool Cpl0() { return g_x86.X86Cpl == 0 || Gp(); }

}  // namespace x86routines
