/*
 * Keeps one processor with its clock and event owner in a static rig, and resets it, fills it with
 * an unusual state, saves it or loads it. Since the registers are global, each function works on
 * whatever the previous one left there.
 */
#include "tests/fuzz/fuzz_cpu.h"

#include <memory>

#include "cpu/core/exceptions.h"
#include "cpu/core/segments.h"
#include "cpu/core/state.h"
#include "cpu/core/x86_cpu.h"
#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "framework/bus_clock.h"

namespace fuzz {

namespace {

class CEventOwner : public emu::CEmuObject {
public:
    CEventOwner() { SetName("TIMER"); }
    static bool Periodic(void*, i32*, u64* user, emu::CCpuInterface*) {
        ++*user;
        return true;
    }
    static bool OneShot(void*, i32*, u64*, emu::CCpuInterface*) { return false; }
};

// Members are destroyed in reverse order, so the processor goes before the clock it points to.
struct Rig {
    emu::CBusClock clock;
    CEventOwner owner;
    std::unique_ptr<emu::CX86Cpu> cpu;
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

emu::CX86Cpu& Cpu() {
    Rig& rig = TheRig();
    if (!rig.cpu) ResetCpu(0x7730);
    return *rig.cpu;
}

}  // namespace

void ResetCpu(u32 modelCode) {
    Rig& rig = TheRig();
    // A new object drops the events; the old one goes first, since both
    // would work on the same registers.
    rig.cpu.reset();
    rig.cpu = std::make_unique<emu::CX86Cpu>();
    rig.cpu->busClock = &rig.clock;
    rig.cpu->SetModelCode(modelCode);
    rig.cpu->SetFrequency(100000000);
    rig.cpu->ResetProcessor();
}

void CraftCpu() {
    emu::CX86Cpu& cpu = Cpu();
    X86CpuMode = 1;
    // Registers are written directly, so the paging flags below must be set to match: CR0 bit 31
    // is paging, and 0x40020 in CR4 is bit 18 plus bit 5, PAE.
    X86Cr0 = 0x80000011;
    X86Cr3 = 0x00123000;
    X86Cr4 = 0x40020;  // PAE, OSXSAVE
    X86PagingOn = 1;
    X86PaePaging = 1;
    X86Pdpte[2] = 0x12345001;
    X86PdpteBase[2] = 0x12345000;
    X86RaiseGeneralProtection(0x30);
    // In an expand-down segment the valid offsets lie above the limit: 0xFFF gives 0x1000 up to
    // 0xFFFFFFFF. The cache kind is derived from the segment, so it comes last.
    X86SegSs.Attributes = kSegPresent | kSegData | kSegReadable | kSegWritable | kSegExpandDown | kSegBig;
    X86SegSs.Limit = 0xFFF;
    X86SegSs.LowerBound = 0x1000;
    X86SegSs.UpperBound = 0xFFFFFFFF;
    X86SegSs.PageCacheKind = X86DerivePageCacheKind(X86SegSs);
    X86VmxOperation = 1;
    X86VmxonPointer = 0x5000;
    X86CurrentVmcs = 0x6000;
    X86Xcr0 = 7;
    X86Mxcsr = 0x1FA0;
    X86Msr.sysenterCs = 0x10;
    X86Msr.efer = kEferSce | kEferNxe;
    X86Msr.mcCtl2[31] = 1;
    X86Msr.l3QosMask[127] = 0xF;
    cpu.PrepareEvents();
    void* owner = static_cast<emu::CEmuObject*>(&TheRig().owner);
    cpu.AddEvent(1000, CEventOwner::Periodic, owner, "TickEvent", 7);
    cpu.AddEvent(5000, CEventOwner::OneShot, owner, "OnceEvent", 8);
    CpuBaseCycles += 400;
}

Bytes SaveCpu() {
    common::CMemoryStream stream;
    if (!stream.Create(0, -1)) return {};
    common::CStateArchive archive(&stream);
    if (!Cpu().SaveState(&archive)) return {};
    return Contents(stream);
}

// Nothing is reset first; a caller that needs a known starting point calls ResetCpu before this.
bool LoadCpu(const Bytes& state) {
    Input input(state);
    common::CStateArchive archive(&input.stream);
    return Cpu().LoadState(&archive, nullptr);
}

}  // namespace fuzz
