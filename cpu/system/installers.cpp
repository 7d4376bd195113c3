#include "cpu/system/installers.h"

#include "cpu/access/access.h"
#include "cpu/access/selectors.h"
#include "cpu/core/caches.h"
#include "cpu/core/segments.h"
#include "cpu/paging/paging.h"

namespace {

// The installer table: per slot, what each set puts there. Null: the slot
// is left as it is (the RMW write halves, which the read selectors pair).
enum Column { kRealSet, kProtSet, k64BitSet, kV86Set, kGenericSet, kColumns };

struct SlotRow {
    X86AccessorFn X86SegmentRegister::*slot;
    // One of the slots a real-mode load that changed only the page-cache
    // kind installs again.
    bool realWrite;
    X86AccessorFn set[kColumns];
};

using S = X86SegmentRegister;
constexpr SlotRow kSlotRows[] = {
    {&S::ReadByte, false, {MemReadByteSelectReal, MemReadByteSelectProt, MemReadByteSlot64, MemReadByteSelectV86, MemReadByteOperand}},
    {&S::ReadWord, false, {MemReadWordSelectReal, MemReadWordSelectProt, MemReadWordSlot64, MemReadWordSelectV86, MemReadWordOperand}},
    {&S::ReadDword, false, {MemReadDwordSelectReal, MemReadDwordSelectProt, MemReadDwordSlot64, MemReadDwordSelectV86, MemReadDwordOperand}},
    {&S::ReadQword, false, {MemReadQwordSelectReal, MemReadQwordSelectProt, MemReadQwordSlot64, MemReadQwordSelectV86, MemReadQwordOperand}},
    {&S::WriteByte, true, {MemWriteByteSelectReal, MemWriteByteSelectProt, MemWriteByteSlot64, MemWriteByteSelectV86, MemWriteByteOperand}},
    {&S::WriteWord, true, {MemWriteWordSelectReal, MemWriteWordSelectProt, MemWriteWordSlot64, MemWriteWordSelectV86, MemWriteWordOperand}},
    {&S::WriteDword, true, {MemWriteDwordSelectReal, MemWriteDwordSelectProt, MemWriteDwordSlot64, MemWriteDwordSelectV86, MemWriteDwordOperand}},
    {&S::WriteQword, true, {MemWriteQwordSelectReal, MemWriteQwordSelectProt, MemWriteQwordSlot64, MemWriteQwordSelectV86, MemWriteQwordOperand}},
    {&S::RmwReadByte, true, {MemRmwReadByteSelectReal, MemRmwReadByteSelectProt, MemRmwReadByteSlot64, MemRmwReadByteSelectV86, MemRmwReadByteOperand}},
    {&S::RmwReadWord, true, {MemRmwReadWordSelectReal, MemRmwReadWordSelectProt, MemRmwReadWordSlot64, MemRmwReadWordSelectV86, MemRmwReadWordOperand}},
    {&S::RmwReadDword, true, {MemRmwReadDwordSelectReal, MemRmwReadDwordSelectProt, MemRmwReadDwordSlot64, MemRmwReadDwordSelectV86, MemRmwReadDwordOperand}},
    {&S::RmwWriteByte, false, {nullptr, nullptr, MemRmwWriteByteSlot64, nullptr, MemRmwWriteByteOperand}},
    {&S::RmwWriteWord, false, {nullptr, nullptr, MemRmwWriteWordSlot64, nullptr, MemRmwWriteWordOperand}},
    {&S::RmwWriteDword, false, {nullptr, nullptr, MemRmwWriteDwordSlot64, nullptr, MemRmwWriteDwordOperand}},
    {&S::PopWord, false, {MemPopWordSelectReal, MemPopWordSelectProt, MemPopWord, MemPopWordSelectV86, MemPopWord}},
    {&S::PopDword, false, {MemPopDwordSelectReal, MemPopDwordSelectProt, MemPopDword, MemPopDwordSelectV86, MemPopDword}},
    {&S::PushWord, false, {MemPushWordSelectReal, MemPushWordSelectProt, MemPushWord, MemPushWordSelectV86, MemPushWord}},
    {&S::PushDword, false, {MemPushDwordSelectReal, MemPushDwordSelectProt, MemPushDword, MemPushDwordSelectV86, MemPushDword}},
    {&S::PopQword, false, {MemPopQword, MemPopQword, MemPopQword, MemPopQword, MemPopQword}},
    {&S::PushQword, false, {MemPushQword, MemPushQword, MemPushQword, MemPushQword, MemPushQword}},
    {&S::SystemReadByte, false, {MemReadByteOperand, MemReadByteOperand, MemReadByteOperand, MemReadByteOperand, MemReadByteOperand}},
    {&S::SystemReadWord, false, {MemReadWordOperand, MemReadWordOperand, MemReadWordOperand, MemReadWordOperand, MemReadWordOperand}},
    {&S::SystemReadDword, false, {MemReadDwordOperand, MemReadDwordOperand, MemReadDwordOperand, MemReadDwordOperand, MemReadDwordOperand}},
};

// The stack accessors at an explicit SS offset, installed with SS.
struct StackColumn {
    X86StackReadWordFn readWord;
    X86StackReadDwordFn readDword;
    X86StackReadQwordFn readQword;
    X86StackWriteWordFn writeWord;
    X86StackWriteDwordFn writeDword;
    X86StackWriteQwordFn writeQword;
};
constexpr StackColumn kChecked{MemReadStackWordChecked,  MemReadStackDwordChecked,  MemReadStackQwordChecked,
                               MemWriteStackWordChecked, MemWriteStackDwordChecked, MemWriteStackQwordChecked};
constexpr StackColumn kStackColumns[kColumns] = {
    {MemReadStackWordSelectReal, MemReadStackDwordSelectReal, MemReadStackQwordSelectReal, MemWriteStackWordSelectReal,
     MemWriteStackDwordSelectReal, MemWriteStackQwordSelectReal},
    {MemReadStackWordSelectProt, MemReadStackDwordSelectProt, MemReadStackQwordSelectProt, MemWriteStackWordSelectProt,
     MemWriteStackDwordSelectProt, MemWriteStackQwordSelectProt},
    kChecked,
    {MemReadStackWordSelectV86, MemReadStackDwordSelectV86, MemReadStackQwordSelectV86, MemWriteStackWordSelectV86,
     MemWriteStackDwordSelectV86, MemWriteStackQwordSelectV86},
    kChecked,
};

// The column a set installs: in 64-bit code the 64-bit column (generic
// forms that take the linear address), elsewhere the generic one whenever
// generic forms are forced.
Column ColumnFor(Column set) {
    if (X86LongSubMode > 0) return k64BitSet;
    return X86ForceGenericAccessors ? kGenericSet : set;
}

void InstallSlots(X86SegmentRegister& s, Column set, bool realWriteOnly) {
    const Column c = ColumnFor(set);
    for (const SlotRow& row : kSlotRows) {
        if ((realWriteOnly && !row.realWrite) || row.set[c] == nullptr) continue;
        s.*row.slot = row.set[c];
    }
}

void InstallColumn(X86SegmentRegister& s, Column set) {
    X86BumpSegmentGeneration(s);
    InstallSlots(s, set, false);
    s.TranslateCode = X86SelectCodeTranslator;
    if (s.RegisterNumber == kSegNumberSs) {
        const StackColumn& c = kStackColumns[ColumnFor(set)];
        X86StackReadWordAt = c.readWord;
        X86StackReadDwordAt = c.readDword;
        X86StackReadQwordAt = c.readQword;
        X86StackWriteWordAt = c.writeWord;
        X86StackWriteDwordAt = c.writeDword;
        X86StackWriteQwordAt = c.writeQword;
    }
}

// Bits of the attribute word the mode switches write.
constexpr u32 kRealCodeAttributes = kSegPresent | kSegCode | kSegReadable | kSegWritable;
constexpr u32 kRealDataAttributes = kSegPresent | kSegData | kSegReadable | kSegWritable;

void ChargeCycles(i32 cycles) { CpuCycleBudget = CpuCycleBudget <= cycles ? 0 : CpuCycleBudget - cycles; }

// What every mode switch does to the long-mode state: the high halves of
// the address mask and RIP go.
void LeaveLongMode() {
    X86MemoryMapView.addressMask &= 0xFFFFFFFFull;
    X86Rip &= 0xFFFFFFFFull;
}

void FlushForModeSwitch(bool keep) {
    PageFlushTlb(keep);
    X86InvalidateLinearPageCaches(keep);
}

}  // namespace

void X86InstallRealAccessors(X86SegmentRegister& segment) {
    segment.AccessorKind = kAccessorsReal;
    segment.PagingFlag = 0;
    InstallColumn(segment, kRealSet);
}

void X86InstallProtAccessors(X86SegmentRegister& segment, u8 paging) {
    segment.AccessorKind = kAccessorsProtected;
    segment.PagingFlag = paging;
    InstallColumn(segment, kProtSet);
}

void X86InstallV86Accessors(X86SegmentRegister& segment, u8 paging) {
    segment.AccessorKind = kAccessorsV86;
    segment.PagingFlag = paging;
    segment.PageCacheKind = 0;
    InstallColumn(segment, kV86Set);
}

void X86InstallGenericAccessors(X86SegmentRegister& segment) { InstallColumn(segment, kGenericSet); }

void X86InstallRealWriteAccessors(X86SegmentRegister& segment) {
    X86BumpSegmentGeneration(segment);
    InstallSlots(segment, kRealSet, true);
}

void X86InstallRealCodeWriteAccessors(X86SegmentRegister& segment) {
    X86InstallRealWriteAccessors(segment);
    segment.TranslateCode = X86SelectCodeTranslator;
}

void X86ResetCodeTranslator(X86SegmentRegister& segment) {
    X86BumpSegmentGeneration(segment);
    segment.TranslateCode = X86SelectCodeTranslator;
}

bool X86EnterProtectedMode(u8 force, u8 longMode) {
    const i32 oldSubMode = X86LongSubMode;
    if (X86CpuMode == 1 && !(longMode && oldSubMode == 0) && !force) return true;
    X86LongSubMode = longMode ? -1 : 0;
    X86PagingOn = (X86Cr0 >> 31) & 1;
    X86PaePaging = X86PagingOn && (longMode || (X86Cr4 & 0x20));
    LeaveLongMode();
    ChargeCycles(20);
    X86InterruptShadow = 1;
    X86CpuMode = 1;
    X86SetCpl(0);
    JitCodePos = 0x7FFFFFFF;
    for (int i = 0; i < 6; ++i) X86InstallProtAccessors(*X86SegmentTable[i], X86PagingOn);
    FlushForModeSwitch(X86LongSubMode == oldSubMode);
    return true;
}

bool X86EnterV86Mode(u8 force) {
    const bool keep = X86LongSubMode == 0;
    if (X86CpuMode == 2 && keep && !force) return true;
    if (X86DosModeFlag && X86MachineFlag3) X86DosModeFlag = 0;
    ChargeCycles(25);
    LeaveLongMode();
    X86LongSubMode = 0;
    X86InterruptShadow = 1;
    X86CpuMode = 2;
    X86PagingOn = (X86Cr0 >> 31) & 1;
    X86PaePaging = X86PagingOn && (X86Cr4 & 0x20);
    X86SetCpl(3);
    X86Rip &= 0xFFFF;
    for (int i = 0; i < 6; ++i) {
        X86SegmentRegister& s = *X86SegmentTable[i];
        s.PageCacheKind = 0;
        s.Base = static_cast<u64>(s.Selector) << 4;
        s.Limit = 0xFFFF;
        s.Dpl = 3;
        s.LowerBound = 0;
        s.UpperBound = 0xFFFF;
        s.Attributes = &s == &X86SegCs ? kRealCodeAttributes : kRealDataAttributes;
    }
    X86StackAddressSize = 0;
    for (int i = 0; i < 6; ++i) X86InstallV86Accessors(*X86SegmentTable[i], X86PagingOn);
    JitCodePos = 0x7FFFFFFF;
    FlushForModeSwitch(keep);
    return true;
}
