// The system routines of cpu/interp/map0f/map0f_routines.h: the two-byte map's
// bodies and steps, run on the cells translated code fills.
#include "cpu/core/model_hooks.h"
#include "cpu/core/segments.h"
#include "cpu/interp/frame/body_steps.h"
#include "cpu/interp/map0f/map0f_system.h"
#include "cpu/interp/map0f/map0f_routines.h"
#include "cpu/system/routine_checks.h"
#include "cpu/system/system.h"

using namespace x86interp;
using namespace x86routines;

namespace {

u32 OperandDword() { return Load<32>(g_x86.X86OperandPtr); }

// The dword widens to 64 bits with a zero upper half, so the CR0 and CR4 writers get a high word
// of 0. The privilege test comes first: when it fails, the operand is not read and the register
// keeps its value.
bool MoveToControlRegister(u32 n) { return Completed(Cpl0() && X86WriteControlRegister(n, OperandDword())); }

// The debug register the number names now, or #UD.
bool DebugRegister(u32* n) {
    *n = g_x86.X86HandlerImmediate;
    // With CR4.DE clear, 4 becomes 6 and 5 becomes 7; with it set, both end in #UD. Other numbers
    // pass through unchanged, so the immediate must already be 0-7 to index X86Dr.
    return X86AliasDebugRegister(n) || Ud();
}

template <bool kLsl, u32 W>
bool LarLsl() {
    // The selector is a word at either width; W sets only how much of the destination is written.
    // It is passed by value, so source and destination may be the same register.
    return Completed(ProtectedModeOnly() &&
                     X86LarLslInto(kLsl, W, Load<16>(g_x86.X86OperandPtr), g_x86.X86Operand2Ptr));
}

}  // namespace

bool JitHelperSyscall() noexcept { return Completed(X86Syscall()); }
bool JitHelperClts() noexcept { return Completed(X86Clts()); }
// Caches are not modelled.
bool JitHelperInvalidateCaches() noexcept { return Completed(Cpl0()); }
bool JitHelperWrmsr() noexcept { return Completed(Cpl0() && X86Wrmsr()); }
bool X86RdtscChecked() noexcept { return Completed(X86Rdtsc(true)); }
bool JitHelperRdmsr() noexcept { return Completed(Cpl0() && X86Rdmsr()); }
bool JitHelperSysenter() noexcept { return Completed(X86Sysenter()); }
bool JitHelperCpuid() noexcept { return Completed(X86Cpuid()); }
bool JitHelperSwapgs() noexcept { return Completed(X86Swapgs()); }
bool JitHelperRdtscp() noexcept { return Completed(X86Rdtscp()); }

bool X86CheckCpl0() noexcept { return Completed(Cpl0()); }

bool X86MovCr0FromOperand() noexcept { return MoveToControlRegister(0); }
bool X86MovCr2FromOperand() noexcept { return MoveToControlRegister(2); }
bool X86MovCr3FromOperand() noexcept { return MoveToControlRegister(3); }
bool X86MovCr4FromOperand() noexcept { return MoveToControlRegister(4); }
// 8 takes the default case of X86WriteControlRegister: 5 is stored and reported as the task
// priority, 0x10 raises #GP(0).
bool X86MovCr8FromOperand() noexcept { return MoveToControlRegister(8); }

bool X86MovFromDebugRegister() noexcept {
    u32 n;
    // Privilege is tested before the number, so above CPL 0 a DR4 access never reaches the CR4.DE
    // test.
    if (!Cpl0() || !DebugRegister(&n)) return false;
    X86StoreValue<32>(g_x86.X86OperandPtr, g_x86.X86Dr[n]);
    return Completed(true);
}

bool X86MovToDebugRegister() noexcept {
    u32 n;
    if (!Cpl0() || !DebugRegister(&n)) return false;
    // The dword is zero-extended, so DR6 and DR7 need no upper-half test here, unlike the 64-bit
    // path of X86MovDr.
    g_x86.X86Dr[n] = OperandDword();
    return Completed(true);
}

bool X86LarWord() noexcept { return LarLsl<false, 16>(); }
bool X86LarDword() noexcept { return LarLsl<false, 32>(); }
bool X86LslWord() noexcept { return LarLsl<true, 16>(); }
bool X86LslDword() noexcept { return LarLsl<true, 32>(); }

bool X86LarLslModeCheck() noexcept {
    if (g_x86.X86CpuMode == 1) return true;
    // Only the failing path adds JitCompletionCycles to the budget, before raising #UD; in
    // protected mode the budget is left alone.
    g_x86.CpuCycleBudget += g_x86.JitCompletionCycles;
    return Ud();
}
