/*
 * Makes guest memory writes of 1, 2, 4 or 8 bytes, described by X86Operand, through routines that
 * sit in the write slots of a segment register. A selector in a slot picks a form from the CPU
 * mode, the segment and the RAM layout, installs it and runs it, and puts itself back when that
 * first write fails. A form first looks for the 1 KB page in a segment page record, then does the
 * limit test, the translation and the store itself and fills the record, or hands the write to the
 * checked routine of its width. A record counts only while its key equals the segment's
 * Generation. Forms for zero-base segments and forms for the video window replace each other in
 * the slot as the writes move in and out of the window.
 */
#include "cpu/access/write_forms.h"

#include <algorithm>
#include <cstring>

#include "cpu/access/access.h"
#include "cpu/access/engine.h"
#include "cpu/core/caches.h"

namespace {

// The register a form works on. Ss and Ds bind to the global SS and DS registers when the form is
// built, while Current takes the operand's segment on each call.
enum class Seg : u8 { Current, Ss, Ds };
// Page-record sub-slot and keying: offset-keyed DS, SS or page-cache-kind
// group; linear-keyed DS, SS or register-number group.
enum class Sub : u8 { None, DsOffset, SsOffset, KindOffset, DsLinear, SsLinear, RegisterLinear };
// The translation a form is built for. WriteRest still compares it with the live paging state and
// takes the generic form when the two disagree.
enum class Paging : u8 { Off, Legacy };

// Sub::None is neither linear nor offset, so a form built with it compiles without the record
// probe and without the fill.
constexpr bool IsLinear(Sub k) { return k == Sub::DsLinear || k == Sub::SsLinear || k == Sub::RegisterLinear; }
constexpr bool IsOffset(Sub k) { return k == Sub::DsOffset || k == Sub::SsOffset || k == Sub::KindOffset; }

// Picks the part of a page record that belongs to the form. The last return serves RegisterLinear;
// callers ask only when the sub-slot is offset or linear keyed. The mask keeps a group index
// within 0 to 7, so a segment of kind 0 may still probe group 0, which the forms here leave
// unfilled.
template <Sub kSub>
SegmentPageWriteSlot& SubSlot(SegmentPageRecord* record, const X86SegmentRegister* s) {
    if constexpr (kSub == Sub::DsOffset || kSub == Sub::DsLinear) return record->dsWrite;
    if constexpr (kSub == Sub::SsOffset || kSub == Sub::SsLinear) return record->ssWrite;
    if constexpr (kSub == Sub::KindOffset) return record->groups[s->PageCacheKind & 7].write;
    return record->groups[s->RegisterNumber & 7].write;
}

// Kinds 0 and 7 never fill a group.
template <Sub kSub>
bool GroupFillable(const X86SegmentRegister* s) {
    // Tested only at the fill. A probe needs no such test, because a group that was not filled
    // does not match the segment's Generation.
    if constexpr (kSub == Sub::KindOffset) return s->PageCacheKind >= kSegNumberCs && s->PageCacheKind <= kSegNumberGs;
    if constexpr (kSub == Sub::RegisterLinear)
        return s->RegisterNumber >= kSegNumberCs && s->RegisterNumber <= kSegNumberGs;
    // The DS and SS sub-slots are fixed members of the record, picked without an index from the
    // segment, so they have no range to check.
    return true;
}

// The fallback of a form: the same write by segment, offset and value, with its result returned
// unchanged to the caller of the slot.
template <typename T>
using CheckedWriteFn = bool (*)(X86SegmentRegister*, u32, T);

// ---- the video window

bool WindowQword();
bool WindowDword();
bool LfbDword();
bool WindowWord();
bool WindowByte();
bool LfbWord();
bool LfbByte();

// Where the generic store of n bytes at physical p (inside one 1 KB page)
// reaches the video window: inside the active window, on a page that is
// neither RAM, a device nor translated code.
inline bool StoreReachesWindow(u32 p, u32 n) {
    // Outside the active window the answer is no at once, and the page lookup is skipped.
    if (!X86InVideoWindow(p, n)) return false;
    const X86PhysicalPage page = X86LookupPhysicalPage(p);
    const u32 kind = X86WriteClass(page.entry);
    // RAM with a write host address takes the store itself. A RAM-class page without one has no
    // host memory to store to, so here it counts as window.
    if (kind == kWriteClassRam) return X86PageWriteHost(page) == nullptr;
    // Devices and both kinds of translated-code page keep their own handling; whatever class is
    // left reaches the window.
    return kind != kWriteClassDevice && kind != kWriteClassRamCode && kind != kWriteClassDeviceCode;
}

// The slot member for a width, used as s->*kWriteSlotOf<4> for s->WriteDword. Any width other than
// 1, 2 or 4 ends up at WriteQword, so use it with the four access widths only.
template <u32 n>
constexpr X86AccessorFn X86SegmentRegister::*kWriteSlotOf = n == 1   ? &X86SegmentRegister::WriteByte
                                                          : n == 2 ? &X86SegmentRegister::WriteWord
                                                          : n == 4 ? &X86SegmentRegister::WriteDword
                                                                   : &X86SegmentRegister::WriteQword;

// True for a window of exactly 16 MB, 0xFD000000 to 0xFDFFFFFF. It decides which routine address
// goes into the slot; the window forms themselves still ask StoreReachesWindow on each store.
inline bool FixedWindow() { return CpuVideoWindow.base == 0xFD000000 && CpuVideoWindow.last == 0xFDFFFFFF; }

// The window form of width n for the slot after a window store.
template <u32 n>
X86AccessorFn WindowFormOf() {
    // The window forms are only declared at this point. Their bodies name the zero-base forms, and
    // the bodies of those come through here, so neither group could be defined entirely before the
    // other.
    if constexpr (n == 8) return WindowQword;
    if constexpr (n == 4) return FixedWindow() ? LfbDword : WindowDword;
    if constexpr (n == 2) return FixedWindow() ? LfbWord : WindowWord;
    return FixedWindow() ? LfbByte : WindowByte;
}

// The rest of a write form after a miss of its RAM-page hit: a device page
// hit, then the limit test, the translation and the in-page store with the
// sub-slot fill, or the generic form.
template <typename T, Seg kSeg, Paging kPaging, bool kLower, bool kZeroBase, Sub kSub, CheckedWriteFn<T> Generic,
          bool kWindow>
[[gnu::noinline]] bool WriteRest(X86SegmentRegister* s, u32 offset, T value) {
    constexpr u32 n = sizeof(T);
    // The sum is made in 64 bits: a dword at offset 0xFFFFFFFE ends at 0x100000001 and fails even
    // a bound of 0xFFFFFFFF, where a 32-bit sum would wrap to 1 and pass. With kLower false the
    // lower end is not looked at, so such a form may serve only a segment whose LowerBound is 0.
    const bool inBounds = (!kLower || offset >= s->LowerBound) && static_cast<u64>(offset) + (n - 1) <= s->UpperBound;
    // The linear address wraps at 4 GB: base 0xFFFFF000 plus offset 0x2000 gives 0x1000. A
    // zero-base form skips the addition, so it must not be installed for a segment with another
    // base.
    const u32 linear = kZeroBase ? offset : static_cast<u32>(s->Base + offset);
    if constexpr (IsOffset(kSub) || IsLinear(kSub)) {
        // A linear key says nothing of the offset: the limit test first.
        if (IsLinear(kSub) && !inBounds) return Generic(s, offset, value);
        // An offset key needs no limit test before the probe, because the page went into the
        // record only after PageInsideBounds accepted the whole of it.
        const u32 key = IsOffset(kSub) ? offset : linear;
        const SegmentPageWriteSlot& slot = SubSlot<kSub>(X86SegmentPageLookup(key), s);
        const u32 g = key & 0x3FF;
        // The Generation must match, so a record filled before the segment changed generation
        // misses without having to be cleared. The second test keeps the access inside the page: a
        // dword at 0x3FC passes, one at 0x3FD would run into the next page and goes on below.
        if (slot.key == s->Generation && g <= 0x400 - n) {
            if (slot.host != nullptr) {
                std::memcpy(slot.host + g, &value, n);
            } else {
                // A null host marks a device page. The device gets its bytes from X86Operand.value
                // and not from the value argument, so WriteRest may be called only while the
                // operand still holds that same value.
                X86DeviceWrite(slot.mapEntry, slot.physicalPage + g, n, X86Operand.value);
            }
            return true;
        }
    }
    // These live mode tests come after the probes, so a write that hits a record never reaches
    // them. A record must therefore not stay valid across a change of these modes. A byte cannot
    // be misaligned and skips the alignment test.
    if (!inBounds || (n > 1 && X86AlignmentCheckActive) || X86ForceGenericAccessors || X86LongSubMode > 0)
        return Generic(s, offset, value);
    u32 p;
    if constexpr (kPaging == Paging::Legacy) {
        // A form can still be in the slot when the paging mode is no longer the one it was built
        // for, so the mode is tested again before this TLB is trusted with the address.
        if (!X86PagingOn || X86PaePaging) return Generic(s, offset, value);
        const X86TlbEntryLegacy& e = X86LegacyTlb[kTlbWrite][X86TlbSlot(linear)];
        // The tag joins the linear page and the privilege level: linear 0x00403A10 at CPL 3 looks
        // for 0x00403003, so an entry made for another level does not match. On a miss the generic
        // form takes the whole write, and no page walk or fault starts here.
        if (!X86LegacyTlbHit(e, (linear & 0xFFFFF000) | X86Cpl)) return Generic(s, offset, value);
        p = e.physicalPage | (linear & 0xFFF);
    } else {
        if (X86PagingOn) return Generic(s, offset, value);
        // With paging off the physical address is the masked linear one. Under a mask of
        // 0xFFEFFFFF, for instance, linear 0x100010 becomes 0x10.
        p = linear & static_cast<u32>(X86MemoryMapView.addressMask);
    }
    // A store the generic form puts into the video window is stored there;
    // a zero-base form then hands the slot to the window form.
    if ((p & 0x3FF) <= 0x400 - n && StoreReachesWindow(p, n)) {
        X86StoreVideo(p, n, X86Operand.value);
        // WindowForm uses the offset directly as the physical address, so kWindow may be true only
        // in a form with base 0 and paging off. A form without it makes the window store as well
        // but stays in its slot.
        if constexpr (kWindow) s->*kWriteSlotOf<n> = WindowFormOf<n>();
        return true;
    }
    // In one 1 KB page of the fine table, plain RAM or a device: stored
    // here; anything else (translated code included) by the generic form.
    const X86MemoryMapViewBlock& v = X86MemoryMapView;
    // An access that crosses a 1 KB boundary would need two table entries, so it is not served
    // here. A null table or a limit of 0 means there is no table to index, and the last test keeps
    // the index within it.
    if ((p & 0x3FF) > 0x400 - n || v.pageTable == nullptr || v.pageTableLimit == 0 || p > v.pageTableLimit)
        return Generic(s, offset, value);
    // One entry covers 1 KB: physical 0x12345 uses entry 0x48 and offset 0x345 inside it.
    const emu::MemoryPageEntry* entry = &v.pageTable[p >> 10];
    const u32 kind = X86WriteClass(entry);
    u8* host = nullptr;
    if (kind == kWriteClassRam) {
        host = static_cast<u8*>(entry->writeContext);
        // No host address, no direct store: the generic form decides where the bytes go, and no
        // record is filled.
        if (host == nullptr) return Generic(s, offset, value);
        std::memcpy(host + (p & 0x3FF), &value, n);
    } else if (kind == kWriteClassDevice) {
        // host stays null on this path. The fill below stores that null, and this is how later
        // probes know the page for a device.
        X86DeviceWrite(entry, p, n, X86Operand.value);
    } else {
        return Generic(s, offset, value);
    }
    if constexpr (IsOffset(kSub) || IsLinear(kSub)) {
        // A linear-keyed page may always be filled, since its probes repeat the limit test. An
        // offset-keyed hit has no such test, so the page and 16 more bytes (0x3FF + 0x10 = 0x40F)
        // must lie inside the bounds. With an upper bound of 0xFFFF the page at 0xFC00 would need
        // 0x1000F, so it is never recorded and its writes take the long way each time.
        const bool fill = IsLinear(kSub) || x86access::PageInsideBounds(s, offset, 0x40F);
        if (fill && GroupFillable<kSub>(s)) {
            // The fill must use the same key as the probes, offset or linear, or the next write to
            // the page would look in a different record.
            SegmentPageWriteSlot& slot = SubSlot<kSub>(x86access::RecordForFill(IsOffset(kSub) ? offset : linear), s);
            // Storing the segment's Generation makes the sub-slot valid for this generation only;
            // a later one turns it stale without any write to the record.
            slot.key = s->Generation;
            slot.host = host;
            slot.mapEntry = entry;
            // Only the start of the 1 KB page is kept. A device hit adds the offset within the
            // page back, so 0x12345 is kept as 0x12000 and the 0x345 comes from the key.
            slot.physicalPage = p & ~0x3FFu;
        }
    }
    return true;
}

// One write form. kLower: the shape has a lower bound to test; kZeroBase:
// the base is 0 (the offset is the linear address). kId keeps forms of the
// same steps apart (slot occupants are told apart by address). A hit in a
// RAM page's sub-slot stores here; every other case in WriteRest. Records
// are filled only with alignment checking off, and turning it on
// reinstalls the accessors (a new generation).
template <typename T, Seg kSeg, Paging kPaging, bool kLower, bool kZeroBase, Sub kSub, CheckedWriteFn<T> Generic,
          X86Form kId, bool kWindow = false>
bool WriteForm() {
    constexpr u32 n = sizeof(T);
    X86MemOperand& op = X86Operand;
    // A form built for DS or SS ignores the operand's segment and also swaps slots on that fixed
    // register, so it may stand only in the slots of the register it names.
    X86SegmentRegister* s = kSeg == Seg::Ds ? &X86SegDs : kSeg == Seg::Ss ? &X86SegSs : op.segment;
    const u32 offset = op.offset;
    if constexpr (IsOffset(kSub) || IsLinear(kSub)) {
        // An offset key is good as it is, because the fill has already proved the bounds of the
        // page.
        bool keyed = true;
        u32 key = offset;
        if constexpr (IsLinear(kSub)) {
            // The linear address does not show whether the offset is within the limit, so the
            // upper end is tested before a hit counts. The lower end is not tested, so a
            // linear-keyed form may be built only with kLower false, as those in kBuilt are.
            keyed = static_cast<u64>(offset) + (n - 1) <= s->UpperBound;
            key = static_cast<u32>(s->Base + offset);
        }
        const SegmentPageWriteSlot& slot = SubSlot<kSub>(X86SegmentPageLookup(key), s);
        const u32 g = key & 0x3FF;
        // Only pages with a host address are stored to here. A device page matches the key too,
        // but its null host sends it to WriteRest, which probes again and calls the device.
        if (keyed && slot.key == s->Generation && g <= 0x400 - n && slot.host != nullptr) {
            std::memcpy(slot.host + g, op.value, n);
            return true;
        }
    }
    T value;
    std::memcpy(&value, op.value, n);
    return WriteRest<T, kSeg, kPaging, kLower, kZeroBase, kSub, Generic, kWindow>(s, offset, value);
}

constexpr Paging kOff = Paging::Off, kOn = Paging::Legacy;

// These four variable templates fix the value type and the checked fallback of one width and leave
// the shape open, each giving the address of one WriteForm. The form id takes no part in the
// steps, but without it two forms of equal shape would be one function, and X86FindWriteForm could
// not tell which was installed.
template <X86Form kId, Seg kSeg, Paging kPaging, bool kLower, bool kZeroBase, Sub kSub>
constexpr X86AccessorFn kByte = WriteForm<u8, kSeg, kPaging, kLower, kZeroBase, kSub, MemWriteByteChecked, kId>;
template <X86Form kId, Seg kSeg, Paging kPaging, bool kLower, bool kZeroBase, Sub kSub>
constexpr X86AccessorFn kWord = WriteForm<u16, kSeg, kPaging, kLower, kZeroBase, kSub, MemWriteWordChecked, kId>;
template <X86Form kId, Seg kSeg, Paging kPaging, bool kLower, bool kZeroBase, Sub kSub>
constexpr X86AccessorFn kDword = WriteForm<u32, kSeg, kPaging, kLower, kZeroBase, kSub, MemWriteDwordChecked, kId>;
template <X86Form kId, Seg kSeg, Paging kPaging, bool kLower, bool kZeroBase, Sub kSub>
constexpr X86AccessorFn kQword = WriteForm<u64, kSeg, kPaging, kLower, kZeroBase, kSub, MemWriteQwordChecked, kId>;

constexpr Seg kSs = Seg::Ss, kDs = Seg::Ds, kCur = Seg::Current;

// The zero-base forms that hand their slot to the window forms.
constexpr X86AccessorFn kDsZeroBaseDword = WriteForm<u32, kDs, kOff, false, true, Sub::DsOffset, MemWriteDwordChecked,
                                                     X86Form::WriteDwordDsUnpagedZeroBase, true>;
constexpr X86AccessorFn kDsZeroBaseWord = WriteForm<u16, kDs, kOff, false, true, Sub::DsOffset, MemWriteWordChecked,
                                                    X86Form::WriteWordDsUnpagedZeroBase, true>;
constexpr X86AccessorFn kDsZeroBaseByte = WriteForm<u8, kDs, kOff, false, true, Sub::DsOffset, MemWriteByteChecked,
                                                    X86Form::WriteByteDsUnpagedZeroBase, true>;
// kWindow is left false, so this form stays in the SS slot even after it has stored into the
// window.
constexpr X86AccessorFn kSsFlatDword = WriteForm<u32, kSs, kOff, false, true, Sub::SsOffset, MemWriteDwordChecked,
                                                 X86Form::WriteDwordSsFlatFast>;
// Built on the operand's segment and the group of its page-cache kind, so one routine serves
// several registers.
constexpr X86AccessorFn kMapDword = WriteForm<u32, kCur, kOff, false, true, Sub::KindOffset, MemWriteDwordChecked,
                                              X86Form::WriteDwordUnpagedMapFast, true>;
constexpr X86AccessorFn kSsZeroBaseByte = WriteForm<u8, kSs, kOff, false, true, Sub::SsOffset, MemWriteByteChecked,
                                                    X86Form::WriteByteSsUnpagedZeroBase, true>;
constexpr X86AccessorFn kDsZeroBaseQword = WriteForm<u64, kDs, kOff, false, true, Sub::DsOffset, MemWriteQwordChecked,
                                                     X86Form::WriteQwordUnpagedFlatVga, true>;
constexpr X86AccessorFn kVgaByte = WriteForm<u8, kCur, kOff, false, true, Sub::KindOffset, MemWriteByteChecked,
                                             X86Form::WriteByteUnpagedVgaFast, true>;
constexpr X86AccessorFn kVgaWord = WriteForm<u16, kCur, kOff, false, true, Sub::KindOffset, MemWriteWordChecked,
                                             X86Form::WriteWordUnpagedVgaFast, true>;
constexpr X86AccessorFn kVgaQword = WriteForm<u64, kCur, kOff, false, true, Sub::KindOffset, MemWriteQwordChecked,
                                              X86Form::WriteQwordSegUnpagedVga, true>;
constexpr X86AccessorFn kSsFlatWord = WriteForm<u16, kSs, kOff, false, true, Sub::SsOffset, MemWriteWordChecked,
                                                X86Form::WriteWordSsFlatFast>;
constexpr X86AccessorFn kSsZeroBaseQword = WriteForm<u64, kSs, kOff, false, true, Sub::SsOffset, MemWriteQwordChecked,
                                                     X86Form::WriteQwordSsUnpaged>;

// A window form: a store the generic form would put into the window (the
// limit test passed, Fixed: a word or dword at a multiple of its width in
// the fixed window) goes to the buffer; any other store gives the slot back
// to the zero-base form of the segment's page-cache kind (DS, SS or the
// others' own), which then makes it.
template <typename T, bool kFixed>
bool WindowForm() {
    constexpr u32 n = sizeof(T);
    X86MemOperand& op = X86Operand;
    X86SegmentRegister* s = op.segment;
    const u32 a = op.offset;
    // The offset stands for the linear and the physical address at once. This holds only for a
    // segment with base 0, paging off and no address masking, none of which is tested here; the
    // form that installed this one has to guarantee it. Bytes pass the alignment test always,
    // since a & 0 is 0.
    if ((!kFixed || (a & (n - 1)) == 0) && static_cast<u64>(a) + (n - 1) <= s->UpperBound && (a & 0x3FF) <= 0x400 - n &&
        StoreReachesWindow(a, n)) {
        X86StoreVideo(a, n, op.value);
        return true;
    }
    // The kind alone is not enough. The DS and SS forms work on the global registers, so they are
    // taken only when the segment is that very register; any other segment gets a form that
    // follows the operand.
    const bool ds = s->PageCacheKind == kSegNumberDs && s == &X86SegDs;
    const bool ss = s->PageCacheKind == kSegNumberSs && s == &X86SegSs;
    X86AccessorFn back;
    if constexpr (n == 1) back = ds ? kDsZeroBaseByte : ss ? kSsZeroBaseByte : kVgaByte;
    if constexpr (n == 2) back = ds ? kDsZeroBaseWord : ss ? kSsFlatWord : kVgaWord;
    if constexpr (n == 4) back = ds ? kDsZeroBaseDword : ss ? kSsFlatDword : kMapDword;
    if constexpr (n == 8) back = ds ? kDsZeroBaseQword : ss ? kSsZeroBaseQword : kVgaQword;
    // The slot is set before the call because the form may change it again. In the fixed window a
    // dword at 0xFD000002 fails the alignment test of LfbDword; the DS zero-base form then stores
    // it to the window and puts LfbDword back. Setting the slot after the call would undo that.
    s->*kWriteSlotOf<n> = back;
    return back();
}

bool WindowQword() { return WindowForm<u64, false>(); }
bool WindowDword() { return WindowForm<u32, false>(); }
bool LfbDword() { return WindowForm<u32, true>(); }
bool WindowWord() { return WindowForm<u16, false>(); }
bool WindowByte() { return WindowForm<u8, false>(); }
bool LfbWord() { return WindowForm<u16, true>(); }
// Every byte is aligned: the same steps as WindowByte, another address.
bool LfbByte() { return WindowForm<u8, true>(); }

// One row of the form table. The sub-slot here has to equal the one the routine was built with:
// X86WriteFormKeying reports this column and cannot see into the routine.
struct Built {
    X86Form form;
    X86AccessorFn routine;
    // The sub-slot the form keys its records by (the table's record column).
    Sub sub;
};

// Links form ids and routine addresses in both directions; the lookups scan it from the start and
// take the first match, so a form should stand here once. The rows with a named constant hold the
// same address that the window hand-over installs, so a slot swapped that way can still be mapped
// back to its form. A form that is chosen but has no row here ends up as the generic write.
constexpr Built kBuilt[] = {
    {X86Form::WriteQwordDsUnpaged16,
     kQword<X86Form::WriteQwordDsUnpaged16, kDs, kOff, false, false, Sub::DsLinear>, Sub::DsLinear},
    {X86Form::WriteQwordDsPagedBounds,
     kQword<X86Form::WriteQwordDsPagedBounds, kDs, kOn, true, false, Sub::DsOffset>, Sub::DsOffset},
    {X86Form::WriteQwordDsPagedBased,
     kQword<X86Form::WriteQwordDsPagedBased, kDs, kOn, false, false, Sub::DsOffset>, Sub::DsOffset},
    {X86Form::WriteQwordSegPagedBounds,
     kQword<X86Form::WriteQwordSegPagedBounds, kCur, kOn, true, false, Sub::KindOffset>, Sub::KindOffset},
    {X86Form::WriteQwordSegPagedBased,
     kQword<X86Form::WriteQwordSegPagedBased, kCur, kOn, false, false, Sub::KindOffset>, Sub::KindOffset},
    {X86Form::WriteQwordSegUnpagedNoCache,
     kQword<X86Form::WriteQwordSegUnpagedNoCache, kCur, kOff, false, false, Sub::RegisterLinear>, Sub::RegisterLinear},
    {X86Form::WriteDwordSsPagedBounds,
     kDword<X86Form::WriteDwordSsPagedBounds, kSs, kOn, true, false, Sub::SsOffset>, Sub::SsOffset},
    {X86Form::WriteDwordSsPagedBased,
     kDword<X86Form::WriteDwordSsPagedBased, kSs, kOn, false, false, Sub::SsOffset>, Sub::SsOffset},
    {X86Form::WriteDwordDsPagedBounds,
     kDword<X86Form::WriteDwordDsPagedBounds, kDs, kOn, true, false, Sub::DsOffset>, Sub::DsOffset},
    {X86Form::WriteDwordDsPagedFlat,
     kDword<X86Form::WriteDwordDsPagedFlat, kDs, kOn, false, true, Sub::DsOffset>, Sub::DsOffset},
    {X86Form::WriteDwordDsPagedBased,
     kDword<X86Form::WriteDwordDsPagedBased, kDs, kOn, false, false, Sub::DsOffset>, Sub::DsOffset},
    {X86Form::WriteDwordSegPaged,
     kDword<X86Form::WriteDwordSegPaged, kCur, kOn, false, false, Sub::KindOffset>, Sub::KindOffset},
    {X86Form::WriteDwordSegPagedNoCache,
     kDword<X86Form::WriteDwordSegPagedNoCache, kCur, kOn, false, false, Sub::None>, Sub::None},
    {X86Form::WriteDwordSegUnpaged,
     kDword<X86Form::WriteDwordSegUnpaged, kCur, kOff, false, false, Sub::KindOffset>, Sub::KindOffset},
    {X86Form::WriteDwordSegUnpagedNoCache,
     kDword<X86Form::WriteDwordSegUnpagedNoCache, kCur, kOff, false, false, Sub::RegisterLinear>, Sub::RegisterLinear},
    {X86Form::WriteDwordSsUnpagedZeroBaseRam64M,
     kDword<X86Form::WriteDwordSsUnpagedZeroBaseRam64M, kSs, kOff, false, true, Sub::SsOffset>, Sub::SsOffset},
    {X86Form::WriteDwordDsUnpagedZeroBase, kDsZeroBaseDword, Sub::DsOffset},
    {X86Form::WriteDwordLfb, LfbDword, Sub::None},
    {X86Form::WriteDwordDsUnpaged16Aligned,
     kDword<X86Form::WriteDwordDsUnpaged16Aligned, kDs, kOff, false, false, Sub::DsOffset>, Sub::DsOffset},
    {X86Form::WriteDwordVram, WindowDword, Sub::None},
    {X86Form::WriteDwordSsFlatFast, kSsFlatDword, Sub::SsOffset},
    {X86Form::WriteDwordUnpagedMapFast, kMapDword, Sub::KindOffset},
    {X86Form::WriteWordDsUnpaged16,
     kWord<X86Form::WriteWordDsUnpaged16, kDs, kOff, false, false, Sub::DsLinear>, Sub::DsLinear},
    {X86Form::WriteWordSegUnpaged16A,
     kWord<X86Form::WriteWordSegUnpaged16A, kCur, kOff, false, false, Sub::RegisterLinear>, Sub::RegisterLinear},
    {X86Form::WriteWordDsUnpaged16Aligned,
     kWord<X86Form::WriteWordDsUnpaged16Aligned, kDs, kOff, false, false, Sub::DsOffset>, Sub::DsOffset},
    {X86Form::WriteWordSegUnpaged16B,
     kWord<X86Form::WriteWordSegUnpaged16B, kCur, kOff, false, false, Sub::KindOffset>, Sub::KindOffset},
    {X86Form::WriteWordSsPagedBounds,
     kWord<X86Form::WriteWordSsPagedBounds, kSs, kOn, true, false, Sub::SsOffset>, Sub::SsOffset},
    {X86Form::WriteWordSsPagedBased,
     kWord<X86Form::WriteWordSsPagedBased, kSs, kOn, false, false, Sub::SsOffset>, Sub::SsOffset},
    {X86Form::WriteWordDsPagedBounds,
     kWord<X86Form::WriteWordDsPagedBounds, kDs, kOn, true, false, Sub::DsOffset>, Sub::DsOffset},
    {X86Form::WriteWordDsPagedBased,
     kWord<X86Form::WriteWordDsPagedBased, kDs, kOn, false, false, Sub::DsOffset>, Sub::DsOffset},
    {X86Form::WriteWordSegPaged,
     kWord<X86Form::WriteWordSegPaged, kCur, kOn, false, false, Sub::KindOffset>, Sub::KindOffset},
    {X86Form::WriteWordSegPagedNoCache,
     kWord<X86Form::WriteWordSegPagedNoCache, kCur, kOn, false, false, Sub::None>, Sub::None},
    {X86Form::WriteWordSsUnpagedBased,
     kWord<X86Form::WriteWordSsUnpagedBased, kSs, kOff, false, false, Sub::SsLinear>, Sub::SsLinear},
    {X86Form::WriteWordDsUnpagedBased4G,
     kWord<X86Form::WriteWordDsUnpagedBased4G, kDs, kOff, false, false, Sub::DsLinear>, Sub::DsLinear},
    {X86Form::WriteWordDsUnpagedBased,
     kWord<X86Form::WriteWordDsUnpagedBased, kDs, kOff, false, false, Sub::DsLinear>, Sub::DsLinear},
    {X86Form::WriteWordSegUnpagedLinear,
     kWord<X86Form::WriteWordSegUnpagedLinear, kCur, kOff, false, false, Sub::RegisterLinear>, Sub::RegisterLinear},
    {X86Form::WriteWordSegUnpaged,
     kWord<X86Form::WriteWordSegUnpaged, kCur, kOff, false, false, Sub::KindOffset>, Sub::KindOffset},
    {X86Form::WriteWordSsUnpagedZeroBaseRam64M,
     kWord<X86Form::WriteWordSsUnpagedZeroBaseRam64M, kSs, kOff, false, true, Sub::SsOffset>, Sub::SsOffset},
    {X86Form::WriteWordSsUnpagedZeroBase,
     kWord<X86Form::WriteWordSsUnpagedZeroBase, kSs, kOff, false, true, Sub::SsOffset>, Sub::SsOffset},
    {X86Form::WriteWordDsUnpagedZeroBase, kDsZeroBaseWord, Sub::DsOffset},
    {X86Form::WriteWordVram, WindowWord, Sub::None},
    {X86Form::WriteWordUnpagedLfbFast, LfbWord, Sub::None},
    {X86Form::WriteByteDsUnpaged16,
     kByte<X86Form::WriteByteDsUnpaged16, kDs, kOff, false, false, Sub::DsLinear>, Sub::DsLinear},
    {X86Form::WriteByteSegUnpaged16A,
     kByte<X86Form::WriteByteSegUnpaged16A, kCur, kOff, false, false, Sub::RegisterLinear>, Sub::RegisterLinear},
    {X86Form::WriteByteSegUnpaged16B,
     kByte<X86Form::WriteByteSegUnpaged16B, kCur, kOff, false, false, Sub::KindOffset>, Sub::KindOffset},
    {X86Form::WriteByteSsPagedBased,
     kByte<X86Form::WriteByteSsPagedBased, kSs, kOn, false, false, Sub::SsOffset>, Sub::SsOffset},
    {X86Form::WriteByteDsPagedBounds,
     kByte<X86Form::WriteByteDsPagedBounds, kDs, kOn, true, false, Sub::DsOffset>, Sub::DsOffset},
    {X86Form::WriteByteDsPagedBased,
     kByte<X86Form::WriteByteDsPagedBased, kDs, kOn, false, false, Sub::DsOffset>, Sub::DsOffset},
    {X86Form::WriteByteSegPagedBounds,
     kByte<X86Form::WriteByteSegPagedBounds, kCur, kOn, true, false, Sub::KindOffset>, Sub::KindOffset},
    {X86Form::WriteByteSegPagedBased,
     kByte<X86Form::WriteByteSegPagedBased, kCur, kOn, false, false, Sub::KindOffset>, Sub::KindOffset},
    {X86Form::WriteByteSegPagedNoCache,
     kByte<X86Form::WriteByteSegPagedNoCache, kCur, kOn, false, false, Sub::None>, Sub::None},
    {X86Form::WriteByteSsUnpagedBased,
     kByte<X86Form::WriteByteSsUnpagedBased, kSs, kOff, false, false, Sub::SsOffset>, Sub::SsOffset},
    {X86Form::WriteByteDsUnpagedBased,
     kByte<X86Form::WriteByteDsUnpagedBased, kDs, kOff, false, false, Sub::DsOffset>, Sub::DsOffset},
    {X86Form::WriteByteSegUnpaged,
     kByte<X86Form::WriteByteSegUnpaged, kCur, kOff, false, false, Sub::KindOffset>, Sub::KindOffset},
    {X86Form::WriteByteSegUnpagedNoCache,
     kByte<X86Form::WriteByteSegUnpagedNoCache, kCur, kOff, false, false, Sub::RegisterLinear>, Sub::RegisterLinear},
    {X86Form::WriteByteSsUnpagedZeroBase, kSsZeroBaseByte, Sub::SsOffset},
    {X86Form::WriteByteDsUnpagedZeroBase, kDsZeroBaseByte, Sub::DsOffset},
    {X86Form::WriteByteVram, WindowByte, Sub::None},
    {X86Form::WriteByteLfb, LfbByte, Sub::None},
    // No selector installs it: legacy paging, lower bound 0, a writable
    // segment. Every physical page is found by the fine table's own bound.
    {X86Form::WriteByteSegPagedNoCacheRam64M,
     kByte<X86Form::WriteByteSegPagedNoCacheRam64M, kCur, kOn, false, false, Sub::None>, Sub::None},
    // The real-mode row of a 64 KB SS (offsets 0 to 0xFFFF): offset-keyed
    // for an SS of a page-cache kind, linear-keyed for one without.
    {X86Form::WriteByteSs16Unpaged,
     kByte<X86Form::WriteByteSs16Unpaged, kSs, kOff, false, false, Sub::SsOffset>, Sub::SsOffset},
    {X86Form::WriteWordSs16Unpaged,
     kWord<X86Form::WriteWordSs16Unpaged, kSs, kOff, false, false, Sub::SsOffset>, Sub::SsOffset},
    {X86Form::WriteWordSs16UnpagedLinear,
     kWord<X86Form::WriteWordSs16UnpagedLinear, kSs, kOff, false, false, Sub::SsLinear>, Sub::SsLinear},
    {X86Form::WriteDwordSs16Unpaged,
     kDword<X86Form::WriteDwordSs16Unpaged, kSs, kOff, false, false, Sub::SsOffset>, Sub::SsOffset},
    {X86Form::WriteDwordSs16UnpagedLinear,
     kDword<X86Form::WriteDwordSs16UnpagedLinear, kSs, kOff, false, false, Sub::SsLinear>, Sub::SsLinear},
    {X86Form::WriteQwordSs16Unpaged,
     kQword<X86Form::WriteQwordSs16Unpaged, kSs, kOff, false, false, Sub::SsOffset>, Sub::SsOffset},
    {X86Form::WriteQwordSs16UnpagedLinear,
     kQword<X86Form::WriteQwordSs16UnpagedLinear, kSs, kOff, false, false, Sub::SsLinear>, Sub::SsLinear},
    {X86Form::WriteByteSs16Fast,
     kByte<X86Form::WriteByteSs16Fast, kSs, kOff, false, false, Sub::SsLinear>, Sub::SsLinear},
    // 64 KB real-mode segments
    {X86Form::WriteByteDs16AlignedFast,
     kByte<X86Form::WriteByteDs16AlignedFast, kDs, kOff, false, false, Sub::DsOffset>, Sub::DsOffset},
    {X86Form::WriteDwordDs16Fast,
     kDword<X86Form::WriteDwordDs16Fast, kDs, kOff, false, false, Sub::DsLinear>, Sub::DsLinear},
    {X86Form::WriteQwordDsUnpaged16Aligned,
     kQword<X86Form::WriteQwordDsUnpaged16Aligned, kDs, kOff, false, false, Sub::DsOffset>, Sub::DsOffset},
    {X86Form::WriteDwordSeg16UnpagedA,
     kDword<X86Form::WriteDwordSeg16UnpagedA, kCur, kOff, false, false, Sub::RegisterLinear>, Sub::RegisterLinear},
    {X86Form::WriteDwordSeg16UnpagedB,
     kDword<X86Form::WriteDwordSeg16UnpagedB, kCur, kOff, false, false, Sub::KindOffset>, Sub::KindOffset},
    {X86Form::WriteQwordSeg16UnpagedA,
     kQword<X86Form::WriteQwordSeg16UnpagedA, kCur, kOff, false, false, Sub::RegisterLinear>, Sub::RegisterLinear},
    {X86Form::WriteQwordSeg16UnpagedB,
     kQword<X86Form::WriteQwordSeg16UnpagedB, kCur, kOff, false, false, Sub::KindOffset>, Sub::KindOffset},
    // zero-base segments that cover RAM
    {X86Form::WriteQwordUnpagedFlatVga, kDsZeroBaseQword, Sub::DsOffset},
    {X86Form::WriteByteUnpagedVgaFast, kVgaByte, Sub::KindOffset},
    {X86Form::WriteWordUnpagedVgaFast, kVgaWord, Sub::KindOffset},
    {X86Form::WriteQwordSegUnpagedVga, kVgaQword, Sub::KindOffset},
    {X86Form::WriteWordSsFlatFast, kSsFlatWord, Sub::SsOffset},
    {X86Form::WriteQwordSsUnpaged, kSsZeroBaseQword, Sub::SsOffset},
    {X86Form::WriteQwordVram, WindowQword, Sub::None},
    // based qwords, paging off
    {X86Form::WriteQwordDsUnpaged,
     kQword<X86Form::WriteQwordDsUnpaged, kDs, kOff, false, false, Sub::DsOffset>, Sub::DsOffset},
    {X86Form::WriteQwordSegUnpagedB,
     kQword<X86Form::WriteQwordSegUnpagedB, kCur, kOff, false, false, Sub::KindOffset>, Sub::KindOffset},
    // legacy paging
    {X86Form::WriteWordSegPagedBounds,
     kWord<X86Form::WriteWordSegPagedBounds, kCur, kOn, true, false, Sub::KindOffset>, Sub::KindOffset},
    {X86Form::WriteDwordSegPagedBounds,
     kDword<X86Form::WriteDwordSegPagedBounds, kCur, kOn, true, false, Sub::KindOffset>, Sub::KindOffset},
    {X86Form::WriteQwordSegPagedNoCache,
     kQword<X86Form::WriteQwordSegPagedNoCache, kCur, kOn, false, false, Sub::None>, Sub::None},
};

// F::Count and any form without a row give null, which WriteSelect takes as the order to install
// the generic write.
X86AccessorFn Routine(X86Form form) {
    for (const Built& b : kBuilt) {
        if (b.form == form) return b.routine;
    }
    return nullptr;
}

using F = X86Form;
using S = X86SegmentRegister;

// ---- selection

enum Set { kReal, kProt, kV86 };

// The choice a selector makes from the segment, the modes and the RAM
// layout; Count: the generic form.
struct Choice {
    // Written as {F::Count}, a choice also leaves the whole row at Count, so no other slot of the
    // segment is touched.
    X86Form own;
    // The 64 KB real-mode row also fills the byte, word and dword slots.
    X86Form row[3] = {F::Count, F::Count, F::Count};
};

// Tells whether the 64 KB from the base fit in RAM below 0xA0000 or above 1 MB. A base of 0x90000
// ends at 0x9FFFF and is the last one accepted below. With 64 MB of RAM, base 0x3FF0000 ends at
// 0x3FFFFFF and fits, 0x3FF0001 does not. The test of ramSize against 0xFFFF comes first so that
// the subtraction cannot wrap.
bool FitsRamWindow(const S& s) {
    const u64 base = s.Base;
    const u64 ramSize = X86MemoryMapView.ramSize;
    return base <= 0x90000 || (base > 0xFFFFF && ramSize > 0xFFFF && base < ramSize - 0xFFFF);
}

// Unlimited means that the segment reaches the last byte of RAM, not 4 GB: for 64 MB an upper
// bound of 0x3FFFFFF is enough. A RAM size of 0 answers false, before the subtraction could wrap.
bool Unlimited(const S& s) { return X86MemoryMapView.ramSize != 0 && s.UpperBound >= X86MemoryMapView.ramSize - 1; }

// Gives the order byte, word, dword, qword that Pick, the tables in ChooseReal and the slot arrays
// share. Any width other than 1, 2 or 4 counts as qword.
u32 WidthIndex(u32 width) { return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3; }

X86Form Pick(u32 width, X86Form byte, X86Form word, X86Form dword, X86Form qword) {
    const X86Form all[] = {byte, word, dword, qword};
    return all[WidthIndex(width)];
}

// Real mode, and the protected and virtual-8086 sets with paging off, for
// a segment that is neither a 64 KB real-mode one nor zero-based unlimited.
X86Form UnpagedGeneral(u32 width, const S& s) {
    // Kind 0 leads to forms keyed by the linear address, any other kind to forms keyed by the
    // offset. The upper bound does not matter for this, since the forms test it themselves.
    const u16 kind = s.PageCacheKind;
    if (width == 2) {
        if (kind == 0) {
            // Both DS names stand for the same steps; the bound only decides which of the two is
            // reported as installed.
            if (s.RegisterNumber == kSegNumberDs)
                return s.UpperBound == 0xFFFFFFFF ? F::WriteWordDsUnpagedBased4G : F::WriteWordDsUnpagedBased;
            if (s.RegisterNumber == kSegNumberSs) return F::WriteWordSsUnpagedBased;
            return F::WriteWordSegUnpagedLinear;
        }
        return F::WriteWordSegUnpaged;
    }
    // Words have returned above, so the F::Count in the word place of these calls is never picked.
    if (kind == 0)
        return Pick(width, F::WriteByteSegUnpagedNoCache, F::Count, F::WriteDwordSegUnpagedNoCache,
                    F::WriteQwordSegUnpagedNoCache);
    if (kind == kSegNumberDs)
        return Pick(width, F::WriteByteDsUnpagedBased, F::Count, F::WriteDwordSegUnpaged, F::WriteQwordDsUnpaged);
    if (kind == kSegNumberSs)
        return Pick(width, F::WriteByteSsUnpagedBased, F::Count, F::WriteDwordSegUnpaged, F::WriteQwordSegUnpagedB);
    return Pick(width, F::WriteByteSegUnpaged, F::Count, F::WriteDwordSegUnpaged, F::WriteQwordSegUnpagedB);
}

// Zero-based, unlimited, paging off.
X86Form UnpagedZeroBase(u32 width, const S& s, Set set, u32 offset) {
    const u16 kind = s.PageCacheKind;
    if (kind == kSegNumberDs)
        return Pick(width, F::WriteByteDsUnpagedZeroBase, F::WriteWordDsUnpagedZeroBase, F::WriteDwordDsUnpagedZeroBase,
                    F::WriteQwordUnpagedFlatVga);
    // Kind 0 comes here too. Its writes are still made correctly, but GroupFillable keeps them
    // from filling a record, so each one takes the full path.
    if (kind != kSegNumberSs)
        return Pick(width, F::WriteByteUnpagedVgaFast, F::WriteWordUnpagedVgaFast, F::WriteDwordUnpagedMapFast,
                    F::WriteQwordSegUnpagedVga);
    if (width == 1) return F::WriteByteSsUnpagedZeroBase;
    if (width == 8) return F::WriteQwordSsUnpaged;
    const X86Form flat = width == 4 ? F::WriteDwordSsFlatFast : F::WriteWordSsFlatFast;
    // Only the protected set looks at the address; the other two settle on the flat form here, so
    // the offset of 0 that ChooseReal passes has no effect.
    if (set != kProt) return flat;
    // By the address of the first write: the word form of low conventional
    // RAM, the forms of RAM above 1 MB on a machine of exactly 64 MB, else
    // the SS record forms.
    const u64 last = X86MemoryMapView.ramSize - 1;
    // The last word accepted starts at 0x9FFFE and ends at 0x9FFFF. The form stays in the slot for
    // later writes to other addresses, which works because the SS zero-base forms chosen here all
    // run the same steps, limit test included.
    if (width == 2 && offset <= 0x9FFFE) return F::WriteWordSsUnpagedZeroBase;
    // Leaves out everything below 1 MB and the end of RAM. For a dword and 64 MB, last is
    // 0x3FFFFFF, so offsets from 0x3FFFFFC on take the flat form.
    if (offset <= 0xFFFFF || offset >= last - (width - 1)) return flat;
    if (X86MemoryMapView.ramSize == 64ull << 20)
        return width == 2 ? F::WriteWordSsUnpagedZeroBaseRam64M : F::WriteDwordSsUnpagedZeroBaseRam64M;
    return flat;
}

Choice ChooseReal(u32 width, const S& s) {
    // The forms for paging off are built without a lower-bound test, so a segment that has a lower
    // bound must go to the generic write.
    if (s.LowerBound != 0) return {F::Count};
    // The limit on the base keeps the whole 64 KB below 4 GB: 0xFFFF0000 + 0xFFFF is 0xFFFFFFFF,
    // so no offset wraps to linear 0.
    if (FitsRamWindow(s) && s.UpperBound == 0xFFFF && s.Base <= 0xFFFF0000) {
        // By register and keying (a 1 KB-aligned base keys its records by
        // offset, any other base by the linear address): byte, word, dword,
        // qword.
        const bool aligned = s.PageCacheKind != 0;
        X86Form all[4];
        if (s.RegisterNumber == kSegNumberSs) {
            // Row 0 is keyed by the linear address, row 1 by the offset. Base 0x12340 has 0x340
            // left over from a multiple of 1 KB and uses row 0; base 0x12400 is a multiple and
            // uses row 1.
            const X86Form ss[2][4] = {
                {F::WriteByteSs16Fast, F::WriteWordSs16UnpagedLinear, F::WriteDwordSs16UnpagedLinear,
                 F::WriteQwordSs16UnpagedLinear},
                {F::WriteByteSs16Unpaged, F::WriteWordSs16Unpaged, F::WriteDwordSs16Unpaged, F::WriteQwordSs16Unpaged}};
            std::copy(ss[aligned], ss[aligned] + 4, all);
        } else if (s.RegisterNumber == kSegNumberDs) {
            const X86Form ds[2][4] = {
                {F::WriteByteDsUnpaged16, F::WriteWordDsUnpaged16, F::WriteDwordDs16Fast, F::WriteQwordDsUnpaged16},
                {F::WriteByteDs16AlignedFast, F::WriteWordDsUnpaged16Aligned, F::WriteDwordDsUnpaged16Aligned,
                 F::WriteQwordDsUnpaged16Aligned}};
            std::copy(ds[aligned], ds[aligned] + 4, all);
        } else {
            const X86Form other[2][4] = {
                {F::WriteByteSegUnpaged16A, F::WriteWordSegUnpaged16A, F::WriteDwordSeg16UnpagedA,
                 F::WriteQwordSeg16UnpagedA},
                {F::WriteByteSegUnpaged16B, F::WriteWordSegUnpaged16B, F::WriteDwordSeg16UnpagedB,
                 F::WriteQwordSeg16UnpagedB}};
            std::copy(other[aligned], other[aligned] + 4, all);
        }
        Choice c{all[WidthIndex(width)]};
        // Only the first three forms are copied, so a byte, word or dword write never installs the
        // qword form, and a qword write sets no slot but its own.
        if (width < 8) std::copy(all, all + 3, c.row);
        return c;
    }
    if (s.Base == 0 && Unlimited(s)) return {UnpagedZeroBase(width, s, kReal, 0)};
    return {UnpagedGeneral(width, s)};
}

X86Form ChoosePaged(u32 width, const S& s) {
    const u16 kind = s.PageCacheKind;
    if (s.LowerBound != 0) {
        // No form combines a linear key or no key with a lower-bound test, so an expand-down or
        // otherwise bounded segment without a kind stays generic.
        if (kind == 0) return F::Count;
        if (kind == kSegNumberDs)
            return Pick(width, F::WriteByteDsPagedBounds, F::WriteWordDsPagedBounds, F::WriteDwordDsPagedBounds,
                        F::WriteQwordDsPagedBounds);
        // SS has its own word and dword forms with both bounds; the byte and the qword use the
        // forms that follow the operand's segment and keep their records in the group of its kind.
        if (kind == kSegNumberSs)
            return Pick(width, F::WriteByteSegPagedBounds, F::WriteWordSsPagedBounds, F::WriteDwordSsPagedBounds,
                        F::WriteQwordSegPagedBounds);
        return Pick(width, F::WriteByteSegPagedBounds, F::WriteWordSegPagedBounds, F::WriteDwordSegPagedBounds,
                    F::WriteQwordSegPagedBounds);
    }
    // These forms keep no page record, so each write repeats the limit test and the TLB lookup.
    if (kind == 0)
        return Pick(width, F::WriteByteSegPagedNoCache, F::WriteWordSegPagedNoCache, F::WriteDwordSegPagedNoCache,
                    F::WriteQwordSegPagedNoCache);
    if (kind == kSegNumberDs) {
        // The flat form takes the offset as the linear address, so it needs base 0. The full 4 GB
        // bound is a condition of this choice only; the form still tests the limit.
        const X86Form dword =
            s.Base == 0 && s.UpperBound == 0xFFFFFFFF ? F::WriteDwordDsPagedFlat : F::WriteDwordDsPagedBased;
        return Pick(width, F::WriteByteDsPagedBased, F::WriteWordDsPagedBased, dword, F::WriteQwordDsPagedBased);
    }
    if (kind == kSegNumberSs)
        return Pick(width, F::WriteByteSsPagedBased, F::WriteWordSsPagedBased, F::WriteDwordSsPagedBased,
                    F::WriteQwordSegPagedBased);
    return Pick(width, F::WriteByteSegPagedBased, F::WriteWordSegPaged, F::WriteDwordSegPaged,
                F::WriteQwordSegPagedBased);
}

// Serves protected and virtual-8086 mode. PAE paging goes generic because the paged forms look
// only in the legacy TLB, and a lower bound with paging off goes generic as in ChooseReal.
Choice ChooseProt(u32 width, const S& s, Set set, u32 offset) {
    if (X86PagingOn) {
        if (X86PaePaging) return {F::Count};
        return {ChoosePaged(width, s)};
    }
    if (s.LowerBound != 0) return {F::Count};
    if (s.Base == 0 && Unlimited(s)) return {UnpagedZeroBase(width, s, set, offset)};
    return {UnpagedGeneral(width, s)};
}

// The guards every choice shares: the mode's set, a writable segment,
// alignment checking off, a segment at least as large as the access, the
// A20 gate open, no 64-bit code, the generic forms not forced.
Choice Choose(u32 width, const S& s, Set set, u32 offset) {
    if (X86ForceGenericAccessors || X86LongSubMode > 0 || !(s.Attributes & kSegWritable)) return {F::Count};
    if (width > 1 && X86AlignmentCheckActive) return {F::Count};
    // A bound of 2 is refused for a dword, which needs at least 3. The mask must be all ones also
    // because the window forms use the offset as the physical address without masking it.
    if (s.UpperBound < width - 1 || static_cast<u32>(X86MemoryMapView.addressMask) != 0xFFFFFFFF) return {F::Count};
    return set == kReal ? ChooseReal(width, s) : ChooseProt(width, s, set, offset);
}

// Indexed in the order of WidthIndex. The two arrays must stay in step, or a selector would put a
// generic write of one width into the slot of another.
constexpr X86AccessorFn S::*kWriteSlots[4] = {&S::WriteByte, &S::WriteWord, &S::WriteDword, &S::WriteQword};
constexpr X86AccessorFn kGenericWrites[4] = {MemWriteByteOperand, MemWriteWordOperand, MemWriteDwordOperand,
                                             MemWriteQwordOperand};

// The body of the selectors: it chooses a form, installs it and makes the pending write with it,
// so later writes through the slot skip the choice. self is the address of the selector that was
// called, needed to put it back into the slot.
template <u32 kWidth, Set kSet>
bool WriteSelect(X86AccessorFn self) {
    constexpr u32 index = kWidth == 1 ? 0 : kWidth == 2 ? 1 : kWidth == 4 ? 2 : 3;
    const X86AccessorFn generic = kGenericWrites[index];
    S* s = X86Operand.segment;
    if (X86ForceGenericAccessors) {
        s->*kWriteSlots[index] = generic;
        return generic();
    }
    // When the CPU is in another mode than the one this selector is for, the write is made by the
    // generic routine and the slot is left alone, so the choice is made again at the next write.
    if (X86CpuMode != (kSet == kReal ? 0u : kSet == kProt ? 1u : 2u)) return generic();
    const Choice c = Choose(kWidth, *s, kSet, X86Operand.offset);
    const X86AccessorFn form = c.own == F::Count ? nullptr : Routine(c.own);
    if (form == nullptr) {
        // Here the generic write does take over the slot: with no form for this segment and mode,
        // later writes do not repeat the choice.
        s->*kWriteSlots[index] = generic;
        return generic();
    }
    // A first write that faults installs nothing.
    s->*kWriteSlots[index] = form;
    // The form is in the slot before it runs, since it may replace itself with a window form
    // during this very write; installing it afterwards would lose that change. On failure the
    // selector returns to the slot, and the next attempt chooses anew.
    if (!form()) {
        s->*kWriteSlots[index] = self;
        return false;
    }
    for (u32 i = 0; i < 3; ++i) {
        // The slot of this width is skipped because the form may just have changed it. Count
        // entries are skipped too, so only the 64 KB real-mode choice reaches the other slots, and
        // only after its first write has succeeded.
        if (i == index || c.row[i] == F::Count) continue;
        if (const X86AccessorFn sibling = Routine(c.row[i])) s->*kWriteSlots[i] = sibling;
    }
    return true;
}

}  // namespace

X86AccessorFn X86WriteFormRoutine(X86Form form) { return Routine(form); }

// Reports how a form keys its page records, read from its table row. None means a listed form
// without a record of its own; Checked is the answer for a form that has no row.
X86FormRecord X86WriteFormKeying(X86Form form) {
    for (const Built& b : kBuilt) {
        if (b.form != form) continue;
        switch (b.sub) {
            case Sub::None: return X86FormRecord::None;
            case Sub::DsOffset: return X86FormRecord::OffsetDs;
            case Sub::SsOffset: return X86FormRecord::OffsetSs;
            case Sub::KindOffset: return X86FormRecord::OffsetKind;
            case Sub::DsLinear: return X86FormRecord::LinearDs;
            case Sub::SsLinear: return X86FormRecord::LinearSs;
            case Sub::RegisterLinear: return X86FormRecord::LinearRegister;
        }
    }
    return X86FormRecord::Checked;
}

// The way back from a slot's occupant to its form, by address. Selectors and the generic writes
// are not in the table and give Count.
X86Form X86FindWriteForm(X86AccessorFn routine) {
    for (const Built& b : kBuilt) {
        if (b.routine == routine) return b.form;
    }
    return X86Form::Count;
}

// Each selector passes its own address as self. Width, mode set and address must agree, because
// after a failed first write that address is what stands in the slot.
bool MemWriteByteSelectReal() { return WriteSelect<1, kReal>(MemWriteByteSelectReal); }
bool MemWriteByteSelectProt() { return WriteSelect<1, kProt>(MemWriteByteSelectProt); }
bool MemWriteByteSelectV86() { return WriteSelect<1, kV86>(MemWriteByteSelectV86); }
bool MemWriteWordSelectReal() { return WriteSelect<2, kReal>(MemWriteWordSelectReal); }
bool MemWriteWordSelectProt() { return WriteSelect<2, kProt>(MemWriteWordSelectProt); }
bool MemWriteWordSelectV86() { return WriteSelect<2, kV86>(MemWriteWordSelectV86); }
bool MemWriteDwordSelectReal() { return WriteSelect<4, kReal>(MemWriteDwordSelectReal); }
bool MemWriteDwordSelectProt() { return WriteSelect<4, kProt>(MemWriteDwordSelectProt); }
bool MemWriteDwordSelectV86() { return WriteSelect<4, kV86>(MemWriteDwordSelectV86); }
bool MemWriteQwordSelectReal() { return WriteSelect<8, kReal>(MemWriteQwordSelectReal); }
bool MemWriteQwordSelectProt() { return WriteSelect<8, kProt>(MemWriteQwordSelectProt); }
bool MemWriteQwordSelectV86() { return WriteSelect<8, kV86>(MemWriteQwordSelectV86); }
