// The steps the checked accessors share: the segment checks, the
// translation of every byte of an access before any of it is touched, the
// physical read and write of a translated access, and the segment page
// record lookups and fills. Internal to cpu/access.
#pragma once

#include <cstring>

#include "cpu/access/access.h"
#include "cpu/core/caches.h"
#include "cpu/core/exceptions.h"
#include "foundation/types.h"

namespace x86access {

// Rights an access needs (attribute bits).
inline constexpr u32 kNeedNothing = 0, kNeedWrite = kSegWritable, kNeedRead = kSegReadable,
                     kNeedReadWrite = kSegReadable | kSegWritable;

inline bool In64BitCode() { return X86LongSubMode > 0; }

// Rights, lower bound, upper bound (64-bit sum), then alignment of the
// offset; each failure queued in that order. A rights failure is #GP(0)
// for every register, SS included.
// The raisers answer whether they queued; the checks answer false after a
// fault whatever the raiser said (a quiet probe queues nothing).
inline bool Fail(bool) { return false; }
inline bool CheckBounds(X86SegmentRegister* s, u32 offset, u32 size) {
    if (offset < s->LowerBound || static_cast<u64>(offset) + (size - 1) > s->UpperBound)
        return Fail(X86RaiseSegmentFault(s));
    return true;
}
inline bool CheckAlignment(u64 address, u32 alignMask) {
    if (alignMask != 0 && X86AlignmentCheckActive && (address & alignMask) != 0) return Fail(X86RaiseAlignmentCheck());
    return true;
}
inline bool CheckSegment(X86SegmentRegister* s, u32 offset, u32 size, u32 rights, u32 alignMask) {
    if ((s->Attributes & rights) != rights) return Fail(X86RaiseGeneralProtectionZero());
    return CheckBounds(s, offset, size) && CheckAlignment(offset, alignMask);
}

// The linear address of segment:offset. 64-bit code: FS and GS add their
// base, the other registers none; elsewhere base + offset modulo 2^32.
inline u64 LinearOf(const X86SegmentRegister* s, u32 offset) {
    if (In64BitCode())
        return (s->RegisterNumber == kSegNumberFs || s->RegisterNumber == kSegNumberGs ? s->Base : 0) + offset;
    return static_cast<u32>(s->Base + offset);
}

// Address of byte k of an access: modulo 2^32 outside 64-bit code.
inline u64 Advance(u64 linear, u32 k) { return In64BitCode() ? linear + k : static_cast<u32>(linear + k); }

// Where the bytes of an access lie. inPage: all in the first byte's 1 KB
// page below 4 GB; contiguous: at first + k; otherwise byte k at bytes[k].
struct Span {
    u64 first;
    u32 size;
    bool inPage;
    bool contiguous;
    u64 bytes[16];
};

bool TranslateLinear(u64 linear, u32 set, u64& physical);
// The first byte; then the rest (last byte, then the middle bytes in
// ascending order, only when the access leaves its page).
bool TranslateFirst(u64 linear, u32 size, u32 set, Span& span);
bool TranslateRest(u64 linear, u32 set, Span& span);
inline bool TranslateSpan(u64 linear, u32 size, u32 set, Span& span) {
    return TranslateFirst(linear, size, set, span) && TranslateRest(linear, set, span);
}

// What an in-page RAM or device access used, for the record fills.
struct PageUse {
    const emu::MemoryPageEntry* entry;  // null: not a fillable access
    u8* host;                           // host page; null for a device page
    u32 physicalPage;
};

// Reads the span. The 6-byte form's word becomes a zero-extended dword
// unless the bytes came straight from RAM.
void ReadSpan(const Span& span, u8* out, PageUse* use, bool peek = false);

// Stores size bytes inside the 1 KB page of p (below 4 GB) by the page's
// current entry: plain RAM and devices directly (use names what was used,
// for a fill), pages holding translated code through the physical writes,
// other memory through the physical writes or, with video, the window.
void StoreInPage(u32 p, const u8* in, u32 size, bool slowPath, bool video, PageUse* use);
// Writes the span: in one page as above; a run that leaves its page
// through the physical writes or, with video, the window; separate bytes
// one by one through the physical writes. Callers pass video only outside
// PAE paging.
void WriteSpan(const Span& span, const u8* in, bool slowPath, bool video, PageUse* use);

// ---- segment page records

// The group of a record an access through s uses, or -1 for none: the
// page-cache kind's group keyed by offset, else with paging off the
// register number's group keyed by the linear address.
struct RecordKey {
    int group;    // 1-6, or -1
    bool linear;  // keyed by the linear address (bounds checked on a hit)
    u32 key;
};
inline RecordKey RecordKeyOf(const X86SegmentRegister* s, u32 offset) {
    if (X86ForceGenericAccessors || In64BitCode()) return {-1, false, 0};
    const u16 kind = s->PageCacheKind;
    if (kind >= kSegNumberCs && kind <= kSegNumberGs) return {kind, false, offset};
    if (kind == 0 && !X86PagingOn && s->RegisterNumber >= kSegNumberCs && s->RegisterNumber <= kSegNumberGs)
        return {s->RegisterNumber, true, static_cast<u32>(s->Base + offset)};
    return {-1, false, 0};
}
// An offset-keyed fill needs the whole page plus slack bytes inside the
// bounds, the sum in 64 bits (the top page never qualifies).
inline bool PageInsideBounds(const X86SegmentRegister* s, u32 offset, u32 slack) {
    const u32 page = offset & ~0x3FFu;
    return page >= s->LowerBound && static_cast<u64>(page) + slack <= s->UpperBound;
}
inline bool RecordFillAllowed(const X86SegmentRegister* s, const RecordKey& key, u32 offset) {
    return key.group > 0 && (key.linear || PageInsideBounds(s, offset, 0x40F));
}
// The record of key's page for a fill, taken from the pool when the page
// has none.
inline SegmentPageRecord* RecordForFill(u32 key) {
    return SegmentPageTable[key >> 10] != 0 ? X86SegmentPageLookup(key) : X86SegmentPageAllocate(key);
}

inline void CopyOut(u8* out, const u8* from, u32 size) { std::memcpy(out, from, size); }

}  // namespace x86access
