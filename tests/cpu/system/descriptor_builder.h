// Descriptor tables and task-state segments in guest RAM, for the tests of
// segment loads, far transfers, task switches and interrupt delivery.
//
// Descriptors are built from their architectural fields into the raw
// 8-byte (or 16-byte) form and stored at table + (selector & ~7); TSS
// images are written and read back field by field at their published
// offsets. SystemFixture puts a GDT, an LDT, an IDT and room for task-state
// segments and stacks into the RAM of AccessFixture (identity-mapped when
// paging is on, so the addresses below are linear and physical alike).
#pragma once

#include <array>

#include "../access/access_fixture.h"
#include "cpu/core/segments.h"

namespace desc {

// Type nibbles of code and data descriptors (S = 1); +1 is Accessed.
inline constexpr u8 kTypeDataRo = 0x0, kTypeDataRw = 0x2, kTypeDataRoDown = 0x4, kTypeDataRwDown = 0x6;
inline constexpr u8 kTypeCodeX = 0x8, kTypeCodeXr = 0xA, kTypeCodeXc = 0xC, kTypeCodeXrc = 0xE;
inline constexpr u8 kAccessed = 0x1;
// System types (S = 0).
inline constexpr u8 kTss16 = 0x1, kLdt = 0x2, kTss16Busy = 0x3, kCallGate16 = 0x4, kTaskGate = 0x5,
                    kIntGate16 = 0x6, kTrapGate16 = 0x7, kTss32 = 0x9, kTss32Busy = 0xB, kCallGate32 = 0xC,
                    kIntGate32 = 0xE, kTrapGate32 = 0xF;
// In long mode types 2, 9, 0xB, 0xC, 0xE and 0xF are the 16-byte forms.
inline constexpr u8 kTss64 = kTss32, kTss64Busy = kTss32Busy, kCallGate64 = kCallGate32, kIntGate64 = kIntGate32,
                    kTrapGate64 = kTrapGate32;
// The flag nibble (descriptor bits 52-55).
inline constexpr u8 kAvl = 0x1, kL = 0x2, kD = 0x4, kG = 0x8;

// A code, data or system segment descriptor: limitField is the 20-bit
// field (scaled by 4 KB with kG), flags the nibble above.
constexpr u64 Segment(u32 base, u32 limitField, u8 type, u8 dpl, u8 flags, bool system = false,
                      bool present = true) {
    const u64 access = (present ? 0x80u : 0u) | (dpl & 3u) << 5 | (system ? 0u : 0x10u) | (type & 15u);
    return (limitField & 0xFFFFull) | static_cast<u64>(base & 0xFFFFFF) << 16 | access << 40 |
           static_cast<u64>((limitField >> 16) & 15) << 48 | static_cast<u64>(flags & 15) << 52 |
           static_cast<u64>(base >> 24) << 56;
}
constexpr u64 Code(u32 base, u32 limitField, u8 dpl, u8 type = kTypeCodeXr, u8 flags = kG | kD, bool present = true) {
    return Segment(base, limitField, type, dpl, flags, false, present);
}
constexpr u64 Data(u32 base, u32 limitField, u8 dpl, u8 type = kTypeDataRw, u8 flags = kG | kD, bool present = true) {
    return Segment(base, limitField, type, dpl, flags, false, present);
}
// A TSS or LDT descriptor (8-byte form).
constexpr u64 System(u8 type, u32 base, u32 limitField, u8 dpl = 0, u8 flags = 0, bool present = true) {
    return Segment(base, limitField, type, dpl, flags, true, present);
}
// A call, task, interrupt or trap gate (8-byte form); params is the call
// gate's parameter count (5 bits).
constexpr u64 Gate(u8 type, u16 selector, u32 offset, u8 dpl, u8 params = 0, bool present = true) {
    const u64 access = (present ? 0x80u : 0u) | (dpl & 3u) << 5 | (type & 15u);
    return (offset & 0xFFFFull) | static_cast<u64>(selector) << 16 | static_cast<u64>(params & 31) << 32 |
           access << 40 | static_cast<u64>(offset >> 16) << 48;
}

// 16-byte long-mode forms: {low qword, high qword}.
using Wide = std::array<u64, 2>;
// A 64-bit call, interrupt or trap gate; ist goes in bits 32-34 (interrupt
// and trap gates). upperType fills bits 8-12 of the fourth dword, which the
// architecture wants zero.
constexpr Wide Gate64(u8 type, u16 selector, u64 offset, u8 dpl, u8 ist = 0, bool present = true, u8 upperType = 0) {
    const u64 low = Gate(type, selector, static_cast<u32>(offset), dpl, 0, present) | static_cast<u64>(ist & 7) << 32;
    return {low, (offset >> 32) | static_cast<u64>(upperType & 31) << 40};
}
// A 64-bit TSS or LDT descriptor.
constexpr Wide System64(u8 type, u64 base, u32 limitField, u8 dpl = 0, u8 flags = 0, bool present = true,
                        u8 upperType = 0) {
    return {System(type, static_cast<u32>(base), limitField, dpl, flags, present),
            (base >> 32) | static_cast<u64>(upperType & 31) << 40};
}

}  // namespace desc

// The 32-bit TSS (104 bytes plus the I/O map base).
struct Tss32Image {
    u16 backLink = 0;
    u32 esp[3] = {};
    u16 ss[3] = {};
    u32 cr3 = 0, eip = 0, eflags = 2;
    u32 eax = 0, ecx = 0, edx = 0, ebx = 0, esp_ = 0, ebp = 0, esi = 0, edi = 0;
    u16 es = 0, cs = 0, ss_ = 0, ds = 0, fs = 0, gs = 0, ldt = 0;
    u16 trap = 0;
    u16 ioMapBase = 0x68;
};
// The 16-bit TSS (44 bytes).
struct Tss16Image {
    u16 backLink = 0;
    u16 sp[3] = {};
    u16 ss[3] = {};
    u16 ip = 0, flags = 2;
    u16 ax = 0, cx = 0, dx = 0, bx = 0, sp_ = 0, bp = 0, si = 0, di = 0;
    u16 es = 0, cs = 0, ss_ = 0, ds = 0, ldt = 0;
};
// The 64-bit TSS (104 bytes).
struct Tss64Image {
    u64 rsp[3] = {};
    u64 ist[8] = {};  // ist[1] to ist[7]; ist[0] is unused
    u16 ioMapBase = 0x68;
};

class SystemFixture : public AccessFixture {
protected:
    // Where the tables live (below the page tables of AccessFixture and
    // away from the SMRAM state-save map at 0x3FDD0-0x3FFFF).
    static constexpr u32 kGdtAddress = 0x100000;
    static constexpr u32 kLdtAddress = 0x110000;
    static constexpr u32 kIdtAddress = 0x120000;
    // Task-state segments at kTssAddress + n x 0x1000.
    static constexpr u32 kTssAddress = 0x130000;
    static constexpr u32 kStackAddress = 0x200000;

    void SetUp() override {
        AccessFixture::SetUp();
        std::memset(Ram() + kGdtAddress, 0, kStackAddress - kGdtAddress);
        SetGdt(kGdtAddress, 0xFFFF);
        SetIdt(kIdtAddress, 0x7FF);
        X86Ldtr.Base = kLdtAddress;
        X86Ldtr.Limit = 0xFFFF;
        X86Ldtr.LowerBound = 0;
        X86Ldtr.UpperBound = 0xFFFF;
        X86Ldtr.Attributes = kSegPresent | kSegSystem | kSegLdt | kSegReadable | kSegWritable;
        X86Ldtr.Selector = 0;
    }

    static void SetGdt(u64 base, u16 limit) {
        X86GdtrBase = base;
        X86GdtrLimit = limit;
    }
    static void SetIdt(u64 base, u16 limit) {
        X86IdtrBase = base;
        X86IdtrLimit = limit;
    }

    // ---- descriptors by selector
    static u32 TableOf(u16 selector) { return (selector & 4) ? kLdtAddress : kGdtAddress; }
    static void PutDescriptor(u16 selector, u64 value) { Put<u64>(TableOf(selector) + (selector & 0xFFF8), value); }
    static void PutDescriptor(u16 selector, const desc::Wide& value) {
        Put<u64>(TableOf(selector) + (selector & 0xFFF8), value[0]);
        Put<u64>(TableOf(selector) + (selector & 0xFFF8) + 8, value[1]);
    }
    static u64 GetDescriptor(u16 selector) { return Get<u64>(TableOf(selector) + (selector & 0xFFF8)); }
    // IDT entries: 8 bytes apart outside long mode, 16 in it.
    static void PutIdt(u32 vector, u64 value) { Put<u64>(kIdtAddress + 8 * vector, value); }
    static void PutIdt(u32 vector, const desc::Wide& value) {
        Put<u64>(kIdtAddress + 16 * vector, value[0]);
        Put<u64>(kIdtAddress + 16 * vector + 8, value[1]);
    }

    // Sets a segment register as a successful load of the descriptor in the
    // table would leave it (fixture state, not the code under test).
    static void LoadRegister(X86SegmentRegister& s, u16 selector, u64 descriptor) {
        std::memcpy(s.RawDescriptor, &descriptor, 8);
        // A local sub-mode of 1: the decode applies the long-mode rule to CS
        // without switching anything.
        i32 subMode = 1;
        X86DecodeDescriptor(s, &s == &X86SegCs && X86LongSubMode != 0 ? &subMode : nullptr);
        s.Selector = selector;
        s.PageCacheKind = X86DerivePageCacheKind(s);
        X86BumpSegmentGeneration(s);
    }
    // Puts the descriptor at its selector and loads the register from it.
    static void Install(X86SegmentRegister& s, u16 selector, u64 descriptor) {
        PutDescriptor(selector, descriptor);
        LoadRegister(s, selector, descriptor);
    }
    // The task register on a TSS at base (available form in the register).
    static void LoadTaskRegister(u16 selector, u64 descriptor, u64 baseHigh = 0) {
        LoadRegister(X86Tr, selector, descriptor);
        X86Tr.Base |= baseHigh << 32;
        X86Tr.Dpl = 3;
    }

    // The mode fields of legacy protected mode at a CPL; the segment
    // registers are the test's business.
    static void ProtectedMode(u8 cpl) {
        X86CpuMode = 1;
        X86LongSubMode = 0;
        X86Cr0 |= 1;
        X86Cpl = cpl;
    }

    // Protected mode by long-mode sub-mode: 0 legacy without paging, 1 or
    // -1 long mode on identity-mapped 4-level tables.
    void SubMode(i32 subMode) {
        if (subMode != 0) {
            EnterLongMode(subMode);
        } else {
            EnablePaging(Paging::Off);
        }
    }

    // ---- TSS images, field by field
    static void WriteTss32(u32 at, const Tss32Image& t) {
        Put<u16>(at + 0, t.backLink);
        for (int i = 0; i < 3; ++i) {
            Put<u32>(at + 4 + 8 * i, t.esp[i]);
            Put<u16>(at + 8 + 8 * i, t.ss[i]);
        }
        const u32 dwords[] = {t.cr3, t.eip, t.eflags, t.eax, t.ecx, t.edx, t.ebx, t.esp_, t.ebp, t.esi, t.edi};
        for (int i = 0; i < 11; ++i) Put<u32>(at + 28 + 4 * i, dwords[i]);
        const u16 selectors[] = {t.es, t.cs, t.ss_, t.ds, t.fs, t.gs, t.ldt};
        for (int i = 0; i < 7; ++i) Put<u16>(at + 72 + 4 * i, selectors[i]);
        Put<u16>(at + 100, t.trap);
        Put<u16>(at + 102, t.ioMapBase);
    }
    static Tss32Image ReadTss32(u32 at) {
        Tss32Image t;
        t.backLink = Get<u16>(at);
        for (int i = 0; i < 3; ++i) {
            t.esp[i] = Get<u32>(at + 4 + 8 * i);
            t.ss[i] = Get<u16>(at + 8 + 8 * i);
        }
        u32* dwords[] = {&t.cr3, &t.eip, &t.eflags, &t.eax, &t.ecx, &t.edx, &t.ebx, &t.esp_, &t.ebp, &t.esi, &t.edi};
        for (int i = 0; i < 11; ++i) *dwords[i] = Get<u32>(at + 28 + 4 * i);
        u16* selectors[] = {&t.es, &t.cs, &t.ss_, &t.ds, &t.fs, &t.gs, &t.ldt};
        for (int i = 0; i < 7; ++i) *selectors[i] = Get<u16>(at + 72 + 4 * i);
        t.trap = Get<u16>(at + 100);
        t.ioMapBase = Get<u16>(at + 102);
        return t;
    }
    static void WriteTss16(u32 at, const Tss16Image& t) {
        const u16 words[] = {t.backLink, t.sp[0], t.ss[0], t.sp[1], t.ss[1], t.sp[2], t.ss[2], t.ip,
                             t.flags,    t.ax,    t.cx,    t.dx,    t.bx,    t.sp_,   t.bp,    t.si,
                             t.di,       t.es,    t.cs,    t.ss_,   t.ds,    t.ldt};
        for (int i = 0; i < 22; ++i) Put<u16>(at + 2 * i, words[i]);
    }
    static Tss16Image ReadTss16(u32 at) {
        Tss16Image t;
        u16* words[] = {&t.backLink, &t.sp[0], &t.ss[0], &t.sp[1], &t.ss[1], &t.sp[2], &t.ss[2], &t.ip,
                        &t.flags,    &t.ax,    &t.cx,    &t.dx,    &t.bx,    &t.sp_,   &t.bp,    &t.si,
                        &t.di,       &t.es,    &t.cs,    &t.ss_,   &t.ds,    &t.ldt};
        for (int i = 0; i < 22; ++i) *words[i] = Get<u16>(at + 2 * i);
        return t;
    }
    static void WriteTss64(u32 at, const Tss64Image& t) {
        for (int i = 0; i < 3; ++i) Put<u64>(at + 4 + 8 * i, t.rsp[i]);
        for (int i = 1; i < 8; ++i) Put<u64>(at + 0x1C + 8 * i, t.ist[i]);
        Put<u16>(at + 0x66, t.ioMapBase);
    }
};
