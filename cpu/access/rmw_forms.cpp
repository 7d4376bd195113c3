#include "cpu/access/rmw_forms.h"

#include <cstring>

#include "cpu/access/access.h"
#include "cpu/access/engine.h"
#include "cpu/core/caches.h"
#include "cpu/paging/paging.h"

namespace {

bool TakesChecked() {
    return X86ForceGenericAccessors || X86LongSubMode > 0 || X86PaePaging || X86AlignmentCheckActive;
}

void Remember(u32 physical, X86LinearPageEntry* entry) {
    X86RmwTargetBlock& t = X86RmwTarget;
    t.physicalLow = physical;
    t.physicalHigh = 0;
    t.cacheEntry = entry;
}

// The fine-table entry of n bytes inside the 1 KB page of p; null when they
// leave the page or the table does not cover it.
const emu::MemoryPageEntry* FineEntry(u32 p, u32 n) {
    const X86MemoryMapViewBlock& v = X86MemoryMapView;
    if ((p & 0x3FF) > 0x400 - n || v.pageTable == nullptr || v.pageTableLimit == 0 || p > v.pageTableLimit)
        return nullptr;
    return &v.pageTable[p >> 10];
}

// The physical address of linear through an RMW-TLB hit (paging on) or the
// address mask (paging off); false on a miss.
bool RmwPhysical(u32 linear, u32& p) {
    if (X86PagingOn) {
        const X86TlbEntryLegacy& e = X86LegacyTlb[kTlbRmw][X86TlbSlot(linear)];
        if (!X86LegacyTlbHit(e, (linear & 0xFFFFF000) | X86Cpl)) return false;
        p = e.physicalPage | (linear & 0xFFF);
    } else {
        p = linear & static_cast<u32>(X86MemoryMapView.addressMask);
    }
    return true;
}

// The checked dword read half at DS, into the operand.
bool DsDwordChecked() {
    u32 v;
    if (!MemRmwReadDwordChecked(&X86SegDs, X86Operand.offset, &v)) return false;
    std::memcpy(X86Operand.value, &v, 4);
    return true;
}

// kDs: DS whatever the operand names.
template <u32 N, bool (*Generic)(), bool kDs = false>
bool ReadHalf() {
    if (TakesChecked()) return Generic();
    X86MemOperand& op = X86Operand;
    const X86SegmentRegister* s = kDs ? &X86SegDs : op.segment;
    const u32 offset = op.offset;
    const u16 kind = s->PageCacheKind;
    if (kind >= kSegNumberCs && kind <= kSegNumberGs) {
        X86LinearPageEntry& e = X86RmwPageSlot(offset, kind);
        if (!X86LinearPageHit(e, offset, N, s->Generation)) return Generic();
        const u32 p = e.physicalGranule + (offset & 0x3FF);
        if (e.host != nullptr) {
            std::memcpy(op.value, e.host + (offset & 0x3FF), N);
        } else {
            u8 bytes[N];
            X86DeviceRead(e.mapEntry, p, N, bytes);
            std::memcpy(op.value, bytes, N);
        }
        Remember(p, &e);
        return true;
    }
    if ((s->Attributes & x86access::kNeedReadWrite) != x86access::kNeedReadWrite || offset < s->LowerBound ||
        static_cast<u64>(offset) + (N - 1) > s->UpperBound)
        return Generic();
    u32 p;
    if (!RmwPhysical(static_cast<u32>(s->Base + offset), p)) return Generic();
    const emu::MemoryPageEntry* entry = FineEntry(p, N);
    if (entry == nullptr) return Generic();
    if (X86ReadClass(entry) == kReadClassDevice && X86WriteClass(entry) == kWriteClassDevice) {
        u8 bytes[N];
        X86DeviceRead(entry, p, N, bytes);
        std::memcpy(op.value, bytes, N);
    } else if (X86ReadClass(entry) == kReadClassRam && entry->readContext != nullptr) {
        std::memcpy(op.value, static_cast<const u8*>(entry->readContext) + (p & 0x3FF), N);
    } else {
        return Generic();
    }
    Remember(p, nullptr);
    return true;
}

template <u32 N, bool (*Generic)()>
bool WriteHalf() {
    if (TakesChecked()) return Generic();
    const X86RmwTargetBlock& t = X86RmwTarget;
    if (t.physicalHigh != 0) return Generic();
    const u8* value = X86Operand.value;
    const u32 p = t.physicalLow;
    if (const X86LinearPageEntry* e = t.cacheEntry) {
        const u32 kind = X86WriteClass(e->mapEntry);
        if (kind == kWriteClassRam && e->host != nullptr) {
            std::memcpy(e->host + (p & 0x3FF), value, N);
            return true;
        }
        if (kind == kWriteClassDevice) {
            X86DeviceWrite(e->mapEntry, p, N, value);
            return true;
        }
        return Generic();
    }
    const emu::MemoryPageEntry* entry = FineEntry(p, N);
    if (entry == nullptr) return Generic();
    const u32 kind = X86WriteClass(entry);
    if (kind == kWriteClassDevice) {
        X86DeviceWrite(entry, p, N, value);
        return true;
    }
    if (kind != kWriteClassRam || entry->writeContext == nullptr) return Generic();
    std::memcpy(static_cast<u8*>(entry->writeContext) + (p & 0x3FF), value, N);
    return true;
}

}  // namespace

// The pairs serve every segment register, SS included: the SS dword write
// half of real mode (MemRmwWriteDwordSsRam) is MemRmwWriteDwordSegCached.
bool MemRmwReadByteSegCached() { return ReadHalf<1, MemRmwReadByteOperand>(); }
bool MemRmwReadWordSegCached() { return ReadHalf<2, MemRmwReadWordOperand>(); }
bool MemRmwReadDwordSegCached() { return ReadHalf<4, MemRmwReadDwordOperand>(); }
bool MemRmwReadDwordDsPagedBasedB() {
    if (!X86PagingOn) return DsDwordChecked();
    return ReadHalf<4, DsDwordChecked, true>();
}
bool MemRmwWriteByteSegCached() { return WriteHalf<1, MemRmwWriteByteOperand>(); }
bool MemRmwWriteWordSegCached() { return WriteHalf<2, MemRmwWriteWordOperand>(); }
bool MemRmwWriteDwordSegCached() { return WriteHalf<4, MemRmwWriteDwordOperand>(); }

X86AccessorFn X86RmwFormRoutine(X86Form form) {
    switch (form) {
        case X86Form::RmwReadByteSegCached: return MemRmwReadByteSegCached;
        case X86Form::RmwReadWordSegCached: return MemRmwReadWordSegCached;
        case X86Form::RmwReadDwordSegCached: return MemRmwReadDwordSegCached;
        case X86Form::RmwWriteByteSegCached: return MemRmwWriteByteSegCached;
        case X86Form::RmwWriteWordSegCached: return MemRmwWriteWordSegCached;
        case X86Form::RmwWriteDwordSegCached: return MemRmwWriteDwordSegCached;
        case X86Form::RmwReadDwordDsPagedBasedB: return MemRmwReadDwordDsPagedBasedB;
        default: return nullptr;
    }
}

bool X86RmwFormsFit() { return !X86ForceGenericAccessors && X86LongSubMode <= 0 && !X86PaePaging; }
