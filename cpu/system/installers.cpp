/*
 * Fills the accessor slots of a segment object from one constant table and switches the emulated
 * CPU between real, protected and virtual-8086 mode. The installers for those modes record the
 * accessor kind and paging flag in the segment, then InstallColumn copies one table column and
 * resets the global stack, near-jump and near-RET pointers that depend on SS or CS. ColumnFor
 * reads X86LongSubMode, so a mode switch sets that global before it installs anything. The partial
 * installers replace only the slots a real-mode load can affect and leave the recorded kind alone.
 */
#include "cpu/system/installers.h"

#include <algorithm>
#include <initializer_list>

#include "cpu/access/access.h"
#include "cpu/access/selectors.h"
#include "cpu/core/branches.h"
#include "cpu/core/caches.h"
#include "cpu/core/segments.h"
#include "cpu/paging/paging.h"

namespace {

// The installer table: per slot, what each set puts there. Null: the slot
// is left as it is (the RMW write halves, which the read selectors pair).
// An RMW write row is installed with its read row, so a read half that is
// no selector always has its write half beside it.
enum Column { kRealSet, kProtSet, k64BitSet, kV86Set, kGenericSet, kColumns };

// Which partial installs take a row: the write and RMW read slots (a
// real-mode load that changed only the page-cache kind), the push slots
// (with them, a real-mode SS load).
enum RowGroup : u8 { kOther, kWrites, kPushes };

// The slot is a pointer to member, so one loop can fill any segment object. The set array is
// indexed by Column: its five entries must stay in the order real, protected, 64-bit,
// virtual-8086, generic.
struct SlotRow {
    X86AccessorFn X86SegmentRegister::*slot;
    RowGroup group;
    X86AccessorFn set[kColumns];
};

using S = X86SegmentRegister;
// PopQword, PushQword and the three SystemRead slots hold the same function in every column.
// PushQword can therefore stay outside kPushes: a real-mode SS load has nothing to change there.
constexpr SlotRow kSlotRows[] = {
    {&S::ReadByte, kOther, {MemReadByteSelectReal, MemReadByteSelectProt, MemReadByteSlot64, MemReadByteSelectV86, MemReadByteOperand}},
    {&S::ReadWord, kOther, {MemReadWordSelectReal, MemReadWordSelectProt, MemReadWordSlot64, MemReadWordSelectV86, MemReadWordOperand}},
    {&S::ReadDword, kOther, {MemReadDwordSelectReal, MemReadDwordSelectProt, MemReadDwordSlot64, MemReadDwordSelectV86, MemReadDwordOperand}},
    {&S::ReadQword, kOther, {MemReadQwordSelectReal, MemReadQwordSelectProt, MemReadQwordSlot64, MemReadQwordSelectV86, MemReadQwordOperand}},
    {&S::WriteByte, kWrites, {MemWriteByteSelectReal, MemWriteByteSelectProt, MemWriteByteSlot64, MemWriteByteSelectV86, MemWriteByteOperand}},
    {&S::WriteWord, kWrites, {MemWriteWordSelectReal, MemWriteWordSelectProt, MemWriteWordSlot64, MemWriteWordSelectV86, MemWriteWordOperand}},
    {&S::WriteDword, kWrites, {MemWriteDwordSelectReal, MemWriteDwordSelectProt, MemWriteDwordSlot64, MemWriteDwordSelectV86, MemWriteDwordOperand}},
    {&S::WriteQword, kWrites, {MemWriteQwordSelectReal, MemWriteQwordSelectProt, MemWriteQwordSlot64, MemWriteQwordSelectV86, MemWriteQwordOperand}},
    {&S::RmwReadByte, kWrites, {MemRmwReadByteSelectReal, MemRmwReadByteSelectProt, MemRmwReadByteSlot64, MemRmwReadByteSelectV86, MemRmwReadByteOperand}},
    {&S::RmwReadWord, kWrites, {MemRmwReadWordSelectReal, MemRmwReadWordSelectProt, MemRmwReadWordSlot64, MemRmwReadWordSelectV86, MemRmwReadWordOperand}},
    {&S::RmwReadDword, kWrites, {MemRmwReadDwordSelectReal, MemRmwReadDwordSelectProt, MemRmwReadDwordSlot64, MemRmwReadDwordSelectV86, MemRmwReadDwordOperand}},
    {&S::RmwWriteByte, kWrites, {nullptr, nullptr, MemRmwWriteByteSlot64, nullptr, MemRmwWriteByteOperand}},
    {&S::RmwWriteWord, kWrites, {nullptr, nullptr, MemRmwWriteWordSlot64, nullptr, MemRmwWriteWordOperand}},
    {&S::RmwWriteDword, kWrites, {nullptr, nullptr, MemRmwWriteDwordSlot64, nullptr, MemRmwWriteDwordOperand}},
    {&S::PopWord, kOther, {MemPopWordSelectReal, MemPopWordSelectProt, MemPopWord, MemPopWordSelectV86, MemPopWord}},
    {&S::PopDword, kOther, {MemPopDwordSelectReal, MemPopDwordSelectProt, MemPopDword, MemPopDwordSelectV86, MemPopDword}},
    {&S::PushWord, kPushes, {MemPushWordSelectReal, MemPushWordSelectProt, MemPushWord, MemPushWordSelectV86, MemPushWord}},
    {&S::PushDword, kPushes, {MemPushDwordSelectReal, MemPushDwordSelectProt, MemPushDword, MemPushDwordSelectV86, MemPushDword}},
    {&S::PopQword, kOther, {MemPopQword, MemPopQword, MemPopQword, MemPopQword, MemPopQword}},
    {&S::PushQword, kOther, {MemPushQword, MemPushQword, MemPushQword, MemPushQword, MemPushQword}},
    {&S::SystemReadByte, kOther, {MemReadByteOperand, MemReadByteOperand, MemReadByteOperand, MemReadByteOperand, MemReadByteOperand}},
    {&S::SystemReadWord, kOther, {MemReadWordOperand, MemReadWordOperand, MemReadWordOperand, MemReadWordOperand, MemReadWordOperand}},
    {&S::SystemReadDword, kOther, {MemReadDwordOperand, MemReadDwordOperand, MemReadDwordOperand, MemReadDwordOperand, MemReadDwordOperand}},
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
// Shared by the 64-bit and the generic column.
constexpr StackColumn kChecked{MemReadStackWordChecked,  MemReadStackDwordChecked,  MemReadStackQwordChecked,
                               MemWriteStackWordChecked, MemWriteStackDwordChecked, MemWriteStackQwordChecked};
// Indexed by Column, so the order of the rows must follow that enum.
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
    // Tested first, so 64-bit code wins over both the requested set and forced generic forms.
    // Sub-mode 1 gives k64BitSet even for kRealSet; sub-mode -1, compatibility mode, falls through
    // and keeps kProtSet unless generic forms are forced.
    if (X86LongSubMode > 0) return k64BitSet;
    return X86ForceGenericAccessors ? kGenericSet : set;
}

// Rows of the given groups (all of them when none is given).
void InstallSlots(X86SegmentRegister& s, Column set, std::initializer_list<RowGroup> groups = {}) {
    const Column c = ColumnFor(set);
    for (const SlotRow& row : kSlotRows) {
        const bool taken = groups.size() == 0 || std::find(groups.begin(), groups.end(), row.group) != groups.end();
        // With the kWrites group ten rows are taken. In the real column the three RMW write halves
        // are null, so seven slots change; in the generic or 64-bit column all ten do.
        if (taken && row.set[c] != nullptr) s.*row.slot = row.set[c];
    }
}

// These six pointers are global and serve the current SS. Calling this for another segment would
// change how the stack is reached.
void InstallStackAccessors(Column set) {
    const StackColumn& c = kStackColumns[ColumnFor(set)];
    X86StackReadWordAt = c.readWord;
    X86StackReadDwordAt = c.readDword;
    X86StackReadQwordAt = c.readQword;
    X86StackWriteWordAt = c.writeWord;
    X86StackWriteDwordAt = c.writeDword;
    X86StackWriteQwordAt = c.writeQword;
}

// The full install. It leaves AccessorKind and PagingFlag to its callers, which is how the generic
// installer can change the slots without changing the recorded kind.
void InstallColumn(X86SegmentRegister& s, Column set) {
    X86BumpSegmentGeneration(s);
    InstallSlots(s, set);
    s.TranslateCode = X86SelectCodeTranslator;
    if (s.RegisterNumber == kSegNumberSs) InstallStackAccessors(set);
    // A new CS takes the near-jump continuations back to their selectors;
    // a new CS or SS the near RET handlers to the generic ones.
    if (&s == &X86SegCs) X86ResetJumpContinuations();
    // A near RET pops through SS and continues in CS, so a change of either one makes a
    // specialised handler stale.
    if (&s == &X86SegCs || &s == &X86SegSs) {
        retNearWord = X86RetNearWord;
        retNearDword = X86RetNearDword;
    }
}

// Bits of the attribute word the mode switches write.
constexpr u32 kRealCodeAttributes = kSegPresent | kSegCode | kSegReadable | kSegWritable;
constexpr u32 kRealDataAttributes = kSegPresent | kSegData | kSegReadable | kSegWritable;

// The budget stops at zero: 50 less 20 leaves 30, but 15 less 20 leaves 0, not -5.
void ChargeCycles(i32 cycles) { CpuCycleBudget = CpuCycleBudget <= cycles ? 0 : CpuCycleBudget - cycles; }

// What every mode switch does to the long-mode state, once the new
// sub-mode is set: the high half of RIP goes, the masks follow the mode.
void LeaveLongMode() {
    // This also runs on entry into compatibility mode, where the instruction pointer is 32 bits
    // wide.
    X86Rip &= 0xFFFFFFFFull;
    X86FollowCodeMode();
}

// Callers pass keep as true only when the switch leaves the long sub-mode as it was.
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

// The kind is recorded as protected even when ColumnFor chooses the 64-bit or generic column. A
// later reinstall can then choose afresh, for example the protected column once sub-mode 1 has
// become -1.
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

// Kind, paging flag and plain read slots stay as they are, so the segment must already carry the
// real-mode set.
void X86InstallRealWriteAccessors(X86SegmentRegister& segment) {
    X86BumpSegmentGeneration(segment);
    InstallSlots(segment, kRealSet, {kWrites});
}

void X86InstallRealStackWriteAccessors(X86SegmentRegister& segment) {
    X86BumpSegmentGeneration(segment);
    InstallSlots(segment, kRealSet, {kWrites, kPushes});
    // The stack column is installed whole, so the stack reads go back to their selectors along
    // with the writes.
    InstallStackAccessors(kRealSet);
}

// Takes kind and paging flag from the segment itself, so the same set is chosen again under the
// current sub-mode and force flag. Needed when one of those changes while the segment stays
// loaded.
void X86ReinstallSegmentAccessors(X86SegmentRegister& segment) {
    X86BumpSegmentGeneration(segment);
    switch (segment.AccessorKind) {
        case kAccessorsReal: X86InstallRealAccessors(segment); break;
        case kAccessorsProtected: X86InstallProtAccessors(segment, segment.PagingFlag != 0); break;
        case kAccessorsV86: X86InstallV86Accessors(segment, segment.PagingFlag != 0); break;
        default: X86InstallGenericAccessors(segment); break;
    }
}

// Unlike a full install, this keeps the near-jump continuations and the near RET handlers.
void X86InstallRealCodeWriteAccessors(X86SegmentRegister& segment) {
    X86InstallRealWriteAccessors(segment);
    segment.TranslateCode = X86SelectCodeTranslator;
}

void X86ResetCodeTranslator(X86SegmentRegister& segment) {
    X86BumpSegmentGeneration(segment);
    segment.TranslateCode = X86SelectCodeTranslator;
}

bool X86EnterRealMode(u8 force) {
    const bool keep = X86LongSubMode == 0;
    if (X86CpuMode == 0 && keep && !force) return true;
    if (X86MachineFlag3) X86DosModeFlag = 1;
    ChargeCycles(20);
    // Must come before LeaveLongMode, whose masks follow the sub-mode, and before the installs
    // below, where a value of 1 would select the 64-bit column.
    X86LongSubMode = 0;
    LeaveLongMode();
    X86PagingOn = X86PaePaging = 0;
    X86InterruptShadow = 1;
    X86CpuMode = 0;
    X86SetCpl(0);
    // Only the 16-bit IP survives: 0x12345 becomes 0x2345.
    X86Rip &= 0xFFFF;
    // Clears PE alone; the other CR0 bits keep their values, and paging is turned off through
    // X86PagingOn above.
    X86Cr0 &= ~1ull;
    X86SegCs.Dpl = 0;
    // CS keeps its default-size bit, so a 32-bit code segment stays 32-bit in real mode. The data
    // segments lose theirs in the loop below.
    X86SegCs.Attributes = kRealCodeAttributes | (X86SegCs.Attributes & kSegBig);
    for (X86SegmentRegister* s : {&X86SegSs, &X86SegEs, &X86SegDs, &X86SegFs, &X86SegGs}) {
        s->Dpl = 0;
        s->Attributes = kRealDataAttributes;
    }
    X86StackAddressSize = 0;
    for (X86SegmentRegister* s : {&X86SegFs, &X86SegGs}) {
        // FS or GS with a nonzero selector keeps its cached limit, even one above 64 KB; only a
        // null one gets the 64 KB limit.
        if (s->Selector != 0) continue;
        s->Limit = 0xFFFF;
        s->LowerBound = 0;
        s->UpperBound = 0xFFFF;
    }
    FlushForModeSwitch(keep);
    for (int i = 0; i < 6; ++i) X86InstallRealAccessors(*X86SegmentTable[i]);
    JitCodePos = kJitNoPosition;
    return true;
}

bool X86EnterProtectedMode(u8 force, u8 longMode) {
    const i32 oldSubMode = X86LongSubMode;
    // In protected mode only force, or long-mode entry from sub-mode 0, goes further. A call with
    // longMode 0 while the sub-mode is nonzero returns here too unless forced.
    if (X86CpuMode == 1 && !(longMode && oldSubMode == 0) && !force) return true;
    X86LongSubMode = longMode ? -1 : 0;
    X86PagingOn = (X86Cr0 >> 31) & 1;
    // Long mode implies PAE whatever CR4 says, but without CR0 bit 31 the result is 0 in either
    // case. Both paging values must be ready before the installers below take X86PagingOn.
    X86PaePaging = X86PagingOn && (longMode || (X86Cr4 & 0x20));
    LeaveLongMode();
    ChargeCycles(20);
    X86InterruptShadow = 1;
    X86CpuMode = 1;
    X86SetCpl(0);
    JitCodePos = kJitNoPosition;
    for (int i = 0; i < 6; ++i) X86InstallProtAccessors(*X86SegmentTable[i], X86PagingOn);
    // Going from sub-mode 0 to 0 keeps; going from 0 to -1 or from 1 to -1 does not.
    FlushForModeSwitch(X86LongSubMode == oldSubMode);
    return true;
}

bool X86EnterV86Mode(u8 force) {
    const bool keep = X86LongSubMode == 0;
    if (X86CpuMode == 2 && keep && !force) return true;
    if (X86DosModeFlag && X86MachineFlag3) X86DosModeFlag = 0;
    ChargeCycles(25);
    X86LongSubMode = 0;
    LeaveLongMode();
    X86InterruptShadow = 1;
    X86CpuMode = 2;
    X86PagingOn = (X86Cr0 >> 31) & 1;
    X86PaePaging = X86PagingOn && (X86Cr4 & 0x20);
    X86SetCpl(3);
    X86Rip &= 0xFFFF;
    for (int i = 0; i < 6; ++i) {
        X86SegmentRegister& s = *X86SegmentTable[i];
        s.PageCacheKind = 0;
        // Selector 0x1234 gives base 0x12340, so the last reachable byte is at 0x2233F.
        s.Base = static_cast<u64>(s.Selector) << 4;
        s.Limit = 0xFFFF;
        s.Dpl = 3;
        s.LowerBound = 0;
        s.UpperBound = 0xFFFF;
        // CS does not keep kSegBig here, unlike on entry to real mode, so the code runs with
        // 16-bit defaults.
        s.Attributes = &s == &X86SegCs ? kRealCodeAttributes : kRealDataAttributes;
    }
    X86StackAddressSize = 0;
    for (int i = 0; i < 6; ++i) X86InstallV86Accessors(*X86SegmentTable[i], X86PagingOn);
    JitCodePos = kJitNoPosition;
    FlushForModeSwitch(keep);
    return true;
}
