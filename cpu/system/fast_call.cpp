// SYSCALL, SYSRET, SYSENTER and SYSEXIT: CS and SS become fixed flat
// segments with selectors from the MSRs, no descriptor is read. Intel
// models run SYSCALL and SYSRET only in 64-bit mode; AMD models also in
// legacy mode (EIP from STAR[31:0], no R11) and compatibility mode
// (IA32_CSTAR), and refuse SYSENTER and SYSEXIT in long mode.
#include "cpu/core/caches.h"
#include "cpu/core/segments.h"
#include "cpu/paging/paging.h"
#include "cpu/system/body_helpers.h"
#include "cpu/system/system.h"
#include "cpu/system/system_steps.h"

using namespace x86sys;

namespace {

constexpr u32 kFlatCode64 = 0x5C046;
constexpr u32 kFlatCode32 = 0x1C046;
constexpr u32 kFlatStack = 0x1C027;
constexpr u64 kFlagIfBit = 1ull << kFlagIf, kFlagRfBit = 1ull << kFlagRf, kFlagVmBit = 1ull << kFlagVm;
constexpr u32 kSepBit = 1u << 11;

// A flat 4 GB segment; the image is rebuilt from the fields.
void LoadFlat(X86SegmentRegister& s, u16 selector, u8 dpl, u32 attributes) {
    s.Selector = selector;
    s.Dpl = dpl;
    s.Attributes = attributes;
    s.Base = 0;
    s.Limit = 0xFFFFFFFF;
    s.LowerBound = 0;
    s.UpperBound = 0xFFFFFFFF;
    X86EncodeDescriptor(s);
}

// What every fast call ends with: the new CS and SS take their page-cache
// kinds and sets, all six follow a change of sub-mode, and nothing cached
// for the old code or privilege hits. The TLB, whose entries carry the CPL,
// is flushed only for a change of sub-mode, as a CS load flushes it.
void Finish(i32 entrySubMode) {
    X86SegCs.PageCacheKind = X86DerivePageCacheKind(X86SegCs);
    X86EmptyOneEntry(X86CodePageCache);
    X86ReinstallSegmentAccessors(X86SegCs);
    X86SegSs.PageCacheKind = X86DerivePageCacheKind(X86SegSs);
    X86EmptyOneEntry(X86StackReadCache);
    X86EmptyOneEntry(X86StackWriteCache);
    X86ReinstallSegmentAccessors(X86SegSs);
    if (X86LongSubMode != entrySubMode) X86RefreshSegmentAccessors();
    X86FollowCodeMode();
    X86Msr.efer = InLongMode() ? X86Msr.efer | kEferLma : X86Msr.efer & ~kEferLma;
    ResetCodePosition();
    if (X86LongSubMode != entrySubMode) {
        PageFlushTlb(false);
        X86InvalidateLinearPageCaches(false);
    } else {
        X86InvalidateLinearPageCachesForPrivilege();
    }
}

// RFLAGS := F with the bits of clear removed, among the writable ones.
void ClearFlags(u64 clear) {
    const u64 f = X86Rflags;
    const u64 m = X86EflagsMask;
    X86Rflags = (f & m & ~clear) | (f & ~m);
}

bool HasSep() { return (X86FeatureWords.leaf1Edx & kSepBit) && CpuModelCode != 0x6110; }

u16 StarSyscallBase() { return static_cast<u16>(X86Msr.star >> 32); }
u16 StarSysretBase() { return static_cast<u16>(X86Msr.star >> 48); }

}  // namespace

bool X86Syscall() {
    const bool amd = X86IsAmdModel();
    if (!(X86Msr.efer & kEferSce) || (!amd && X86LongSubMode <= 0)) return UdFault();
    const i32 entry = X86LongSubMode;
    const u64 flags = X86Rflags;
    const u16 base = StarSyscallBase();
    if (InLongMode()) {
        // First entry into 64-bit code clears the upper register halves
        // before RCX and R11 are written.
        X86ActivateLongModeRegisters();
        ClearFlags(X86Msr.fmask & 0xFFFFFFFFull);
        X86Gpr[kRegRcx] = X86Rip;
        X86Gpr[11] = flags;
        X86Rip = entry > 0 ? X86Msr.lstar : X86Msr.cstar;
        LoadFlat(X86SegCs, base & 0xFFFC, 0, kFlatCode64);
        X86LongSubMode = 1;
    } else {
        ClearFlags(kFlagIfBit | kFlagRfBit | kFlagVmBit);
        X86Gpr[kRegRcx] = static_cast<u32>(X86Rip);
        X86Rip = static_cast<u32>(X86Msr.star);
        LoadFlat(X86SegCs, base & 0xFFFC, 0, kFlatCode32);
    }
    X86FinishFlagsWrite();
    LoadFlat(X86SegSs, static_cast<u16>(base + 8), 0, kFlatStack);
    X86SetCpl(0);
    X86StackAddressSize = X86LongSubMode > 0 ? 1 : -1;
    Finish(entry);
    return true;
}

bool X86Sysret(u8 to64) {
    const bool amd = X86IsAmdModel();
    if (!(X86Msr.efer & kEferSce) || (!amd && X86LongSubMode <= 0)) return UdFault();
    if (X86CpuMode != 1 || X86Cpl != 0) return GpFault(0);
    const i32 entry = X86LongSubMode;
    const u16 base = StarSysretBase();
    const bool return64 = to64 && entry > 0;
    if (InLongMode()) {
        // The implemented flags come from R11; RF and VM are cleared.
        const u64 m = X86EflagsMask;
        const u64 r11 = X86Gpr[11] & 0xFFFFFFFFull & ~(kFlagRfBit | kFlagVmBit);
        X86Rflags = (r11 & m) | (X86Rflags & ~m) | 2;
    } else {
        X86Rflags |= kFlagIfBit;
    }
    X86FinishFlagsWrite();
    if (return64) {
        X86Rip = X86Gpr[kRegRcx];
        LoadFlat(X86SegCs, static_cast<u16>((base + 16) | 3), 3, kFlatCode64);
    } else {
        X86Rip = static_cast<u32>(X86Gpr[kRegRcx]);
        LoadFlat(X86SegCs, static_cast<u16>(base | 3), 3, kFlatCode32);
        if (InLongMode()) X86LongSubMode = -1;
    }
    LoadFlat(X86SegSs, static_cast<u16>((base + 8) | 3), 3, kFlatStack);
    X86SetCpl(3);
    X86StackAddressSize = return64 ? 1 : -1;
    Finish(entry);
    return true;
}

bool X86Sysenter() {
    if (!HasSep() || (X86IsAmdModel() && InLongMode())) return UdFault();
    const u16 cs = static_cast<u16>(X86Msr.sysenterCs & 0xFFFC);
    if (!(X86Cr0 & 1) || cs == 0 || static_cast<u16>(cs + 8) == 0) return GpFault(0);
    const i32 entry = X86LongSubMode;
    const bool longMode = InLongMode();
    const u64 rip = longMode ? X86Msr.sysenterEip : static_cast<u32>(X86Msr.sysenterEip);
    const u64 rsp = longMode ? X86Msr.sysenterEsp : static_cast<u32>(X86Msr.sysenterEsp);
    X86SetCpl(0);
    ClearFlags(kFlagIfBit | kFlagRfBit | kFlagVmBit);
    // Leaving virtual-8086 mode goes through the mode switch.
    X86FinishFlagsWrite();
    if (longMode) {
        LoadFlat(X86SegCs, cs, 0, kFlatCode64);
        X86LongSubMode = 1;
        X86ActivateLongModeRegisters();
    } else {
        LoadFlat(X86SegCs, cs, 0, kFlatCode32);
    }
    LoadFlat(X86SegSs, static_cast<u16>(cs + 8), 0, kFlatStack);
    X86Rip = rip;
    X86Gpr[kRegRsp] = rsp;
    X86StackAddressSize = longMode ? 1 : -1;
    Finish(entry);
    return true;
}

bool X86Sysexit(u8 to64) {
    if (!HasSep() || (X86IsAmdModel() && InLongMode())) return UdFault();
    const u16 cs = static_cast<u16>(X86Msr.sysenterCs);
    if (X86CpuMode != 1 || X86Cpl != 0 || NullSelector(cs)) return GpFault(0);
    const bool return64 = to64 && X86LongSubMode > 0;
    const u16 target = static_cast<u16>(cs + (return64 ? 32 : 16));
    if (NullSelector(target) || NullSelector(static_cast<u16>(target + 8))) return GpFault(0);
    const i32 entry = X86LongSubMode;
    if (return64) {
        X86Rip = X86Gpr[kRegRdx];
        X86Gpr[kRegRsp] = X86Gpr[kRegRcx];
        LoadFlat(X86SegCs, target | 3, 3, kFlatCode64);
    } else {
        X86Rip = static_cast<u32>(X86Gpr[kRegRdx]);
        X86Gpr[kRegRsp] = static_cast<u32>(X86Gpr[kRegRcx]);
        LoadFlat(X86SegCs, target | 3, 3, kFlatCode32);
        if (InLongMode()) X86LongSubMode = -1;
    }
    LoadFlat(X86SegSs, static_cast<u16>((target + 8) | 3), 3, kFlatStack);
    X86SetCpl(3);
    X86StackAddressSize = return64 ? 1 : -1;
    Finish(entry);
    return true;
}
