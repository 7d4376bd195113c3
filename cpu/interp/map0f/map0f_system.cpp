#include "cpu/interp/map0f/map0f_system.h"

#include <cstring>
#include <utility>

#include "cpu/access/access.h"
#include "cpu/core/model_hooks.h"
#include "cpu/core/segments.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/onebyte/alu.h"
#include "cpu/interp/simd/simd.h"
#include "cpu/interp/x87/x87.h"
#include "cpu/models/identity.h"
#include "cpu/models/vmx.h"
#include "cpu/paging/paging.h"
#include "cpu/system/system.h"

using namespace x86interp;

namespace {

constexpr u64 kCr4De = 1ull << 3;
constexpr u64 kFlagAc = 1ull << 18;
constexpr u32 kLeaf1EdxSse = 1u << 25;
constexpr u32 kLeaf7EbxSmap = 1u << 20;
constexpr u32 kLeaf7EcxPrefetchwt1 = 1u << 0;
constexpr u32 kExt1EcxAltMovCr8 = 1u << 4;
constexpr u32 kExt1EcxPrefetch = 1u << 8;
constexpr u32 kExt1EdxRdtscp = 1u << 27;
constexpr u32 kExt1EdxLongMode = 1u << 29;
constexpr u32 kExt1EdxAmd3DNow = 1u << 31;
constexpr u32 kExt8EbxClzero = 1u << 0;

X86Exit Done(bool completed) { return completed ? X86Exit::Normal : X86Exit::Abort; }

// ---- 0F 01 with a register ModRM byte ---------------------------------------

X86Exit VmxEntry(bool (*body)()) {
    if (!X86HasVmxFeature()) return X86Exit::InvalidOpcode;
    return Done(body());
}

bool VmLaunch() { return X86VmLaunchResume(true); }
bool VmResume() { return X86VmLaunchResume(false); }

// CLAC and STAC write AC within the writable flags; the mode, the
// alignment check and the direction step then follow RFLAGS.
X86Exit ClacStac(bool set) {
    if (MandatoryPrefixes() || !(X86FeatureWords.leaf7Ebx & kLeaf7EbxSmap) || X86Cpl != 0 || Locked()) {
        return X86Exit::InvalidOpcode;
    }
    const u64 old = X86Rflags;
    if (((old & kFlagAc) != 0) == set) return X86Exit::Normal;
    const u64 wanted = set ? old | kFlagAc : old & ~kFlagAc;
    X86Rflags = (wanted & X86EflagsMask) | (old & ~X86EflagsMask);
    if (!X86FinishFlagsWrite()) {
        X86Rflags = old;
        return X86Exit::Abort;
    }
    return X86Exit::Normal;
}

// The GS base and IA32_KERNEL_GS_BASE trade places; the page-cache kind
// follows the new base.
X86Exit Swapgs() {
    X86RecordFlagClass(kFlagClassNoFlags);
    if (Locked()) return X86Exit::InvalidOpcode;
    return Done(X86Swapgs());
}

X86Exit Rdtscp() {
    X86RecordFlagClass(kFlagClassNoFlags);
    if (Locked() || !(X86FeatureWords.ext1Edx & kExt1EdxRdtscp)) return X86Exit::InvalidOpcode;
    return Done(X86Rdtscp());
}

// CLZERO zeroes the 64-byte line holding the linear address DS:rAX (or
// the override's); there is no ModRM byte. The top quarter is stored
// first, where a segment limit cuts the line.
X86Exit Clzero() {
    if (MandatoryPrefixes() || Locked() || !(g_x86Identity.extended[8].ebx & kExt8EbxClzero)) {
        return X86Exit::InvalidOpcode;
    }
    const u64 rax = X86Gpr[kRegRax];
    const u64 address = X86AddressSize == 0 ? rax & 0xFFFF : X86AddressSize < 0 ? rax & 0xFFFFFFFF : rax;
    X86SegmentRegister* segment = X86DefaultDataSegment;
    static constexpr u8 kZeros[16] = {};
    if (In64BitCode()) {
        const bool based = segment == &X86SegFs || segment == &X86SegGs;
        const u64 line = ((based ? segment->Base : 0) + address) & ~63ull;
        for (u64 at = line + 48;; at -= 16) {
            if (!MemWriteOword64(at, kZeros)) return X86Exit::Abort;
            if (at == line) break;
        }
    } else {
        const u32 base = static_cast<u32>(segment->Base);
        const u32 line = ((base + static_cast<u32>(address)) & ~63u) - base;
        for (u32 k = 4; k-- > 0;) {
            if (!MemWriteOwordChecked(segment, line + 16 * k, kZeros)) return X86Exit::Abort;
        }
    }
    return X86Exit::AlternateColumn;
}

X86Exit Group7Register(u8 modrm) {
    switch (modrm) {
    case 0xC1: return VmxEntry(X86Vmcall);
    case 0xC2: return VmxEntry(VmLaunch);
    case 0xC3: return VmxEntry(VmResume);
    case 0xC4: return VmxEntry(X86Vmxoff);
    case 0xCA: return ClacStac(false);
    case 0xCB: return ClacStac(true);
    case 0xD0: return Done(X86Xgetbv());
    case 0xD1: return Done(X86Xsetbv());
    case 0xD4:
        if (!X86HasVmxFeature()) return X86Exit::InvalidOpcode;
        return Done(X86Vmfunc(static_cast<u32>(X86Gpr[kRegRax])));
    case 0xD8: return Done(X86Vmrun());
    case 0xF8: return Swapgs();
    case 0xF9: return Rdtscp();
    case 0xFC: return Clzero();
    default:
        // MONITOR, MWAIT, XEND, XTEST, the SVM instructions other than
        // VMRUN, RDPKRU, WRPKRU and MONITORX, whatever the model says.
        return X86Exit::InvalidOpcode;
    }
}

// The register forms this map decides itself; the others go to group 7.
bool IsMapRegisterForm(u8 modrm) {
    if (modrm < 0xC1 || modrm > 0xFC) return false;
    if ((modrm >= 0xC5 && modrm <= 0xC7) || (modrm >= 0xCC && modrm <= 0xCF)) return false;
    if (modrm == 0xD2 || modrm == 0xD3 || modrm == 0xD7) return false;
    if ((modrm >= 0xE0 && modrm <= 0xED) || (modrm >= 0xF0 && modrm <= 0xF7)) return false;
    return modrm != 0xFB;
}

X86Exit ToGroup(X86Insn& insn, u8 modrm, u16 base, X86ImmFetcher fetch, u32 immSize) {
    if (!X86InterpretModrmGroup(modrm, base, &insn.extraCycles, fetch, immSize)) return X86Exit::Abort;
    return X86Exit::AlternateColumn;
}

// ---- control, debug and test registers --------------------------------------

// The general register of the r/m field; the mod field is not looked at.
u32 RmRegister(u8 modrm) { return (modrm & 7) | X86RexB; }

struct TaskPriorityHook {
    X86TaskPriorityHook hook = nullptr;
    void* context = nullptr;
};
TaskPriorityHook s_taskPriority;

}  // namespace

void X86SetTaskPriorityHook(X86TaskPriorityHook hook, void* context) { s_taskPriority = {hook, context}; }

bool X86Rdtscp() {
    if (!X86Rdtsc(true)) return false;
    SetGpr<32>(kRegRcx, X86Msr.tscAux);
    return true;
}

u64 X86ReadControlRegister(u32 n) {
    switch (n) {
    case 0: return X86Cr0;
    case 2: return X86Cr2;
    case 3: return X86Cr3;
    case 4: return X86Cr4;
    default: return X86Cr8 & 0xF;
    }
}

// Bits 63:4 of a CR8 value are reserved; bits 3:0 are the task priority.
bool X86WriteCr8(u64 value) {
    if (value >> 4) return X86RaiseGeneralProtection(0) && false;
    X86Cr8 = value;
    X86NotifyTaskPriority(static_cast<u8>(value));
    return true;
}

bool X86WriteControlRegister(u32 n, u64 value) {
    const u32 low = static_cast<u32>(value);
    const u32 high = static_cast<u32>(value >> 32);
    switch (n) {
    case 0: return X86WriteCr0(low, high);
    case 2: return X86WriteCr2(value);
    case 3: return PageWriteCr3(value, true);
    case 4: return X86WriteCr4(low, high);
    default: return X86WriteCr8(value);
    }
}

bool X86AliasDebugRegister(u32* n) {
    if (*n != 4 && *n != 5) return true;
    if (X86Cr4 & kCr4De) return false;
    *n += 2;
    return true;
}

bool X86LarLslInto(bool lsl, u32 width, u16 selector, void* reg) {
    u32 result = static_cast<u32>(width == 16 ? Load<16>(reg) : Load<32>(reg));
    if (!(lsl ? X86Lsl(selector, &result) : X86Lar(selector, &result))) return false;
    if (width == 16) {
        X86StoreValue<16>(reg, result);
    } else if (X86Rflags & x86alu::kZf) {
        X86StoreValue<32>(reg, result);
    }
    return true;
}

void X86NotifyTaskPriority(u8 priority) {
    if (s_taskPriority.hook) s_taskPriority.hook(s_taskPriority.context, priority);
}

// ---- groups 6 and 7, LAR, LSL ----------------------------------------------------

X86Exit X86Group6(X86Insn& insn) {
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm)) return X86Exit::Abort;
    return ToGroup(insn, modrm, static_cast<u16>(insn.sizeCode | 0x68), X86FetchImm16Operand, 2);
}

X86Exit X86Group7(X86Insn& insn) {
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm)) return X86Exit::Abort;
    if (IsMapRegisterForm(modrm)) return Group7Register(modrm);
    const bool word = insn.sizeCode == kSizeCode16;
    return ToGroup(insn, modrm, static_cast<u16>(insn.sizeCode + 0x78),
                   word ? X86FetchImm16Operand : X86FetchImm32Operand, word ? 2 : 4);
}

// With a 16-bit operand the low word is always rewritten (with its own
// value when ZF is clear); wider forms write the zero-extended dword only
// when ZF is set.
template <bool kLsl, u32 W>
X86Exit X86LarLsl(X86Insn& insn) {
    if (X86CpuMode != 1) return X86Exit::InvalidOpcode;
    u8 modrm = 0;
    if (!FetchModrmRm<16>(insn, &modrm, true)) return X86Exit::Abort;
    void* reg = X86RegPointer<W>(modrm >> 3);
    X86DestOperand = reg;
    return Done(X86LarLslInto(kLsl, W, static_cast<u16>(Rm<16>()), reg));
}

// ---- CLTS, INVD, WBINVD, UD2, prefetches, hint NOPs --------------------------------

X86Exit X86CltsBody(X86Insn&) { return Done(X86Clts()); }

// Caches are not modelled.
X86Exit X86InvdWbinvd(X86Insn&) { return X86Cpl == 0 ? X86Exit::Normal : X86Exit::GeneralProtection; }

X86Exit X86Ud2(X86Insn&) { return X86Exit::InvalidOpcode; }

bool X86PrefetchGroupOnModel(u32 reg) {
    const X86FeatureWordsBlock& f = X86FeatureWords;
    const bool prefetch = (f.ext1Ecx & kExt1EcxPrefetch) != 0;
    if (reg <= 1) {
        return prefetch || (X86IsAmdModel() ? (f.ext1Edx & (kExt1EdxLongMode | kExt1EdxAmd3DNow)) != 0
                                            : (f.leaf1Edx & kLeaf1EdxSse) != 0);
    }
    if (reg == 2 && X86IsIntelModel()) return prefetch || (f.leaf7Ecx & kLeaf7EcxPrefetchwt1) != 0;
    return (f.leaf1Edx & kLeaf1EdxSse) != 0 || (f.ext1Edx & kExt1EdxAmd3DNow) != 0;
}

// PREFETCH (/0), PREFETCHW (/1) and the reserved hints: the address is
// decoded, not accessed.
X86Exit X86PrefetchGroup(X86Insn& insn) {
    if (MandatoryPrefixes()) return X86Exit::InvalidOpcode;
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm)) return X86Exit::Abort;
    if (!X86PrefetchGroupOnModel((modrm >> 3) & 7)) return X86Exit::InvalidOpcode;
    if (!X86DecodeRm<8>(modrm, &insn.extraCycles, false, 0)) return X86Exit::Abort;
    return X86RmIsMemory() ? X86Exit::Normal : X86Exit::InvalidOpcode;
}

X86Exit X86FemmsBody(X86Insn&) {
    if (!X86IsAmdModel()) return X86Exit::InvalidOpcode;
    if (!X86Femms()) return X86Exit::Abort;
    X86RecordFlagClass(kFlagClassNoFlags);
    return X86Exit::Normal;
}

X86Exit X86Escape3DNow(X86Insn& insn) {
    if (!X86IsAmdModel()) return X86Exit::InvalidOpcode;
    return X86Interpret3DNow(insn.sizeCode, &insn.extraCycles) ? X86Exit::AlternateColumn : X86Exit::Abort;
}

// The address is only decoded, so it never faults; LOCK is refused after
// the decode.
template <u32 W>
X86Exit X86HintNop(X86Insn& insn) {
    u8 modrm = 0;
    if (!FetchModrmRm<W>(insn, &modrm, false)) return X86Exit::Abort;
    return Locked() ? X86Exit::InvalidOpcode : X86Exit::Normal;
}

// ---- MOV CR, DR, TR ------------------------------------------------------------------

// CR0, CR2, CR3, CR4 and CR8; LOCK selects CR8 on models with AltMovCr8.
// 64-bit code moves all 64 bits, other code the low 32.
template <bool kToCr>
X86Exit X86MovCr(X86Insn&) {
    const bool alternate = Locked();
    if (alternate && !(X86FeatureWords.ext1Ecx & kExt1EcxAltMovCr8)) return X86Exit::InvalidOpcode;
    if (X86Cpl != 0) return X86Exit::GeneralProtection;
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm)) return X86Exit::Abort;
    u32 n = ((modrm >> 3) & 7) | X86RexR;
    if (alternate) {
        if (n != 0) return X86Exit::InvalidOpcode;
        n = 8;
    }
    if (n != 0 && n != 2 && n != 3 && n != 4 && n != 8) return X86Exit::InvalidOpcode;
    const u32 r = RmRegister(modrm);
    if constexpr (kToCr) {
        const u64 value = In64BitCode() ? X86Gpr[r] : static_cast<u32>(X86Gpr[r]);
        return Done(X86WriteControlRegister(n, value));
    } else {
        const u64 value = X86ReadControlRegister(n);
        if (In64BitCode()) {
            SetGpr<64>(r, value);
        } else {
            SetGpr<32>(r, value);
        }
        return X86Exit::Normal;
    }
}

// DR4 and DR5 are DR6 and DR7 while CR4.DE is clear; no general-detect
// check. In 64-bit code DR6 and DR7 take no upper half.
template <bool kToDr>
X86Exit X86MovDr(X86Insn&) {
    if (X86Cpl != 0) return X86Exit::GeneralProtection;
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm)) return X86Exit::Abort;
    u32 n = ((modrm >> 3) & 7) | X86RexR;
    if (!X86AliasDebugRegister(&n) || n > 7) return X86Exit::InvalidOpcode;
    const u32 r = RmRegister(modrm);
    if constexpr (kToDr) {
        u64 value = X86Gpr[r];
        if (In64BitCode()) {
            if (n >= 6 && (value >> 32)) return X86Exit::GeneralProtection;
        } else {
            value = static_cast<u32>(value);
        }
        X86Dr[n] = value;
    } else if (In64BitCode()) {
        SetGpr<64>(r, X86Dr[n]);
    } else {
        SetGpr<32>(r, X86Dr[n]);
    }
    return X86Exit::Normal;
}

// The test registers of the 80386 (TR6, TR7) and the 80486 (TR3-TR7; the
// cache-test registers TR3-TR5 read 0 and ignore writes). Later models
// have none.
template <bool kToTr>
X86Exit X86MovTr(X86Insn&) {
    if (CpuModelCode > 0x4FFF) return X86Exit::InvalidOpcode;
    if (X86Cpl != 0) return X86Exit::GeneralProtection;
    u8 modrm = 0;
    if (!X86FetchCodeByte(modrm)) return X86Exit::Abort;
    const u32 n = (modrm >> 3) & 7;
    const u32 lowest = CpuModelCode > 0x3FFF ? 3 : 6;
    if (n < lowest) return X86Exit::InvalidOpcode;
    u64* tr = n == 6 ? &X86Tr6 : n == 7 ? &X86Tr7 : nullptr;
    const u32 r = RmRegister(modrm);
    if constexpr (kToTr) {
        if (tr) *tr = static_cast<u32>(X86Gpr[r]);
    } else {
        SetGpr<32>(r, tr ? *tr : 0);
    }
    return X86Exit::Normal;
}

// ---- fast calls, MSRs, counters, CPUID, RSM ------------------------------------------

// The bodies apply the vendor rules: Intel only in 64-bit code, AMD also
// in legacy and compatibility mode (EFER.SCE on both).
X86Exit X86SyscallBody(X86Insn&) { return Done(X86Syscall()); }
X86Exit X86SysretBody(X86Insn& insn) { return Done(X86Sysret(insn.sizeCode == kSizeCode64 ? 1 : 0)); }

X86Exit X86WrmsrBody(X86Insn&) { return X86Cpl != 0 ? X86Exit::GeneralProtection : Done(X86Wrmsr()); }
X86Exit X86RdmsrBody(X86Insn&) { return X86Cpl != 0 ? X86Exit::GeneralProtection : Done(X86Rdmsr()); }
X86Exit X86RdtscBody(X86Insn&) { return Done(X86Rdtsc(true)); }
X86Exit X86RdpmcBody(X86Insn&) { return Done(X86Rdpmc()); }
X86Exit X86SysenterBody(X86Insn&) { return Done(X86Sysenter()); }
X86Exit X86SysexitBody(X86Insn& insn) { return Done(X86Sysexit(insn.sizeCode == kSizeCode64 ? 1 : 0)); }
// Safer-mode extensions are not implemented, whatever the model reports.
X86Exit X86GetsecBody(X86Insn&) { return X86Exit::InvalidOpcode; }
X86Exit X86CpuidBody(X86Insn&) { return Done(X86Cpuid()); }
X86Exit X86RsmBody(X86Insn&) { return Done(X86Rsm()); }

bool X86Rdpmc() {
    if (X86IsIntelModel() && CpuModelCode <= 0x580F) return X86RaiseInvalidOpcode() && false;
    X86Gpr[kRegRax] = 0;
    X86Gpr[kRegRdx] = 0;
    return true;
}

// Emits every body the rows name.
[[gnu::used]] constexpr auto kTwoByteSystemBodiesEmitted = kTwoByteSystemRows;
