// XSAVE, XRSTOR, XGETBV and XSETBV. Three state components exist: x87
// (bit 0: bytes 0-23 and the registers from 32 of the legacy region), SSE
// (bit 1: the XMM registers from 160) and AVX (bit 2: the upper halves of
// the vector registers at 576); MXCSR (bytes 24-31) goes with SSE or AVX.
// The header at 512 holds XSTATE_BV and at 520 XCOMP_BV. Only the standard
// form is written; the compacted form is read on models with XSAVEC.
#include "cpu/access/access.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/image_area.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/interp/simd/simd.h"
#include "cpu/interp/x87/x87.h"
#include "cpu/models/identity.h"
#include "cpu/system/system.h"

namespace {

constexpr u64 kCr4Osxsave = 1u << 18;
constexpr u32 kHeader = 512;

bool In64BitCode() { return X86LongSubMode > 0; }
u32 Eax() { return static_cast<u32>(X86Gpr[kRegRax]); }
u32 Edx() { return static_cast<u32>(X86Gpr[kRegRdx]); }
u32 Ecx() { return static_cast<u32>(X86Gpr[kRegRcx]); }
bool XsaveFeature() { return (X86FeatureWords.leaf1Ecx >> 26) & 1; }
bool Refuse() { return X86RaiseInvalidOpcode() && false; }
bool Protect() { return X86RaiseGeneralProtection(0) && false; }

bool Entry() {
    if (!(X86Cr4 & kCr4Osxsave)) return Refuse();
    if (X86Cr0 & 8) return X86RaiseDeviceNotAvailable() && false;
    return true;
}

// 64-byte alignment, rights and limits of the area.
bool AreaCheck(bool write) {
    if (In64BitCode()) {
        const u64 l = X86Operand.linear;
        const u32 low = static_cast<u32>(l), high = static_cast<u32>(l >> 32);
        return write ? X86CheckStoreAlignment(low, high, 63) : X86CheckLoadAlignment(low, high, 63);
    }
    return write ? X86CheckSegmentWriteAligned(X86Operand.segment, X86Operand.offset, 63)
                 : X86CheckSegmentReadAligned(X86Operand.segment, X86Operand.offset, 63);
}

// The x87 component's initial state: control 0x037F, status 0, every tag
// empty; registers and pointers keep their values.
void InitializeX87() {
    X87SetImageDword(kX87ImageControl, 0xFFFF037F);
    X87SetImageDword(kX87ImageStatus, 0xFFFF0000);
    X87SetImageDword(kX87ImageTag, 0xFFFFFFFF);
    X87ControlUnmasked = 0;
    X86MmxActive = 0;
}

void ZeroVectorBytes(u32 from) {
    for (u32 n = 0; n < kVectorRegisterCount; ++n) std::memset(X86GetVecRegister(n) + from, 0, 16);
}

bool HasXsavec() { return (g_x86Identity.state[1].eax >> 1) & 1; }

}  // namespace

bool X86Xsave(bool form64) {
    if (!Entry()) return false;
    const u64 rfbm = (static_cast<u64>(Edx()) << 32 | Eax()) & X86Xcr0;
    X86SaveGuestFpuState();
    u64 stateBv;
    if (!AreaCheck(true) || !x86image::ReadQword(kHeader, &stateBv)) return false;
    if ((rfbm & 1) && (!X86FxsaveX87Header(form64) || !X86FxsaveX87Registers())) return false;
    if ((rfbm & 2) && !X86FxsaveXmmRegisters()) return false;
    // MXCSR belongs to the SSE and AVX components, not to x87.
    if ((rfbm & 6) && !X86FxsaveMxcsr()) return false;
    if ((rfbm & 4) && !X86XsaveAvxUpper(kX86XsaveAvxOffset)) return false;
    return x86image::WriteQword(kHeader, (stateBv & ~rfbm) | (X86XinuseVector & rfbm));
}

bool X86Xrstor(bool form64) {
    if (!Entry()) return false;
    const u64 rfbm = Eax() & static_cast<u32>(X86Xcr0);
    X86SaveGuestFpuState();
    u64 stateBv, compBv;
    if (!AreaCheck(false) || !x86image::ReadQword(kHeader, &stateBv) || !x86image::ReadQword(kHeader + 8, &compBv))
        return false;
    if (compBv >> 63) {
        if (!HasXsavec()) return Protect();
        const u64 r = rfbm & stateBv & static_cast<u32>(compBv);
        if ((r & 1) && (!X86FxrstorX87Header(form64) || !X86FxrstorX87Registers())) return false;
        if ((r & 2) && (!X86FxrstorMxcsr() || !X86FxrstorXmmRegisters())) return false;
    } else {
        if ((stateBv & ~X86Xcr0) != 0 || compBv != 0) return Protect();
        const u64 r = rfbm & stateBv, init = rfbm & ~stateBv;
        if ((r & 1) && (!X86FxrstorX87Header(form64) || !X86FxrstorX87Registers())) return false;
        if (init & 1) InitializeX87();
        if ((rfbm & 6) && !X86FxrstorMxcsr()) return false;
        if ((r & 2) && !X86FxrstorXmmRegisters()) return false;
        if (init & 2) ZeroVectorBytes(0);
        if ((r & 4) && !X86XrstorAvxUpper(kX86XsaveAvxOffset)) return false;
        if (init & 4) ZeroVectorBytes(16);
    }
    X86XinuseVector = X86XmodifiedVector = ~0ull;
    return true;
}

bool X86Xgetbv() {
    X86RecordFlagClass(kFlagClassNoFlags);
    if ((X86PrefixFlags & kPrefixLock) || X86SimdPrefixClass() != 0) return Refuse();
    if (!XsaveFeature() || !(X86Cr4 & kCr4Osxsave)) return Refuse();
    if (Ecx() != 0) return Protect();
    X86Gpr[kRegRax] = static_cast<u32>(X86Xcr0);
    X86Gpr[kRegRdx] = static_cast<u32>(X86Xcr0 >> 32);
    return true;
}

bool X86Xsetbv() {
    X86RecordFlagClass(kFlagClassNoFlags);
    if ((X86PrefixFlags & kPrefixLock) || X86SimdPrefixClass() != 0) return Refuse();
    if (!XsaveFeature() || !(X86Cr4 & kCr4Osxsave)) return Refuse();
    if (X86Cpl != 0 || Ecx() != 0) return Protect();
    const u64 value = static_cast<u64>(Edx()) << 32 | Eax();
    if (!X86Xcr0Acceptable(value)) return Protect();
    X86Xcr0 = value;
    return true;
}

bool X86Xsaveopt() { return Refuse(); }
bool X86Xsavec() { return Refuse(); }
bool X86Xsaves() { return Refuse(); }
bool X86Xrstors() { return Refuse(); }
