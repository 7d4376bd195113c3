// System-management mode: the state map an SMI writes (32-bit layout on
// models without long mode, 64-bit layout on the others) checked field by
// field against values worked out by hand; the state in SMM; RSM back to
// real, paged protected and 64-bit mode; SMBASE relocation; maps RSM
// refuses.
#include <gtest/gtest.h>

#include "cpu/system/system.h"
#include "descriptor_builder.h"

namespace {

using namespace desc;

constexpr u32 kLongModeBit = 1u << 29;
constexpr u8 kFill = 0x5A;

class SmmTest : public SystemFixture {
protected:
    void SetUp() override {
        SystemFixture::SetUp();
        X86SmmActive = 0;
        X86Msr.smbase = ~0ull;
        X86Halted = 0;
        // Bytes the map does not list keep this value.
        std::memset(Ram() + 0x30000, kFill, 0x10000);
        PutDescriptor(0x08, Code(0, 0xFFFFF, 0));
        PutDescriptor(0x10, Data(0x12345000, 0xABCDE, 0));
        PutDescriptor(0x1B, Code(0, 0xFFFFF, 3));
        PutDescriptor(0x23, Data(0, 0xFFFFF, 3));
        PutDescriptor(0x28, Code(0, 0, 0, kTypeCodeXr, kL));
        PutDescriptor(0x30, System64(kTss64Busy, 0x0000000100005000ull, 0x67));
        PutDescriptor(0x40, System(kLdt, 0x6000, 0xFF));
    }
    void TearDown() override {
        X86SmmActive = 0;
        X86Msr.smbase = ~0ull;
        X86Halted = 0;
        SystemFixture::TearDown();
    }

    // Registers with recognisable values.
    static void FillRegisters() {
        for (int r = 0; r < 16; ++r) X86Gpr[r] = 0x0101010101010101ull * (r + 1);
        X86Rip = 0x1122334455667788ull;
        X86Rflags = 0x00000246;
        X86Dr[6] = 0xFFFF0FF0;
        X86Dr[7] = 0x00000401;
    }

    // Paged protected mode at CPL 3 with DS on the descriptor at 0x10.
    void PagedProtectedMode() {
        EnablePaging(Paging::Legacy);
        ProtectedMode(3);
        X86Cr4 = 0x10;  // PSE
        LoadRegister(X86SegCs, 0x1B, GetDescriptor(0x1B));
        LoadRegister(X86SegSs, 0x23, GetDescriptor(0x23));
        for (X86SegmentRegister* s : {&X86SegEs, &X86SegFs, &X86SegGs}) LoadRegister(*s, 0x23, GetDescriptor(0x23));
        LoadRegister(X86SegDs, 0x10, GetDescriptor(0x10));
        LoadTaskRegister(0x30, GetDescriptor(0x30));
        FillRegisters();
    }

    static u32 Map32(u32 offset) { return Get<u32>(0x30000 + offset); }
    static u64 Map64(u32 offset) { return Get<u64>(0x30000 + offset); }

    // A 40-byte segment image, laid out by hand.
    static std::array<u8, 40> Image(u64 base, u32 limit, u32 attributes, u8 dpl, u32 lower, u32 upper, u64 raw) {
        std::array<u8, 40> b{};
        for (int i = 0; i < 8; ++i) b[i] = static_cast<u8>(base >> (8 * i));
        for (int i = 0; i < 4; ++i) {
            b[8 + i] = static_cast<u8>(limit >> (8 * i));
            b[12 + i] = static_cast<u8>(attributes >> (8 * i));
            b[24 + i] = static_cast<u8>(lower >> (8 * i));
            b[28 + i] = static_cast<u8>(upper >> (8 * i));
        }
        b[16] = dpl;
        for (int i = 0; i < 8; ++i) b[32 + i] = static_cast<u8>(raw >> (8 * i));
        return b;
    }
    static void ExpectImage(u32 at, const std::array<u8, 40>& image) {
        EXPECT_EQ(std::memcmp(Ram() + at, image.data(), 40), 0) << "image at " << std::hex << at;
    }
    static constexpr i32 kOk = -1;
};

// A 32-bit-layout SMI from paged protected mode at CPL 3.
TEST_F(SmmTest, Golden32BitMap) {
    X86FeatureWords.ext1Edx &= ~kLongModeBit;
    PagedProtectedMode();
    const u64 cr3 = X86Cr3;
    EXPECT_TRUE(X86EnterSmm());
    EXPECT_EQ(Map32(0xFE00), 0x10u);  // CR4
    // ES, CS, SS, DS, FS, GS as the loads left them.
    const u32 flat3 = kSegPresent | kSegData | kSegReadable | kSegWritable | kSegBig | kSegGranular;
    const auto data3 = Image(0, 0xFFFFFFFF, flat3, 3, 0, 0xFFFFFFFF, Data(0, 0xFFFFF, 3));
    ExpectImage(0x3FE04, data3);
    ExpectImage(0x3FE2C, Image(0, 0xFFFFFFFF, kSegPresent | kSegCode | kSegReadable | kSegBig | kSegGranular, 3, 0,
                               0xFFFFFFFF, Code(0, 0xFFFFF, 3)));
    ExpectImage(0x3FE54, data3);
    ExpectImage(0x3FE7C, Image(0x12345000, 0xABCDEFFF, flat3, 0, 0, 0xABCDEFFF, Data(0x12345000, 0xABCDE, 0)));
    ExpectImage(0x3FEA4, data3);
    ExpectImage(0x3FECC, data3);
    EXPECT_EQ(Map32(0xFEF8), 0x30000u);
    EXPECT_EQ(Map32(0xFEFC), 0x20000u);
    EXPECT_EQ(Map32(0xFF00), 0u);  // both restart words
    EXPECT_EQ(Map32(0xFFA0), 0u);
    EXPECT_EQ(Map32(0xFFA4), 0u);
    const u32 selectors[] = {0x23, 0x1B, 0x23, 0x10, 0x23, 0x23};
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(Map32(0xFFA8 + 4 * i), selectors[i]) << i;
    EXPECT_EQ(Map32(0xFFC4), 0x30u);
    EXPECT_EQ(Map32(0xFFC8), 0x401u);
    EXPECT_EQ(Map32(0xFFCC), 0xFFFF0FF0u);
    for (u32 r = 0; r < 8; ++r) EXPECT_EQ(Map32(0xFFD0 + 4 * r), 0x01010101u * (r + 1)) << r;
    EXPECT_EQ(Map32(0xFFF0), 0x55667788u);
    EXPECT_EQ(Map32(0xFFF4), 0x246u);
    EXPECT_EQ(Map32(0xFFF8), static_cast<u32>(cr3));
    EXPECT_EQ(Map32(0xFFFC), 0x80000011u);
    // Unlisted bytes: the LDTR slot, the gap after the restart words, the
    // area below the map.
    EXPECT_EQ(Map32(0xFFC0), 0x5A5A5A5Au);
    EXPECT_EQ(Map32(0xFF04), 0x5A5A5A5Au);
    EXPECT_EQ(Map32(0xFDFC), 0x5A5A5A5Au);
}

// The processor in SMM: real mode at SMBASE + 0x8000 with 4 GB segments,
// flags 2, paging off, CR4 0.
TEST_F(SmmTest, StateInSmm) {
    X86FeatureWords.ext1Edx &= ~kLongModeBit;
    PagedProtectedMode();
    EXPECT_TRUE(X86EnterSmm());
    EXPECT_EQ(X86SmmActive, 1);
    EXPECT_EQ(X86CpuMode, 0u);
    EXPECT_EQ(X86Cpl, 0);
    EXPECT_EQ(X86PagingOn, 0);
    EXPECT_EQ(X86Cr0 & 0x8000000F, 0u);
    EXPECT_EQ(X86Cr4, 0u);
    EXPECT_EQ(X86Rflags, 2u);
    EXPECT_EQ(X86Dr[7], 0x400u);
    EXPECT_EQ(X86Rip, 0x8000u);
    EXPECT_EQ(X86SegCs.Selector, 0x3000);
    EXPECT_EQ(X86SegCs.Base, 0x30000u);
    for (X86SegmentRegister* s : {&X86SegEs, &X86SegCs, &X86SegSs, &X86SegDs, &X86SegFs, &X86SegGs}) {
        EXPECT_EQ(s->Limit, 0xFFFFFFFFu);
        EXPECT_EQ(s->UpperBound, 0xFFFFFFFFu);
        EXPECT_EQ(s->AccessorKind, kAccessorsReal);
    }
    EXPECT_EQ(X86SegDs.Base, 0u);
    // A second SMI changes nothing.
    X86Gpr[kRegRax] = 0;
    X86Rip = 0x9000;
    EXPECT_TRUE(X86EnterSmm());
    EXPECT_EQ(Map32(0xFFD0), 0x01010101u);
    EXPECT_EQ(X86Rip, 0x9000u);
}

// RSM back to paged protected mode at CPL 3 from the 32-bit layout.
TEST_F(SmmTest, RsmTo32BitProtectedMode) {
    X86FeatureWords.ext1Edx &= ~kLongModeBit;
    PagedProtectedMode();
    const u64 cr3 = X86Cr3;
    EXPECT_TRUE(X86EnterSmm());
    for (int r = 0; r < 8; ++r) X86Gpr[r] = 0xDEAD0000BEEF0000ull;
    EXPECT_TRUE(X86Rsm());
    EXPECT_EQ(TopVector(), kOk);
    EXPECT_EQ(X86SmmActive, 0);
    EXPECT_EQ(X86CpuMode, 1u);
    EXPECT_EQ(X86Cpl, 3);
    EXPECT_EQ(X86PagingOn, 1);
    EXPECT_EQ(X86PaePaging, 0);
    EXPECT_EQ(X86Cr0, 0x80000011u);
    EXPECT_EQ(X86Cr3, cr3);
    EXPECT_EQ(X86Cr4, 0x10u);
    EXPECT_EQ(X86Rflags, 0x246u);
    // The upper halves keep what SMM left; RIP's goes.
    EXPECT_EQ(X86Gpr[kRegRax], 0xDEAD000001010101ull);
    EXPECT_EQ(X86Rip, 0x55667788u);
    EXPECT_EQ(X86SegDs.Selector, 0x10);
    EXPECT_EQ(X86SegDs.Base, 0x12345000u);
    EXPECT_EQ(X86SegDs.UpperBound, 0xABCDEFFFu);
    EXPECT_EQ(X86SegCs.Selector, 0x1B);
    EXPECT_EQ(X86SegCs.Attributes & kSegBig, kSegBig);
    EXPECT_EQ(X86SegDs.AccessorKind, kAccessorsProtected);
    EXPECT_EQ(X86SegDs.PagingFlag, 1u);
    EXPECT_EQ(X86StackAddressSize, -1);
    EXPECT_EQ(X86Dr[7], 0x401u);
    // RSM outside SMM.
    EXPECT_FALSE(X86Rsm());
    EXPECT_EQ(TopVector(), 6);
}

// Real mode round trip, 32-bit layout.
TEST_F(SmmTest, RsmToRealMode) {
    X86FeatureWords.ext1Edx &= ~kLongModeBit;
    X86EnterRealMode(1);
    X86Cr0 = 0x10;
    for (X86SegmentRegister* s : {&X86SegEs, &X86SegCs, &X86SegSs, &X86SegDs, &X86SegFs, &X86SegGs}) {
        s->Selector = 0x1234;
        s->Base = 0x12340;
        s->Limit = s->UpperBound = 0xFFFF;
        s->LowerBound = 0;
    }
    FillRegisters();
    X86Rip = 0x5678;
    EXPECT_TRUE(X86EnterSmm());
    EXPECT_EQ(X86SegDs.Base, 0u);
    EXPECT_TRUE(X86Rsm());
    EXPECT_EQ(X86CpuMode, 0u);
    EXPECT_EQ(X86Rip, 0x5678u);
    EXPECT_EQ(X86SegDs.Base, 0x12340u);
    EXPECT_EQ(X86SegDs.UpperBound, 0xFFFFu);
    EXPECT_EQ(X86SegCs.Selector, 0x1234);
    EXPECT_EQ(X86SegDs.AccessorKind, kAccessorsReal);
}

// The 64-bit layout from 64-bit code: fields by hand, then RSM reloads the
// segment registers, LDTR and TR from the tables and returns to 64-bit
// code with the full registers.
TEST_F(SmmTest, Golden64BitMapAndRsm) {
    X86FeatureWords.ext1Edx |= kLongModeBit;
    EnterLongMode(1);
    X86Msr.efer = kEferLme | kEferLma | kEferSce | kEferNxe;
    X86GdtrBase = 0x0000000200000000ull | kGdtAddress;
    X86IdtrBase = 0x0000000300000000ull | kIdtAddress;
    // The tables the reloads read: the GDT also at its low address.
    const u64 gdtHigh = X86GdtrBase;
    X86GdtrBase = kGdtAddress;
    X86Lldt(0x40);
    X86GdtrBase = gdtHigh;
    X86Ldtr.Base |= 0x0000000400000000ull;
    LoadRegister(X86SegCs, 0x28, GetDescriptor(0x28));
    LoadRegister(X86SegSs, 0, 0);
    X86SegSs.Selector = 0;
    for (X86SegmentRegister* s : {&X86SegEs, &X86SegDs, &X86SegFs, &X86SegGs}) LoadRegister(*s, 0x10, GetDescriptor(0x10));
    LoadTaskRegister(0x30, GetDescriptor(0x30), 1);
    FillRegisters();
    const u64 cr3 = X86Cr3;
    X86RipMask = ~0ull;
    EXPECT_TRUE(X86EnterSmm());
    // SMM enters real mode: RIP is cut to 32 bits again.
    EXPECT_EQ(X86RipMask, 0xFFFFFFFFull);
    EXPECT_EQ(Map32(0xFDD0), 2u);
    EXPECT_EQ(Map32(0xFDD4), 4u);
    EXPECT_EQ(Map32(0xFDD8), 3u);
    EXPECT_EQ(Map64(0xFDE8), 0u);
    EXPECT_EQ(Map64(0xFE40), 0x20u);  // CR4: PAE
    EXPECT_EQ(Map32(0xFE8C), kGdtAddress);
    EXPECT_EQ(Map32(0xFE94), kIdtAddress);
    EXPECT_EQ(Map32(0xFE9C), 0x6000u);
    EXPECT_EQ(Map32(0xFED8), 0u);
    EXPECT_EQ(Map32(0xFEE0), 0u);
    EXPECT_EQ(Map32(0xFEF8), 0x30000u);
    EXPECT_EQ(Map32(0xFEFC), 0x20064u);
    for (u32 i = 0; i < 8; ++i) {
        EXPECT_EQ(Map64(0xFF1C + 8 * i), 0x0101010101010101ull * (16 - i)) << "R" << 15 - i;
        EXPECT_EQ(Map64(0xFF5C + 8 * i), 0x0101010101010101ull * (i + 1)) << "register " << i;
    }
    EXPECT_EQ(Map64(0xFF9C), 0u);
    const u32 selectors[] = {0x10, 0x28, 0, 0x10, 0x10, 0x10};
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(Map32(0xFFA8 + 4 * i), selectors[i]) << i;
    EXPECT_EQ(Map32(0xFFC0), 0x40u);
    EXPECT_EQ(Map32(0xFFC4), 0x30u);
    EXPECT_EQ(Map64(0xFFC8), 0x401u);
    EXPECT_EQ(Map64(0xFFD0), 0xFFFF0FF0u);
    EXPECT_EQ(Map64(0xFFD8), 0x1122334455667788ull);
    EXPECT_EQ(Map64(0xFFE0), kEferLme | kEferLma | kEferSce | kEferNxe);
    EXPECT_EQ(Map64(0xFFE8), 0x246u);
    EXPECT_EQ(Map64(0xFFF0), cr3);
    EXPECT_EQ(Map64(0xFFF8), 0x80000011u);
    // No segment images in this layout.
    EXPECT_EQ(Map32(0xFE04), 0x5A5A5A5Au);
    EXPECT_EQ(Map64(0xFE50), 0x5A5A5A5A5A5A5A5Aull);
    EXPECT_EQ(X86Msr.efer, 0u);

    // The handler runs at a GDT reachable below 4 GB.
    X86Gpr[kRegRax] = 0;
    Put<u32>(0x3FDD0, 0);  // GDT base high half
    EXPECT_TRUE(X86Rsm());
    EXPECT_EQ(TopVector(), kOk);
    EXPECT_EQ(X86CpuMode, 1u);
    EXPECT_EQ(X86LongSubMode, 1);
    EXPECT_EQ(X86Cpl, 0);
    EXPECT_EQ(X86PaePaging, 1);
    EXPECT_EQ(X86Msr.efer, kEferLme | kEferLma | kEferSce | kEferNxe);
    EXPECT_EQ(X86Rip, 0x1122334455667788ull);
    EXPECT_EQ(X86RipMask, ~0ull);
    EXPECT_EQ(X86Gpr[kRegRax], 0x0101010101010101ull);
    EXPECT_EQ(X86Gpr[15], 0x1010101010101010ull);
    EXPECT_EQ(X86GdtrBase, kGdtAddress);
    EXPECT_EQ(X86IdtrBase, 0x0000000300000000ull | kIdtAddress);
    EXPECT_EQ(X86SegCs.Selector, 0x28);
    EXPECT_EQ(X86SegCs.Attributes & kSegLong, kSegLong);
    EXPECT_EQ(X86SegDs.Base, 0x12345000u);
    EXPECT_EQ(X86SegSs.Attributes, 0u);
    EXPECT_EQ(X86Ldtr.Base, 0x6000u);
    EXPECT_EQ(X86Tr.Base, 0x0000000100005000ull);
    EXPECT_EQ(X86MemoryMapView.addressMask >> 32, 0xFFFFFFFFu);
    EXPECT_EQ(X86SegDs.ReadByte, MemReadByteSlot64);
}

// The handler moves SMBASE: RSM keeps the new base and the next SMI uses it.
TEST_F(SmmTest, Relocation) {
    X86FeatureWords.ext1Edx &= ~kLongModeBit;
    PagedProtectedMode();
    EXPECT_TRUE(X86EnterSmm());
    Put<u32>(0x3FEF8, 0xA0000);
    EXPECT_TRUE(X86Rsm());
    EXPECT_EQ(X86SmmBase(), 0xA0000u);
    std::memset(Ram() + 0xA0000, kFill, 0x10000);
    EXPECT_TRUE(X86EnterSmm());
    EXPECT_EQ(X86SegCs.Selector, 0xA000);
    EXPECT_EQ(X86SegCs.Base, 0xA0000u);
    EXPECT_EQ(X86Rip, 0x8000u);
    EXPECT_EQ(Get<u32>(0xA0000 + 0xFEF8), 0xA0000u);
    EXPECT_EQ(Get<u32>(0xA0000 + 0xFFFC), 0x80000011u);
    EXPECT_TRUE(X86Rsm());
    EXPECT_EQ(X86Cr0, 0x80000011u);
}

// A map no processor could have written shuts the processor down.
TEST_F(SmmTest, ImpossibleMapsShutDown) {
    struct Case {
        const char* name;
        bool layout64;
        u32 offset;
        u64 value;
        u32 size;
    };
    const Case cases[] = {
        {"PG without PE", false, 0xFFFC, 0x80000010, 4},
        {"NW without CD", false, 0xFFFC, 0x20000011, 4},
        {"CR4 upper half", true, 0xFE40, 1ull << 32, 8},
        {"EFER reserved bit", true, 0xFFE0, kEferLme | 1ull << 20, 8},
        {"long mode without PAE", true, 0xFE40, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.layout64) {
            X86FeatureWords.ext1Edx |= kLongModeBit;
            EnterLongMode(-1);
            X86Msr.efer = kEferLme | kEferLma;
        } else {
            X86FeatureWords.ext1Edx &= ~kLongModeBit;
            PagedProtectedMode();
        }
        EXPECT_TRUE(X86EnterSmm());
        std::memcpy(Ram() + 0x30000 + c.offset, &c.value, c.size);
        EXPECT_TRUE(X86Rsm());
        EXPECT_EQ(X86Halted, 1);
        EXPECT_EQ(X86SmmActive, 1);
        EXPECT_EQ(X86CpuMode, 0u);
        TearDown();
    }
}

}  // namespace
