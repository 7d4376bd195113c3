// The hardware task switch between 32- and 16-bit TSSs: the outgoing
// task's registers into its TSS, the busy bits and back link in the GDT,
// the new task's LDT, CR3, flags, registers and segments, NT, CR0.TS and
// DR7.
#include <cstring>

#include "cpu/core/caches.h"
#include "cpu/core/segments.h"
#include "cpu/paging/paging.h"
#include "cpu/system/body_helpers.h"
#include "cpu/system/system.h"
#include "cpu/system/system_steps.h"
#include "foundation/little_endian.h"

using namespace x86sys;

namespace {

constexpr u32 kTss32MinLimit = 0x67;
constexpr u32 kTss16MinLimit = 0x2B;
constexpr u32 kBusyBit = 0x200;  // in the high dword

// The GDT entry of a TSS selector, as the switch addresses it.
X86Descriptor GdtEntry(u16 selector, u32 low, u32 high) {
    X86Descriptor d;
    d.low = low;
    d.high = high;
    d.address = static_cast<u32>(X86GdtrBase + (selector & 0xFFF8)) & X86MemoryMapView.addressMask;
    return d;
}

// JMP and IRET leave the old task: its descriptor loses the busy bit.
bool ClearOldBusy() {
    const u16 old = X86Tr.Selector;
    if (NullSelector(old)) return true;
    const u16 code = SelectorCode(old);
    if ((old & 4) || (old & 0xFFF8) + 7u > X86GdtrLimit) return GpFault(code);
    X86Descriptor d;
    if (!X86FetchDescriptor(old, &d)) return false;
    if (((d.high >> 8) & 0x15) != 1) return GpFault(code);
    if (!(d.high & kBusyBit)) return true;
    if (!d.Present()) return NpFault(code);
    d.high &= ~kBusyBit;
    if (!X86StoreDescriptor(d)) return false;
    X86Tr.Attributes &= ~kSegBusy;
    X86Tr.RawDescriptor[5] &= ~0x02;
    return true;
}

// Registers of the new task whose loads failed are left unusable; the
// switch goes on and raises #TS at its end.
struct NewTask {
    bool failed = false;
    void Check(bool ok, X86SegmentRegister* segment = nullptr) {
        if (ok) return;
        failed = true;
        if (segment) X86MakeSegmentNull(*segment);
    }
};

void LoadDataSegment(NewTask& task, X86SegmentRegister& s, u16 selector) {
    const bool ok = X86LoadSegmentProt(s, selector, 0);
    task.Check(ok, &s);
    s.PageCacheKind = X86DerivePageCacheKind(s);
    X86ReinstallSegmentAccessors(s);
}

// RFLAGS from the image under the writable mask; the mode follows VM.
void LoadFlags(NewTask& task, u32 image) {
    const u64 old = X86Rflags;
    X86Rflags = (X86Rflags & ~X86EflagsMask) | (image & X86EflagsMask) | 2;
    if (!X86FinishFlagsWrite()) {
        X86Rflags = old;
        task.failed = true;
    }
}

void LoadLdt(NewTask& task, u16 selector) {
    if (!X86Lldt(selector)) {
        X86MakeSegmentNull(X86Ldtr);
        task.failed = true;
    }
}

void LoadStackAndCode(NewTask& task, u16 ss, u16 cs) {
    task.Check(X86LoadStackSegmentProt(X86SegSs, ss, 0), &X86SegSs);
    task.Check(X86LoadCodeSegmentProt(X86SegCs, cs), &X86SegCs);
}

void LoadTask32(NewTask& task, const u8* t) {
    const u16 ldt = common::GetLe16(t + 96);
    if (X86CpuMode == 1) {
        LoadLdt(task, ldt);
        LoadFlags(task, common::GetLe32(t + 36));
    } else {
        LoadFlags(task, common::GetLe32(t + 36));
        LoadLdt(task, ldt);
    }
    for (int r = 0; r < 8; ++r) X86Gpr[r] = (X86Gpr[r] & ~0xFFFFFFFFull) | common::GetLe32(t + 40 + 4 * r);
    X86Rip = (X86Rip & ~0xFFFFFFFFull) | common::GetLe32(t + 32);
    task.Check(PageWriteCr3(common::GetLe32(t + 28), false));
    LoadDataSegment(task, X86SegEs, common::GetLe16(t + 72));
    LoadDataSegment(task, X86SegDs, common::GetLe16(t + 84));
    LoadDataSegment(task, X86SegFs, common::GetLe16(t + 88));
    LoadDataSegment(task, X86SegGs, common::GetLe16(t + 92));
    LoadStackAndCode(task, common::GetLe16(t + 80), common::GetLe16(t + 76));
}

void LoadTask16(NewTask& task, const u8* t) {
    LoadFlags(task, common::GetLe16(t + 16));
    LoadLdt(task, common::GetLe16(t + 42));
    for (int r = 0; r < 8; ++r) X86Gpr[r] = (X86Gpr[r] & ~0xFFFFFFFFull) | common::GetLe16(t + 18 + 2 * r);
    X86Rip = (X86Rip & ~0xFFFFFFFFull) | common::GetLe16(t + 14);
    LoadDataSegment(task, X86SegEs, common::GetLe16(t + 34));
    LoadDataSegment(task, X86SegDs, common::GetLe16(t + 40));
    for (X86SegmentRegister* s : {&X86SegFs, &X86SegGs}) {
        X86MakeSegmentNull(*s);
        X86ReinstallSegmentAccessors(*s);
    }
    LoadStackAndCode(task, common::GetLe16(t + 38), common::GetLe16(t + 36));
}

}  // namespace

bool X86TaskSwitch(X86SegmentRegister& current, u16 selector, u32 low, u32 high, u32 kind) {
    const u16 code = SelectorCode(selector);
    const bool new32 = (high & 0x800) != 0;
    const bool old32 = (current.Attributes & kSegBig) != 0;
    const u32 newLimit = (high & 0xF0000) | (low & 0xFFFF);
    if (!(high & 0x800000) && newLimit < (new32 ? kTss32MinLimit : kTss16MinLimit)) return TsFault(code);
    const u32 base = (low >> 16) | (high & 0xFF) << 16 | (high & 0xFF000000);
    u8 image[104] = {};
    if (!(new32 ? X86ReadTss32(base, image) : X86ReadTss16State(base, image))) return false;
    if (current.Limit < (old32 ? kTss32MinLimit : kTss16MinLimit)) return TsFault(code);
    const u32 oldBase = static_cast<u32>(current.Base);
    if (!(old32 ? X86SaveTss32(oldBase, static_cast<i32>(kind)) : X86WriteTss16State(oldBase, kind))) return false;
    if ((kind == kTaskSwitchJmp || kind == kTaskSwitchIret) && !ClearOldBusy()) return false;
    const u16 oldSelector = current.Selector;

    // The new task: from here a failing load only marks the switch for #TS.
    const bool setBusy = kind != kTaskSwitchIret;
    const u32 busyHigh = high | kBusyBit;
    SetRawDescriptor(current, low, busyHigh);
    current.Selector = selector;
    current.PageCacheKind = 0;
    X86DecodeDescriptor(current, nullptr);
    current.Dpl = 3;
    X86Dr[7] &= 0xFFFFFEAA;
    NewTask task;
    X86SuppressFaults(false);
    if (new32) {
        LoadTask32(task, image);
    } else {
        LoadTask16(task, image);
    }
    if (setBusy) task.Check(X86StoreDescriptor(GdtEntry(selector, low, busyHigh)));
    if (kind == kTaskSwitchCall || kind == kTaskSwitchInterrupt) {
        task.Check(new32 ? MemSystemWriteDword(base, oldSelector, true) : MemSystemWriteWord(base, oldSelector, true));
        X86Rflags |= 1u << kFlagNt;
    }
    X86FpuTrapFlag = 1;
    ResetCodePosition();
    X86WaitTrapFlag = (X86Cr0 & 2) ? 1 : 0;
    X86Cr0 |= 8;
    if (X86CpuMode == 1) {
        X86SetCpl(X86SegCs.Selector & 3);
    } else {
        X86SetCpl(X86CpuMode == 2 ? 3 : 0);
    }
    X86RestoreFaults(false);
    // The fault is the new task's: it stops before its first instruction,
    // so nothing of the switch is rolled back or restarted.
    if (task.failed) X86RaiseException(kVectorInvalidTss, code, false);
    return true;
}
