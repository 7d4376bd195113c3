// Fault-free reads for the debugger and the built-in BIOS: what the guest
// would see, without queuing a fault, setting an Accessed bit, filling a TLB
// entry or reading a device with side effects.
#include <cstring>

#include "cpu/core/exceptions.h"
#include "cpu/paging/paging.h"
#include "cpu/paging/paging_internal.h"

namespace {

// Needed only with paging off, where no walk produces the physical address.
u32 A20Low() { return static_cast<u32>(X86MemoryMapView.addressMask); }

// linear64: the address is a 64-bit linear one (64-bit code); otherwise it
// is 32-bit and later bytes wrap at 4 GB.
bool ProbeTranslate(u64 linear, bool linear64, u64& physical) {
    if (!X86PagingOn) {
        physical = static_cast<u32>(linear) & A20Low();
        return true;
    }
    if (X86PaePaging) {
        // The walk replaces its argument with the physical address, so it works on a copy and
        // physical is assigned only after success.
        u64 a = linear64 ? linear : static_cast<u32>(linear);
        if (!PageProbeWalkPaeRead(a)) return false;
        physical = a;
        return true;
    }
    u32 a = static_cast<u32>(linear);
    if (!PageProbeWalkLegacyRead(a)) return false;
    physical = a;
    return true;
}

// The bytes gather in a local buffer and reach out only when all of them were read, so a failure
// on a second page leaves out untouched. That buffer limits n to 8; wider reads are split by the
// callers.
bool ProbeAt(u64 linear, bool linear64, u32 n, void* out) {
    auto translate = [&](u32 k, u64& p) {
        // From 0xFFFFFFFF, byte 1 lies at 0 for a 32-bit address and at 0x100000000 for a 64-bit
        // one.
        return ProbeTranslate(linear64 ? linear + k : static_cast<u32>(linear + k), linear64, p);
    };
    u64 first;
    u8 value[8];
    // Byte 0 is translated here because ReadAcross takes its physical address as given and starts
    // translating at byte 1.
    if (!translate(0, first) || !paging::ReadAcross(first, n, translate, value, true)) return false;
    std::memcpy(out, value, n);
    return true;
}

// While checking is active, a qword at 0x1004 fails (remainder 4) but a dword there passes. Bytes
// are exempt.
bool MisalignedForCheck(u64 address, u32 n) { return n > 1 && X86AlignmentCheckActive && (address % n) != 0; }

bool ProbeSegment(const X86SegmentRegister* s, u32 offset, u32 n, void* out) {
    // The last byte's offset is summed in 64 bits: offset 0xFFFFFFFE with n = 4 ends at
    // 0x100000001, whereas a 32-bit sum would wrap to 1 and could pass the upper bound.
    if (!(s->Attributes & kSegReadable) || offset < s->LowerBound ||
        static_cast<u64>(offset) + n - 1 > s->UpperBound || MisalignedForCheck(offset, n))
        return false;
    // The cast makes base plus offset wrap at 4 GB.
    return ProbeAt(static_cast<u32>(s->Base + offset), false, n, out);
}

bool ProbeLinear(u64 linear, u32 n, void* out) {
    if (MisalignedForCheck(linear, n)) return false;
    return ProbeAt(linear, true, n, out);
}

// Composite reads: pieces in ascending order, the first failure stops.
template <typename Read8, typename Read2>
bool ProbeWide(u32 qwords, bool wordAfter, u8* out, Read8 read8, Read2 read2) {
    // Each piece is stored as soon as it is read, so a failure leaves the earlier ones in out: a
    // tword whose final word fails has already changed bytes 0 to 7.
    for (u32 i = 0; i < qwords; ++i) {
        u64 v;
        if (!read8(8 * i, &v)) return false;
        std::memcpy(out + 8 * i, &v, 8);
    }
    if (!wordAfter) return true;
    u16 w;
    if (!read2(8 * qwords, &w)) return false;
    std::memcpy(out + 8 * qwords, &w, 2);
    return true;
}

// A segment's probe translation for the BIOS: one byte, rights and both
// bounds.
bool ProbeSegmentByte(const X86SegmentRegister* s, u32 offset, u32 right, bool write, u64* out) {
    // With a single byte, the offset is also the last byte's offset, so no sum is needed for the
    // upper bound and alignment does not matter. The caller gets an address for this byte alone;
    // the next one may lie in another page or past the bound.
    if (!(s->Attributes & right) || offset < s->LowerBound || offset > s->UpperBound) return false;
    const u32 linear = static_cast<u32>(s->Base + offset);
    if (!X86PagingOn) {
        *out = linear & A20Low();
        return true;
    }
    if (X86PaePaging) {
        u64 a = linear;
        // The walk must match the right tested above, because a page can be readable yet refuse
        // writes.
        if (!(write ? PageProbeWalkPaeWrite(a) : PageProbeWalkPaeRead(a))) return false;
        *out = a;
        return true;
    }
    u32 a = linear;
    if (!(write ? PageProbeWalkLegacyWrite(a) : PageProbeWalkLegacyRead(a))) return false;
    *out = a;
    return true;
}

}  // namespace

bool PageProbeReadByte(const X86SegmentRegister* s, u32 o, u8* out) { return ProbeSegment(s, o, 1, out); }
bool PageProbeReadWord(const X86SegmentRegister* s, u32 o, u16* out) { return ProbeSegment(s, o, 2, out); }
bool PageProbeReadDword(const X86SegmentRegister* s, u32 o, u32* out) { return ProbeSegment(s, o, 4, out); }
bool PageProbeReadQword(const X86SegmentRegister* s, u32 o, u64* out) { return ProbeSegment(s, o, 8, out); }
bool PageProbeReadByteLinear(u64 linear, u8* out) { return ProbeLinear(linear, 1, out); }
bool PageProbeReadWordLinear(u64 linear, u16* out) { return ProbeLinear(linear, 2, out); }
bool PageProbeReadDwordLinear(u64 linear, u32* out) { return ProbeLinear(linear, 4, out); }
bool PageProbeReadQwordLinear(u64 linear, u64* out) { return ProbeLinear(linear, 8, out); }

// 6 bytes: the dword and the word zero-extended to a dword, stored only
// when both were read.
bool PageProbeReadFword(const X86SegmentRegister* s, u32 o, u8* out) {
    u32 low;
    u16 high;
    if (!PageProbeReadDword(s, o, &low) || !PageProbeReadWord(s, o + 4, &high)) return false;
    const u32 wide = high;
    std::memcpy(out, &low, 4);
    // The two copies store 8 bytes, so out needs room for 8 although the operand has 6; bytes 6
    // and 7 become zero.
    std::memcpy(out + 4, &wide, 4);
    return true;
}

// Both halves are read into locals first, so a failing word leaves out as it was. As in the
// segment form, out must hold 8 bytes.
bool PageProbeReadFwordLinear(u64 linear, u8* out) {
    u32 low;
    u16 high;
    if (!PageProbeReadDwordLinear(linear, &low) || !PageProbeReadWordLinear(linear + 4, &high)) return false;
    const u32 wide = high;
    std::memcpy(out, &low, 4);
    std::memcpy(out + 4, &wide, 4);
    return true;
}

namespace {
// The lambda copies the pointer, not the segment register, so it must not outlive *s. The wide
// forms below use it up within one call.
auto SegmentQword(const X86SegmentRegister* s, u32 o) {
    return [=](u32 at, u64* v) { return PageProbeReadQword(s, o + at, v); };
}
auto SegmentWord(const X86SegmentRegister* s, u32 o) {
    return [=](u32 at, u16* v) { return PageProbeReadWord(s, o + at, v); };
}
auto LinearQword(u64 linear) {
    // The offset is added in 64 bits, so a piece can lie beyond 4 GB.
    return [=](u32 at, u64* v) { return PageProbeReadQwordLinear(linear + at, v); };
}
auto LinearWord(u64 linear) {
    return [=](u32 at, u16* v) { return PageProbeReadWordLinear(linear + at, v); };
}
}  // namespace

bool PageProbeReadTword(const X86SegmentRegister* s, u32 o, u8* out) {
    // One qword at o, then the word at o + 8, each with its own bounds and alignment test.
    return ProbeWide(1, true, out, SegmentQword(s, o), SegmentWord(s, o));
}
bool PageProbeReadOword(const X86SegmentRegister* s, u32 o, u8* out) {
    // The word reader only completes the argument list; with wordAfter false it is not called.
    // Alignment is tested for each qword, so an oword at offset 0x1008 passes while checking is
    // active.
    return ProbeWide(2, false, out, SegmentQword(s, o), SegmentWord(s, o));
}
bool PageProbeReadYword(const X86SegmentRegister* s, u32 o, u8* out) {
    return ProbeWide(4, false, out, SegmentQword(s, o), SegmentWord(s, o));
}
bool PageProbeReadTwordLinear(u64 linear, u8* out) {
    return ProbeWide(1, true, out, LinearQword(linear), LinearWord(linear));
}
bool PageProbeReadOwordLinear(u64 linear, u8* out) {
    return ProbeWide(2, false, out, LinearQword(linear), LinearWord(linear));
}
bool PageProbeReadYwordLinear(u64 linear, u8* out) {
    // Four qwords at +0, +8, +16 and +24 make up the 32 bytes.
    return ProbeWide(4, false, out, LinearQword(linear), LinearWord(linear));
}

bool X86ProbeSegmentRead(const X86SegmentRegister* s, u32 offset, u64* out) {
    return ProbeSegmentByte(s, offset, kSegReadable, false, out);
}
bool X86ProbeSegmentWrite(const X86SegmentRegister* s, u32 offset, u64* out) {
    // Only the writable right is tested, paired with the write walk; the result is an address and
    // nothing is stored in guest memory.
    return ProbeSegmentByte(s, offset, kSegWritable, true, out);
}
