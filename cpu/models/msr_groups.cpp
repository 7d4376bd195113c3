#include "cpu/models/msr_groups.h"

#include <cstring>

#include "cpu/models/catalogue.h"
#include "cpu/models/msr_defaults.h"
#include "foundation/state_archive.h"
#include "foundation/strings.h"

namespace {

constexpr u64 kAllOnes = ~0ull;

constexpr u64 kMiscEnableFastStrings = 1ull << 0;
constexpr u32 kFirstFastStringModel = 0x7100;

// IA32_PAT at power-up: WB, WT, UC-, UC in each half.
constexpr u64 kPatPowerUp = 0x0007040600070406;
// IA32_MTRR_DEF_TYPE as the firmware leaves it: MTRRs on (E), every
// address write-back by default (no range register is set).
constexpr u64 kMtrrDefTypeEnabledWriteBack = 0x806;

// Every saved field once, in section order: its tag, the MSR number it
// answers to (arrays: the first number and the stride) and its reset value.
// Per-model values are set after the walk.
template <typename M, typename V>
void VisitFields(M& m, V& v) {
    v.Field("ABASE", m.apicBase, 0x1B, 0xFEE00900);

    v.Begin("_BOS");
    v.Field("PIDI", m.platformId, 0x17, 0);
    v.Field("BISI", m.biosSignId, 0x8B, 0);
    v.Revision("MPAS", m.microcodeRevision);
    v.End("_BOS");

    v.Begin("_DCA");
    v.Field("DCAP", m.dca0Cap, 0x1FA, 0);
    v.Field("CCAP", m.cpuDcaCap, 0x1F9, 0);
    v.Field("PCAP", m.platformDcaCap, 0x1F8, 0);
    v.End("_DCA");

    v.Begin("_DBG");
    v.Field("DCTR", m.debugCtl, 0x1D9, 0);
    v.Field("DSAA", m.dsArea, 0x600, 0);
    v.Field("DINF", m.debugInterface, 0xC80, 0);
    v.End("_DBG");

    v.Begin("_HDC");
    v.Field("PHDC", m.pkgHdcCtl, 0xDB0, 0);
    v.Field("PCT1", m.pmCtl1, 0xDB1, 0);
    v.Field("PTSL", m.threadStall, 0xDB2, 0);
    v.End("_HDC");

    v.Begin("_HWP");
    v.Field("ENBL", m.pmEnable, 0x770, 0);
    v.Field("HCAP", m.hwpCapabilities, 0x771, 0);
    v.Field("REPK", m.hwpRequestPkg, 0x772, 0);
    v.Field("HINT", m.hwpInterrupt, 0x773, 0);
    v.Field("RESP", m.hwpRequest, 0x774, 0);
    v.Field("LSTA", m.hwpStatus, 0x777, 0);
    v.End("_HWP");

    v.Begin("_MCA");
    v.Field("MCAR", m.p5McAddr, 0x0, 0);
    v.Field("MCTP", m.p5McType, 0x1, 0);
    v.Field("MCCP", m.mcgCap, 0x179, 2);
    v.Field("MCSU", m.mcgStatus, 0x17A, 0);
    v.Field("MCLC", m.mcgCtl, 0x17B, 0);
    v.Field("MCLE", m.mcgExtCtl, 0x4D0, 0);
    v.Array("MCC2", m.mcCtl2, 0x280, 1, 0);
    v.Array("MCC1", m.mcCtl, 0x400, 4, 0);
    v.Array("MCST", m.mcStatus, 0x401, 4, 0);
    v.Array("MCAR", m.mcAddr, 0x402, 4, 0);
    v.Array("MCMS", m.mcMisc, 0x403, 4, 0);
    v.End("_MCA");

    v.Begin("_MTR");
    v.Field("MDEF", m.mtrrDefType, 0x2FF, kMtrrDefTypeEnabledWriteBack);
    v.Field("MCAP", m.mtrrCap, 0xFE, 4);
    v.End("_MTR");

    v.Begin("_PRF");
    v.Array("GPCN", m.pmc, 0xC1, 1, 0);
    v.Array("GPES", m.perfEvtSel, 0x186, 1, 0);
    v.Field("PRST", m.perfStatus, 0x198, 0);
    v.Field("PRFC", m.perfCtl, 0x199, 0);
    v.Array("FCTR", m.fixedCtr, 0x309, 1, 0);
    v.Field("PRCP", m.perfCapabilities, 0x345, 0);
    v.Field("FCTL", m.fixedCtrCtrl, 0x38D, 0);
    v.Field("PFGS", m.perfGlobalStatus, 0x38E, 0);
    v.Field("PFCT", m.perfGlobalCtrl, 0x38F, 0);
    v.Field("PFCO", m.perfGlobalOvfCtrl, 0x390, 0);
    v.Field("PFCS", m.perfGlobalStatusSet, 0x391, 0);
    v.Field("PFIU", m.perfGlobalInuse, 0x392, 0);
    v.Field("PBSE", m.pebsEnable, 0x3F1, 0);
    v.End("_PRF");

    v.Begin("_PWR");
    v.Field("PRFA", m.aperf, 0xE8, 0);
    v.Field("CLOM", m.clockModulation, 0x19A, 0);
    v.Field("EPRB", m.energyPerfBias, 0x1B0, 0);
    v.End("_PWR");

    v.Begin("_MSP");
    v.Field("CLEE", m.ebcFrequencyId, 0x2C, 0);
    v.End("_MSP");

    v.Begin("_RDT");
    v.Field("LQCF", m.l3QosCfg, 0xC81, 0);
    v.Field("EVSL", m.qmEvtSel, 0xC8D, 0);
    v.Field("MCNT", m.qmCtr, 0xC8E, 0);
    v.Field("PRAS", m.pqrAssoc, 0xC8F, 0);
    v.Array("LMS2", m.l2QosMask, 0xD10, 1, kAllOnes);
    v.Array("LMS3", m.l3QosMask, 0xC90, 1, kAllOnes);
    v.End("_RDT");

    v.Begin("_SEP");
    v.Field("SECS", m.sysenterCs, 0x174, 0);
    v.Field("SESP", m.sysenterEsp, 0x175, 0);
    v.Field("SEIP", m.sysenterEip, 0x176, 0);
    v.Field("STRA", m.star, 0xC0000081, 0);
    v.Field("LSTR", m.lstar, 0xC0000082, 0);
    v.Field("CSTR", m.cstar, 0xC0000083, 0);
    v.Field("FMSK", m.fmask, 0xC0000084, 0);
    v.End("_SEP");

    v.Begin("_SGX");
    v.Field("SGK0", m.sgxLePubKeyHash[0], 0x8C, 0);
    v.Field("SGK1", m.sgxLePubKeyHash[1], 0x8D, 0);
    v.Field("SGK2", m.sgxLePubKeyHash[2], 0x8E, 0);
    v.Field("SGK3", m.sgxLePubKeyHash[3], 0x8F, 0);
    v.Field("SVST", m.sgxSvnStatus, 0x500, 0);
    v.End("_SGX");

    v.Begin("_SMM");
    v.Field("SMMC", m.smmMonitorCtl, 0x9B, 0);
    v.Field("SMRB", m.smbase, 0x9E, kAllOnes);
    v.Field("SMPA", m.smrrPhysBase, 0x1F2, 0);
    v.Field("SMPM", m.smrrPhysMask, 0x1F3, 0);
    v.End("_SMM");

    v.Begin("_TRM");
    v.Field("TINT", m.thermInterrupt, 0x19B, 0);
    v.Field("TSTS", m.thermStatus, 0x19C, 0);
    v.Field("PTST", m.pkgThermStatus, 0x1B1, 0);
    v.Field("PTIN", m.pkgThermInterrupt, 0x1B2, 0);
    v.End("_TRM");

    v.Begin("_TRC");
    v.Field("RTOB", m.rtitOutputBase, 0x560, 0);
    v.Field("RTOM", m.rtitOutputMaskPtrs, 0x561, 0x7F);
    v.Field("RRCL", m.rtitCtl, 0x570, 0);
    v.Field("RTST", m.rtitStatus, 0x571, 0);
    v.Field("RC3M", m.rtitCr3Match, 0x572, 0);
    v.Field("ADR0", m.rtitAddrA[0], 0x580, 0);
    v.Field("ADR1", m.rtitAddrA[1], 0x582, 0);
    v.Field("ADR2", m.rtitAddrA[2], 0x584, 0);
    v.Field("ADR3", m.rtitAddrA[3], 0x586, 0);
    v.Field("BDR0", m.rtitAddrB[0], 0x581, 0);
    v.Field("BDR1", m.rtitAddrB[1], 0x583, 0);
    v.Field("BDR2", m.rtitAddrB[2], 0x585, 0);
    v.Field("BDR3", m.rtitAddrB[3], 0x587, 0);
    v.End("_TRC");

    v.Begin("_TSC");
    v.Field("TSCA", m.tscAdjust, 0x3B, 0);
    v.Field("MPRF", m.mperf, 0xE7, 0);
    v.Field("TSCU", m.tscAux, 0xC0000103, 0);
    v.End("_TSC");

    v.Begin("_VMX");
    v.Field("VPBC", m.vmxProcbasedCtls, 0x482, 0);
    v.Field("VPCB", m.vmxTrueProcbasedCtls, 0x48E, 0);
    v.Field("VBSC", m.vmxBasic, 0x480, 0);
    v.Field("VCR00", m.vmxCr0Fixed0, 0x486, 0);
    v.Field("VCR01", m.vmxCr0Fixed1, 0x487, 0);
    v.Field("VCR40", m.vmxCr4Fixed0, 0x488, 0);
    v.Field("VCR41", m.vmxCr4Fixed1, 0x489, 0);
    v.Field("VECT", m.vmxEntryCtls, 0x484, 0);
    v.Field("VETC", m.vmxTrueEntryCtls, 0x490, 0);
    v.Field("VEPC", m.vmxEptVpidCap, 0x48C, 0);
    v.Field("VECR", m.vmxExitCtls, 0x483, 0);
    v.Field("VERC", m.vmxTrueExitCtls, 0x48F, 0);
    v.Field("VMSC", m.vmxMisc, 0x485, 0);
    v.Field("VPCT", m.vmxPinbasedCtls, 0x481, 0);
    v.Field("VPTC", m.vmxTruePinbasedCtls, 0x48D, 0);
    v.Field("VSBC", m.vmxProcbasedCtls2, 0x48B, 0);
    v.Field("VMEN", m.vmxVmcsEnum, 0x48A, 0);
    v.Field("VFNC", m.vmxVmfunc, 0x491, 0);
    v.End("_VMX");

    v.Begin("_VAR");
    v.Field("MWFS", m.monitorFilterSize, 0x6, 0);
    v.Field("MISCEN", m.miscEnable, 0x1A0, 0);
    v.Field("PATM", m.pat, 0x277, kPatPowerUp);
    v.Field("XSSM", m.xss, 0xDA0, 0);
    v.Field("FECT", m.featureControl, 0x3A, 0);
    v.Field("EFER", m.efer, 0xC0000080, 0);
    v.Field("KBASGS", m.kernelGsBase, 0xC0000102, 0);
    v.Field("MFEI", m.platformInfo, 0xCE, 0);
    v.End("_VAR");

    v.Begin("_SVM");
    v.Field("SCVM", m.vmCr, 0xC0010114, 0);
    v.Field("CIGN", m.ignne, 0xC0010115, 0);
    v.Field("SMCT", m.smmCtl, 0xC0010116, 0);
    v.Field("HSMA", m.vmHsavePa, 0xC0010117, 0);
    v.Field("MTSC", m.tscRatio, 0xC0000104, 0);
    v.Field("MSVK", m.svmKey0, 0xC0010118, 0);
    v.Field("MSKV", m.svmKey1, 0xC0010119, 0);
    v.End("_SVM");

    v.Begin("_AVR");
    v.Field("ASKF", m.syscfg, 0xC0010010, 0);
    v.Field("ARBE", m.iorrBase0, 0xC0010016, 0);
    v.Field("BRBE", m.iorrMask0, 0xC0010017, 0);
    v.Field("ARBF", m.iorrBase1, 0xC0010018, 0);
    v.Field("BRBG", m.iorrMask1, 0xC0010019, 0);
    v.Field("CRBE", m.topMem, 0xC001001A, 0x4000000);
    v.Field("CRBG", m.topMem2, 0xC001001D, 0);
    v.Field("XYZ0", m.amdC0010048, 0xC0010048, 0);
    v.Field("XYZ1", m.amdC0011021, 0xC0011021, 0);
    v.Field("XYZ2", m.amdC001101F, 0xC001101F, 0);
    v.Field("XYZ3", m.amdC0010042, 0xC0010042, 0);
    v.Field("XYZ4", m.amdC0010041, 0xC0010041, 0);
    v.End("_AVR");
}

// Sets the reset values; "_SVM" only when asked.
class CResetVisitor {
public:
    explicit CResetVisitor(bool resetSvm) : resetSvm_(resetSvm) {}

    void Begin(const char* name) { skip_ = !resetSvm_ && std::strcmp(name, "_SVM") == 0; }
    void End(const char*) { skip_ = false; }
    void Field(const char*, u64& field, u32, u64 reset) {
        if (!skip_) field = reset;
    }
    void Revision(const char*, u32&) {}
    template <std::size_t N>
    void Array(const char*, u64 (&array)[N], u32, u32, u64 reset) {
        for (u64& element : array) element = reset;
    }

private:
    bool resetSvm_;
    bool skip_ = false;
};

// An array block: its entries little-endian in index order.
constexpr std::size_t kMaxBlockBytes = 8 * kX86QosMaskCount;

class CSaveVisitor {
public:
    explicit CSaveVisitor(common::CStateArchive& archive) : archive_(archive) {}

    bool ok() const { return ok_; }
    void Begin(const char* name) { ok_ = ok_ && archive_.BeginSection(name); }
    void End(const char* name) { ok_ = ok_ && archive_.EndSection(name); }
    void Field(const char* tag, const u64& field, u32, u64) {
        ok_ = ok_ && archive_.WriteU64(field, common::CNarrowString(tag));
    }
    void Revision(const char* tag, const u32& field) {
        ok_ = ok_ && archive_.WriteU32(field, common::CNarrowString(tag));
    }
    template <std::size_t N>
    void Array(const char* tag, const u64 (&array)[N], u32, u32, u64) {
        static_assert(8 * N <= kMaxBlockBytes);
        if (!ok_) return;
        u8 bytes[8 * N];
        for (std::size_t i = 0; i < N; ++i) {
            for (int b = 0; b < 8; ++b) bytes[8 * i + b] = static_cast<u8>(array[i] >> (8 * b));
        }
        ok_ = archive_.WriteBlock(bytes, sizeof(bytes), common::CNarrowString(tag));
    }

private:
    common::CStateArchive& archive_;
    bool ok_ = true;
};

class CLoadVisitor {
public:
    explicit CLoadVisitor(common::CStateArchive& archive) : archive_(archive) {}

    bool ok() const { return ok_; }
    void Begin(const char* name) { ok_ = ok_ && archive_.ExpectBegin(name); }
    void End(const char* name) { ok_ = ok_ && archive_.ExpectEnd(name); }
    void Field(const char* tag, u64& field, u32, u64) {
        ok_ = ok_ && archive_.ReadU64(field, common::CNarrowString(tag));
    }
    void Revision(const char* tag, u32& field) { ok_ = ok_ && archive_.ReadU32(field, common::CNarrowString(tag)); }
    template <std::size_t N>
    void Array(const char* tag, u64 (&array)[N], u32, u32, u64) {
        if (!ok_) return;
        u8 bytes[8 * N];
        ok_ = archive_.ReadBlock(bytes, sizeof(bytes), common::CNarrowString(tag));
        if (!ok_) return;
        for (std::size_t i = 0; i < N; ++i) {
            u64 value = 0;
            for (int b = 0; b < 8; ++b) value |= static_cast<u64>(bytes[8 * i + b]) << (8 * b);
            array[i] = value;
        }
    }

private:
    common::CStateArchive& archive_;
    bool ok_ = true;
};

// Finds the field of an MSR number; an array answers only for numbers
// inside it.
class CFindVisitor {
public:
    explicit CFindVisitor(u32 index) : index_(index) {}

    u64* found() const { return found_; }
    void Begin(const char*) {}
    void End(const char*) {}
    void Field(const char*, u64& field, u32 msr, u64) {
        if (found_ == nullptr && msr == index_) found_ = &field;
    }
    void Revision(const char*, u32&) {}
    template <std::size_t N>
    void Array(const char*, u64 (&array)[N], u32 first, u32 stride, u64) {
        if (found_ != nullptr || index_ < first) return;
        const u32 offset = index_ - first;
        if (offset % stride == 0 && offset / stride < N) found_ = &array[offset / stride];
    }

private:
    u32 index_;
    u64* found_ = nullptr;
};

}  // namespace

void X86ResetMsrGroups(X86MsrGroups& msr, u32 code, bool vmx, bool svm) {
    const bool intel = X86ModelVendor(code) == kX86VendorIntel;
    const bool amd = X86ModelVendor(code) == kX86VendorAmd;
    CResetVisitor reset(amd && svm);
    VisitFields(msr, reset);
    msr.miscEnableReadOnly = 0;
    X86SetModelEbcFrequencyId(msr, code);
    X86SetModelPlatformId(msr, code);
    X86SetModelVmxPinControls(msr, code);
    X86SetModelVmxCapabilities(msr, code);
    // Locked; VMX allowed outside SMX where the model has it.
    msr.featureControl = intel ? (vmx ? 5 : 1) : 0;
    // Fast strings on, their default, from the P4 and the P-M on.
    if (intel && code >= kFirstFastStringModel) msr.miscEnable |= kMiscEnableFastStrings;
    X86SetModelPlatformInfo(msr, code);
}

bool X86SaveMsrGroups(const X86MsrGroups& msr, common::CStateArchive& archive) {
    CSaveVisitor save(archive);
    VisitFields(msr, save);
    return save.ok();
}

bool X86LoadMsrGroups(X86MsrGroups& msr, common::CStateArchive& archive) {
    X86MsrGroups loaded = msr;
    CLoadVisitor load(archive);
    VisitFields(loaded, load);
    if (!load.ok()) return false;
    msr = loaded;
    return true;
}

u64* X86FindMsrField(X86MsrGroups& msr, u32 index) {
    // IA32_A_PMCi are the full-width names of IA32_PMCi; the AMD models'
    // PerfEvtSel0-3 and PerfCtr0-3 are the first four event selects and
    // counters.
    if (index >= 0x4C1 && index <= 0x4C8) index -= 0x400;
    if (index >= 0xC0010000 && index <= 0xC0010003) index = index - 0xC0010000 + 0x186;
    if (index >= 0xC0010004 && index <= 0xC0010007) index = index - 0xC0010004 + 0xC1;
    CFindVisitor find(index);
    VisitFields(msr, find);
    return find.found();
}
