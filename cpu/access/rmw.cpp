// Read-modify-write operands: the read half checks everything the whole
// access needs (readable and writable, bounds, alignment, the write
// permission of the page through the RMW walks), reads, and remembers the
// target; the write half stores there without checking again.
#include "cpu/access/engine.h"
#include "cpu/paging/paging.h"

using namespace x86access;

namespace {

// The RMW page cache remembers a page only when one entry serves both
// halves: RAM read and written at the same host page, or one device.
bool RmwCacheable(const PageUse& use) {
    const u32 write = X86WriteClass(use.entry);
    if (use.host != nullptr) {
        return write == kWriteClassRam && use.entry->writeContext == use.entry->readContext;
    }
    return X86ReadClass(use.entry) == kReadClassDevice && write == kWriteClassDevice;
}

void Remember(u64 physical, X86LinearPageEntry* entry) {
    X86RmwTarget.physicalLow = static_cast<u32>(physical);
    X86RmwTarget.physicalHigh = static_cast<u32>(physical >> 32);
    X86RmwTarget.cacheEntry = entry;
}

bool RmwUsesCache(const X86SegmentRegister* s) {
    return !X86ForceGenericAccessors && !In64BitCode() && s->PageCacheKind >= kSegNumberCs &&
           s->PageCacheKind <= kSegNumberGs;
}

bool RmwRead(X86SegmentRegister* s, u32 offset, u32 size, u8* out) {
    const bool cached = RmwUsesCache(s);
    if (cached) {
        X86LinearPageEntry& entry = X86RmwPageSlot(offset, s->PageCacheKind);
        if (X86LinearPageHit(entry, offset, size, s->Generation)) {
            const u32 physical = entry.physicalGranule + (offset & 0x3FF);
            if (entry.host != nullptr) {
                CopyOut(out, entry.host + (offset & 0x3FF), size);
            } else {
                X86DeviceRead(entry.mapEntry, physical, size, out);
            }
            Remember(physical, &entry);
            return true;
        }
    }
    if (!CheckSegment(s, offset, size, kNeedReadWrite, size - 1)) return false;
    Span span;
    if (!TranslateSpan(LinearOf(s, offset), size, kTlbRmw, span)) return false;
    PageUse use;
    ReadSpan(span, out, &use);
    X86LinearPageEntry* filled = nullptr;
    if (cached && use.entry != nullptr && !X86AlignmentCheckActive && PageInsideBounds(s, offset, 0x407) &&
        RmwCacheable(use)) {
        X86LinearPageEntry& entry = X86RmwPageSlot(offset, s->PageCacheKind);
        if (X86FillLinearPage(entry, offset, use.host, use.physicalPage, use.entry, s->Generation)) filled = &entry;
    }
    Remember(span.first, filled);
    return true;
}

// The write half: in one page below 4 GB the page's current entry decides
// (RAM and devices directly, everything else through the physical write);
// an operand that crosses a page is translated again from segment:offset.
bool RmwWrite(X86SegmentRegister* s, u32 offset, u32 size, const u8* in) {
    const u64 physical = (static_cast<u64>(X86RmwTarget.physicalHigh) << 32) | X86RmwTarget.physicalLow;
    PageUse use;
    if (physical < 0x100000000ull && (physical & 0x3FF) <= 0x400 - size) {
        StoreInPage(static_cast<u32>(physical), in, size, false, false, &use);
        return true;
    }
    Span span;
    span.size = size;
    span.first = physical;
    span.inPage = false;
    span.contiguous = false;
    if (!TranslateRest(LinearOf(s, offset), kTlbRmw, span)) return false;
    WriteSpan(span, in, false, false, &use);
    return true;
}

template <typename T>
bool ReadHalf(X86SegmentRegister* s, u32 offset, T* out) {
    u8 bytes[sizeof(T)];
    if (!RmwRead(s, offset, sizeof(T), bytes)) return false;
    std::memcpy(out, bytes, sizeof(T));
    return true;
}

template <typename T>
bool WriteHalf(X86SegmentRegister* s, u32 offset, T value) {
    u8 bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    return RmwWrite(s, offset, sizeof(T), bytes);
}

// Slot forms: 64-bit code through the linear halves at X86Operand.linear
// (Slot64 forms only), other code through the checked halves.
template <typename T, bool (*Checked)(X86SegmentRegister*, u32, T*), bool (*Linear)(u64, T*)>
bool ReadSlot() {
    X86MemOperand& op = X86Operand;
    T value;
    const bool ok =
        Linear != nullptr && In64BitCode() ? Linear(op.linear, &value) : Checked(op.segment, op.offset, &value);
    if (ok) std::memcpy(op.value, &value, sizeof(T));
    return ok;
}

template <typename T, bool (*Checked)(X86SegmentRegister*, u32, T), bool (*Linear)(u64, T)>
bool WriteSlot() {
    X86MemOperand& op = X86Operand;
    T value;
    std::memcpy(&value, op.value, sizeof(T));
    return Linear != nullptr && In64BitCode() ? Linear(op.linear, value) : Checked(op.segment, op.offset, value);
}

// In 64-bit code the checked halves address the linear halves too.
template <typename T, bool (*Linear)(u64, T*)>
bool CheckedReadHalf(X86SegmentRegister* s, u32 offset, T* out) {
    return In64BitCode() ? Linear(LinearOf(s, offset), out) : ReadHalf(s, offset, out);
}

template <typename T, bool (*Linear)(u64, T)>
bool CheckedWriteHalf(X86SegmentRegister* s, u32 offset, T value) {
    return In64BitCode() ? Linear(LinearOf(s, offset), value) : WriteHalf(s, offset, value);
}

}  // namespace

bool MemRmwReadByteChecked(X86SegmentRegister* s, u32 offset, u8* out) {
    return CheckedReadHalf<u8, MemRmwReadByte64>(s, offset, out);
}
bool MemRmwReadWordChecked(X86SegmentRegister* s, u32 offset, u16* out) {
    return CheckedReadHalf<u16, MemRmwReadWord64>(s, offset, out);
}
bool MemRmwReadDwordChecked(X86SegmentRegister* s, u32 offset, u32* out) {
    return CheckedReadHalf<u32, MemRmwReadDword64>(s, offset, out);
}
bool MemRmwReadQwordChecked(X86SegmentRegister* s, u32 offset, u64* out) {
    return CheckedReadHalf<u64, MemRmwReadQword64>(s, offset, out);
}

bool MemRmwWriteByte(X86SegmentRegister* s, u32 offset, u8 value) {
    return CheckedWriteHalf<u8, MemRmwWriteByte64>(s, offset, value);
}
bool MemRmwWriteWord(X86SegmentRegister* s, u32 offset, u16 value) {
    return CheckedWriteHalf<u16, MemRmwWriteWord64>(s, offset, value);
}
bool MemRmwWriteDword(X86SegmentRegister* s, u32 offset, u32 value) {
    return CheckedWriteHalf<u32, MemRmwWriteDword64>(s, offset, value);
}
bool MemRmwWriteQword(X86SegmentRegister* s, u32 offset, u64 value) {
    return CheckedWriteHalf<u64, MemRmwWriteQword64>(s, offset, value);
}

bool MemRmwReadByteOperand() { return ReadSlot<u8, MemRmwReadByteChecked, nullptr>(); }
bool MemRmwReadWordOperand() { return ReadSlot<u16, MemRmwReadWordChecked, nullptr>(); }
bool MemRmwReadDwordOperand() { return ReadSlot<u32, MemRmwReadDwordChecked, nullptr>(); }
bool MemRmwReadQwordOperand() { return ReadSlot<u64, MemRmwReadQwordChecked, nullptr>(); }
bool MemRmwReadByteSlot64() { return ReadSlot<u8, MemRmwReadByteChecked, MemRmwReadByte64>(); }
bool MemRmwReadWordSlot64() { return ReadSlot<u16, MemRmwReadWordChecked, MemRmwReadWord64>(); }
bool MemRmwReadDwordSlot64() { return ReadSlot<u32, MemRmwReadDwordChecked, MemRmwReadDword64>(); }

bool MemRmwWriteByteOperand() { return WriteSlot<u8, MemRmwWriteByte, nullptr>(); }
bool MemRmwWriteWordOperand() { return WriteSlot<u16, MemRmwWriteWord, nullptr>(); }
bool MemRmwWriteDwordOperand() { return WriteSlot<u32, MemRmwWriteDword, nullptr>(); }
bool MemRmwWriteQwordOperand() { return WriteSlot<u64, MemRmwWriteQword, nullptr>(); }
bool MemRmwWriteByteSlot64() { return WriteSlot<u8, MemRmwWriteByte, MemRmwWriteByte64>(); }
bool MemRmwWriteWordSlot64() { return WriteSlot<u16, MemRmwWriteWord, MemRmwWriteWord64>(); }
bool MemRmwWriteDwordSlot64() { return WriteSlot<u32, MemRmwWriteDword, MemRmwWriteDword64>(); }
