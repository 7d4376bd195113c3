/*
 * Checks CR4 and CR0 for translated SIMD code and prepares the x87 or MMX state it needs. The
 * guards share ControlChecks, and state changes only after it passes, so a faulting guard leaves
 * the x87 image and MMX state alone.
 */
#include "cpu/interp/simd/simd_guards.h"

#include "cpu/core/exceptions.h"
#include "cpu/core/state.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/image_area.h"
#include "cpu/interp/x87/x87.h"

namespace {

constexpr u64 kCr0Em = 1u << 2, kCr0Ts = 1u << 3, kCr4Osfxsr = 1u << 9;

// CR4.OSFXSR matters only to forms that use XMM registers.
bool ControlChecks(bool xmm) {
    if (xmm && !(g_x86.X86Cr4 & kCr4Osfxsr)) return X86RaiseInvalidOpcode() && false;
    if (g_x86.X86Cr0 & kCr0Em) return X86RaiseInvalidOpcode() && false;
    if (g_x86.X86Cr0 & kCr0Ts) return X86RaiseDeviceNotAvailable() && false;
    return true;
}

bool EnterMmx(bool xmm) {
    if (!ControlChecks(xmm)) return false;
    X86MmxTransition();
    return true;
}

}  // namespace

bool X86SseGuard() noexcept { return ControlChecks(true); }

bool X86SseFpuGuard() noexcept {
    if (!ControlChecks(true)) return false;
    X86SaveGuestFpuState();
    return true;
}

bool X86EnterMmxState() noexcept { return EnterMmx(false); }
bool X86MmxGuard() noexcept { return EnterMmx(false); }
bool X86MmxSseGuard() noexcept { return EnterMmx(true); }

bool X86MmxEmms() noexcept {
    // The prefix cell holds the last instruction the interpreter decoded.
    const u8 prefixes = g_x86.X86PrefixFlags;
    // X86Emms tests LOCK in this cell, so a stale prefix could raise a false #UD; the old value
    // returns on both outcomes.
    g_x86.X86PrefixFlags = 0;
    const bool done = X86Emms();
    g_x86.X86PrefixFlags = prefixes;
    return done;
}

bool X86CheckOperandAligned16() noexcept {
    return (x86image::OperandLinear() & 15) == 0 || (X86RaiseGeneralProtection(0) && false);
}
