// MOV to CR0, LMSW and MOV to CR4: the checks, the switches between real,
// protected and long mode, paging on and off, and the accessor sets and
// translation caches that follow the paging state.
#include "cpu/core/caches.h"
#include "cpu/core/segments.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/paging/paging.h"
#include "cpu/system/installers.h"
#include "cpu/system/system.h"
#include "cpu/system/system_steps.h"

using namespace x86sys;

namespace {

constexpr u32 kCr0Pe = 1u << 0, kCr0Mp = 1u << 1, kCr0Em = 1u << 2, kCr0Ts = 1u << 3, kCr0Et = 1u << 4,
              kCr0Nw = 1u << 29, kCr0Cd = 1u << 30, kCr0Pg = 1u << 31;
// PE, MP, EM, TS, ET, NE, WP, AM, NW, CD, PG.
constexpr u32 kCr0Kept = 0xE005003F;
constexpr u32 kCr4Pse = 1u << 4, kCr4Pae = 1u << 5, kCr4Pge = 1u << 7, kCr4Umip = 1u << 11, kCr4La57 = 1u << 12,
              kCr4Pcide = 1u << 17, kCr4Osxsave = 1u << 18, kCr4Smep = 1u << 20;
constexpr u32 kLeaf1EcxXsave = 1u << 26, kLeaf1EcxOsxsave = 1u << 27;
constexpr u32 kLeaf7EcxUmip = 1u << 2, kLeaf7EcxLa57 = 1u << 16;

void FlushTranslations() {
    PageFlushTlb(false);
    X86InvalidateLinearPageCaches(false);
}

// Leaving long mode: the sub-mode, the high halves of the address and RIP
// masks and EFER.LMA go.
void LeaveLongMode() {
    X86LongSubMode = 0;
    X86FollowCodeMode();
    X86Msr.efer &= ~kEferLma;
}

bool FixedBitsHold(u64 value, u64 fixed0, u64 fixed1) {
    if (!X86IsVmxOperation()) return true;
    if (fixed0 >> 32) return false;
    if (fixed0 & ~value) return false;
    return (value & ~(fixed1 & 0xFFFFFFFFull)) == 0;
}

}  // namespace

void x86sys::InstallSetsForMode() {
    for (int i = 0; i < 6; ++i) {
        X86SegmentRegister& s = *X86SegmentTable[i];
        switch (X86CpuMode) {
        case 0: X86InstallRealAccessors(s); break;
        case 2: X86InstallV86Accessors(s, X86PagingOn); break;
        default: X86InstallProtAccessors(s, X86PagingOn); break;
        }
    }
}

bool X86VmxCr0Acceptable(u64 value, bool unrestrictedGuest) {
    u64 fixed0 = X86Msr.vmxCr0Fixed0;
    if (unrestrictedGuest) fixed0 &= 0xFFFFFFFF7FFFFFFEull;
    return FixedBitsHold(value, fixed0, X86Msr.vmxCr0Fixed1);
}

bool X86VmxCr4Acceptable(u64 value) { return FixedBitsHold(value, X86Msr.vmxCr4Fixed0, X86Msr.vmxCr4Fixed1); }

bool X86WriteCr0(u32 value, u32 high) {
    if (X86Cpl != 0) return GpFault(0);
    if (X86LongSubMode > 0 && high != 0) return GpFault(0);
    if ((value & (kCr0Pg | kCr0Pe)) == kCr0Pg) return GpFault(0);
    if ((value & (kCr0Nw | kCr0Cd)) == kCr0Nw) return GpFault(0);
    const bool longMode = (value & kCr0Pg) && (X86Msr.efer & kEferLme);
    // 64-bit code cannot turn paging off under itself.
    if (X86LongSubMode > 0 && !(value & kCr0Pg)) return GpFault(0);
    if (!X86VmxCr0Acceptable(value, false)) return GpFault(0);
    if (longMode && !(X86Cr4 & kCr4Pae)) return GpFault(0);
    const u32 old = static_cast<u32>(X86Cr0);
    const u32 changes = (value ^ old) & (kCr0Pg | kCr0Cd | kCr0Nw | kCr0Pe);
    if ((X86Cr4 & kCr4Pae) && (value & kCr0Pe) && (value & kCr0Pg) && changes &&
        !PageLoadPaePdptes(static_cast<u32>(X86Cr3), longMode))
        return false;

    const u8 wasPaging = X86PagingOn;
    const u8 wasPae = X86PaePaging;
    X86Cr0 = value & kCr0Kept;
    if (CpuModelCode > 0x5FFF) X86Cr0 |= kCr0Et;
    if (value & kCr0Pe) {
        X86EnterProtectedMode(0, longMode ? 1 : 0);
        if (longMode) X86Msr.efer |= kEferLma;
    } else {
        const u64 rip = X86Rip;
        X86EnterRealMode(0);
        X86Rip = rip;
        LeaveLongMode();
    }
    const u8 paging = (X86Cr0 & kCr0Pg) && X86CpuMode != 0 ? 1 : 0;
    if (paging != wasPaging) {
        if (wasPaging) LeaveLongMode();
        X86PagingOn = paging;
        if (X86CpuMode != 0) InstallSetsForMode();
        ResetCodePosition();
        FlushTranslations();
    }
    X86PagingOn = paging;
    X86FpuTrapFlag = (X86Cr0 & (kCr0Em | kCr0Ts)) ? 1 : 0;
    X86WaitTrapFlag = (X86Cr0 & (kCr0Mp | kCr0Ts)) == (kCr0Mp | kCr0Ts) ? 1 : 0;
    X86UpdateAlignmentCheck();
    const u8 pae = paging && (X86Cr4 & kCr4Pae) ? 1 : 0;
    if (pae != wasPae) {
        X86PaePaging = pae;
        InstallSetsForMode();
        FlushTranslations();
    }
    return true;
}

bool X86Lmsw(u32 value) {
    const u32 cr0 = static_cast<u32>(X86Cr0);
    const u32 merged = X86CpuMode == 0 ? (cr0 & ~0xFu) | (value & 0xF) : (cr0 & ~0xEu) | (value & 0xE);
    return X86WriteCr0(merged, 0);
}

namespace {

// The CR4 bits the guest's CPUID must report, with their feature bit; a
// bit outside the table with a feature and outside kCr4Free is reserved.
struct Cr4Gate {
    u32 bit;
    u32 X86FeatureWordsBlock::*word;
    u32 feature;
};
constexpr Cr4Gate kCr4Gates[] = {
    {1u << 0, &X86FeatureWordsBlock::leaf1Edx, 1u << 1},     // VME
    {1u << 1, &X86FeatureWordsBlock::leaf1Edx, 1u << 1},     // PVI
    {1u << 2, &X86FeatureWordsBlock::leaf1Edx, 1u << 4},     // TSD: TSC
    {1u << 3, &X86FeatureWordsBlock::leaf1Edx, 1u << 2},     // DE
    {kCr4Pse, &X86FeatureWordsBlock::leaf1Edx, 1u << 3},     // PSE
    {kCr4Pae, &X86FeatureWordsBlock::leaf1Edx, 1u << 6},     // PAE
    {1u << 6, &X86FeatureWordsBlock::leaf1Edx, 1u << 7},     // MCE
    {kCr4Pge, &X86FeatureWordsBlock::leaf1Edx, 1u << 13},    // PGE
    {1u << 9, &X86FeatureWordsBlock::leaf1Edx, 1u << 24},    // OSFXSR: FXSR
    {1u << 10, &X86FeatureWordsBlock::leaf1Edx, 1u << 25},   // OSXMMEXCPT: SSE
    {kCr4Umip, &X86FeatureWordsBlock::leaf7Ecx, kLeaf7EcxUmip},
    {1u << 13, &X86FeatureWordsBlock::leaf1Ecx, 1u << 5},    // VMXE
    {1u << 14, &X86FeatureWordsBlock::leaf1Ecx, 1u << 6},    // SMXE
    {1u << 16, &X86FeatureWordsBlock::leaf7Ebx, 1u << 0},    // FSGSBASE
    {kCr4Pcide, &X86FeatureWordsBlock::leaf1Ecx, 1u << 17},  // PCID
    {kCr4Osxsave, &X86FeatureWordsBlock::leaf1Ecx, kLeaf1EcxXsave},
    {kCr4Smep, &X86FeatureWordsBlock::leaf7Ebx, 1u << 7},
    {1u << 21, &X86FeatureWordsBlock::leaf7Ebx, 1u << 20},   // SMAP
    {1u << 22, &X86FeatureWordsBlock::leaf7Ecx, 1u << 3},    // PKE
};
// PCE has no feature bit; LA57 is checked with the paging depth.
constexpr u32 kCr4Free = (1u << 8) | kCr4La57;

bool Cr4BitsReported(u32 value) {
    u32 known = kCr4Free;
    for (const Cr4Gate& g : kCr4Gates) {
        known |= g.bit;
        if ((value & g.bit) && !(X86FeatureWords.*g.word & g.feature)) return false;
    }
    return (value & ~known) == 0;
}

}  // namespace

bool X86WriteCr4(u32 value, u32 high) {
    if (X86Cpl != 0) return GpFault(0);
    // The upper half is reserved.
    if (X86LongSubMode > 0 && high != 0) return GpFault(0);
    const u32 old = static_cast<u32>(X86Cr4);
    const u32 changed = value ^ old;
    const bool ia32e = InLongMode();
    // A bit is refused when the guest's CPUID does not report its feature.
    if (!Cr4BitsReported(value)) return GpFault(0);
    if ((value & changed & kCr4Pcide) && (!ia32e || (X86Cr3 & 0xFFF))) return GpFault(0);
    // Long mode fixes the paging depth; elsewhere LA57 needs the feature.
    if (ia32e ? (changed & kCr4La57) != 0 : (value & kCr4La57) && !(X86FeatureWords.leaf7Ecx & kLeaf7EcxLa57))
        return GpFault(0);
    if (!X86VmxCr4Acceptable(value)) return GpFault(0);
    if (X86PagingOn) {
        if (!(changed & kCr4Pae)) {
            if ((value & kCr4Pae) && (changed & (kCr4Pse | kCr4Pge | kCr4Smep)) &&
                !PageLoadPaePdptes(static_cast<u32>(X86Cr3), ia32e))
                return false;
        } else if (value & kCr4Pae) {
            if (!PageLoadPaePdptes(static_cast<u32>(X86Cr3), ia32e)) return false;
        } else if (ia32e) {
            return GpFault(0);
        }
    }
    X86Cr4 = value;
    X86FeatureWords.leaf1Ecx =
        (X86FeatureWords.leaf1Ecx & ~kLeaf1EcxOsxsave) | ((value & kCr4Osxsave) ? kLeaf1EcxOsxsave : 0);
    const u8 pae = X86PagingOn && (value & kCr4Pae) ? 1 : 0;
    if (pae != X86PaePaging) {
        X86PaePaging = pae;
        InstallSetsForMode();
    }
    FlushTranslations();
    return true;
}
