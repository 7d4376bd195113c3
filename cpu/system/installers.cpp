#include "cpu/system/installers.h"

#include "cpu/access/access.h"
#include "cpu/access/selectors.h"
#include "cpu/core/caches.h"
#include "cpu/core/segments.h"
#include "cpu/paging/paging.h"

namespace {

// One column of the installer table: what goes into the data slots, the SS
// slots and the stack pointers.
struct AccessorColumn {
    X86AccessorFn readByte, readWord, readDword, readQword;
    X86AccessorFn writeByte, writeWord, writeDword, writeQword;
    X86AccessorFn rmwReadByte, rmwReadWord, rmwReadDword;
    // Null: the write halves stay as the read selectors left them.
    X86AccessorFn rmwWriteByte, rmwWriteWord, rmwWriteDword;
    X86AccessorFn popWord, popDword, pushWord, pushDword;
    X86StackReadWordFn stackReadWord;
    X86StackReadDwordFn stackReadDword;
    X86StackReadQwordFn stackReadQword;
    X86StackWriteWordFn stackWriteWord;
    X86StackWriteDwordFn stackWriteDword;
    X86StackWriteQwordFn stackWriteQword;
};

constexpr AccessorColumn kRealColumn{
    MemReadByteSelectReal,      MemReadWordSelectReal,      MemReadDwordSelectReal,      MemReadQwordSelectReal,
    MemWriteByteSelectReal,     MemWriteWordSelectReal,     MemWriteDwordSelectReal,     MemWriteQwordSelectReal,
    MemRmwReadByteSelectReal,   MemRmwReadWordSelectReal,   MemRmwReadDwordSelectReal,   nullptr,
    nullptr,                    nullptr,                    MemPopWordSelectReal,        MemPopDwordSelectReal,
    MemPushWordSelectReal,      MemPushDwordSelectReal,     MemReadStackWordSelectReal,  MemReadStackDwordSelectReal,
    MemReadStackQwordSelectReal, MemWriteStackWordSelectReal, MemWriteStackDwordSelectReal,
    MemWriteStackQwordSelectReal,
};

constexpr AccessorColumn kProtColumn{
    MemReadByteSelectProt,      MemReadWordSelectProt,      MemReadDwordSelectProt,      MemReadQwordSelectProt,
    MemWriteByteSelectProt,     MemWriteWordSelectProt,     MemWriteDwordSelectProt,     MemWriteQwordSelectProt,
    MemRmwReadByteSelectProt,   MemRmwReadWordSelectProt,   MemRmwReadDwordSelectProt,   nullptr,
    nullptr,                    nullptr,                    MemPopWordSelectProt,        MemPopDwordSelectProt,
    MemPushWordSelectProt,      MemPushDwordSelectProt,     MemReadStackWordSelectProt,  MemReadStackDwordSelectProt,
    MemReadStackQwordSelectProt, MemWriteStackWordSelectProt, MemWriteStackDwordSelectProt,
    MemWriteStackQwordSelectProt,
};

constexpr AccessorColumn kV86Column{
    MemReadByteSelectV86,      MemReadWordSelectV86,      MemReadDwordSelectV86,      MemReadQwordSelectV86,
    MemWriteByteSelectV86,     MemWriteWordSelectV86,     MemWriteDwordSelectV86,     MemWriteQwordSelectV86,
    MemRmwReadByteSelectV86,   MemRmwReadWordSelectV86,   MemRmwReadDwordSelectV86,   nullptr,
    nullptr,                   nullptr,                   MemPopWordSelectV86,        MemPopDwordSelectV86,
    MemPushWordSelectV86,      MemPushDwordSelectV86,     MemReadStackWordSelectV86,  MemReadStackDwordSelectV86,
    MemReadStackQwordSelectV86, MemWriteStackWordSelectV86, MemWriteStackDwordSelectV86,
    MemWriteStackQwordSelectV86,
};

constexpr AccessorColumn k64BitColumn{
    MemReadByteSlot64,        MemReadWordSlot64,         MemReadDwordSlot64,       MemReadQwordSlot64,
    MemWriteByteSlot64,       MemWriteWordSlot64,        MemWriteDwordSlot64,      MemWriteQwordSlot64,
    MemRmwReadByteSlot64,     MemRmwReadWordSlot64,      MemRmwReadDwordSlot64,    MemRmwWriteByteSlot64,
    MemRmwWriteWordSlot64,    MemRmwWriteDwordSlot64,    MemPopWord,               MemPopDword,
    MemPushWord,              MemPushDword,              MemReadStackWordChecked,  MemReadStackDwordChecked,
    MemReadStackQwordChecked, MemWriteStackWordChecked,  MemWriteStackDwordChecked, MemWriteStackQwordChecked,
};

constexpr AccessorColumn kGenericColumn{
    MemReadByteOperand,       MemReadWordOperand,        MemReadDwordOperand,      MemReadQwordOperand,
    MemWriteByteOperand,      MemWriteWordOperand,       MemWriteDwordOperand,     MemWriteQwordOperand,
    MemRmwReadByteOperand,    MemRmwReadWordOperand,     MemRmwReadDwordOperand,   MemRmwWriteByteOperand,
    MemRmwWriteWordOperand,   MemRmwWriteDwordOperand,   MemPopWord,               MemPopDword,
    MemPushWord,              MemPushDword,              MemReadStackWordChecked,  MemReadStackDwordChecked,
    MemReadStackQwordChecked, MemWriteStackWordChecked,  MemWriteStackDwordChecked, MemWriteStackQwordChecked,
};

// The column a set installs: in 64-bit code the 64-bit column (generic
// forms that take the linear address), elsewhere the generic one whenever
// generic forms are forced.
const AccessorColumn& ColumnFor(const AccessorColumn& column) {
    if (X86LongSubMode > 0) return k64BitColumn;
    return X86ForceGenericAccessors ? kGenericColumn : column;
}

void WriteSlots(X86SegmentRegister& s, const AccessorColumn& c) {
    s.WriteByte = c.writeByte;
    s.WriteWord = c.writeWord;
    s.WriteDword = c.writeDword;
    s.WriteQword = c.writeQword;
    s.RmwReadByte = c.rmwReadByte;
    s.RmwReadWord = c.rmwReadWord;
    s.RmwReadDword = c.rmwReadDword;
    if (c.rmwWriteByte != nullptr) {
        s.RmwWriteByte = c.rmwWriteByte;
        s.RmwWriteWord = c.rmwWriteWord;
        s.RmwWriteDword = c.rmwWriteDword;
    }
}

void InstallColumn(X86SegmentRegister& s, const AccessorColumn& column) {
    const AccessorColumn& c = ColumnFor(column);
    X86BumpSegmentGeneration(s);
    s.ReadByte = c.readByte;
    s.ReadWord = c.readWord;
    s.ReadDword = c.readDword;
    s.ReadQword = c.readQword;
    WriteSlots(s, c);
    s.PopWord = c.popWord;
    s.PopDword = c.popDword;
    s.PushWord = c.pushWord;
    s.PushDword = c.pushDword;
    s.PopQword = MemPopQword;
    s.PushQword = MemPushQword;
    s.SystemReadByte = MemReadByteOperand;
    s.SystemReadWord = MemReadWordOperand;
    s.SystemReadDword = MemReadDwordOperand;
    s.TranslateCode = X86SelectCodeTranslator;
    if (s.RegisterNumber == kSegNumberSs) {
        X86StackReadWordAt = c.stackReadWord;
        X86StackReadDwordAt = c.stackReadDword;
        X86StackReadQwordAt = c.stackReadQword;
        X86StackWriteWordAt = c.stackWriteWord;
        X86StackWriteDwordAt = c.stackWriteDword;
        X86StackWriteQwordAt = c.stackWriteQword;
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
    InstallColumn(segment, kRealColumn);
}

void X86InstallProtAccessors(X86SegmentRegister& segment, u8 paging) {
    segment.AccessorKind = kAccessorsProtected;
    segment.PagingFlag = paging;
    InstallColumn(segment, kProtColumn);
}

void X86InstallV86Accessors(X86SegmentRegister& segment, u8 paging) {
    segment.AccessorKind = kAccessorsV86;
    segment.PagingFlag = paging;
    segment.PageCacheKind = 0;
    InstallColumn(segment, kV86Column);
}

void X86InstallGenericAccessors(X86SegmentRegister& segment) { InstallColumn(segment, kGenericColumn); }

void X86InstallRealWriteAccessors(X86SegmentRegister& segment) {
    X86BumpSegmentGeneration(segment);
    WriteSlots(segment, ColumnFor(kRealColumn));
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
