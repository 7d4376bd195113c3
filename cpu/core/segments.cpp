/*
 * Translates segment registers between raw 8-byte descriptors, decoded fields and a flat byte
 * image, and keeps the state that depends on them in step. Decoding fills attributes, base, limit
 * and the bounds of valid offsets from RawDescriptor; encoding goes the other way. Assigning to a
 * register copies that content but keeps the target's identity, empties the stack or code caches
 * and reinstalls the accessors. Privilege changes pass through here too, because alignment
 * checking depends on the CPL and on a change makes the accessors be installed again.
 * X86InitRegisterTables has to fill the tables before anything looks registers up through them.
 */
#include "cpu/core/segments.h"

#include <cstring>

#include "cpu/core/branches.h"
#include "cpu/core/caches.h"

namespace {

// Bits above 15 are dropped; callers rely on this when they pass a whole base, limit or offset.
void StoreLe16(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

// Derives the first and last valid offset. A 16-bit expand-down segment with limit 0x0FFF gets
// 0x1000 to 0xFFFF; an expand-up one gets 0 to 0x0FFF.
void SetBounds(X86SegmentRegister& segment) {
    if (segment.Attributes & kSegExpandDown) {
        // Limit + 1 would wrap to 0 and make every offset valid; a lower bound above the upper one
        // leaves the range empty.
        if (segment.Limit == 0xFFFFFFFF) {
            segment.LowerBound = 0xFFFFFFFF;
            segment.UpperBound = 0;
        } else {
            segment.LowerBound = segment.Limit + 1;
            segment.UpperBound = (segment.Attributes & kSegBig) ? 0xFFFFFFFF : 0xFFFF;
        }
    } else {
        segment.LowerBound = 0;
        segment.UpperBound = segment.Limit;
    }
}

// Attribute bits of the system types; 0 for the undefined ones.
constexpr u32 kSystemTypeBits[16] = {0,      0x285,   0x185, 0x20285, 0x885, 0x485, 0x2085,  0x1085,
                                     0,      0x8285,  0,     0x28285, 0x8885, 0,    0xA085,  0x9085};

}  // namespace

// Little-endian whatever the host, with the gaps at 17 and 21 to 23 zeroed. Selector and the
// register's identity are not part of the image, so a caller that needs them must keep them
// separately.
void X86WriteSegmentImage(const X86SegmentRegister& s, u8 out[kSegmentImageBytes]) {
    std::memset(out, 0, kSegmentImageBytes);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<u8>(s.Base >> (8 * i));
    for (int i = 0; i < 4; ++i) {
        out[8 + i] = static_cast<u8>(s.Limit >> (8 * i));
        out[12 + i] = static_cast<u8>(s.Attributes >> (8 * i));
        out[24 + i] = static_cast<u8>(s.LowerBound >> (8 * i));
        out[28 + i] = static_cast<u8>(s.UpperBound >> (8 * i));
    }
    out[16] = s.Dpl;
    StoreLe16(out + 18, s.GateSelector);
    out[20] = s.GateParamBytes;
    std::memcpy(out + 32, s.RawDescriptor, 8);
}

// Takes the bounds as stored instead of deriving them, and leaves Selector, PageCacheKind and the
// accessors as they were.
void X86ReadSegmentImage(X86SegmentRegister& s, const u8 in[kSegmentImageBytes]) {
    auto le32 = [in](int at) {
        return static_cast<u32>(in[at]) | static_cast<u32>(in[at + 1]) << 8 | static_cast<u32>(in[at + 2]) << 16 |
               static_cast<u32>(in[at + 3]) << 24;
    };
    s.Base = static_cast<u64>(le32(0)) | static_cast<u64>(le32(4)) << 32;
    s.Limit = le32(8);
    s.Attributes = le32(12);
    s.Dpl = in[16];
    s.GateSelector = static_cast<u16>(in[18] | in[19] << 8);
    s.GateParamBytes = in[20];
    s.LowerBound = le32(24);
    s.UpperBound = le32(28);
    std::memcpy(s.RawDescriptor, in + 32, 8);
}

// Returns 0 when no kind applies: in mode 2, for an unnumbered temporary, or when the base is not
// a multiple of 0x400. Base 0x12400 qualifies, 0x12410 does not. 64-bit CS is tested before the
// base, so its base does not matter.
u16 X86DerivePageCacheKind(const X86SegmentRegister& s) {
    if (X86CpuMode == 2) return 0;
    if (&s == &X86SegCs && (s.Attributes & kSegLong) && X86LongSubMode > 0) return kPageCacheKindLongCs;
    if (s.RegisterNumber != 0 && (s.Base & 0x3FF) == 0) return s.RegisterNumber;
    return 0;
}

void X86RefreshSegmentAccessors() {
    // The table is still empty until X86InitRegisterTables has run. Only entries 0 to 5 are
    // registers; 6 and 7 are null.
    if (!X86SegmentTable[0]) return;
    for (int i = 0; i < 6; ++i) X86ReinstallSegmentAccessors(*X86SegmentTable[i]);
}

// Makes an unnumbered register with generic accessors; Base, Limit and Attributes are not cleared
// here. PagingFlag is written again at the end so that it is 0xFFFFFFFF whatever the reinstall
// leaves in it.
void X86SegmentRegisterReset(X86SegmentRegister& s) {
    s.Selector = 0;
    s.PageCacheKind = 0;
    s.RegisterNumber = 0;
    s.AccessorKind = kAccessorsGeneric;
    s.PagingFlag = 0xFFFFFFFF;
    s.Generation = 0;
    X86ReinstallSegmentAccessors(s);
    s.PagingFlag = 0xFFFFFFFF;
}

void X86SegmentRegisterInit(X86SegmentRegister& s) {
    s.Generation = 1;
    X86ReinstallSegmentAccessors(s);
}

// Copies everything, then strips the source's identity, so the copy is a temporary with number 0
// and generation 0.
void X86SegmentRegisterCopy(X86SegmentRegister& s, const X86SegmentRegister& source) {
    const u32 oldGeneration = s.Generation;
    std::memcpy(static_cast<void*>(&s), &source, sizeof(s));
    s.Generation = oldGeneration;
    s.PageCacheKind = 0;
    s.RegisterNumber = 0;
    s.AccessorKind = kAccessorsGeneric;
    s.Generation = 0;
    X86ReinstallSegmentAccessors(s);
    s.PagingFlag = 0xFFFFFFFF;
}

X86SegmentRegister& X86SegmentRegisterAssign(X86SegmentRegister& s, const X86SegmentRegister& source) {
    s.Base = source.Base;
    s.Limit = source.Limit;
    s.Attributes = source.Attributes;
    s.Dpl = source.Dpl;
    s.GateSelector = source.GateSelector;
    s.GateParamBytes = source.GateParamBytes;
    s.LowerBound = source.LowerBound;
    s.UpperBound = source.UpperBound;
    std::memcpy(s.RawDescriptor, source.RawDescriptor, 8);
    s.Selector = source.Selector;
    // The register number is the object's identity: a temporary loaded from
    // a segment register must not fill that register's record group.
    s.PageCacheKind = X86DerivePageCacheKind(s);
    // What these one-entry caches hold was found through the old segment content, so it must go
    // before the next access.
    if (&s == &X86SegSs) {
        X86EmptyOneEntry(X86StackReadCache);
        X86EmptyOneEntry(X86StackWriteCache);
    } else if (&s == &X86SegCs) {
        X86EmptyOneEntry(X86CodePageCache);
    }
    X86ReinstallSegmentAccessors(s);
    return s;
}

// Has to run after X86LongSubMode changes. RIP wraps at 16, 32 or 64 bits; only the upper half of
// the address mask is replaced, so whatever the lower half masks stays in force.
void X86FollowCodeMode() {
    const bool code64 = X86LongSubMode > 0;
    X86RipMask = CpuModelCode <= 0x1FFF ? 0xFFFFull : (code64 ? ~0ull : 0xFFFFFFFFull);
    X86MemoryMapView.addressMask =
        (X86MemoryMapView.addressMask & 0xFFFFFFFFull) | (code64 ? 0xFFFFFFFF00000000ull : 0);
}

// Reads RawDescriptor and leaves Selector alone. With a null longModeFlag, or one pointing to 0,
// the L bit is ignored; otherwise a code descriptor sets it to 1 for 64-bit or -1 for
// compatibility code. Data and system descriptors do not touch it.
void X86DecodeDescriptor(X86SegmentRegister& s, i32* longModeFlag) {
    const u8* d = s.RawDescriptor;
    const u8 access = d[5];
    const u8 flags = d[6];
    s.Attributes = 0;
    s.Dpl = (access >> 5) & 3;
    if (access & 0x80) s.Attributes = kSegPresent;
    if (access & 0x10) {
        if (access & 0x01) s.Attributes |= kSegAccessed;
        if (access & 0x08) {
            s.Attributes |= (access & 0x02) ? (kSegCode | kSegReadable) : kSegCode;
            if (access & 0x04) s.Attributes |= kSegConforming;
            if (longModeFlag && *longModeFlag != 0) {
                if (flags & 0x20) {
                    // 64-bit code is kept as long and big together, though its descriptor has D
                    // clear. The base and limit in the descriptor are ignored, and the return
                    // below skips their decoding.
                    s.Attributes |= kSegLong | kSegBig;
                    s.Base = 0;
                    s.Limit = 0xFFFFFFFF;
                    s.LowerBound = 0;
                    s.UpperBound = 0xFFFFFFFF;
                    if (*longModeFlag <= 0) {
                        *longModeFlag = 1;
                        // Only the commit of CS enters 64-bit code.
                        if (longModeFlag == &X86LongSubMode) X86ActivateLongModeRegisters();
                    }
                    return;
                }
                *longModeFlag = -1;
            }
            if (flags & 0x40) s.Attributes |= kSegBig;
        } else {
            if (flags & 0x40) s.Attributes |= kSegBig;
            s.Attributes |= (access & 0x02) ? (kSegData | kSegReadable | kSegWritable) : (kSegData | kSegReadable);
            if (access & 0x04) s.Attributes |= kSegExpandDown;
        }
    } else {
        const u32 type = access & 15;
        s.Attributes |= kSystemTypeBits[type] | kSegSystem | kSegReadable | kSegWritable;
        // Gates split the offset: bytes 34 12 at 0 and CD AB at 6 give 0xABCD1234.
        const u32 offsetLow = static_cast<u32>(d[0] | d[1] << 8);
        const u32 offset32 = offsetLow | static_cast<u32>(d[6]) << 16 | static_cast<u32>(d[7]) << 24;
        const u16 selector = static_cast<u16>(d[2] | d[3] << 8);
        // Gates return from the switch with LowerBound reused for the offset; Base, Limit and
        // UpperBound keep their earlier values. A task gate leaves LowerBound alone too.
        switch (type) {
        case 4:
            // The descriptor counts words here and doublewords in type 12; both are stored as
            // bytes, at most 31 * 4 = 124, which fits a byte.
            s.GateParamBytes = static_cast<u8>((d[4] & 31) * 2);
            s.LowerBound = offsetLow;
            s.GateSelector = selector;
            return;
        case 5:
            s.GateSelector = selector;
            return;
        case 6:
        case 7:
            s.GateParamBytes = 0;
            s.LowerBound = offsetLow;
            s.GateSelector = selector;
            return;
        case 12:
            s.GateParamBytes = static_cast<u8>((d[4] & 31) * 4);
            s.LowerBound = offset32;
            s.GateSelector = selector;
            return;
        case 14:
        case 15:
            s.GateParamBytes = 0;
            s.LowerBound = offset32;
            s.GateSelector = selector;
            return;
        // TSS, LDT and undefined types go on to the base and limit below.
        default:
            break;
        }
    }
    if (flags & 0x80) s.Attributes |= kSegGranular;
    s.Base = static_cast<u32>(d[2] | d[3] << 8 | d[4] << 16) | static_cast<u32>(d[7]) << 24;
    s.Limit = static_cast<u32>(d[0] | d[1] << 8) | static_cast<u32>(flags & 15) << 16;
    // Page units: 0xFFFFF becomes 0xFFFFFFFF, and 0 becomes 0xFFF.
    if (flags & 0x80) s.Limit = s.Limit << 12 | 0xFFF;
    SetBounds(s);
}

// Rebuilds RawDescriptor from the fields. It also changes the register: data segments become
// readable, and the bounds are derived again except for gates.
void X86EncodeDescriptor(X86SegmentRegister& s) {
    u8* d = s.RawDescriptor;
    std::memset(d, 0, 8);
    const u32 a = s.Attributes;
    u8 access = static_cast<u8>(((a & kSegPresent) ? 0x80 : 0) | (s.Dpl & 3) << 5);
    const bool big = (a & kSegBig) != 0;
    if (a & kSegSystem) {
        u8 type = 0;
        if (a & kSegTss) {
            // A busy 32-bit TSS gives 9 + 2 = 11.
            type = static_cast<u8>((big ? 9 : 1) + ((a & kSegBusy) ? 2 : 0));
        } else if (a & kSegLdt) {
            type = 2;
        } else {
            u32 offset = s.LowerBound;
            if (a & kSegCallGate) {
                type = big ? 12 : 4;
                d[4] = static_cast<u8>((big ? s.GateParamBytes >> 2 : s.GateParamBytes >> 1) & 31);
            } else if (a & kSegTaskGate) {
                type = 5;
                offset = 0;
            } else if (a & kSegInterruptGate) {
                type = big ? 14 : 6;
            } else if (a & kSegTrapGate) {
                type = big ? 15 : 7;
            }
            if (!big) offset &= 0xFFFF;
            StoreLe16(d, offset);
            StoreLe16(d + 6, offset >> 16);
            StoreLe16(d + 2, s.GateSelector);
            d[5] = static_cast<u8>(access | type);
            // Leaves before SetBounds, which would overwrite the gate offset held in LowerBound.
            return;
        }
        access |= type;
    } else {
        access |= 0x10;
        if (a & kSegAccessed) access |= 0x01;
        if (a & kSegCode) {
            access |= 0x08;
            if (a & kSegReadable) access |= 0x02;
            if (a & kSegConforming) access |= 0x04;
        } else {
            s.Attributes |= kSegReadable;
            if (a & kSegWritable) access |= 0x02;
            if (a & kSegExpandDown) access |= 0x04;
        }
    }
    d[5] = access;
    // Base and limit bytes stay zero, and the empty range lets no offset pass.
    if (!(a & kSegPresent)) {
        s.LowerBound = 0xFFFFFFFF;
        s.UpperBound = 0;
        return;
    }
    const u32 base = static_cast<u32>(s.Base);
    StoreLe16(d + 2, base);
    d[4] = static_cast<u8>(base >> 16);
    d[7] = static_cast<u8>(base >> 24);
    u32 limit = (a & kSegGranular) ? s.Limit >> 12 : s.Limit;
    // Without the cap, 0x100000 would lose its top bit and be encoded as 0.
    if (limit > 0xFFFFF) limit = 0xFFFFF;
    StoreLe16(d, limit);
    d[6] = static_cast<u8>((limit >> 16) & 15);
    if (a & kSegGranular) d[6] |= 0x80;
    // A 64-bit code segment is L with D clear, as descriptors hold it.
    if (!(a & kSegSystem)) d[6] |= (a & kSegLong) ? 0x20 : (big ? 0x40 : 0);
    SetBounds(s);
}

// Needs CPL 3, CR0.AM and RFLAGS.AC together, so it must run after any of them changes. The
// accessors are reinstalled only when the result flips.
void X86UpdateAlignmentCheck() {
    const u8 active = (X86Cpl == 3 && (X86Cr0 & (1u << 18)) && (X86Rflags & (1u << 18))) ? 1 : 0;
    if (active != X86AlignmentCheckActive) {
        X86AlignmentCheckActive = active;
        X86RefreshSegmentAccessors();
    }
}

void X86SetCpl(u8 level) {
    const u8 old = X86Cpl;
    X86Cpl = level & 3;
    X86CrossCplBoundary(old, X86Cpl);
    X86UpdateAlignmentCheck();
}

// Remembers a single level: a second switch before X86RestoreCpl overwrites the first.
void X86SwitchCpl(u8 level) {
    X86PreviousCpl = X86Cpl;
    X86Cpl = level & 3;
    X86CrossCplBoundary(X86PreviousCpl, X86Cpl);
    X86UpdateAlignmentCheck();
}

void X86RestoreCpl() {
    const u8 old = X86Cpl;
    X86Cpl = X86PreviousCpl & 3;
    X86CrossCplBoundary(old, X86Cpl);
    X86UpdateAlignmentCheck();
}

// Skips the boundary and alignment updates, so X86AlignmentCheckActive still reflects the former
// level.
void X86SetTemporaryCpl(u8 level) { X86Cpl = level & 3; }

void X86InitRegisterTables() {
    for (int i = 0; i < 16; ++i) {
        for (auto& table : X86RegisterTable) table[i] = &X86Gpr[i];
        u8* low = reinterpret_cast<u8*>(&X86Gpr[i]);
        X86ByteRegisterTableRex[i] = low;
        // Without REX, byte registers 4 to 7 are AH, CH, DH and BH, the second byte of registers 0
        // to 3; this relies on a little-endian host.
        X86ByteRegisterTable[i] = (i >= 4 && i < 8) ? reinterpret_cast<u8*>(&X86Gpr[i - 4]) + 1 : low;
        // Points to the default pointer, not the segment, so a change of default is seen at once.
        // Bases 4 and 5, rSP and rBP, use the stack's.
        X86DefaultSegmentTable[i] = (i == 4 || i == 5) ? &X86DefaultStackSegment : &X86DefaultDataSegment;
    }
    // The order of the instruction's segment field; 6 and 7 name no register.
    X86SegmentRegister* const order[8] = {&X86SegEs, &X86SegCs, &X86SegSs, &X86SegDs,
                                          &X86SegFs, &X86SegGs, nullptr,    nullptr};
    for (int i = 0; i < 8; ++i) X86SegmentTable[i] = order[i];
    for (int i = 0; i < 6; ++i) X86SegmentRegisterInit(*X86SegmentTable[i]);
    X86SegEs.RegisterNumber = kSegNumberEs;
    X86SegCs.RegisterNumber = kSegNumberCs;
    X86SegSs.RegisterNumber = kSegNumberSs;
    X86SegDs.RegisterNumber = kSegNumberDs;
    X86SegFs.RegisterNumber = kSegNumberFs;
    X86SegGs.RegisterNumber = kSegNumberGs;
    std::memset(static_cast<void*>(&X86NullSegment), 0, sizeof(X86NullSegment));
    // Ordered by register number instead, with ES at 4. The zeroed null segment fills 0 and 7, so
    // no entry is a null pointer.
    X86SegmentRegister* const byNumber[8] = {&X86NullSegment, &X86SegCs, &X86SegSs, &X86SegDs,
                                             &X86SegEs,       &X86SegFs, &X86SegGs, &X86NullSegment};
    for (int i = 0; i < 8; ++i) X86SegmentByNumber[i] = byNumber[i];
    for (auto& entry : X86ControlRegisterTable) entry = nullptr;
    X86ControlRegisterTable[0] = &X86Cr0;
    X86ControlRegisterTable[2] = &X86Cr2;
    X86ControlRegisterTable[3] = &X86Cr3;
    X86ControlRegisterTable[4] = &X86Cr4;
    X86ControlRegisterTable[8] = &X86Cr8;
    for (auto& entry : X86DebugRegisterTable) entry = nullptr;
    // DR4 and DR5 have no storage and stay null.
    for (int i : {0, 1, 2, 3, 6, 7}) X86DebugRegisterTable[i] = &X86Dr[i];
    X86CurrentByteRegisterTable = X86ByteRegisterTable;
}
