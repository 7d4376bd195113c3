// The accessor forms as data: one id per form of the specialised families
// (slot, segment, paging, shape, page-record use) and per generic form, so
// that selectors, installers and tests name a slot's occupant by id. Only
// the generic forms are built; the specialised ones are added family by
// family, each after it passes the differential harness.
#pragma once

#include "cpu/core/state.h"
#include "foundation/types.h"

enum class X86FormSlot : u8 {
    ReadByte,
    WriteByte,
    ReadWord,
    WriteWord,
    ReadDword,
    WriteDword,
    ReadQword,
    WriteQword,
    RmwReadByte,
    RmwWriteByte,
    RmwReadWord,
    RmwWriteWord,
    RmwReadDword,
    RmwWriteDword,
    PopWord,
    PushWord,
    PopDword,
    PushDword,
    PopQword,
    PushQword,
    SystemReadWord,
    SystemReadDword,
};
// The segment a form serves: DS or SS only, or the operand's segment.
enum class X86FormSegment : u8 { Current, Ss, Ds };
enum class X86FormPaging : u8 { Off, On, Any };
// Limit shapes: Real16 is the 64 KB real-mode segment wholly in RAM;
// Checked the full checks of the generic forms.
enum class X86FormShape : u8 { Real16, Bounds, Based, ZeroBase, Flat, FlatBaseAdded, Checked };
// Page-record use: offset-keyed in the DS, SS or page-cache-kind sub-slot,
// linear-keyed in the DS, SS or register-number sub-slot, none, or the
// checked path's own rules.
enum class X86FormRecord : u8 { None, OffsetDs, OffsetSs, OffsetKind, LinearDs, LinearSs, LinearRegister, Checked };

enum class X86Form : u16 {
    // specialised forms
    WriteQwordDsUnpaged16,
    WriteQwordDsPagedBounds,
    WriteQwordDsPagedBased,
    WriteQwordSegPagedBounds,
    WriteQwordSegPagedBased,
    WriteQwordSegUnpagedNoCache,
    WriteDwordSsPagedBounds,
    WriteDwordSsPagedBased,
    WriteDwordDsPagedBounds,
    WriteDwordDsPagedFlat,
    WriteDwordDsPagedBased,
    WriteDwordSegPaged,
    WriteDwordSegPagedNoCache,
    WriteDwordSegUnpaged,
    WriteDwordSegUnpagedNoCache,
    WriteDwordSsUnpagedZeroBaseRam64M,
    WriteDwordDsUnpagedZeroBaseVga,
    WriteDwordDsUnpagedZeroBase,
    WriteDwordLfb,
    WriteWordDsUnpaged16,
    WriteWordSegUnpaged16A,
    WriteWordDsUnpaged16Aligned,
    WriteWordSegUnpaged16B,
    WriteWordSsPagedBounds,
    WriteWordSsPagedBased,
    WriteWordDsPagedBounds,
    WriteWordDsPagedBased,
    WriteWordSegPaged,
    WriteWordSegPagedNoCache,
    WriteWordSsUnpagedBased,
    WriteWordDsUnpagedBased4G,
    WriteWordDsUnpagedBased,
    WriteWordSegUnpagedLinear,
    WriteWordSegUnpaged,
    WriteWordSsUnpagedZeroBaseRam64M,
    WriteWordSsUnpagedZeroBase,
    WriteWordDsUnpagedZeroBaseVga,
    WriteWordDsUnpagedZeroBase,
    WriteByteDsUnpaged16,
    WriteByteSegUnpaged16A,
    WriteByteSegUnpaged16B,
    WriteByteSsPagedBased,
    WriteByteDsPagedBounds,
    WriteByteDsPagedBased,
    WriteByteSegPagedBounds,
    WriteByteSegPagedBased,
    WriteByteSegPagedNoCache,
    WriteByteSsUnpagedBased,
    WriteByteDsUnpagedBased,
    WriteByteSegUnpagedVga,
    WriteByteSegUnpaged,
    WriteByteSegUnpagedNoCache,
    WriteByteSsUnpagedZeroBase,
    WriteByteDsUnpagedZeroBaseVga,
    WriteByteDsUnpagedZeroBase,
    ReadQwordSegFast16,
    ReadQwordSsPagedBounds,
    ReadQwordSsPagedBased,
    ReadQwordDsPagedBounds,
    ReadQwordDsPagedZeroBase,
    ReadQwordDsPagedBased,
    ReadQwordSegUnpagedBasedLow,
    ReadDwordSegFast16,
    ReadDwordSsPagedBounds,
    ReadDwordSsPagedZeroBase,
    ReadDwordSsPagedBased,
    ReadDwordDsPagedBounds,
    ReadDwordDsPagedFlat,
    ReadDwordDsPagedBased,
    ReadDwordSegPagedBounds,
    ReadDwordSegPagedZeroBase,
    // read forms the selectors install beside those above
    ReadQwordSegUnpagedBasedHigh,
    ReadDwordSegUnpagedBasedLow,
    ReadDwordSegUnpagedBasedHigh,
    ReadWordSegFast16,
    ReadWordSsPagedBased,
    ReadWordDsPagedBounds,
    ReadWordDsPagedBased,
    ReadWordSegPagedBounds,
    ReadWordSegPaged,
    ReadWordSegUnpagedBasedLow,
    ReadWordSegUnpagedBasedHigh,
    ReadByteSegFast16,
    ReadWordUnpagedFlatUnchecked,
    ReadWordSegUnpagedBasedUnchecked,
    ReadDwordUnpagedFlatUnchecked,
    ReadDwordSegUnpagedBasedUnchecked,
    // read forms no selector installs
    ReadByteDsPagedBasedFillOnly,
    ReadDwordDsPagedBasedB,
    ReadQwordFlatRamUnchecked,
    ReadQwordSegRamUnchecked,
    // generic forms
    ReadByteOperand,
    ReadWordOperand,
    ReadDwordOperand,
    ReadQwordOperand,
    ReadByteSlot64,
    ReadWordSlot64,
    ReadDwordSlot64,
    ReadQwordSlot64,
    WriteByteOperand,
    WriteWordOperand,
    WriteDwordOperand,
    WriteQwordOperand,
    WriteByteSlot64,
    WriteWordSlot64,
    WriteDwordSlot64,
    WriteQwordSlot64,
    RmwReadByteOperand,
    RmwReadWordOperand,
    RmwReadDwordOperand,
    RmwReadByteSlot64,
    RmwReadWordSlot64,
    RmwReadDwordSlot64,
    RmwWriteByteOperand,
    RmwWriteWordOperand,
    RmwWriteDwordOperand,
    RmwWriteByteSlot64,
    RmwWriteWordSlot64,
    RmwWriteDwordSlot64,
    PopWord,
    PushWord,
    PopDword,
    PushDword,
    PopQword,
    PushQword,
    Count,
};

struct X86FormInfo {
    const char* name;
    X86FormSlot slot;
    X86FormSegment segment;
    X86FormPaging paging;
    X86FormShape shape;
    X86FormRecord record;
};
const X86FormInfo& X86GetFormInfo(X86Form form);
// The routine of a form; null for a form not built.
X86AccessorFn X86FormRoutine(X86Form form);
// The form a slot holds; X86Form::Count for a routine that is no form (a
// selector, a fault raiser).
X86Form X86FindForm(X86AccessorFn routine);
