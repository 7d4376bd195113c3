// VMRUN without a guest: the host state goes to the host-save area and the
// instruction completes. The other SVM instructions are invalid opcodes in
// the 0F map, and CPUID does not report SVM.
#include "cpu/access/access.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/state.h"
#include "cpu/models/vmx.h"

namespace {

constexpr u64 kEferSvme = 1ull << 12;

}  // namespace

// The 92-byte area, field by field little-endian, packed: CS selector,
// RIP (past VMRUN), RFLAGS, RAX, SS selector, RSP, CR0, CR3, CR4, EFER,
// IDTR limit and base, GDTR limit and base, ES and DS selectors.
bool X86Vmrun() {
    if (X86CpuMode != 1 || !(X86Msr.efer & kEferSvme)) {
        X86RaiseInvalidOpcode();
        return false;
    }
    if (X86Cpl != 0) {
        X86RaiseGeneralProtection(0);
        return false;
    }
    const u64 area = X86Msr.vmHsavePa;
    if ((area >> 32) != 0) return true;
    WritePhys64Word(area + 0, X86SegCs.Selector);
    WritePhys64Qword(area + 2, X86Rip);
    WritePhys64Qword(area + 10, X86Rflags);
    WritePhys64Qword(area + 18, X86Gpr[kRegRax]);
    WritePhys64Word(area + 26, X86SegSs.Selector);
    WritePhys64Qword(area + 28, X86Gpr[kRegRsp]);
    WritePhys64Qword(area + 36, X86Cr0);
    WritePhys64Qword(area + 44, X86Cr3);
    WritePhys64Qword(area + 52, X86Cr4);
    WritePhys64Qword(area + 60, X86Msr.efer);
    WritePhys64Word(area + 68, X86IdtrLimit);
    WritePhys64Qword(area + 70, X86IdtrBase);
    WritePhys64Word(area + 78, X86GdtrLimit);
    WritePhys64Qword(area + 80, X86GdtrBase);
    WritePhys64Word(area + 88, X86SegEs.Selector);
    WritePhys64Word(area + 90, X86SegDs.Selector);
    return true;
}
