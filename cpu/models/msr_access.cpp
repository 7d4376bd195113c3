#include "cpu/models/msr_access.h"

#include "cpu/core/branches.h"
#include "cpu/models/catalogue.h"

namespace {

// CPUID bits the rules test.
constexpr u32 kLeaf1EdxMsr = 1u << 5;
constexpr u32 kLeaf1EcxVmx = 1u << 5;
constexpr u32 kLeaf7EbxTscAdjust = 1u << 1;
constexpr u32 kExt1EdxSyscall = 1u << 11;
constexpr u32 kExt1EdxNx = 1u << 20;
constexpr u32 kExt1EdxFfxsr = 1u << 25;
constexpr u32 kExt1EdxRdtscp = 1u << 27;
constexpr u32 kExt1EdxLongMode = 1u << 29;

constexpr u64 kAmdCounterMask = (1ull << 48) - 1;

// The first AMD code of family 10h (the codes below are K5 to K8).
constexpr u32 kAmdFamily10h = 0x7400;

constexpr u64 kHwcrTscFreqSel = 1ull << 24;

struct Model {
    explicit Model(const X86MsrContext& c)
        : code(c.modelCode),
          intel(X86ModelVendor(c.modelCode) == kX86VendorIntel),
          amd(X86ModelVendor(c.modelCode) == kX86VendorAmd),
          vmx((c.features.leaf1Ecx & kLeaf1EcxVmx) != 0),
          longMode((c.features.ext1Edx & kExt1EdxLongMode) != 0) {}

    u32 code;
    bool intel;
    bool amd;
    bool vmx;
    bool longMode;
};

// A read that answers a fixed zero.
bool ReadsZero(u32 index) {
    switch (index) {
        case 0x2A:  // power-on configuration
        case 0x2B:
        case 0x88:  // P6 cache control
        case 0x89:
        case 0x8A:
        case 0x116:  // P6 L2 cache
        case 0x118:
        case 0x119:
        case 0x11A:
        case 0x11B:
        case 0x11E:
        case 0x1A6:  // MSR_OFFCORE_RSP_0
        case 0x1C9:  // MSR_LASTBRANCH_TOS
        case 0x250:  // fixed-range MTRRs
        case 0x258:
        case 0x259:
        case 0x3F6:  // MSR_PEBS_LD_LAT
        case 0x6E0:  // IA32_TSC_DEADLINE
        case 0xD90:  // IA32_BNDCFGS
            return true;
        default:
            break;
    }
    // Variable-range and fixed-range MTRRs.
    if ((index >= 0x200 && index <= 0x213) || (index >= 0x268 && index <= 0x26F)) return true;
    // The architectural x2APIC registers.
    switch (index) {
        case 0x802:
        case 0x803:
        case 0x808:
        case 0x80A:
        case 0x80B:
        case 0x80D:
        case 0x82F:
        case 0x830:
        case 0x83E:
        case 0x83F:
            return true;
        default:
            return (index >= 0x80F && index <= 0x828) || (index >= 0x832 && index <= 0x839);
    }
}

// The AMD registers of the groups: fields only on AMD models.
bool IsAmdField(u32 index) {
    switch (index) {
        case 0xC0000104:
        case 0xC0010000:  // PerfEvtSel0-3
        case 0xC0010001:
        case 0xC0010002:
        case 0xC0010003:
        case 0xC0010004:  // PerfCtr0-3
        case 0xC0010005:
        case 0xC0010006:
        case 0xC0010007:
        case 0xC0010010:
        case 0xC0010016:
        case 0xC0010017:
        case 0xC0010018:
        case 0xC0010019:
        case 0xC001001A:
        case 0xC001001D:
        case 0xC0010041:
        case 0xC0010042:
        case 0xC0010048:
        case 0xC0010114:
        case 0xC0010115:
        case 0xC0010116:
        case 0xC0010117:
        case 0xC0010118:
        case 0xC0010119:
        case 0xC001101F:
        case 0xC0011021:
            return true;
        default:
            return false;
    }
}

// A register with a field that WRMSR leaves alone.
bool WriteIgnored(u32 index) {
    switch (index) {
        case 0x9E:   // IA32_SMBASE: only RSM moves it
        case 0xFE:   // IA32_MTRRCAP
        case 0x179:  // IA32_MCG_CAP
        case 0x198:  // IA32_PERF_STATUS
        case 0x1F8:  // IA32_PLATFORM_DCA_CAP
        case 0x1F9:  // IA32_CPU_DCA_CAP
        case 0x345:  // IA32_PERF_CAPABILITIES
        case 0x392:  // IA32_PERF_GLOBAL_INUSE
        case 0x485:  // IA32_VMX_MISC
        case 0x48A:  // IA32_VMX_VMCS_ENUM
        case 0x48C:  // IA32_VMX_EPT_VPID_CAP
        case 0x491:  // IA32_VMX_VMFUNC
        case 0x771:  // IA32_HWP_CAPABILITIES
        case 0xDB2:  // IA32_THREAD_STALL
            return true;
        default:
            return false;
    }
}

X86MsrOutcome Read(X86MsrGroups& msr, const X86MsrContext& context, CX86MsrHost& host, u32 index, u64& value) {
    const Model model(context);
    const auto field = [&](bool allowed) {
        if (!allowed) return X86MsrOutcome::kGeneralProtection;
        value = *X86FindMsrField(msr, index);
        return X86MsrOutcome::kDone;
    };
    const auto constant = [&](u64 answer) {
        value = answer;
        return X86MsrOutcome::kDone;
    };
    switch (index) {
        case 0x0:  // IA32_P5_MC_ADDR
            return field(model.intel);
        case 0x8B:
            // Intel: IA32_BIOS_SIGN_ID. AMD from family 10h: the patch level
            // in EAX, read-only.
            if (model.amd && model.code >= kAmdFamily10h) return constant(msr.microcodeRevision);
            return field(model.intel);
        case 0x10:
            return constant(host.ReadTimeStampCounter());
        case 0x11:  // P5 counters
        case 0x12:
        case 0x13:
            return X86MsrOutcome::kIgnored;
        case 0x17:  // IA32_PLATFORM_ID, from the P/Pro on
            return field(model.intel && model.code > 0x610F);
        case 0x2C:  // the P4 models only
            if (!model.intel || model.code < 0x7100 || model.code > 0x71F0) return X86MsrOutcome::kIgnored;
            return field(true);
        case 0x3B:
            return field((context.features.leaf7Ebx & kLeaf7EbxTscAdjust) != 0);
        case 0x79:  // IA32_BIOS_UPDT_TRIG
            if (!model.intel || model.code <= 0x610F) return X86MsrOutcome::kGeneralProtection;
            return X86MsrOutcome::kIgnored;
        case 0xCE:  // MSR_PLATFORM_INFO, from the P-M on
            return field(model.intel && model.code > 0x723F);
        case 0xE7:
            value = msr.mperf++;
            return X86MsrOutcome::kDone;
        case 0x480:
        case 0x484:
        case 0x486:
        case 0x487:
        case 0x488:
        case 0x489:
            return field(model.vmx);
        case 0x482:
            if (!model.vmx) return X86MsrOutcome::kIgnored;
            return field(true);
        case 0xC0000080:
            // LMA shows whether IA-32e mode is active.
            msr.efer = context.longSubMode != 0 ? msr.efer | kEferLma : msr.efer & ~kEferLma;
            return constant(msr.efer);
        case 0xC0000100:
        case 0xC0000101:
            if (!model.longMode) return X86MsrOutcome::kIgnored;
            return constant(host.SegmentBase(index == 0xC0000100 ? kSegNumberFs : kSegNumberGs));
        case 0xC0000102:
            if (!model.longMode) return X86MsrOutcome::kIgnored;
            return field(true);
        case 0xC0000103:
            return field((context.features.ext1Edx & kExt1EdxRdtscp) != 0);
        case 0xC0010015:
            // HWCR from family 10h on: TscFreqSel (bit 24, read-only) says
            // that the counter runs at the P0 clock; the other bits read 0.
            if (!model.amd || model.code < kAmdFamily10h) return X86MsrOutcome::kIgnored;
            return constant(kHwcrTscFreqSel);
        case 0xC0010042:
            if (!model.amd) return X86MsrOutcome::kGeneralProtection;
            value = msr.amdC0010042;
            msr.amdC0010042 += 0x1000000;
            return X86MsrOutcome::kDone;
        case 0xC0010116:  // write-only on reads
        case 0xC0010118:
        case 0xC0010119:
            if (!model.amd) return X86MsrOutcome::kGeneralProtection;
            return constant(0);
        default:
            break;
    }
    if (ReadsZero(index)) return constant(0);
    if (IsAmdField(index)) return field(model.amd);
    if (const u64* stored = X86FindMsrField(msr, index)) return constant(*stored);
    return X86MsrOutcome::kIgnored;
}

// Needs a feature: without it Intel and AMD models fault, others ignore.
X86MsrOutcome MissingFeature(const Model& model) {
    return model.intel || model.amd ? X86MsrOutcome::kGeneralProtection : X86MsrOutcome::kDone;
}

// Not on AMD: AMD models fault, others ignore.
X86MsrOutcome NotOnAmd(const Model& model) {
    return model.amd ? X86MsrOutcome::kGeneralProtection : X86MsrOutcome::kDone;
}

// LMA follows the mode; reserved bits, NXE without NX and an LME change
// with paging on fault.
X86MsrOutcome WriteEfer(X86MsrGroups& msr, const X86MsrContext& context, u64 value) {
    const u32 ext1Edx = context.features.ext1Edx;
    u64 writable = kEferLma;
    if (ext1Edx & (kExt1EdxSyscall | kExt1EdxLongMode)) writable |= kEferSce;
    if (ext1Edx & kExt1EdxLongMode) writable |= kEferLme;
    if (ext1Edx & kExt1EdxNx) writable |= kEferNxe;
    if (ext1Edx & kExt1EdxFfxsr) writable |= kEferFfxsr;
    if (value & ~writable) return X86MsrOutcome::kGeneralProtection;
    if (context.pagingOn && ((value ^ msr.efer) & kEferLme)) return X86MsrOutcome::kGeneralProtection;
    msr.efer = (value & ~kEferLma) | (context.longSubMode != 0 ? kEferLma : 0);
    return X86MsrOutcome::kDone;
}

X86MsrOutcome Write(X86MsrGroups& msr, const X86MsrContext& context, CX86MsrHost& host, u32 index, u64 value) {
    const Model model(context);
    const auto store = [&](u64 stored) {
        *X86FindMsrField(msr, index) = stored;
        return X86MsrOutcome::kDone;
    };
    switch (index) {
        case 0x0:
            if (!model.intel) return NotOnAmd(model);
            if (model.code < 0x5110) return X86MsrOutcome::kGeneralProtection;
            return store(value);
        case 0x10:
            host.WriteTimeStampCounter(value);
            return X86MsrOutcome::kDone;
        case 0x17:
        case 0x79:
            if (!model.intel) return NotOnAmd(model);
            return model.code < 0x6110 ? X86MsrOutcome::kGeneralProtection : X86MsrOutcome::kDone;
        case 0x1B:  // the bootstrap-processor flag stays
            return store((value & ~0x100ull) | (msr.apicBase & 0x100));
        case 0x2C:  // the P4 models only; bits 24-31 stay
            if (!model.intel || model.code < 0x7100 || model.code > 0x71F0) return X86MsrOutcome::kDone;
            return store((value & ~0xFF000000ull) | (msr.ebcFrequencyId & 0xFF000000));
        case 0x3A:  // locked: no more writes
            if (msr.featureControl & 1) return X86MsrOutcome::kGeneralProtection;
            return store(value);
        case 0x3B:
            if (!(context.features.leaf7Ebx & kLeaf7EbxTscAdjust)) return MissingFeature(model);
            return store(value);
        case 0x8B:
            if (!model.intel) return NotOnAmd(model);
            return store(value);
        case 0xCE:
            if (!model.intel) return NotOnAmd(model);
            if (model.code < 0x7240) return X86MsrOutcome::kGeneralProtection;
            return store(value);
        case 0xE7:  // IA32_MPERF, IA32_APERF, IA32_MCG_STATUS: cleared by any write
        case 0xE8:
        case 0x17A:
            return store(0);
        case 0x1A0:
            return store((msr.miscEnable & msr.miscEnableReadOnly) | (value & ~msr.miscEnableReadOnly));
        case 0x480:  // read-only VMX capabilities
        case 0x484:
        case 0x486:
        case 0x487:
        case 0x488:
        case 0x489:
            return X86MsrOutcome::kGeneralProtection;
        case 0x482:
            if (!model.vmx) return X86MsrOutcome::kDone;
            return store(value);
        case 0x561:  // the low seven bits read as ones
            return store(value | 0x7F);
        case 0xC80:
            return store(value & ~(1ull << 31));
        case 0xC0000080:
            return WriteEfer(msr, context, value);
        case 0xC0000100:
        case 0xC0000101:
        case 0xC0000102:
            // The FS, GS and kernel GS bases take canonical addresses only.
            if (!model.longMode) return X86MsrOutcome::kDone;
            if (!X86IsCanonicalIn(value, context.linearBits)) return X86MsrOutcome::kGeneralProtection;
            if (index == 0xC0000102) return store(value);
            host.SetSegmentBase(index == 0xC0000100 ? kSegNumberFs : kSegNumberGs, value);
            return X86MsrOutcome::kDone;
        case 0xC0000103:
            if (!(context.features.ext1Edx & kExt1EdxRdtscp)) return MissingFeature(model);
            return store(value);
        case 0xC0010041:
            if (!model.amd) return MissingFeature(model);
            return store(0);
        case 0xC0010004:  // the counters are 48 bits wide, bits 63-48 read 0
        case 0xC0010005:
        case 0xC0010006:
        case 0xC0010007:
            if (!model.amd) return MissingFeature(model);
            return store(value & kAmdCounterMask);
        default:
            break;
    }
    if (IsAmdField(index)) {
        if (!model.amd) return MissingFeature(model);
        return store(value);
    }
    if (WriteIgnored(index)) return X86MsrOutcome::kDone;
    if (u64* field = X86FindMsrField(msr, index)) *field = value;
    return X86MsrOutcome::kDone;
}

}  // namespace

X86MsrOutcome X86ReadMsr(X86MsrGroups& msr, const X86MsrContext& context, CX86MsrHost& host, u32 index, u64& value) {
    if (context.cpl != 0) return X86MsrOutcome::kGeneralProtection;
    if (!(context.features.leaf1Edx & kLeaf1EdxMsr)) return X86MsrOutcome::kInvalidOpcode;
    return Read(msr, context, host, index, value);
}

X86MsrOutcome X86WriteMsr(X86MsrGroups& msr, const X86MsrContext& context, CX86MsrHost& host, u32 index,
                          u64 value) {
    if (context.cpl != 0) return X86MsrOutcome::kGeneralProtection;
    if (!(context.features.leaf1Edx & kLeaf1EdxMsr)) return X86MsrOutcome::kInvalidOpcode;
    // FS, GS and the kernel's GS base change no translation: the segment's
    // own generation retires what was cached through it. A kernel loads
    // them at every task switch.
    if (index < 0xC0000100 || index > 0xC0000102) host.FlushTranslations();
    return Write(msr, context, host, index, value);
}
