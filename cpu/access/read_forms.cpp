// Read forms of the data slots and their first-use selectors.
//
// A paged form looks up its page-record read sub-slot first (DS, SS or the
// segment's page-cache kind, keyed by offset); a hit needs no limit test
// because a sub-slot is filled only for a page that lies, with 16 bytes of
// slack, inside the limits the segment had under the generation it keys.
// On a miss the form tests its limit shape and reads through the TLB and
// the memory map like the checked read, then fills its sub-slot after a
// read from a RAM page.
//
// The unpaged Based forms read conventional RAM (the access ends below
// 0xA0000) or RAM from 1 MB up to the RAM size straight from the RAM
// block, all range tests in 64 bits; each hands its slot to its sibling
// when a read falls into the sibling's range; any other address goes
// through the memory map. The Flat forms do the same for a zero-base
// segment whose limit covers all of RAM, with the 64 MB and video-window
// siblings; outside the RAM ranges they make the generic limit test. The
// Fast16 forms serve a real-mode 64 KB segment that lies wholly in one of
// those ranges, the other Fast word forms a segment wholly in
// conventional RAM. The NoCache forms serve segments without records (a
// base off a 1 KB bound) and first reads outside RAM.
//
// The selectors install a form only while what it relies on holds: the
// mode, paging without PAE, the A20 mask open, alignment checking off, a
// readable segment wide enough for the width, and the shape and kind the
// form serves; every one of these changes installs the selectors again.
// Where no built form fits, the generic Operand form goes into the slot.
#include "cpu/access/read_forms.h"

#include "cpu/access/engine.h"
#include "cpu/paging/paging.h"

using namespace x86access;

namespace {

// Ds and Ss tie a form to the global registers X86SegDs and X86SegSs and to their own sub-slots,
// whatever segment the operand names. Such a form must therefore sit only in the slot of that very
// register, which KindOf checks by address. Current follows X86Operand.segment.
enum class Seg { Ds, Ss, Current };
// Bounds tests both limits and adds the base. Based and ZeroBase test the upper limit only, so
// they give right answers only while LowerBound is 0; ZeroBase also takes the offset as the linear
// address and needs a base of 0.
enum class Shape { Bounds, Based, ZeroBase };

// The end is exclusive and kHighStart is inclusive. Addresses from 0xA0000 to 0xFFFFF belong to
// neither RAM range and are read through the memory map.
constexpr u32 kConventionalEnd = 0xA0000;
constexpr u32 kHighStart = 0x100000;

template <Seg G>
X86SegmentRegister* SegmentOf() {
    if constexpr (G == Seg::Ds) return &X86SegDs;
    if constexpr (G == Seg::Ss) return &X86SegSs;
    return X86Operand.segment;
}

// The mask keeps the group index within 0 to 7 for any kind. A segment of kind 0 has no group of
// its own, so the forms chosen for it neither trust nor fill the slot returned here.
template <Seg G>
SegmentPageReadSlot& ReadSlotOf(SegmentPageRecord* record, const X86SegmentRegister* s) {
    if constexpr (G == Seg::Ds) return record->dsRead;
    if constexpr (G == Seg::Ss) return record->ssRead;
    return record->groups[s->PageCacheKind & 7].read;
}

// The checked read's steps after the limit test: translation of every byte
// first, then the memory map; use names the RAM page of an in-page read.
template <u32 W>
bool ReadLinear(u32 linear, PageUse& use) {
    Span span;
    // A refused translation returns before anything is read, so the operand value keeps its old
    // content and the memory map sees no access.
    if (!TranslateSpan(linear, W, kTlbRead, span)) return false;
    u8 bytes[W];
    ReadSpan(span, bytes, &use);
    std::memcpy(X86Operand.value, bytes, W);
    return true;
}

// Hit allows an answer from the sub-slot and Fill allows storing one after a miss. With Hit off
// and Fill on, each read walks the full path yet still refreshes the sub-slot for other forms;
// with both off the form works for a segment that has no page record.
template <u32 W, Seg G, Shape H, bool Hit = true, bool Fill = true>
bool PagedRead() {
    X86MemOperand& op = X86Operand;
    X86SegmentRegister* s = SegmentOf<G>();
    const u32 offset = op.offset;
    // Records cover 1 KB of offsets, and host is used as the address of the first byte of that
    // piece. This works only for a base on a 1 KB bound, where offset and linear address share
    // their low ten bits: base 0x12400 and offset 0x1234 give linear 0x13634, and both end in
    // 0x234.
    const u32 position = offset & 0x3FF;
    const SegmentPageReadSlot& hit = ReadSlotOf<G>(X86SegmentPageLookup(offset), s);
    // The key ties the host pointer to the segment state it was filled under, so a changed
    // Generation turns the slot into a miss. The position test keeps the whole access inside the 1
    // KB: a dword hits at 0x3FC but misses at 0x3FD, where its last byte would belong to the next
    // record.
    if (Hit && hit.key == s->Generation && position <= 0x400 - W) {
        std::memcpy(op.value, hit.host + position, W);
        return true;
    }
    // Subtracting from the limit rather than adding to the offset avoids a wrap for offsets near 4
    // GB. With UpperBound 0xFFFF a dword may start at 0xFFFC at the latest. It relies on
    // UpperBound being at least W - 1, which Select tests before it installs a form.
    if ((H == Shape::Bounds && offset < s->LowerBound) || offset > s->UpperBound - (W - 1))
        return Fail(X86RaiseSegmentFault(s));
    // The sum is cut to 32 bits, so linear addresses wrap at 4 GB: base 0xFFFF0000 plus offset
    // 0x10010 gives 0x10.
    const u32 linear = H == Shape::ZeroBase ? offset : static_cast<u32>(s->Base + offset);
    PageUse use;
    if (!ReadLinear<W>(linear, use)) return false;
    // Since a hit skips the limit test, the whole page must pass here, not just the bytes read.
    // 0x40F is the last offset in the page, 0x3FF, plus the 16 bytes of slack. A page that
    // straddles a limit is still read correctly but stays uncached, so each access to it is
    // tested.
    if (Fill && use.host != nullptr && PageInsideBounds(s, offset, 0x40F)) {
        SegmentPageReadSlot& slot = ReadSlotOf<G>(RecordForFill(offset), s);
        slot.host = use.host;
        slot.key = s->Generation;
    }
    return true;
}

// The end of the access is folded into the constant, so nothing can wrap: a dword passes at
// 0x9FFFC and fails at 0x9FFFD, where its last byte would be at 0xA0000.
inline bool InConventional(u32 address, u32 width) { return address <= kConventionalEnd - width; }
// The sum must be 64 bits wide. A dword at 0xFFFFFFFE ends at 0x100000002, which is above the RAM
// size; in 32 bits it would wrap to 2 and pass.
inline bool InHigh(u32 address, u32 width) {
    return address >= kHighStart && static_cast<u64>(address) + width <= X86MemoryMapView.ramSize;
}

// Slot is a pointer to member, so the form can replace itself in the segment it was called
// through. High only decides which range counts as its own; both instantiations serve both ranges.
// LowerBound is not tested, so the form needs a segment whose lower bound is 0.
template <u32 W, bool High, X86AccessorFn X86SegmentRegister::*Slot, X86AccessorFn Sibling>
bool UnpagedBasedRead() {
    X86MemOperand& op = X86Operand;
    X86SegmentRegister* s = op.segment;
    const u32 offset = op.offset;
    if (offset > s->UpperBound - (W - 1)) return Fail(X86RaiseSegmentFault(s));
    const u32 address = static_cast<u32>(s->Base + offset);
    const bool own = High ? InHigh(address, W) : InConventional(address, W);
    // Both ranges are loaded the same way, and only the handover differs. A Low form asked for
    // address 0x200000 returns the value at once and stores the High form, so the next read there
    // passes on its first range test.
    if (own || (High ? InConventional(address, W) : InHigh(address, W))) {
        std::memcpy(op.value, X86MemoryMapView.ramBase + address, W);
        if (!own) s->*Slot = Sibling;
        return true;
    }
    // An address outside both ranges leaves the slot as it is. This includes a word at 0x9FFFF,
    // whose two bytes lie on either side of the conventional end and have to be resolved one by
    // one by the memory map.
    PageUse use;
    return ReadLinear<W>(address, use);
}

// The upper limit and both RAM ranges are tested here on each call, and no slot is ever changed.
// One form can therefore stay in a system-read slot wherever later reads fall.
template <u32 W, bool ZeroBase>
bool UncheckedSystemRead() {
    X86MemOperand& op = X86Operand;
    X86SegmentRegister* s = op.segment;
    const u32 offset = op.offset;
    if (offset > s->UpperBound - (W - 1)) return Fail(X86RaiseSegmentFault(s));
    const u32 address = ZeroBase ? offset : static_cast<u32>(s->Base + offset);
    if (InConventional(address, W) || InHigh(address, W)) {
        std::memcpy(op.value, X86MemoryMapView.ramBase + address, W);
        return true;
    }
    PageUse use;
    return ReadLinear<W>(address, use);
}

// Unlike the other direct forms, this one takes nothing for granted from whoever installed it: it
// checks mode, paging, alignment checking, A20 mask, access right, limits and base on each read.
// It is thus correct even after one of these has changed.
template <bool ZeroBase>
bool QwordRamRead() {
    X86MemOperand& op = X86Operand;
    const X86SegmentRegister* s = op.segment;
    const u32 offset = op.offset;
    const u32 address = ZeroBase ? offset : static_cast<u32>(s->Base + offset);
    // The address above is only computed, not used, until this holds. The limit test is widened to
    // 64 bits because offset 0xFFFFFFFC plus 7 would wrap to 3 and pass under a 4 GB limit.
    const bool direct = !X86PagingOn && !In64BitCode() && !X86AlignmentCheckActive &&
                        static_cast<u32>(X86MemoryMapView.addressMask) == 0xFFFFFFFF &&
                        (s->Attributes & kSegReadable) != 0 && offset >= s->LowerBound &&
                        static_cast<u64>(offset) + 7 <= s->UpperBound && (!ZeroBase || s->Base == 0) &&
                        (InConventional(address, 8) || InHigh(address, 8));
    // A failed condition is not itself a fault. The generic read repeats the tests and settles
    // whether the access faults or is served another way.
    if (!direct) return MemReadQwordOperand();
    std::memcpy(op.value, X86MemoryMapView.ramBase + address, 8);
    return true;
}

// No address test is made, so the whole 64 KB from the base must already be known to lie in one
// RAM range. Tag has no effect on the body; it only makes a separate instantiation.
template <u32 W, int Tag = 0>
bool Fast16Read() {
    X86MemOperand& op = X86Operand;
    X86SegmentRegister* s = op.segment;
    // The limit is a constant, not UpperBound, so the form is valid only for a limit of exactly
    // 0xFFFF. A word may start at 0xFFFE and a qword at 0xFFF8. The sum below cannot wrap because
    // the base was bounded when the form was chosen.
    if (op.offset > 0x10000 - W) return Fail(X86RaiseSegmentFault(s));
    std::memcpy(op.value, X86MemoryMapView.ramBase + (s->Base + op.offset), W);
    return true;
}

// Paging off, no record: the limit test, then the memory map.
template <u32 W>
bool UnpagedNoCacheRead() {
    X86MemOperand& op = X86Operand;
    X86SegmentRegister* s = op.segment;
    // This form has no sibling and never changes the slot. Once installed, it also sends later RAM
    // reads of the segment through the memory map until the selectors are put back.
    if (op.offset > s->UpperBound - (W - 1)) return Fail(X86RaiseSegmentFault(s));
    PageUse use;
    return ReadLinear<W>(static_cast<u32>(s->Base + op.offset), use);
}

// A byte through a segment whose limit is 0xFFFF (Limit16) or 0xFFFFFFFF:
// the same test as the generic read's, then the memory map.
template <bool Limit16>
bool UnpagedByteRead() {
    X86MemOperand& op = X86Operand;
    X86SegmentRegister* s = op.segment;
    // A byte ends where it starts, so the offset is compared with the limit directly, and under a
    // limit of 0xFFFFFFFF no 32-bit offset can fail. The constant replaces UpperBound, so each
    // instantiation fits only its one limit.
    if (Limit16 && op.offset > 0xFFFF) return Fail(X86RaiseSegmentFault(s));
    PageUse use;
    return ReadLinear<1>(static_cast<u32>(s->Base + op.offset), use);
}

// The ranges a flat form tests, in its own order.
enum class Range : u8 { None, Conventional, High, Ram64M, Video };
// The Ram64M range ends at this fixed address and does not consult the RAM size. With less RAM it
// would admit addresses beyond the block, so a form using it may be installed only when that much
// RAM is present.
constexpr u32 kRam64M = 0x4000000;

// W is part of the test: an access that starts inside a range but ends outside it is not in the
// range. None matches nothing, which makes it a harmless filler for a form with only two ranges.
template <u32 W>
bool InRange(Range r, u32 a) {
    switch (r) {
        case Range::Conventional: return InConventional(a, W);
        case Range::High: return InHigh(a, W);
        case Range::Ram64M: return a >= kHighStart && a <= kRam64M - W;
        case Range::Video: return X86InVideoWindow(a, W);
        case Range::None: break;
    }
    return false;
}

// The general read of a flat form (zero base): the limit test the generic
// read makes, then the memory map.
template <u32 W>
bool FlatGeneral(X86SegmentRegister* s, u32 a) {
    // The address is the offset itself as the base is zero. Outside the RAM ranges the limit is no
    // longer implied by the address, so it must be tested here.
    if (a > s->UpperBound - (W - 1)) return Fail(X86RaiseSegmentFault(s));
    PageUse use;
    return ReadLinear<W>(a, use);
}

// The caller must have found the address in the given range, as the RAM branch loads without a
// test. Only the video branch can fail, through the limit or the translation, which is why callers
// look at the result.
template <u32 W>
bool FlatServe(Range r, X86SegmentRegister* s, u32 a) {
    if (r == Range::Video) return FlatGeneral<W>(s, a);
    std::memcpy(X86Operand.value, X86MemoryMapView.ramBase + a, W);
    return true;
}

// Zero base, a limit that covers all of RAM: the RAM ranges lie inside
// the limit, so a read there needs no limit test. The own range first,
// then the others, each handing the slot to the form named with it after
// a read there; the video window is read through the memory map.
template <u32 W, X86AccessorFn X86SegmentRegister::*Slot, Range Own, Range R2, X86AccessorFn To2,
          Range R3 = Range::None, X86AccessorFn To3 = nullptr>
bool FlatRead() {
    X86MemOperand& op = X86Operand;
    X86SegmentRegister* s = op.segment;
    const u32 a = op.offset;
    // The own range goes first, so a run of reads in one area costs a single range test. For
    // example, the byte Low form asked for 0x150000 fails this test, matches High next, loads the
    // byte and leaves the High form in ReadByte.
    if (InRange<W>(Own, a)) return FlatServe<W>(Own, s, a);
    if (InRange<W>(R2, a)) {
        // The slot changes only after a read that succeeded. A failed video read leaves the
        // present form in place, and the repeated access starts from the same state.
        if (!FlatServe<W>(R2, s, a)) return false;
        s->*Slot = To2;
        return true;
    }
    if (R3 != Range::None && InRange<W>(R3, a)) {
        if (!FlatServe<W>(R3, s, a)) return false;
        s->*Slot = To3;
        return true;
    }
    // Addresses in no listed range, such as one above the RAM, and accesses that straddle a range
    // end come here. They do not change the slot, so a single odd read does not upset the form in
    // use.
    return FlatGeneral<W>(s, a);
}

// A real-mode or paging-off word through a segment that lies wholly in
// conventional RAM: the limit test, one load.
template <int Tag>
bool FastBasedRead() {
    X86MemOperand& op = X86Operand;
    X86SegmentRegister* s = op.segment;
    // A word needs one byte after its offset, hence the 1: with UpperBound 0x7FFF the last valid
    // offset is 0x7FFE. This limit test is also the only guard on the RAM load below, and it
    // suffices because base plus UpperBound is at most 0x9FFFF when the form is chosen.
    if (op.offset > s->UpperBound - 1) return Fail(X86RaiseSegmentFault(s));
    std::memcpy(op.value, X86MemoryMapView.ramBase + static_cast<u32>(s->Base + op.offset), 2);
    return true;
}

// A word through a 4 GB segment: only offset 0xFFFFFFFF fails the limit;
// RAM directly, anything else through the memory map.
bool Fast32Read() {
    X86MemOperand& op = X86Operand;
    X86SegmentRegister* s = op.segment;
    if (op.offset == 0xFFFFFFFF) return Fail(X86RaiseSegmentFault(s));
    // With a non-zero base the address may wrap past 4 GB back into low memory: base 0x1000 and
    // offset 0xFFFFF000 give address 0. The range tests must therefore look at the wrapped
    // address, not at the offset.
    const u32 a = static_cast<u32>(s->Base + op.offset);
    if (InConventional(a, 2) || InHigh(a, 2)) {
        std::memcpy(op.value, X86MemoryMapView.ramBase + a, 2);
        return true;
    }
    PageUse use;
    return ReadLinear<2>(a, use);
}

}  // namespace

// These wrappers give each template instantiation a plain function whose address fits a slot. The
// Ss and Ds ones act on the global registers, while the Seg ones use the operand's segment and the
// group of its kind.
bool MemReadQwordSsPagedBounds() { return PagedRead<8, Seg::Ss, Shape::Bounds>(); }
bool MemReadQwordSsPagedBased() { return PagedRead<8, Seg::Ss, Shape::Based>(); }
bool MemReadQwordDsPagedBounds() { return PagedRead<8, Seg::Ds, Shape::Bounds>(); }
bool MemReadQwordDsPagedZeroBase() { return PagedRead<8, Seg::Ds, Shape::ZeroBase>(); }
bool MemReadQwordDsPagedBased() { return PagedRead<8, Seg::Ds, Shape::Based>(); }
bool MemReadQwordSsPagedZeroBase() { return PagedRead<8, Seg::Ss, Shape::ZeroBase>(); }
bool MemReadQwordSegPagedBounds() { return PagedRead<8, Seg::Current, Shape::Bounds>(); }
bool MemReadQwordSegPagedZeroBase() { return PagedRead<8, Seg::Current, Shape::ZeroBase>(); }
bool MemReadQwordSegPagedBased() { return PagedRead<8, Seg::Current, Shape::Based>(); }
bool MemReadDwordSsPagedBounds() { return PagedRead<4, Seg::Ss, Shape::Bounds>(); }
bool MemReadDwordSsPagedZeroBase() { return PagedRead<4, Seg::Ss, Shape::ZeroBase>(); }
bool MemReadDwordSsPagedBased() { return PagedRead<4, Seg::Ss, Shape::Based>(); }
bool MemReadDwordDsPagedBounds() { return PagedRead<4, Seg::Ds, Shape::Bounds>(); }
bool MemReadDwordDsPagedFlat() { return PagedRead<4, Seg::Ds, Shape::ZeroBase>(); }
bool MemReadDwordDsPagedBased() { return PagedRead<4, Seg::Ds, Shape::Based>(); }
bool MemReadDwordSegPagedBounds() { return PagedRead<4, Seg::Current, Shape::Bounds>(); }
bool MemReadDwordSegPagedZeroBase() { return PagedRead<4, Seg::Current, Shape::ZeroBase>(); }
bool MemReadWordSsPagedBased() { return PagedRead<2, Seg::Ss, Shape::Based>(); }
bool MemReadWordDsPagedBounds() { return PagedRead<2, Seg::Ds, Shape::Bounds>(); }
bool MemReadWordDsPagedBased() { return PagedRead<2, Seg::Ds, Shape::Based>(); }
// There is no separate SS word form for a non-zero lower bound. The selector uses this one for SS
// too, and it then keys the group sub-slot of the segment's kind instead of ssRead.
bool MemReadWordSegPagedBounds() { return PagedRead<2, Seg::Current, Shape::Bounds>(); }
bool MemReadWordSegPaged() { return PagedRead<2, Seg::Current, Shape::Based>(); }

// The Low and High forms of a width name each other as siblings and must name the same slot
// member. A form that named another width's slot would leave a function there that copies the
// wrong number of bytes.
bool MemReadQwordSegUnpagedBasedLow() {
    return UnpagedBasedRead<8, false, &X86SegmentRegister::ReadQword, MemReadQwordSegUnpagedBasedHigh>();
}
bool MemReadQwordSegUnpagedBasedHigh() {
    return UnpagedBasedRead<8, true, &X86SegmentRegister::ReadQword, MemReadQwordSegUnpagedBasedLow>();
}
bool MemReadDwordSegUnpagedBasedLow() {
    return UnpagedBasedRead<4, false, &X86SegmentRegister::ReadDword, MemReadDwordSegUnpagedBasedHigh>();
}
bool MemReadDwordSegUnpagedBasedHigh() {
    return UnpagedBasedRead<4, true, &X86SegmentRegister::ReadDword, MemReadDwordSegUnpagedBasedLow>();
}
bool MemReadWordSegUnpagedBasedLow() {
    return UnpagedBasedRead<2, false, &X86SegmentRegister::ReadWord, MemReadWordSegUnpagedBasedHigh>();
}
bool MemReadWordSegUnpagedBasedHigh() {
    return UnpagedBasedRead<2, true, &X86SegmentRegister::ReadWord, MemReadWordSegUnpagedBasedLow>();
}

// The word and dword forms of this group, and the byte pair further down, are what Select stores
// in the system-read slots. Flat means a zero base here, not an unlimited segment, since the limit
// is still read from UpperBound.
bool MemReadWordUnpagedFlatUnchecked() { return UncheckedSystemRead<2, true>(); }
bool MemReadWordSegUnpagedBasedUnchecked() { return UncheckedSystemRead<2, false>(); }
bool MemReadDwordUnpagedFlatUnchecked() { return UncheckedSystemRead<4, true>(); }
bool MemReadDwordSegUnpagedBasedUnchecked() { return UncheckedSystemRead<4, false>(); }

// Hit is off and Fill stays on: the sub-slot is never used to answer, but a RAM read leaves it
// filled for the DS forms that do look there.
bool MemReadByteDsPagedBasedFillOnly() { return PagedRead<1, Seg::Ds, Shape::Based, false>(); }
bool MemReadDwordDsPagedBasedB() { return PagedRead<4, Seg::Ds, Shape::Based>(); }
bool MemReadQwordFlatRamUnchecked() { return QwordRamRead<true>(); }
bool MemReadQwordSegRamUnchecked() { return QwordRamRead<false>(); }

bool MemReadByteSegFast16() { return Fast16Read<1>(); }
bool MemReadWordSegFast16() { return Fast16Read<2>(); }
bool MemReadDwordSegFast16() { return Fast16Read<4>(); }
bool MemReadQwordSegFast16() { return Fast16Read<8>(); }

bool MemReadByteSsPagedBounds() { return PagedRead<1, Seg::Ss, Shape::Bounds>(); }
bool MemReadByteSsPagedBased() { return PagedRead<1, Seg::Ss, Shape::Based>(); }
bool MemReadByteDsPagedBounds() { return PagedRead<1, Seg::Ds, Shape::Bounds>(); }
bool MemReadByteDsPagedBased() { return PagedRead<1, Seg::Ds, Shape::Based>(); }
bool MemReadByteSegPaged() { return PagedRead<1, Seg::Current, Shape::Based>(); }
bool MemReadByteSegPagedBounds() { return PagedRead<1, Seg::Current, Shape::Bounds>(); }
// With Hit and Fill off the lookup result is ignored, and each read makes the limit test and the
// translation. This suits a segment of kind 0, where offset and linear address need not agree in
// their low ten bits.
bool MemReadByteSegPagedNoCache() { return PagedRead<1, Seg::Current, Shape::Based, false, false>(); }
bool MemReadWordSegPagedNoCache() { return PagedRead<2, Seg::Current, Shape::Based, false, false>(); }
bool MemReadDwordSegPagedNoCache() { return PagedRead<4, Seg::Current, Shape::Based, false, false>(); }
bool MemReadQwordSegPagedNoCache() { return PagedRead<8, Seg::Current, Shape::Based, false, false>(); }
// The two flags equal the defaults, so this runs the same instantiation as
// MemReadDwordDsPagedFlat. The upper limit is tested in both, whether or not it is 4 GB.
bool MemReadDwordDsPagedZeroBase() { return PagedRead<4, Seg::Ds, Shape::ZeroBase, true, true>(); }
bool MemReadDwordSegPagedAnyAlign() { return PagedRead<4, Seg::Current, Shape::Based>(); }

bool MemReadByteSegUnpagedBasedLow() {
    return UnpagedBasedRead<1, false, &X86SegmentRegister::ReadByte, MemReadByteSegUnpagedBasedHigh>();
}
bool MemReadByteSegUnpagedBasedHigh() {
    return UnpagedBasedRead<1, true, &X86SegmentRegister::ReadByte, MemReadByteSegUnpagedBasedLow>();
}
bool MemReadByteSegUnpagedNoCache() { return UnpagedNoCacheRead<1>(); }
bool MemReadWordSegUnpagedNoCache() { return UnpagedNoCacheRead<2>(); }
bool MemReadDwordSegUnpagedNoCache() { return UnpagedNoCacheRead<4>(); }
bool MemReadQwordSegUnpagedNoCache() { return UnpagedNoCacheRead<8>(); }
bool MemReadByteSegUnpaged16() { return UnpagedByteRead<true>(); }
bool MemReadByteSegUnpagedNoLimit() { return UnpagedByteRead<false>(); }

using R = Range;
using S = X86SegmentRegister;
// The Low and High forms hand the slot only to each other. The Ram64M and video forms hand it to
// each other or to Low, so once a conventional read has moved the slot to Low, later high reads
// use the form bounded by the actual RAM size.
bool MemReadByteUnpagedFlatLow() {
    return FlatRead<1, &S::ReadByte, R::Conventional, R::High, MemReadByteUnpagedFlatHigh>();
}
bool MemReadByteUnpagedFlatHigh() {
    return FlatRead<1, &S::ReadByte, R::High, R::Conventional, MemReadByteUnpagedFlatLow>();
}
bool MemReadByteUnpagedFlatRam64M() {
    return FlatRead<1, &S::ReadByte, R::Ram64M, R::Conventional, MemReadByteUnpagedFlatLow, R::Video, MemReadByteVram>();
}
bool MemReadByteVram() {
    return FlatRead<1, &S::ReadByte, R::Video, R::Ram64M, MemReadByteUnpagedFlatRam64M, R::Conventional,
                    MemReadByteUnpagedFlatLow>();
}
bool MemReadWordUnpagedFlatLow() {
    return FlatRead<2, &S::ReadWord, R::Conventional, R::High, MemReadWordUnpagedHighFast>();
}
// For words the HighFast name stands for the High range, which ends at the RAM size. The qword
// form with the same name uses the fixed 64 MB range instead, so the two are not counterparts.
bool MemReadWordUnpagedHighFast() {
    return FlatRead<2, &S::ReadWord, R::High, R::Conventional, MemReadWordUnpagedFlatLow>();
}
bool MemReadWordUnpagedFlatRam64M() {
    return FlatRead<2, &S::ReadWord, R::Ram64M, R::Conventional, MemReadWordUnpagedFlatLow, R::Video, MemReadWordVram>();
}
bool MemReadWordVram() {
    return FlatRead<2, &S::ReadWord, R::Video, R::Ram64M, MemReadWordUnpagedFlatRam64M, R::Conventional,
                    MemReadWordUnpagedFlatLow>();
}
// The zero-base dword reads also serve the read slot of translated code
// (MemReadDwordRamOperand's shape): a direct RAM load after the limit test.
bool MemReadDwordUnpagedFlatLow() {
    return FlatRead<4, &S::ReadDword, R::Conventional, R::High, MemReadDwordUnpagedFlatHigh>();
}
bool MemReadDwordUnpagedFlatHigh() {
    return FlatRead<4, &S::ReadDword, R::High, R::Conventional, MemReadDwordUnpagedFlatLow>();
}
bool MemReadDwordUnpagedFlatRam64M() {
    return FlatRead<4, &S::ReadDword, R::Ram64M, R::Conventional, MemReadDwordUnpagedFlatLow, R::Video,
                    MemReadDwordVram>();
}
bool MemReadDwordVram() {
    return FlatRead<4, &S::ReadDword, R::Video, R::Ram64M, MemReadDwordUnpagedFlatRam64M, R::Conventional,
                    MemReadDwordUnpagedFlatLow>();
}
bool MemReadQwordUnpagedFlatLow() {
    return FlatRead<8, &S::ReadQword, R::Conventional, R::High, MemReadQwordUnpagedFlatHigh>();
}
bool MemReadQwordUnpagedFlatHigh() {
    return FlatRead<8, &S::ReadQword, R::High, R::Conventional, MemReadQwordUnpagedFlatLow>();
}
// This is the qword member of the Ram64M group and is tied to the fixed 64 MB end.
// MemReadQwordUnpagedFlatHigh is the one that follows the RAM size.
bool MemReadQwordUnpagedHighFast() {
    return FlatRead<8, &S::ReadQword, R::Ram64M, R::Conventional, MemReadQwordUnpagedFlatLow, R::Video,
                    MemReadQwordUnpagedFlatVram>();
}
bool MemReadQwordUnpagedFlatVram() {
    return FlatRead<8, &S::ReadQword, R::Video, R::Ram64M, MemReadQwordUnpagedHighFast, R::Conventional,
                    MemReadQwordUnpagedFlatLow>();
}

// It does the same work as MemReadWordSegFast16 under another address. The selector stores it
// outside real mode, where it replaces the word slot alone and not the whole 64 KB set.
bool MemReadWordSegFast16B() { return Fast16Read<2, 1>(); }
bool MemReadWordSegFastBased() { return FastBasedRead<0>(); }
bool MemReadWordSegFastLimit() { return FastBasedRead<1>(); }
bool MemReadWordSegFast32() { return Fast32Read(); }

bool MemReadByteUnpagedFlatUnchecked() { return UncheckedSystemRead<1, true>(); }
bool MemReadByteSegUnpagedBasedUnchecked() { return UncheckedSystemRead<1, false>(); }

// ---- selectors

namespace {

// The set names the CPU mode a selector belongs to. Select maps the three to X86CpuMode 0, 1 and 2
// and compares that with the current mode.
enum Set { kReal, kProt, kV86 };

// The primary template is only declared, so a width other than 1, 2, 4 or 8 does not compile. Each
// specialization pairs the slot of a width with the generic read of the same width.
template <u32 W>
struct Width;
template <>
struct Width<1> {
    static constexpr X86AccessorFn X86SegmentRegister::*slot = &X86SegmentRegister::ReadByte;
    static constexpr X86AccessorFn generic = MemReadByteOperand;
};
template <>
struct Width<2> {
    static constexpr X86AccessorFn X86SegmentRegister::*slot = &X86SegmentRegister::ReadWord;
    static constexpr X86AccessorFn generic = MemReadWordOperand;
};
template <>
struct Width<4> {
    static constexpr X86AccessorFn X86SegmentRegister::*slot = &X86SegmentRegister::ReadDword;
    static constexpr X86AccessorFn generic = MemReadDwordOperand;
};
template <>
struct Width<8> {
    static constexpr X86AccessorFn X86SegmentRegister::*slot = &X86SegmentRegister::ReadQword;
    static constexpr X86AccessorFn generic = MemReadQwordOperand;
};

// One form per width: byte, word, dword, qword.
template <u32 W>
constexpr X86AccessorFn ByWidth(X86AccessorFn b, X86AccessorFn w, X86AccessorFn d, X86AccessorFn q) {
    // All four arguments are given for every width, so a caller passes null for a width that has
    // no such form. That null must not be the one selected unless the generic form is wanted.
    return W == 1 ? b : W == 2 ? w : W == 4 ? d : q;
}

// What a selector stores: its own slot's form (null: the generic form) and
// the forms of the sibling read slots it sets at the same time.
struct Choice {
    // The selectors fill this by position, as own, byte, word, dword, system, so the order of the
    // members matters. A null sibling means the slot is left alone, while a null own means the
    // generic form.
    X86AccessorFn own = nullptr;
    X86AccessorFn byte = nullptr, word = nullptr, dword = nullptr;
    X86AccessorFn system = nullptr;  // the system-read slot of the width
};

struct Kind {
    bool ds, ss, other, none;  // other: a non-zero kind that is neither
};
// The number alone is not enough for ds or ss: the Ds and Ss forms work on X86SegDs and X86SegSs
// themselves, so another object carrying the same number would be read with the wrong base and
// limits. Such an object can only count as other. A kind above the tested range sets no flag and
// ends at the generic form.
Kind KindOf(const X86SegmentRegister* s) {
    const u16 kind = s->PageCacheKind;
    const bool ds = kind == kSegNumberDs && s == &X86SegDs;
    const bool ss = kind == kSegNumberSs && s == &X86SegSs;
    return {ds, ss, kind >= kSegNumberCs && kind <= kSegNumberGs && !ds && !ss, kind == 0};
}

// Paged, non-zero lower bound.
template <u32 W>
Choice PagedBounds(const X86SegmentRegister* s) {
    const Kind k = KindOf(s);
    if constexpr (W == 1) {
        if (k.ds) return {MemReadByteDsPagedBounds};
        if (k.ss) return {MemReadByteSsPagedBounds};
        if (k.other) return {MemReadByteSegPagedBounds};
    } else if constexpr (W == 2) {
        if (k.ds) return {MemReadWordDsPagedBounds};
        // SS shares the form of the other segments here, which finds its sub-slot by kind instead
        // of using ssRead.
        if (k.ss || k.other) return {MemReadWordSegPagedBounds};
    } else if constexpr (W == 4) {
        if (k.ds) return {MemReadDwordDsPagedBounds};
        if (k.ss) return {MemReadDwordSsPagedBounds};
        if (k.other) return {MemReadDwordSegPagedBounds};
    } else {
        if (k.ds) return {MemReadQwordDsPagedBounds};
        if (k.ss) return {MemReadQwordSsPagedBounds};
        if (k.other) return {MemReadQwordSegPagedBounds};
    }
    // A segment of kind 0 also ends here and gets the generic form: the NoCache forms do not test
    // the lower bound, so they cannot stand in for it.
    return {};
}

// Paged, lower bound 0.
template <u32 W>
Choice PagedBased(const X86SegmentRegister* s) {
    const Kind k = KindOf(s);
    const bool zeroBase = s->Base == 0;
    // This is tested before the base and the width, since without a record no sub-slot may be used
    // whatever the shape. Zero-base segments of kind 0 take the same forms and simply add 0.
    if (k.none)
        return {ByWidth<W>(MemReadByteSegPagedNoCache, MemReadWordSegPagedNoCache, MemReadDwordSegPagedNoCache,
                           MemReadQwordSegPagedNoCache)};
    if constexpr (W == 1) {
        if (k.ds) return {MemReadByteDsPagedBased};
        if (k.ss) return {MemReadByteSsPagedBased};
        if (k.other) return {MemReadByteSegPaged};
    } else if constexpr (W == 2) {
        if (k.ds) return {MemReadWordDsPagedBased};
        if (k.ss) return {MemReadWordSsPagedBased};
        if (k.other) return {MemReadWordSegPaged};
    } else if constexpr (W == 4) {
        if (k.ss) return {zeroBase ? MemReadDwordSsPagedZeroBase : MemReadDwordSsPagedBased};
        // The byte and word slots can be set along with the dword slot because the conditions are
        // the same, and a limit wide enough for a dword is wide enough for both. The three forms
        // also share the dsRead sub-slot, so a page filled by one width serves the others.
        if (k.ds && !zeroBase)
            return {MemReadDwordDsPagedBased, MemReadByteDsPagedBased, MemReadWordDsPagedBased};
        if (k.ds) return {s->UpperBound == 0xFFFFFFFF ? MemReadDwordDsPagedFlat : MemReadDwordDsPagedZeroBase};
        if (k.other) return {zeroBase ? MemReadDwordSegPagedZeroBase : MemReadDwordSegPagedAnyAlign};
    } else {
        if (k.ds) return {zeroBase ? MemReadQwordDsPagedZeroBase : MemReadQwordDsPagedBased};
        if (k.ss) return {zeroBase ? MemReadQwordSsPagedZeroBase : MemReadQwordSsPagedBased};
        if (k.other) return {zeroBase ? MemReadQwordSegPagedZeroBase : MemReadQwordSegPagedBased};
    }
    return {};
}

// The real-mode 64 KB set (the qword selector: the dword and qword pair).
template <u32 W>
Choice Fast16Set() {
    // The members are own, byte, word and dword, so the byte and word slots stay untouched here.
    // The other widths set byte, word and dword together and leave the qword slot to its own
    // selector. Each of these slots may be set from one first read because the whole 64 KB lies in
    // RAM.
    if constexpr (W == 8) return {MemReadQwordSegFast16, nullptr, nullptr, MemReadDwordSegFast16};
    return {ByWidth<W>(MemReadByteSegFast16, MemReadWordSegFast16, MemReadDwordSegFast16, nullptr),
            MemReadByteSegFast16, MemReadWordSegFast16, MemReadDwordSegFast16};
}

// The flag is only the range of the first read. A later read in the other range moves the slot by
// itself, so the choice affects speed and not the result.
template <u32 W>
X86AccessorFn BasedForm(bool high) {
    return high ? ByWidth<W>(MemReadByteSegUnpagedBasedHigh, MemReadWordSegUnpagedBasedHigh,
                             MemReadDwordSegUnpagedBasedHigh, MemReadQwordSegUnpagedBasedHigh)
                : ByWidth<W>(MemReadByteSegUnpagedBasedLow, MemReadWordSegUnpagedBasedLow,
                             MemReadDwordSegUnpagedBasedLow, MemReadQwordSegUnpagedBasedLow);
}

template <u32 W>
constexpr X86AccessorFn kFlatLow =
    ByWidth<W>(MemReadByteUnpagedFlatLow, MemReadWordUnpagedFlatLow, MemReadDwordUnpagedFlatLow,
               MemReadQwordUnpagedFlatLow);

// Zero base and unlimited, a first read in the high range: with 64 MB of
// RAM the Ram64M forms (qword: HighFast), else the High forms (word:
// HighFast). The protected set fills the byte, word and dword slots at once.
template <u32 W, Set K>
Choice FlatHighChoice() {
    // The test is for equality. With 128 MB a read at 0x5000000 is RAM but lies outside the Ram64M
    // range, and with less than 64 MB that range would reach past the block; both cases need the
    // High forms, which compare with ramSize.
    const bool ram64M = X86MemoryMapView.ramSize == kRam64M;
    Choice c;
    if (ram64M) {
        c.own = ByWidth<W>(MemReadByteUnpagedFlatRam64M, MemReadWordUnpagedFlatRam64M, MemReadDwordUnpagedFlatRam64M,
                           MemReadQwordUnpagedHighFast);
        // The byte, word and dword slots move together, so the first high read of one width spares
        // the others their selection. The qword slot is left to its own selector.
        if (K == kProt && W != 8) {
            c.byte = MemReadByteUnpagedFlatRam64M;
            c.word = MemReadWordUnpagedFlatRam64M;
            c.dword = MemReadDwordUnpagedFlatRam64M;
        }
    } else {
        c.own = ByWidth<W>(MemReadByteUnpagedFlatHigh, MemReadWordUnpagedHighFast, MemReadDwordUnpagedFlatHigh,
                           MemReadQwordUnpagedFlatHigh);
        if (K == kProt && W != 8) {
            c.byte = MemReadByteUnpagedFlatHigh;
            c.word = MemReadWordUnpagedHighFast;
            c.dword = MemReadDwordUnpagedFlatHigh;
        }
    }
    return c;
}

// Paging off, lower bound 0, by the range of the first read.
template <u32 W, Set K>
Choice Unpaged(const X86SegmentRegister* s, u32 linear) {
    // The widening matters: an upper bound of 0xFFFFFFFF plus 1 is 0x100000000 here, while in 32
    // bits it would be 0 and make an unlimited segment look limited. The sums of base and upper
    // below depend on it as well.
    const u64 base = s->Base, upper = s->UpperBound;
    const u64 ramSize = X86MemoryMapView.ramSize;
    // Unlimited means a zero base and a limit that reaches the last byte of RAM, which is what the
    // Flat forms rely on. With 16 MB of RAM an upper bound of 0xFFFFFF is enough, as 0xFFFFFF + 1
    // equals 0x1000000.
    const bool limited = base != 0 || upper + 1 < ramSize;
    if (InConventional(linear, W)) {
        if constexpr (W == 2) {
            if (K == kReal) {
                // The highest base that keeps 64 KB in conventional RAM is 0x90000, as 0x90000 +
                // 0xFFFF is 0x9FFFF. The tests then go from the narrowest promise to the widest:
                // whole 64 KB, flat, 4 GB with a base, wholly conventional, and finally the form
                // that tests each address.
                if (base <= 0x90000 && upper == 0xFFFF) return Fast16Set<W>();
                if (!limited) return {MemReadWordUnpagedFlatLow};
                if (upper == 0xFFFFFFFF && base <= kConventionalEnd) return {MemReadWordSegFast32};
                if (base + upper <= 0x9FFFF) return {MemReadWordSegFastBased};
                return {BasedForm<W>(false)};
            }
            if (!limited) return {MemReadWordUnpagedFlatLow};
            // A segment that reaches past conventional RAM needs an address test on each read.
            // Below that, base 0x90000 with upper 0xFFFF ends at 0x9FFFF and gets the
            // constant-limit form, while base 0x20000 with upper 0x1FFF gets the form that reads
            // UpperBound.
            if (base + upper > 0x9FFFF) return {BasedForm<W>(false)};
            return {upper == 0xFFFF ? MemReadWordSegFast16B : MemReadWordSegFastBased};
        } else {
            if (K == kReal) {
                if (base > 0x90000) return {BasedForm<W>(false)};
                if (upper == 0xFFFF) return Fast16Set<W>();
            }
            return limited ? Choice{BasedForm<W>(false)} : Choice{kFlatLow<W>};
        }
    }
    if (InHigh(linear, W)) {
        // The whole segment must be high RAM, not just the first address. Base 0xFFFF0 with offset
        // 0x10 reads 0x100000 but has its lower offsets below 1 MB, so it takes the Based form.
        // The last term keeps base plus 0xFFFF within 32 bits, because the Fast16 forms do not
        // look for a wrap.
        if (K == kReal && base > 0xFFFFF && base + 0xFFFF < ramSize && upper == 0xFFFF && base <= 0xFFFF0000)
            return Fast16Set<W>();
        return limited ? Choice{BasedForm<W>(true)} : FlatHighChoice<W, K>();
    }
    // The first read lies outside RAM or straddles a range end. Bytes get a form with a constant
    // limit where the limit is one of the two known values; the other cases keep the limit test
    // against UpperBound.
    if constexpr (W == 1) {
        if (K != kProt && upper == 0xFFFF) return {MemReadByteSegUnpaged16};
        if (K == kReal && upper == 0xFFFFFFFF) return {MemReadByteSegUnpagedNoLimit};
    }
    return {ByWidth<W>(MemReadByteSegUnpagedNoCache, MemReadWordSegUnpagedNoCache, MemReadDwordSegUnpagedNoCache,
                       MemReadQwordSegUnpagedNoCache)};
}

// The siblings are stored first and the own slot last, so the own form decides its slot even if
// the choice also names a sibling there. Running the form finishes the access that triggered the
// selection, including any fault it raises.
template <u32 W>
bool Install(X86SegmentRegister* s, const Choice& c) {
    const X86AccessorFn own = c.own != nullptr ? c.own : Width<W>::generic;
    if (c.byte != nullptr) s->ReadByte = c.byte;
    if (c.word != nullptr) s->ReadWord = c.word;
    if (c.dword != nullptr) s->ReadDword = c.dword;
    // The nested choice yields the system slot itself, not its value, so the assignment reaches
    // the segment. A qword choice leaves system null, so the last arm serves dwords only.
    if (c.system != nullptr) (W == 1 ? s->SystemReadByte : W == 2 ? s->SystemReadWord : s->SystemReadDword) = c.system;
    // The store must come before the call. The form may hand the slot to its sibling while it
    // runs, and a store made afterwards would undo that handover.
    s->*Width<W>::slot = own;
    return own();
}

// A selector sits in a slot until the first access, then picks a form from the segment and that
// access. The order of tests matters: conditions that rule out the special forms come first, then
// the limit, then translation, and only then the choice.
template <u32 W, Set K>
bool Select() {
    X86MemOperand& op = X86Operand;
    X86SegmentRegister* s = op.segment;
    constexpr u32 mode = K == kReal ? 0 : K == kProt ? 1 : 2;
    // Another mode's selector leaves its slot alone.
    if (X86CpuMode != mode || In64BitCode()) return Width<W>::generic();
    const bool paged = X86PagingOn != 0;
    // A failed condition puts the generic form in the slot. The width test also protects the
    // subtractions later on: with UpperBound 2 a dword would compute 2 - 3 = 0xFFFFFFFF and let
    // any offset pass. Alignment checking is left out for real mode, as x86 applies it only at
    // privilege level 3. An unpaged segment with a lower bound goes generic because the unpaged
    // forms do not test it.
    if (X86ForceGenericAccessors || (s->Attributes & kSegReadable) == 0 || (K != kReal && X86AlignmentCheckActive) ||
        s->UpperBound < W - 1 || static_cast<u32>(X86MemoryMapView.addressMask) != 0xFFFFFFFF ||
        (paged && (K == kReal || X86PaePaging)) || (!paged && s->LowerBound != 0))
        return Install<W>(s, {});
    // This form is installed before any limit or page test, as it tests both limits itself. Here
    // even a first read that faults replaces the selector.
    if (paged && s->LowerBound != 0) return Install<W>(s, PagedBounds<W>(s));
    // A limit fault or a refused walk keeps the selector.
    if (op.offset > s->UpperBound - (W - 1)) return Fail(X86RaiseSegmentFault(s));
    const u32 linear = static_cast<u32>(s->Base + op.offset);
    if (paged) {
        u32 physical;
        // The physical address is not used; the walk only shows that the page can be read before a
        // form is stored. It covers the first byte alone, so a dword that runs into an unreadable
        // next page still installs the form, whose own translation then refuses the read.
        if (!PageTranslateLegacy(linear, kTlbRead, physical)) return false;
        return Install<W>(s, PagedBased<W>(s));
    }
    Choice c = Unpaged<W, K>(s, linear);
    // The protected set's byte, word and dword selectors also choose the
    // system-read form when the first read is in RAM.
    if (K == kProt && W != 8 && (InConventional(linear, W) || InHigh(linear, W))) {
        // A zero base is enough for the flat variant even with a small limit, because that form
        // tests UpperBound on each read. The qword argument is null, as no system slot exists for
        // that width.
        const bool zeroBase = s->Base == 0;
        c.system = zeroBase ? ByWidth<W>(MemReadByteUnpagedFlatUnchecked, MemReadWordUnpagedFlatUnchecked,
                                         MemReadDwordUnpagedFlatUnchecked, nullptr)
                            : ByWidth<W>(MemReadByteSegUnpagedBasedUnchecked, MemReadWordSegUnpagedBasedUnchecked,
                                         MemReadDwordSegUnpagedBasedUnchecked, nullptr);
    }
    return Install<W>(s, c);
}

}  // namespace

// There is one entry point for each width and mode. A selector called while the CPU is in another
// mode serves the read with the generic form and installs nothing, so a leftover selector cannot
// choose by the wrong mode's rules.
bool X86ReadSelectByteReal() { return Select<1, kReal>(); }
bool X86ReadSelectByteProt() { return Select<1, kProt>(); }
bool X86ReadSelectByteV86() { return Select<1, kV86>(); }
bool X86ReadSelectWordReal() { return Select<2, kReal>(); }
bool X86ReadSelectWordProt() { return Select<2, kProt>(); }
bool X86ReadSelectWordV86() { return Select<2, kV86>(); }
bool X86ReadSelectDwordReal() { return Select<4, kReal>(); }
bool X86ReadSelectDwordProt() { return Select<4, kProt>(); }
bool X86ReadSelectDwordV86() { return Select<4, kV86>(); }
bool X86ReadSelectQwordReal() { return Select<8, kReal>(); }
bool X86ReadSelectQwordProt() { return Select<8, kProt>(); }
bool X86ReadSelectQwordV86() { return Select<8, kV86>(); }

// This maps a form's identifier to its function without calling or installing it. It also covers
// forms the selectors above do not choose, so it has to be kept in step with the wrappers and not
// just with the selectors.
X86AccessorFn X86ReadFormRoutine(X86Form form) {
    switch (form) {
        case X86Form::ReadQwordSegFast16: return MemReadQwordSegFast16;
        case X86Form::ReadQwordSsPagedBounds: return MemReadQwordSsPagedBounds;
        case X86Form::ReadQwordSsPagedBased: return MemReadQwordSsPagedBased;
        case X86Form::ReadQwordDsPagedBounds: return MemReadQwordDsPagedBounds;
        case X86Form::ReadQwordDsPagedZeroBase: return MemReadQwordDsPagedZeroBase;
        case X86Form::ReadQwordDsPagedBased: return MemReadQwordDsPagedBased;
        case X86Form::ReadQwordSegUnpagedBasedLow: return MemReadQwordSegUnpagedBasedLow;
        case X86Form::ReadDwordSegFast16: return MemReadDwordSegFast16;
        case X86Form::ReadDwordSsPagedBounds: return MemReadDwordSsPagedBounds;
        case X86Form::ReadDwordSsPagedZeroBase: return MemReadDwordSsPagedZeroBase;
        case X86Form::ReadDwordSsPagedBased: return MemReadDwordSsPagedBased;
        case X86Form::ReadDwordDsPagedBounds: return MemReadDwordDsPagedBounds;
        case X86Form::ReadDwordDsPagedFlat: return MemReadDwordDsPagedFlat;
        case X86Form::ReadDwordDsPagedBased: return MemReadDwordDsPagedBased;
        case X86Form::ReadDwordSegPagedBounds: return MemReadDwordSegPagedBounds;
        case X86Form::ReadDwordSegPagedZeroBase: return MemReadDwordSegPagedZeroBase;
        case X86Form::ReadQwordSegUnpagedBasedHigh: return MemReadQwordSegUnpagedBasedHigh;
        case X86Form::ReadDwordSegUnpagedBasedLow: return MemReadDwordSegUnpagedBasedLow;
        case X86Form::ReadDwordSegUnpagedBasedHigh: return MemReadDwordSegUnpagedBasedHigh;
        case X86Form::ReadWordSegFast16: return MemReadWordSegFast16;
        case X86Form::ReadWordSsPagedBased: return MemReadWordSsPagedBased;
        case X86Form::ReadWordDsPagedBounds: return MemReadWordDsPagedBounds;
        case X86Form::ReadWordDsPagedBased: return MemReadWordDsPagedBased;
        case X86Form::ReadWordSegPagedBounds: return MemReadWordSegPagedBounds;
        case X86Form::ReadWordSegPaged: return MemReadWordSegPaged;
        case X86Form::ReadWordSegUnpagedBasedLow: return MemReadWordSegUnpagedBasedLow;
        case X86Form::ReadWordSegUnpagedBasedHigh: return MemReadWordSegUnpagedBasedHigh;
        case X86Form::ReadByteSegFast16: return MemReadByteSegFast16;
        case X86Form::ReadWordUnpagedFlatUnchecked: return MemReadWordUnpagedFlatUnchecked;
        case X86Form::ReadWordSegUnpagedBasedUnchecked: return MemReadWordSegUnpagedBasedUnchecked;
        case X86Form::ReadDwordUnpagedFlatUnchecked: return MemReadDwordUnpagedFlatUnchecked;
        case X86Form::ReadDwordSegUnpagedBasedUnchecked: return MemReadDwordSegUnpagedBasedUnchecked;
        case X86Form::ReadByteDsPagedBasedFillOnly: return MemReadByteDsPagedBasedFillOnly;
        case X86Form::ReadDwordDsPagedBasedB: return MemReadDwordDsPagedBasedB;
        case X86Form::ReadQwordFlatRamUnchecked: return MemReadQwordFlatRamUnchecked;
        case X86Form::ReadQwordSegRamUnchecked: return MemReadQwordSegRamUnchecked;
        case X86Form::ReadByteSsPagedBounds: return MemReadByteSsPagedBounds;
        case X86Form::ReadByteSsPagedBased: return MemReadByteSsPagedBased;
        case X86Form::ReadByteDsPagedBounds: return MemReadByteDsPagedBounds;
        case X86Form::ReadByteDsPagedBased: return MemReadByteDsPagedBased;
        case X86Form::ReadByteSegPaged: return MemReadByteSegPaged;
        case X86Form::ReadByteSegPagedBounds: return MemReadByteSegPagedBounds;
        case X86Form::ReadByteSegPagedNoCache: return MemReadByteSegPagedNoCache;
        case X86Form::ReadByteSegUnpagedBasedLow: return MemReadByteSegUnpagedBasedLow;
        case X86Form::ReadByteSegUnpagedBasedHigh: return MemReadByteSegUnpagedBasedHigh;
        case X86Form::ReadByteSegUnpagedNoCache: return MemReadByteSegUnpagedNoCache;
        case X86Form::ReadByteSegUnpaged16: return MemReadByteSegUnpaged16;
        case X86Form::ReadByteSegUnpagedNoLimit: return MemReadByteSegUnpagedNoLimit;
        case X86Form::ReadByteUnpagedFlatLow: return MemReadByteUnpagedFlatLow;
        case X86Form::ReadByteUnpagedFlatHigh: return MemReadByteUnpagedFlatHigh;
        case X86Form::ReadByteUnpagedFlatRam64M: return MemReadByteUnpagedFlatRam64M;
        case X86Form::ReadByteVram: return MemReadByteVram;
        case X86Form::ReadByteUnpagedFlatUnchecked: return MemReadByteUnpagedFlatUnchecked;
        case X86Form::ReadByteSegUnpagedBasedUnchecked: return MemReadByteSegUnpagedBasedUnchecked;
        case X86Form::ReadWordSegPagedNoCache: return MemReadWordSegPagedNoCache;
        case X86Form::ReadWordSegUnpagedNoCache: return MemReadWordSegUnpagedNoCache;
        case X86Form::ReadWordUnpagedFlatLow: return MemReadWordUnpagedFlatLow;
        case X86Form::ReadWordUnpagedHighFast: return MemReadWordUnpagedHighFast;
        case X86Form::ReadWordUnpagedFlatRam64M: return MemReadWordUnpagedFlatRam64M;
        case X86Form::ReadWordVram: return MemReadWordVram;
        case X86Form::ReadWordSegFast16B: return MemReadWordSegFast16B;
        case X86Form::ReadWordSegFastBased: return MemReadWordSegFastBased;
        case X86Form::ReadWordSegFast32: return MemReadWordSegFast32;
        case X86Form::ReadDwordSegPagedNoCache: return MemReadDwordSegPagedNoCache;
        case X86Form::ReadDwordSegUnpagedNoCache: return MemReadDwordSegUnpagedNoCache;
        case X86Form::ReadDwordUnpagedFlatLow: return MemReadDwordUnpagedFlatLow;
        case X86Form::ReadDwordUnpagedFlatHigh: return MemReadDwordUnpagedFlatHigh;
        case X86Form::ReadDwordUnpagedFlatRam64M: return MemReadDwordUnpagedFlatRam64M;
        case X86Form::ReadDwordVram: return MemReadDwordVram;
        case X86Form::ReadDwordDsPagedZeroBase: return MemReadDwordDsPagedZeroBase;
        case X86Form::ReadDwordSegPagedAnyAlign: return MemReadDwordSegPagedAnyAlign;
        case X86Form::ReadQwordSegPagedNoCache: return MemReadQwordSegPagedNoCache;
        case X86Form::ReadQwordSegUnpagedNoCache: return MemReadQwordSegUnpagedNoCache;
        case X86Form::ReadQwordUnpagedFlatLow: return MemReadQwordUnpagedFlatLow;
        case X86Form::ReadQwordUnpagedFlatHigh: return MemReadQwordUnpagedFlatHigh;
        case X86Form::ReadQwordUnpagedHighFast: return MemReadQwordUnpagedHighFast;
        case X86Form::ReadQwordUnpagedFlatVram: return MemReadQwordUnpagedFlatVram;
        case X86Form::ReadQwordSegPagedBounds: return MemReadQwordSegPagedBounds;
        case X86Form::ReadQwordSegPagedZeroBase: return MemReadQwordSegPagedZeroBase;
        case X86Form::ReadQwordSegPagedBased: return MemReadQwordSegPagedBased;
        case X86Form::ReadQwordSsPagedZeroBase: return MemReadQwordSsPagedZeroBase;
        case X86Form::ReadWordSegFastLimit: return MemReadWordSegFastLimit;
        // An identifier that names no read form listed here gives null, so a caller must test the
        // result before it stores or calls it.
        default: return nullptr;
    }
}
