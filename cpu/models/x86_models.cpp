// The models' side of the core: the identity a reset loads, the CPUID,
// RDMSR and WRMSR bodies on the register file, and the MSR members and
// sensor figures of the processor object.
#include "cpu/core/branches.h"
#include "cpu/core/caches.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/model_hooks.h"
#include "cpu/core/segments.h"
#include "cpu/core/state.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/models/catalogue.h"
#include "cpu/models/cpuid.h"
#include "cpu/models/identity.h"
#include "cpu/models/msr_access.h"
#include "cpu/models/msr_groups.h"

// Binds the selected model to the register file. X86InitModelIdentity fills this shared record and
// the feature words; CPUID answers from both, and the MSR paths take the feature words through a
// context built per instruction. RDMSR and WRMSR hand the MSR groups a host object for what lies
// outside them: time-stamp counter, FS and GS bases, translation flushes. Identity setup has to
// come before an MSR reset, which reads VMX and SVM support from the feature words.
X86CpuidIdentity g_x86Identity;

namespace {

constexpr u32 kLeaf1EcxVmx = 1u << 5;
constexpr u32 kExt1EcxSvm = 1u << 2;

u32 Low(u64 value) { return static_cast<u32>(value); }

// Any number other than FS selects GS, so callers pass only these two.
X86SegmentRegister& SegmentOf(u16 number) { return number == kSegNumberFs ? X86SegFs : X86SegGs; }

// The processor around the MSR groups.
class CCoreMsrHost : public CX86MsrHost {
public:
    u64 ReadTimeStampCounter() override { return ::X86ReadTimeStampCounter(); }
    void WriteTimeStampCounter(u64 value) override { ::X86WriteTimeStampCounter(value); }
    u64 SegmentBase(u16 number) override { return SegmentOf(number).Base; }
    void SetSegmentBase(u16 number, u64 base) override {
        X86SegmentRegister& segment = SegmentOf(number);
        segment.Base = base;
        // Derived after the base is stored, since it is worked out from the updated segment; the
        // accessors are reinstalled last, once base and kind agree.
        segment.PageCacheKind = X86DerivePageCacheKind(segment);
        X86ReinstallSegmentAccessors(segment);
    }
    void FlushTranslations() override {
        // Both layers go together, as on VMXON and VMXOFF: a linear page cache left behind could
        // still serve an old mapping.
        PageFlushTlb(false);
        X86InvalidateLinearPageCaches(false);
    }
};

X86MsrContext CurrentContext() {
    return {CpuModelCode, X86FeatureWords, X86Cpl, X86LongSubMode, X86PagingOn != 0, X86LinearAddressBits()};
}

// Queues the fault of an outcome; false for a fault.
bool Complete(X86MsrOutcome outcome) {
    switch (outcome) {
        case X86MsrOutcome::kGeneralProtection:
            X86RaiseGeneralProtectionZero();
            return false;
        case X86MsrOutcome::kInvalidOpcode:
            X86RaiseInvalidOpcode();
            return false;
        // Every outcome that is not one of the two faults counts as completed.
        default:
            return true;
    }
}

}  // namespace

void X86InitModelIdentity(u32 code) {
    X86BuildModelIdentity(code, g_x86Identity);
    X86FilterIdentityRecord(g_x86Identity);
    // Copied only after the record has been filtered; the feature filter below then runs with the
    // copy in place.
    X86FeatureWords = g_x86Identity.features;
    // The reset sets the APIC bit again once it knows the machine's APIC.
    X86ApplyFeatureFilter(false);
    X86PhysAddrReservedMask = g_x86Identity.reservedMask;
    // A model without a microcode figure leaves the register's present value alone.
    if (g_x86Identity.hasMicrocode) X86Msr.microcodeRevision = g_x86Identity.microcode;
}

bool X86Cpuid() {
    // The time-stamp counter runs at the core clock of the machine's model.
    const u64 clock = X86CurrentCpu ? X86CurrentCpu->GetCoreClock() : X86ModelCoreClock(CpuModelCode);
    const X86CpuidMode mode{X86CpuMode, X86LongSubMode, X86PagingOn != 0, X86Cpl, X86Xcr0, clock};
    const X86CpuidResult result = X86CpuidAnswer(g_x86Identity, X86FeatureWords, CpuModelCode,
                                                 Low(X86Gpr[kRegRax]), Low(X86Gpr[kRegRcx]), mode);
    if (result.outcome == X86CpuidOutcome::kInvalidOpcode) {
        X86RaiseInvalidOpcode();
        return false;
    }
    // Leaves before the register writes and the signature load, so all four registers keep their
    // full 64 bits.
    if (result.outcome == X86CpuidOutcome::kUnchanged) return true;
    X86Gpr[kRegRax] = result.regs.eax;
    X86Gpr[kRegRbx] = result.regs.ebx;
    X86Gpr[kRegRcx] = result.regs.ecx;
    X86Gpr[kRegRdx] = result.regs.edx;
    // Leaf 1 loads the microcode signature (IA32_BIOS_SIGN_ID EDX).
    if (result.answeredLeaf == 1) {
        // Only the high dword changes: revision 0x12 over a stored 0x5 gives 0x1200000005. The
        // test above goes by the leaf that answered, not by the EAX requested.
        X86Msr.biosSignId = (X86Msr.biosSignId & 0xFFFFFFFF) | static_cast<u64>(X86Msr.microcodeRevision) << 32;
    }
    return true;
}

bool X86Rdmsr() {
    CCoreMsrHost host;
    u64 value = 0;
    const X86MsrOutcome outcome = X86ReadMsr(X86Msr, CurrentContext(), host, Low(X86Gpr[kRegRcx]), value);
    // A fault leaves RAX and RDX untouched. On success both upper halves become zero:
    // 0x0000000500000007 gives RAX 7 and RDX 5.
    if (outcome == X86MsrOutcome::kDone) {
        X86Gpr[kRegRax] = Low(value);
        X86Gpr[kRegRdx] = value >> 32;
    }
    return Complete(outcome);
}

bool X86Wrmsr() {
    CCoreMsrHost host;
    // Low() on RAX matters: its upper 32 bits would otherwise be ORed into the half that comes
    // from EDX.
    const u64 value = static_cast<u64>(Low(X86Gpr[kRegRdx])) << 32 | Low(X86Gpr[kRegRax]);
    return Complete(X86WriteMsr(X86Msr, CurrentContext(), host, Low(X86Gpr[kRegRcx]), value));
}

namespace emu {

void CX86CpuCore::ResetMsrs(u32) {
    // The argument is ignored; the model comes from CpuModelCode.
    X86ResetMsrGroups(X86Msr, CpuModelCode, (X86FeatureWords.leaf1Ecx & kLeaf1EcxVmx) != 0,
                      (X86FeatureWords.ext1Ecx & kExt1EcxSvm) != 0);
}

bool CX86CpuCore::SaveMsrs(common::CStateArchive* archive) {
    return archive != nullptr && X86SaveMsrGroups(X86Msr, *archive);
}

bool CX86CpuCore::LoadMsrs(common::CStateArchive* archive) {
    // A null archive fails before any MSR is touched.
    return archive != nullptr && X86LoadMsrGroups(X86Msr, *archive);
}

bool CX86CpuCore::GetModelExtraInfo(u32*, u8*, u8*) { return false; }

// All three pointers are written unconditionally and must be valid, whereas the core's version
// returns false and writes nothing.
bool CX86Cpu::GetModelExtraInfo(u32* voltage, u8* lowestTemperature, u8* highestTemperature) {
    const X86ModelSensorFigures figures = X86ModelSensors(CpuModelCode);
    *voltage = figures.voltage;
    *lowestTemperature = figures.lowestTemperature;
    *highestTemperature = figures.highestTemperature;
    return true;
}

}  // namespace emu
