// The fully checked reads and writes at segment:offset of 1 to 16 bytes and
// their slot forms. A filled segment page record stands for the checks: a
// page is recorded only after a successful access with alignment checking
// off, when the whole page plus 16 bytes lies inside the segment (an
// offset-keyed record), and only while the segment's generation holds.
#include "cpu/access/engine.h"
#include "cpu/paging/paging.h"

using namespace x86access;

namespace {

// Alignment masks of the checked forms: 6- and 10-byte operands test bit 0.
constexpr u32 AlignMaskOf(u32 size) {
    // Power-of-two sizes use size - 1, so 4 gives 3 and 16 gives 15. For 6 and 10 that formula
    // would give 5 and 9, which are not masks of consecutive low bits.
    switch (size) {
        case 1: return 0;
        case 6:
        case 10: return 1;
        default: return size - 1;
    }
}

// How a checked write treats a record hit, translated code and the video
// window.
struct WriteRules {
    // Store through the record's host pointer; else dispatch on the page's
    // current map entry at the recorded physical page.
    bool hostOnHit;
    // Handed on to StoreInPage and WriteSpan as the owner rule for translated code.
    bool slowPath;
    // Lets the full path use the video window; it has no effect in 64-bit code, under PAE paging
    // or on a record hit.
    bool video;
};

// Tries three routes in turn: 64-bit code goes straight from the linear address to the
// translation, other code tries the segment page record, and a miss there runs every check and may
// then fill the record for the next access. esSlot picks the record's separate ES read slot in
// place of the group's own.
bool CheckedRead(X86SegmentRegister* s, u32 offset, u32 size, u8* out, bool esSlot) {
    const u32 alignMask = AlignMaskOf(size);
    PageUse use;
    Span span;
    // This branch returns before the records are reached, so 64-bit code neither uses nor fills
    // them. Alignment is tested on the linear address here.
    if (In64BitCode()) {
        const u64 linear = LinearOf(s, offset);
        if (!CheckAlignment(linear, alignMask) || !TranslateSpan(linear, size, kTlbRead, span)) return false;
        ReadSpan(span, out, &use);
        return true;
    }
    const RecordKey key = RecordKeyOf(s, offset);
    // Group 0 means the access has no usable record and must take the full path.
    if (key.group > 0) {
        SegmentPageRecord* record = X86SegmentPageLookup(key.key);
        const SegmentPageReadSlot& slot = esSlot ? record->esRead : record->groups[key.group].read;
        const u32 g = key.key & 0x3FF;
        // The generation must match, and the access must end inside the 1 KB page: a dword fits up
        // to g = 0x3FC, while at 0x3FD its last byte would lie in the next page, which this host
        // pointer does not cover.
        if (slot.key == s->Generation && g <= 0x400 - size) {
            // A record keyed by linear address says nothing about this segment's limits, so the
            // bounds are tested on each hit. An offset-keyed record was filled only with the whole
            // page inside the segment.
            if (key.linear && !CheckBounds(s, offset, size)) return false;
            CopyOut(out, slot.host + g, size);
            return true;
        }
    }
    // Segment checks come before the translation and both before the read, so the first fault in
    // that order is the one raised and out is still untouched.
    if (!CheckSegment(s, offset, size, kNeedRead, alignMask)) return false;
    const u64 linear = LinearOf(s, offset);
    if (!TranslateSpan(linear, size, kTlbRead, span)) return false;
    ReadSpan(span, out, &use);
    // A read record needs a host pointer, because a hit copies straight from it without consulting
    // the memory map.
    if (use.host != nullptr && (size == 1 || !X86AlignmentCheckActive) && RecordFillAllowed(s, key, offset)) {
        SegmentPageRecord* record = RecordForFill(key.key);
        SegmentPageReadSlot& slot = esSlot ? record->esRead : record->groups[key.group].read;
        // Storing the generation as the key makes the slot stale as soon as the segment's
        // Generation changes, with no need to clear it.
        slot.key = s->Generation;
        slot.host = use.host;
    }
    return true;
}

// Mirrors CheckedRead for stores. The rules decide what a record hit does and which owner rule
// applies. alignMask comes from the caller because the INS forms pass their own.
bool CheckedWrite(X86SegmentRegister* s, u32 offset, u32 size, const u8* in, const WriteRules& rules, u32 alignMask) {
    // Set before any check, so it is also set when the access goes on to fault.
    X86InsnStores = 1;
    PageUse use;
    Span span;
    // The video window is left out while PAE paging is on, even if the rules ask for it.
    const bool video = rules.video && !X86PaePaging;
    if (In64BitCode()) {
        const u64 linear = LinearOf(s, offset);
        if (!CheckAlignment(linear, alignMask) || !TranslateSpan(linear, size, kTlbWrite, span)) return false;
        WriteSpan(span, in, rules.slowPath, false, &use);
        return true;
    }
    const RecordKey key = RecordKeyOf(s, offset);
    if (key.group > 0) {
        const SegmentPageWriteSlot& slot = X86SegmentPageLookup(key.key)->groups[key.group].write;
        const u32 g = key.key & 0x3FF;
        if (slot.key == s->Generation && g <= 0x400 - size) {
            if (key.linear && !CheckBounds(s, offset, size)) return false;
            // Without hostOnHit a hit saves only the checks and the translation; the store is
            // still dispatched by physical address, so the cached host pointer is not used.
            if (!rules.hostOnHit) {
                StoreInPage(slot.physicalPage + g, in, size, rules.slowPath, false, &use);
            } else if (slot.host != nullptr) {
                // A bare copy that tells nothing else about the store, so a slot may carry a host
                // pointer only for pages where that is enough.
                std::memcpy(slot.host + g, in, size);
            } else {
                // A write slot may have a null host, unlike a read slot; the recorded map entry
                // then leads to the page's handler.
                X86DeviceWrite(slot.mapEntry, slot.physicalPage + g, size, in);
            }
            return true;
        }
    }
    if (!CheckSegment(s, offset, size, kNeedWrite, alignMask)) return false;
    const u64 linear = LinearOf(s, offset);
    if (!TranslateSpan(linear, size, kTlbWrite, span)) return false;
    WriteSpan(span, in, rules.slowPath, video, &use);
    // Only the map entry is required here, as a null host is handled on a hit. A hit skips the
    // alignment test, so nothing is recorded while alignment checking is active.
    if (use.entry != nullptr && !X86AlignmentCheckActive && RecordFillAllowed(s, key, offset)) {
        SegmentPageWriteSlot& slot = RecordForFill(key.key)->groups[key.group].write;
        slot.key = s->Generation;
        slot.host = use.host;
        slot.mapEntry = use.entry;
        slot.physicalPage = use.physicalPage;
    }
    return true;
}

// The values are hostOnHit, slowPath and video, in that order.
constexpr WriteRules kOrdinaryWrite{true, false, true};
constexpr WriteRules kSlowByteWrite{false, true, false};
// Differs from kSlowByteWrite only in allowing the video window on the full path.
constexpr WriteRules kInsWrite{false, true, true};

// T fixes the access size and the alignment mask. The local buffer keeps *out unchanged when the
// read faults.
template <typename T>
bool ReadAs(X86SegmentRegister* s, u32 offset, T* out, bool esSlot = false) {
    u8 bytes[sizeof(T)];
    if (!CheckedRead(s, offset, sizeof(T), bytes, esSlot)) return false;
    std::memcpy(out, bytes, sizeof(T));
    return true;
}

// The value's bytes are taken in host order, which matches guest memory only on a little-endian
// host.
template <typename T>
bool WriteAs(X86SegmentRegister* s, u32 offset, T value, const WriteRules& rules = kOrdinaryWrite) {
    u8 bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    return CheckedWrite(s, offset, sizeof(T), bytes, rules, AlignMaskOf(sizeof(T)));
}

bool WriteBytes(X86SegmentRegister* s, u32 offset, u32 size, const u8* bytes) {
    return CheckedWrite(s, offset, size, bytes, kOrdinaryWrite, AlignMaskOf(size));
}

X86MemOperand& Operand() { return X86Operand; }

// 64-bit code through the linear accessors, other code as the Operand form.
template <typename T, bool (*Linear)(u64, T*), bool (*Checked)(X86SegmentRegister*, u32, T*)>
bool ReadSlot64() {
    T value;
    X86MemOperand& op = Operand();
    const bool ok = In64BitCode() ? Linear(op.linear, &value) : Checked(op.segment, op.offset, &value);
    // Only sizeof(T) bytes of the slot change: a byte read replaces value[0] and leaves the rest
    // as it was. After a fault the slot keeps its old contents.
    if (ok) std::memcpy(op.value, &value, sizeof(T));
    return ok;
}

template <typename T, bool (*Checked)(X86SegmentRegister*, u32, T*)>
bool ReadOperand() {
    T value;
    X86MemOperand& op = Operand();
    if (!Checked(op.segment, op.offset, &value)) return false;
    std::memcpy(op.value, &value, sizeof(T));
    return true;
}

// memcpy reads the byte buffer as a T without any demand on its alignment.
template <typename T>
T OperandValue() {
    T value;
    std::memcpy(&value, Operand().value, sizeof(T));
    return value;
}

template <typename T, bool (*Checked)(X86SegmentRegister*, u32, T)>
bool WriteOperand() {
    return Checked(Operand().segment, Operand().offset, OperandValue<T>());
}

// Takes the same operand value on both routes; op.linear must be set in 64-bit code, segment and
// offset otherwise.
template <typename T, bool (*Linear)(u64, T), bool (*Checked)(X86SegmentRegister*, u32, T)>
bool WriteSlot64() {
    const T value = OperandValue<T>();
    return In64BitCode() ? Linear(Operand().linear, value) : Checked(Operand().segment, Operand().offset, value);
}

}  // namespace

bool MemReadByteChecked(X86SegmentRegister* segment, u32 offset, u8* out) { return ReadAs(segment, offset, out); }
bool MemReadWordChecked(X86SegmentRegister* segment, u32 offset, u16* out) { return ReadAs(segment, offset, out); }
bool MemReadDwordChecked(X86SegmentRegister* segment, u32 offset, u32* out) { return ReadAs(segment, offset, out); }
bool MemReadQwordChecked(X86SegmentRegister* segment, u32 offset, u64* out) { return ReadAs(segment, offset, out); }

bool MemReadFwordChecked(X86SegmentRegister* segment, u32 offset, u8* out) {
    u8 bytes[8];
    // CheckedRead may fill only 6 of the 8 bytes, as a record hit does, so the buffer starts with
    // the caller's bytes and bytes 6 and 7 then keep their values. The caller's buffer must
    // therefore hold 8 readable bytes.
    std::memcpy(bytes, out, 8);
    if (!CheckedRead(segment, offset, 6, bytes, false)) return false;
    std::memcpy(out, bytes, 8);
    return true;
}

// The checked read writes its output only once every check and
// translation has passed.
bool MemReadTwordChecked(X86SegmentRegister* segment, u32 offset, u8* out) {
    return CheckedRead(segment, offset, 10, out, false);
}
bool MemReadOwordChecked(X86SegmentRegister* segment, u32 offset, u8* out) {
    return CheckedRead(segment, offset, 16, out, false);
}

// The last argument selects the esRead slot, so these reads do not displace the read slot that
// ordinary accesses to the same page use.
bool MemReadByteEsChecked(u32 offset, u8* out) { return ReadAs(&X86SegEs, offset, out, true); }
bool MemReadWordEsChecked(u32 offset, u16* out) { return ReadAs(&X86SegEs, offset, out, true); }

bool MemWriteByteChecked(X86SegmentRegister* segment, u32 offset, u8 value) { return WriteAs(segment, offset, value); }
bool MemWriteWordChecked(X86SegmentRegister* segment, u32 offset, u16 value) { return WriteAs(segment, offset, value); }
bool MemWriteDwordChecked(X86SegmentRegister* segment, u32 offset, u32 value) {
    return WriteAs(segment, offset, value);
}
bool MemWriteQwordChecked(X86SegmentRegister* segment, u32 offset, u64 value) {
    return WriteAs(segment, offset, value);
}
bool MemWriteByteCheckedB(X86SegmentRegister* segment, u32 offset, u8 value) {
    return WriteAs(segment, offset, value, kSlowByteWrite);
}

// Joins the operand in memory order: dword 0x11223344 and word 0x5566 are stored as 44 33 22 11 66
// 55.
bool MemWriteFwordChecked(X86SegmentRegister* segment, u32 offset, u32 dword, u16 word) {
    u8 bytes[6];
    std::memcpy(bytes, &dword, 4);
    std::memcpy(bytes + 4, &word, 2);
    return WriteBytes(segment, offset, 6, bytes);
}
bool MemWriteTwordChecked(X86SegmentRegister* segment, u32 offset, const u8* bytes) {
    return WriteBytes(segment, offset, 10, bytes);
}
bool MemWriteOwordChecked(X86SegmentRegister* segment, u32 offset, const u8* bytes) {
    return WriteBytes(segment, offset, 16, bytes);
}

// Only the low 16 bits of value are stored: 0x12345678 writes 78 56.
bool MemInsWordOne(X86SegmentRegister* segment, u32 offset, u32 value) {
    const u16 word = static_cast<u16>(value);
    u8 bytes[2];
    std::memcpy(bytes, &word, 2);
    return CheckedWrite(segment, offset, 2, bytes, kInsWrite, 1);
}
bool MemInsDwordOne(X86SegmentRegister* segment, u32 offset, u32 value) {
    u8 bytes[4];
    std::memcpy(bytes, &value, 4);
    return CheckedWrite(segment, offset, 4, bytes, kInsWrite, 3);
}

namespace {

// Checks only: nothing is translated or moved, so a page fault can still follow when the caller
// touches the memory. All bits of rights must be set in Attributes.
bool CheckAligned(X86SegmentRegister* segment, u32 offset, u32 mask, u32 rights) {
    if ((segment->Attributes & rights) != rights) return Fail(X86RaiseGeneralProtectionZero());
    if (!CheckBounds(segment, offset, 2)) return false;
    // The sum is cut to 32 bits before the test, and it is the sum that counts: with mask 15, base
    // 0x1008 and offset 8 give 0x1010, which passes though neither part is aligned.
    if ((static_cast<u32>(segment->Base + offset) & mask) != 0)
        return Fail(X86AlignmentCheckActive ? X86RaiseAlignmentCheck() : X86RaiseGeneralProtectionZero());
    return true;
}

}  // namespace

bool X86CheckSegmentWriteAligned(X86SegmentRegister* segment, u32 offset, u32 mask) {
    return CheckAligned(segment, offset, mask, kNeedWrite);
}
bool X86CheckSegmentReadAligned(X86SegmentRegister* segment, u32 offset, u32 mask) {
    return CheckAligned(segment, offset, mask, kNeedRead);
}

// ---- slot forms

bool MemReadByteOperand() { return ReadOperand<u8, MemReadByteChecked>(); }
bool MemReadWordOperand() { return ReadOperand<u16, MemReadWordChecked>(); }
bool MemReadDwordOperand() { return ReadOperand<u32, MemReadDwordChecked>(); }
bool MemReadQwordOperand() { return ReadOperand<u64, MemReadQwordChecked>(); }
// Reads directly into the slot, whose value must have room for 8 bytes here and for 10 in the
// tword form.
bool MemReadFwordOperand() { return MemReadFwordChecked(Operand().segment, Operand().offset, Operand().value); }
bool MemReadTwordOperand() { return MemReadTwordChecked(Operand().segment, Operand().offset, Operand().value); }
bool MemReadOwordOperand() { return MemReadOwordChecked(Operand().segment, Operand().offset, X86GetVecScratch1()); }

// The Slot64 forms take op.linear in 64-bit code, whereas the Operand forms work from segment and
// offset in every mode.
bool MemReadByteSlot64() { return ReadSlot64<u8, MemReadByte64, MemReadByteChecked>(); }
bool MemReadWordSlot64() { return ReadSlot64<u16, MemReadWord64, MemReadWordChecked>(); }
bool MemReadDwordSlot64() { return ReadSlot64<u32, MemReadDword64, MemReadDwordChecked>(); }
bool MemReadQwordSlot64() { return ReadSlot64<u64, MemReadQword64, MemReadQwordChecked>(); }

bool MemWriteByteOperand() { return WriteOperand<u8, MemWriteByteChecked>(); }
bool MemWriteWordOperand() { return WriteOperand<u16, MemWriteWordChecked>(); }
bool MemWriteDwordOperand() { return WriteOperand<u32, MemWriteDwordChecked>(); }
bool MemWriteQwordOperand() { return WriteOperand<u64, MemWriteQwordChecked>(); }
bool MemWriteFwordOperand() {
    // The shift and the cast pick bytes 4 and 5 of the slot; bytes 6 and 7 are loaded with the u64
    // but dropped.
    return MemWriteFwordChecked(Operand().segment, Operand().offset, OperandValue<u32>(),
                                static_cast<u16>(OperandValue<u64>() >> 32));
}
bool MemWriteOwordOperand() { return MemWriteOwordChecked(Operand().segment, Operand().offset, X86GetVecScratch1()); }

bool MemWriteByteSlot64() { return WriteSlot64<u8, MemWriteByte64, MemWriteByteChecked>(); }
bool MemWriteWordSlot64() { return WriteSlot64<u16, MemWriteWord64, MemWriteWordChecked>(); }
bool MemWriteDwordSlot64() { return WriteSlot64<u32, MemWriteDword64, MemWriteDwordChecked>(); }
bool MemWriteQwordSlot64() { return WriteSlot64<u64, MemWriteQword64, MemWriteQwordChecked>(); }
// Ten bytes have no integer type to pass through ReadSlot64, so the choice between linear and
// checked access is written out and the bytes go straight into the slot.
bool MemReadTwordSlot64() {
    if (In64BitCode()) return MemReadTword64(Operand().linear, Operand().value);
    return MemReadTwordChecked(Operand().segment, Operand().offset, Operand().value);
}

// The counterpart for stores; the slot's ten bytes are handed over by pointer and not copied
// first.
bool MemWriteTwordSlot64() {
    if (In64BitCode()) return MemWriteTword64(Operand().linear, Operand().value);
    return MemWriteTwordChecked(Operand().segment, Operand().offset, Operand().value);
}
