// ENTER, PUSHA/POPA and POPF on 16-, 32- and 64-bit stacks, the flags
// loader, the block writer and the small register queries.
#include <gtest/gtest.h>

#include "../access/access_fixture.h"
#include "cpu/system/installers.h"
#include "cpu/system/system.h"

namespace {

class StackBodiesTest : public AccessFixture {
protected:
    static constexpr u32 kSs = 0x40000;
    void SetUp() override {
        AccessFixture::SetUp();
        Stack(false);
        Code(true);
        X86OperandSizePrefix = 0;
        X86Rflags = 2;
        X86EflagsMask = 0x2F7FD5;
        X86StackReadWordAt = nullptr;
        X86StackReadDwordAt = nullptr;
        X86StackWriteWordAt = nullptr;
        X86StackWriteDwordAt = nullptr;
        std::memset(Ram() + kSs, 0, 0x10000);
    }
    void TearDown() override {
        X86OperandSizePrefix = 0;
        AccessFixture::TearDown();
    }
    static void Stack(bool big, u32 limit = 0xFFFF) {
        Seg(X86SegSs, kSs, 0, limit, kDataRw | (big ? kSegBig : 0));
    }
    static void Code(bool big) { Seg(X86SegCs, 0, 0, 0xFFFFFFFF, kCodeRx | (big ? kSegBig : 0)); }
    static u16 Word(u32 offset) { return Get<u16>(kSs + offset); }
    static u32 Dword(u32 offset) { return Get<u32>(kSs + offset); }
};

TEST_F(StackBodiesTest, Enter) {
    struct Case {
        const char* name;
        bool bigCode, bigStack;
        i8 prefix;
        u16 size;
        u8 level;
        u64 rsp, rbp;
        u64 rspAfter, rbpAfter;
    };
    const Case cases[] = {
        {"ENTER 8, 0 with 32-bit operands and stack", true, true, 0, 8, 0, 0xAAAA'0000'0000'1000ull, 0x2000,
         0x1000 - 4 - 8, 0x1000 - 4},
        {"ENTER 0, 3 with 16-bit operands", false, false, 0, 0, 3, 0x1000, 0x2000, 0x1000 - 8, 0x1000 - 2},
        {"level 33 is level 1", true, true, 0, 0, 33, 0x1000, 0x2000, 0x1000 - 8, 0x1000 - 4},
        {"SP wraps from 0 on a 16-bit stack, upper bits kept", false, false, 0, 2, 0, 0x1234'0000, 0x5555'0000'0000'0100ull,
         0x1234'0000 + 0xFFFC, 0x5555'0000'0000'FFFEull},
        {"a size below the lower bound does not fault", true, true, 0, 0x3000, 0, 0x1000, 0x2000,
         0xFFFF'DFFCull, 0x1000 - 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Code(c.bigCode);
        Stack(c.bigStack, 0xFFFFF);
        X86OperandSizePrefix = c.prefix;
        X86Gpr[kRegRsp] = c.rsp;
        X86Gpr[kRegRbp] = c.rbp;
        Put<u16>(kSs + 0x2000 - 2, 0xAAAA);
        Put<u16>(kSs + 0x2000 - 4, 0xBBBB);
        Put<u32>(kSs + 0x2000 - 4, 0xCCCCDDDD);
        ASSERT_TRUE(X86Enter(c.size, c.level));
        EXPECT_EQ(X86Gpr[kRegRsp], c.rspAfter);
        EXPECT_EQ(X86Gpr[kRegRbp], c.rbpAfter);
    }
    // The copies of ENTER 0, 3: BP, [BP-2], [BP-4], the new frame pointer.
    SetUp();
    Code(false);
    X86Gpr[kRegRsp] = 0x1000;
    X86Gpr[kRegRbp] = 0x2000;
    Put<u16>(kSs + 0x1FFE, 0x1111);
    Put<u16>(kSs + 0x1FFC, 0x2222);
    ASSERT_TRUE(X86Enter(0, 3));
    EXPECT_EQ(Word(0xFFE), 0x2000);
    EXPECT_EQ(Word(0xFFC), 0x1111);
    EXPECT_EQ(Word(0xFFA), 0x2222);
    EXPECT_EQ(Word(0xFF8), 0xFFE);

    // 64-bit code: 8-byte pushes; with 66h 2-byte ones and BP keeps RBP's
    // upper 48 bits.
    for (i8 prefix : {0, -1}) {
        SCOPED_TRACE(static_cast<int>(prefix));
        SetUp();
        EnterLongMode(1);
        X86OperandSizePrefix = prefix;
        X86Gpr[kRegRsp] = 0x50000;
        X86Gpr[kRegRbp] = 0x7777'0000'0006'0000ull;
        ASSERT_TRUE(X86Enter(0x10, 0));
        const u64 n = prefix ? 2 : 8;
        EXPECT_EQ(X86Gpr[kRegRsp], 0x50000 - n - 0x10);
        EXPECT_EQ(X86Gpr[kRegRbp], prefix ? 0x7777'0000'0006'0000ull | ((0x50000 - n) & 0xFFFF) : 0x50000 - n);
    }

    // A page fault while copying the third frame pointer: RSP and RBP as
    // at entry.
    SetUp();
    EnablePaging(Paging::Legacy);
    Map(kSs + 0x2000 - 0x1000, 0, 0);
    FlushAll();
    X86Gpr[kRegRsp] = 0x3000;
    X86Gpr[kRegRbp] = 0x2008;
    EXPECT_FALSE(X86Enter(0, 5));
    EXPECT_EQ(TopVector(), 14);
    EXPECT_EQ(X86Gpr[kRegRsp], 0x3000u);
    EXPECT_EQ(X86Gpr[kRegRbp], 0x2008u);
}

TEST_F(StackBodiesTest, PushAllAndPopAll) {
    for (u64 i = 0; i < 8; ++i) X86Gpr[i] = 0xFFFF'0000'0000'0000ull | (0x1110 * (i + 1));
    X86Gpr[kRegRsp] = 0xABCD'0000'0000'0010ull;
    ASSERT_TRUE(X86PushAllWord());
    EXPECT_EQ(X86Gpr[kRegRsp], 0xABCD'0000'0000'0000ull);
    // DI, SI, BP, SP, BX, DX, CX, AX upwards from the new top.
    const u16 expected[] = {0x8880, 0x7770, 0x6660, 0x0010, 0x4440, 0x3330, 0x2220, 0x1110};
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(Word(2 * i), expected[i]) << i;

    // Wrapped at 64 KB: SP 4 stores two elements below 0.
    X86Gpr[kRegRsp] = 4;
    ASSERT_TRUE(X86PushAllWord());
    EXPECT_EQ(X86Gpr[kRegRsp], 0xFFF4u);
    EXPECT_EQ(Word(0x0002), 0x1110);
    EXPECT_EQ(Word(0xFFFE), 0x3330);
    EXPECT_EQ(Word(0xFFF4), 0x8880);

    // POPAD: the stored ESP is skipped, the upper halves cleared.
    Stack(true);
    const u32 values[] = {0xD1, 0xD2, 0xD3, 0xDEAD, 0xD5, 0xD6, 0xD7, 0xD8};
    for (u32 i = 0; i < 8; ++i) Put<u32>(kSs + 0x100 + 4 * i, values[i]);
    X86Gpr[kRegRsp] = 0x100;
    ASSERT_TRUE(X86PopAllDword());
    EXPECT_EQ(X86Gpr[kRegRdi], 0xD1u);
    EXPECT_EQ(X86Gpr[kRegRsi], 0xD2u);
    EXPECT_EQ(X86Gpr[kRegRbp], 0xD3u);
    EXPECT_EQ(X86Gpr[kRegRbx], 0xD5u);
    EXPECT_EQ(X86Gpr[kRegRax], 0xD8u);
    EXPECT_EQ(X86Gpr[kRegRsp], 0x120u);

    // A read past the limit: nothing loaded, SP as it was.
    Stack(false, 0x10D);
    X86Gpr[kRegRsp] = 0x100;
    X86Gpr[kRegRax] = 0x99;
    EXPECT_FALSE(X86PopAllWord());
    EXPECT_EQ(TopVector(), 12);
    EXPECT_EQ(X86Gpr[kRegRsp], 0x100u);
    EXPECT_EQ(X86Gpr[kRegRdi], 0xD1u);
    EXPECT_EQ(X86Gpr[kRegRax], 0x99u);
    // Nothing runs while an exception is pending.
    Stack(false);
    EXPECT_FALSE(X86PushAllWord());
    EXPECT_EQ(X86Gpr[kRegRsp], 0x100u);
}

TEST_F(StackBodiesTest, Popf) {
    struct Case {
        const char* name;
        u32 mode;
        u8 cpl;
        u32 flags;  // before
        i8 prefix;
        u32 popped;
        bool vme;
        i32 vector;
        u32 after;
    };
    const Case cases[] = {
        {"CPL 0, 32-bit: VM, VIF, VIP kept, RF cleared", 1, 0, 0x180002, 0, 0x013ED7, false, -1, 0x183ED7},
        {"CPL 3, IOPL 0: IOPL and IF kept", 1, 3, 0x0002, 0, 0x3ED7, false, -1, 0x0CD7},
        {"CPL 1, IOPL 1: IF taken", 1, 1, 0x1002, 0, 0x0202, false, -1, 0x1202},
        {"16-bit at CPL 0 keeps the upper word", 1, 0, 0x240002, -1, 0x0ED5, false, -1, 0x240ED7},
        {"V86, IOPL 3: IOPL kept", 2, 3, 0x23002, -1, 0x0202, false, -1, 0x23202},
        {"V86, IOPL 0 without VME", 2, 3, 0x20002, -1, 0x0202, false, 13, 0},
        {"V86, IOPL 0, VME: the popped IF goes to VIF", 2, 3, 0x20002, -1, 0x0203, true, -1, 0xA0003},
        {"V86, IOPL 0, VME, 32-bit", 2, 3, 0x20002, 0, 0x0203, true, 13, 0},
        {"V86, IOPL 0, VME: IF while VIP is set", 2, 3, 0x120002, -1, 0x0202, true, 13, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Stack(true);
        X86CpuMode = c.mode;
        X86Cpl = c.cpl;
        X86Cr4 = c.vme ? 1 : 0;
        X86Rflags = c.flags;
        X86OperandSizePrefix = c.prefix;
        Put<u32>(kSs + 0x100, c.popped);
        X86Gpr[kRegRsp] = 0x100;
        const bool ok = X86PopfBody();
        EXPECT_EQ(ok, c.vector < 0);
        EXPECT_EQ(TopVector(), c.vector);
        if (ok) {
            EXPECT_EQ(X86Rflags, c.after);
            EXPECT_EQ(X86Gpr[kRegRsp], 0x100u + (c.prefix ? 2 : 4));
        } else {
            EXPECT_EQ(X86Rflags, c.flags);
            EXPECT_EQ(X86Gpr[kRegRsp], 0x100u);
        }
    }

    // The flags loader: the writable bits, DF to the direction step, TF
    // ending the block.
    SetUp();
    u32 value = 0x0502;
    X86HelperDest = &value;
    X86LoadEflagsFromHelper();
    EXPECT_EQ(X86Rflags, 0x502u);
    EXPECT_EQ(X86DirectionStep, -1);
    EXPECT_EQ(TopVector(), 1000);
}

// The block writer: any size in pieces of 16, 10, 8, 4, 2 and 1 bytes;
// a faulting piece answers 0, the pieces before it written.
TEST_F(StackBodiesTest, WriteMemoryBlock) {
    u8 buffer[45];
    for (u32 i = 0; i < sizeof buffer; ++i) buffer[i] = static_cast<u8>(i + 1);
    for (u32 size : {1u, 3u, 7u, 9u, 13u, 45u}) {
        SCOPED_TRACE(size);
        std::memset(Ram() + 0x8000, 0, 64);
        EXPECT_EQ(X86WriteMemoryBlock(&X86SegDs, 0x8000, buffer, size), static_cast<i32>(size));
        EXPECT_EQ(std::memcmp(Ram() + 0x8000, buffer, size), 0);
        EXPECT_EQ(Ram()[0x8000 + size], 0);
    }
    Seg(X86SegDs, 0, 0, 0x8009, kDataRw);
    std::memset(Ram() + 0x8000, 0, 64);
    EXPECT_EQ(X86WriteMemoryBlock(&X86SegDs, 0x8000, buffer, 13), 0);
    EXPECT_EQ(TopVector(), 13);
    EXPECT_EQ(std::memcmp(Ram() + 0x8000, buffer, 10), 0);
    EXPECT_EQ(Ram()[0x800A], 0);
}

TEST_F(StackBodiesTest, SmallQueries) {
    CpuModelCode = 0x7731;
    EXPECT_TRUE(X86IsAmdModel());
    EXPECT_FALSE(X86IsIntelModel());
    CpuModelCode = 0x7730;
    EXPECT_TRUE(X86IsIntelModel());
    EXPECT_EQ(X86GetVecRegister(17), X86VectorFile + kVectorRegisterBytes);
    EXPECT_EQ(X86GetMmxRegister(9), X86GuestFpuImage.fsave + 38);
    EXPECT_TRUE(X86SetGdtr(0x1000, 0xFFFF8000, 0x7F));
    EXPECT_EQ(X86GdtrBase, 0xFFFF'8000'0000'1000ull);
    EXPECT_EQ(X86GdtrLimit, 0x7F);
    EXPECT_TRUE(X86SetIdtr(0x2000, 0, 0xFFF));
    EXPECT_EQ(X86IdtrBase, 0x2000u);
    EXPECT_FALSE(X86ReturnFalse());
}

}  // namespace
