// The model-specific registers: plain storage in groups, reset per model,
// saved as the "_X86MSR" section. Nothing here counts events, raises
// machine checks, throttles or traces; a few registers are read by other
// instructions (SYSENTER/SYSCALL, RDTSC, RDTSCP, SWAPGS, VMX, RSM).
#pragma once

#include "foundation/types.h"

namespace common {
class CStateArchive;
}

inline constexpr u32 kX86McCtl2Count = 32;     // IA32_MC0_CTL2 .. IA32_MC31_CTL2
inline constexpr u32 kX86McBankCount = 29;     // banks 0-28 of IA32_MCi_CTL/STATUS/ADDR/MISC
inline constexpr u32 kX86PmcCount = 8;         // IA32_PMCi and IA32_A_PMCi (one array)
inline constexpr u32 kX86PerfEvtSelCount = 8;  // IA32_PERFEVTSELi
inline constexpr u32 kX86FixedCtrCount = 3;    // IA32_FIXED_CTRi
inline constexpr u32 kX86QosMaskCount = 128;   // IA32_L2/L3_QOS_MASK_i
inline constexpr u32 kX86RtitRangeCount = 4;   // IA32_RTIT_ADDRn_A/B
inline constexpr u32 kX86SgxKeyHashCount = 4;  // IA32_SGXLEPUBKEYHASHn

// EFER bits.
inline constexpr u64 kEferSce = 1ull << 0;
inline constexpr u64 kEferLme = 1ull << 8;
inline constexpr u64 kEferLma = 1ull << 10;
inline constexpr u64 kEferNxe = 1ull << 11;
inline constexpr u64 kEferFfxsr = 1ull << 14;

struct X86MsrGroups {
    u64 apicBase;  // IA32_APIC_BASE; the local APIC does not move with it

    // "_BOS"
    u64 platformId;         // IA32_PLATFORM_ID
    u64 biosSignId;         // IA32_BIOS_SIGN_ID: CPUID leaf 1 loads the high half
    u32 microcodeRevision;  // the model's update revision; kept over resets

    // "_DCA"
    u64 dca0Cap;         // IA32_DCA_0_CAP
    u64 cpuDcaCap;       // IA32_CPU_DCA_CAP
    u64 platformDcaCap;  // IA32_PLATFORM_DCA_CAP

    // "_DBG"
    u64 debugCtl;        // IA32_DEBUGCTL
    u64 dsArea;          // IA32_DS_AREA
    u64 debugInterface;  // IA32_DEBUG_INTERFACE

    // "_HDC"
    u64 pkgHdcCtl;    // IA32_PKG_HDC_CTL
    u64 pmCtl1;       // IA32_PM_CTL1
    u64 threadStall;  // IA32_THREAD_STALL

    // "_HWP"
    u64 pmEnable;         // IA32_PM_ENABLE
    u64 hwpCapabilities;  // IA32_HWP_CAPABILITIES
    u64 hwpRequestPkg;    // IA32_HWP_REQUEST_PKG
    u64 hwpInterrupt;     // IA32_HWP_INTERRUPT
    u64 hwpRequest;       // IA32_HWP_REQUEST
    u64 hwpStatus;        // IA32_HWP_STATUS

    // "_MCA"
    u64 p5McAddr;   // IA32_P5_MC_ADDR
    u64 p5McType;   // IA32_P5_MC_TYPE
    u64 mcgCap;     // IA32_MCG_CAP
    u64 mcgStatus;  // IA32_MCG_STATUS
    u64 mcgCtl;     // IA32_MCG_CTL
    u64 mcgExtCtl;  // IA32_MCG_EXT_CTL
    u64 mcCtl2[kX86McCtl2Count];
    u64 mcCtl[kX86McBankCount];
    u64 mcStatus[kX86McBankCount];
    u64 mcAddr[kX86McBankCount];
    u64 mcMisc[kX86McBankCount];

    // "_MTR"
    u64 mtrrDefType;  // IA32_MTRR_DEF_TYPE
    u64 mtrrCap;      // IA32_MTRRCAP

    // "_PRF"
    u64 pmc[kX86PmcCount];
    u64 perfEvtSel[kX86PerfEvtSelCount];
    u64 perfStatus;  // IA32_PERF_STATUS
    u64 perfCtl;     // IA32_PERF_CTL
    u64 fixedCtr[kX86FixedCtrCount];
    u64 perfCapabilities;     // IA32_PERF_CAPABILITIES
    u64 fixedCtrCtrl;         // IA32_FIXED_CTR_CTRL
    u64 perfGlobalStatus;     // IA32_PERF_GLOBAL_STATUS
    u64 perfGlobalCtrl;       // IA32_PERF_GLOBAL_CTRL
    u64 perfGlobalOvfCtrl;    // IA32_PERF_GLOBAL_OVF_CTRL
    u64 perfGlobalStatusSet;  // IA32_PERF_GLOBAL_STATUS_SET
    u64 perfGlobalInuse;      // IA32_PERF_GLOBAL_INUSE
    u64 pebsEnable;           // IA32_PEBS_ENABLE

    // "_PWR"
    u64 aperf;            // IA32_APERF
    u64 clockModulation;  // IA32_CLOCK_MODULATION
    u64 energyPerfBias;   // IA32_ENERGY_PERF_BIAS

    // "_MSP"
    u64 ebcFrequencyId;  // MSR_EBC_FREQUENCY_ID (2Ch)

    // "_RDT"
    u64 l3QosCfg;  // IA32_L3_QOS_CFG
    u64 qmEvtSel;  // IA32_QM_EVTSEL
    u64 qmCtr;     // IA32_QM_CTR
    u64 pqrAssoc;  // IA32_PQR_ASSOC
    u64 l2QosMask[kX86QosMaskCount];
    u64 l3QosMask[kX86QosMaskCount];

    // "_SEP"
    u64 sysenterCs;   // IA32_SYSENTER_CS
    u64 sysenterEsp;  // IA32_SYSENTER_ESP
    u64 sysenterEip;  // IA32_SYSENTER_EIP
    u64 star;         // IA32_STAR
    u64 lstar;        // IA32_LSTAR
    u64 cstar;        // IA32_CSTAR
    u64 fmask;        // IA32_FMASK

    // "_SGX"
    u64 sgxLePubKeyHash[kX86SgxKeyHashCount];
    u64 sgxSvnStatus;  // IA32_SGX_SVN_STATUS

    // "_SMM"
    u64 smmMonitorCtl;  // IA32_SMM_MONITOR_CTL
    u64 smbase;         // IA32_SMBASE: all ones means the reset base 30000h
    u64 smrrPhysBase;   // IA32_SMRR_PHYSBASE
    u64 smrrPhysMask;   // IA32_SMRR_PHYSMASK

    // "_TRM"
    u64 thermInterrupt;     // IA32_THERM_INTERRUPT
    u64 thermStatus;        // IA32_THERM_STATUS
    u64 pkgThermStatus;     // IA32_PACKAGE_THERM_STATUS
    u64 pkgThermInterrupt;  // IA32_PACKAGE_THERM_INTERRUPT

    // "_TRC"
    u64 rtitOutputBase;      // IA32_RTIT_OUTPUT_BASE
    u64 rtitOutputMaskPtrs;  // IA32_RTIT_OUTPUT_MASK_PTRS
    u64 rtitCtl;             // IA32_RTIT_CTL
    u64 rtitStatus;          // IA32_RTIT_STATUS
    u64 rtitCr3Match;        // IA32_RTIT_CR3_MATCH
    u64 rtitAddrA[kX86RtitRangeCount];
    u64 rtitAddrB[kX86RtitRangeCount];

    // "_TSC"
    u64 tscAdjust;  // IA32_TSC_ADJUST: added to every time-stamp counter read
    u64 mperf;      // IA32_MPERF: counts RDMSR reads of itself
    u64 tscAux;     // IA32_TSC_AUX

    // "_VMX": capability registers, allowed-0 settings low, allowed-1 high
    u64 vmxProcbasedCtls;
    u64 vmxTrueProcbasedCtls;
    u64 vmxBasic;
    u64 vmxCr0Fixed0;
    u64 vmxCr0Fixed1;
    u64 vmxCr4Fixed0;
    u64 vmxCr4Fixed1;
    u64 vmxEntryCtls;
    u64 vmxTrueEntryCtls;
    u64 vmxEptVpidCap;
    u64 vmxExitCtls;
    u64 vmxTrueExitCtls;
    u64 vmxMisc;
    u64 vmxPinbasedCtls;
    u64 vmxTruePinbasedCtls;
    u64 vmxProcbasedCtls2;
    u64 vmxVmcsEnum;
    u64 vmxVmfunc;

    // "_VAR"
    u64 monitorFilterSize;  // IA32_MONITOR_FILTER_SIZE
    u64 miscEnable;         // IA32_MISC_ENABLE
    u64 pat;                // IA32_PAT
    u64 xss;                // IA32_XSS
    u64 featureControl;     // IA32_FEATURE_CONTROL
    u64 efer;               // IA32_EFER (kEfer* bits)
    u64 kernelGsBase;       // IA32_KERNEL_GS_BASE
    u64 platformInfo;       // MSR_PLATFORM_INFO

    // "_SVM"
    u64 vmCr;       // VM_CR
    u64 ignne;      // IGNNE
    u64 smmCtl;     // SMM_CTL: write-only
    u64 vmHsavePa;  // VM_HSAVE_PA
    u64 tscRatio;   // TSC_RATIO
    u64 svmKey0;    // C0010118h: write-only
    u64 svmKey1;    // C0010119h: write-only

    // "_AVR"
    u64 syscfg;     // SYSCFG
    u64 iorrBase0;  // IORR_BASE0
    u64 iorrMask0;  // IORR_MASK0
    u64 iorrBase1;  // IORR_BASE1
    u64 iorrMask1;  // IORR_MASK1
    u64 topMem;     // TOP_MEM
    u64 topMem2;    // TOP_MEM2
    u64 amdC0010048;
    u64 amdC0011021;
    u64 amdC001101F;
    u64 amdC0010042;  // RDMSR counts it up by 1000000h per read
    u64 amdC0010041;

    // -- bookkeeping, not saved
    // Bits of IA32_MISC_ENABLE that WRMSR keeps (no model sets any).
    u64 miscEnableReadOnly;
};

// Reset for a model: vmx and svm tell whether its CPUID reports them. The
// "_SVM" group is reset only on an AMD model with SVM; otherwise it keeps
// what it holds (it starts zeroed with the state block).
void X86ResetMsrGroups(X86MsrGroups& msr, u32 modelCode, bool vmx, bool svm);
// The contents of "_X86MSR"; false at the first failed write.
bool X86SaveMsrGroups(const X86MsrGroups& msr, common::CStateArchive& archive);
// Reads "_X86MSR" contents; every section, tag, field kind and block length
// must match. On failure msr is left as it was.
bool X86LoadMsrGroups(X86MsrGroups& msr, common::CStateArchive& archive);

// The storage an MSR number reads and writes as a plain field, or null.
// Array elements are reached only inside their arrays.
u64* X86FindMsrField(X86MsrGroups& msr, u32 index);
