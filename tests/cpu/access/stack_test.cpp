// The stack: checked accesses at an SS offset, POP and PUSH of a dword and
// the near RETs, on 16-bit, 32-bit and 64-bit stacks.
#include <gtest/gtest.h>

#include "access_fixture.h"
#include "cpu/system/installers.h"

namespace {

class StackTest : public AccessFixture {
protected:
    void SetUp() override {
        AccessFixture::SetUp();
        Stack(false, 0x20000, 0xFFFF);
        Seg(X86SegCs, 0x30000, 0, 0xFFFF, kCodeRx);
        JitCodePos = 0x100;
        SetImmediate(0);
    }
    void Stack(bool big, u64 base, u32 upper, u32 lower = 0) {
        Seg(X86SegSs, base, lower, upper, kDataRw | (big ? kSegBig : 0));
        X86InstallProtAccessors(X86SegSs, X86PagingOn);
    }
    static void SetImmediate(u16 count) { X86HandlerImmediate = count; }
    static u64& Rsp() { return X86Gpr[kRegRsp]; }
    static void Value(u32 v) { std::memcpy(X86Operand.value, &v, 4); }
    static u32 Value() {
        u32 v;
        std::memcpy(&v, X86Operand.value, 4);
        return v;
    }
};

// POP and PUSH: the offset and the new stack pointer by the stack size; the
// pointer moves only after the access succeeded.
TEST_F(StackTest, PopAndPushDwordWrap) {
    struct Case {
        const char* name;
        bool big;
        u32 upper;
        bool push;
        u64 rsp;
        u32 at;      // SS offset accessed
        i32 vector;  // -1: success
        u64 rspAfter;
    };
    const Case cases[] = {
        {"pop, SP 0xFFFC", false, 0xFFFF, false, 0xABCD0000FFFCull, 0xFFFC, -1, 0xABCD00000000ull},
        {"push, SP 0", false, 0xFFFF, true, 0x12340000ull, 0xFFFC, -1, 0x1234FFFCull},
        {"pop, SP 0xFFFE", false, 0xFFFF, false, 0xFFFE, 0xFFFE, 12, 0xFFFE},
        {"push, SP 2", false, 0xFFFF, true, 0x2, 0xFFFE, 12, 0x2},
        {"pop, ESP 0xFFFFFFFE", true, 0xFFFFFFFF, false, 0x5FFFFFFFEull, 0xFFFFFFFE, 12, 0x5FFFFFFFEull},
        {"pop, ESP 0x1000", true, 0xFFFFFFFF, false, 0x500001000ull, 0x1000, -1, 0x1004},
        {"push, ESP 2", true, 0xFFFFFFFF, true, 0x2, 0xFFFFFFFE, 12, 0x2},
        {"push, ESP 0x1000", true, 0xFFFFFFFF, true, 0x1000, 0xFFC, -1, 0xFFC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFaults();
        Stack(c.big, 0x20000, c.upper);
        Rsp() = c.rsp;
        Put<u32>(0x20000 + c.at, 0xA1B2C3D4);
        Value(0x11223344);
        const bool ok = c.push ? MemPushDword() : MemPopDword();
        EXPECT_EQ(ok, c.vector < 0);
        EXPECT_EQ(TopVector(), c.vector);
        EXPECT_EQ(Rsp(), c.rspAfter);
        EXPECT_EQ(X86StackAddressSize, c.big ? -1 : 0);
        if (ok) {
            EXPECT_EQ(c.push ? Get<u32>(0x20000 + c.at) : Value(), c.push ? 0x11223344u : 0xA1B2C3D4u);
        }
    }
}

TEST_F(StackTest, PopAndPushIn64BitCode) {
    EnterLongMode(1);
    Rsp() = 0x30000;
    Value(0xCAFEF00D);
    ASSERT_TRUE(MemPushDword());
    EXPECT_EQ(Rsp(), 0x2FFFCu);
    EXPECT_EQ(Get<u32>(0x2FFFC), 0xCAFEF00Du);
    Value(0);
    ASSERT_TRUE(MemPopDword());
    EXPECT_EQ(Value(), 0xCAFEF00Du);
    EXPECT_EQ(Rsp(), 0x30000u);
    EXPECT_EQ(X86StackAddressSize, 1);
}

// Near RET: pops the return address, adds the pop count, moves the runner's
// position by the distance RIP moves; a target above the CS limit is #GP(0)
// with the stack pointer, RIP and the position unchanged.
TEST_F(StackTest, NearReturns) {
    struct Case {
        const char* name;
        bool dword, bigStack, bigCode;
        u16 count;
        u32 csLimit;
        u64 rsp, rip;
        u32 popped;
        i32 vector;
        u64 rspAfter, ripAfter;
    };
    const Case cases[] = {
        {"RET 4, 16-bit stack at 0xFFFE", false, false, false, 4, 0xFFFF, 0x7777FFFE, 0x100, 0x0200, -1, 0x77770004,
         0x200},
        {"RET 4, 32-bit stack at 0xFFFFFFFE", false, true, false, 4, 0xFFFF, 0x3FFFFFFFEull, 0x100, 0x0200, -1, 0x4,
         0x200},
        {"IP above the CS limit", false, false, false, 0, 0x1FF, 0x1000, 0x100, 0x0200, 13, 0x1000, 0x100},
        {"32-bit RET clears the upper RIP", true, true, true, 0, 0xFFFFFFFF, 0x1000, 0x1234500000100ull, 0x12345678, -1,
         0x1004, 0x12345678},
        {"32-bit RET 8 on a 16-bit stack", true, false, false, 8, 0xFFFFFFFF, 0xFFF8, 0x100, 0x2000, -1, 0x0004,
         0x2000},
        {"EIP above the CS limit", true, true, true, 0, 0xFFFFF, 0x1000, 0x100, 0x100000, 13, 0x1000, 0x100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFaults();
        Stack(c.bigStack, 0x20000, c.bigStack ? 0xFFFFFFFF : 0xFFFF);
        Seg(X86SegCs, 0x30000, 0, c.csLimit, kCodeRx | (c.bigCode ? kSegBig : 0));
        SetImmediate(c.count);
        Rsp() = c.rsp;
        X86Rip = c.rip;
        JitCodePos = 0x100;
        const u32 at = c.bigStack ? static_cast<u32>(c.rsp) : static_cast<u16>(c.rsp);
        Put<u32>(static_cast<u32>(0x20000 + at), c.popped);
        const bool ok = c.dword ? X86RetNearDword() : X86RetNearWord();
        EXPECT_EQ(ok, c.vector < 0);
        EXPECT_EQ(TopVector(), c.vector);
        EXPECT_EQ(Rsp(), c.rspAfter);
        EXPECT_EQ(X86Rip, c.ripAfter);
        EXPECT_EQ(JitCodePos, static_cast<i32>(0x100 + (c.ripAfter - c.rip)));
    }
}

TEST_F(StackTest, NearReturnIn64BitCode) {
    EnterLongMode(1);
    Rsp() = 0x30000;
    X86Rip = 0x7FFF00000100ull;
    Put<u16>(0x30000, 0x8000);
    SetImmediate(2);
    JitCodePos = 0x100;
    ASSERT_TRUE(X86RetNearWord());
    EXPECT_EQ(X86Rip, 0x8000u);
    EXPECT_EQ(Rsp(), 0x30004u);
    EXPECT_EQ(JitCodePos, 0x100 + 0x8000 - 0x100);
}

// Checked stack accesses: reads need SS readable (#GP(0)), bounds give
// #SS(0); an unusable SS so reads #GP and writes #SS. Models of the 8086
// class wrap word offsets at 64 KB.
TEST_F(StackTest, CheckedStackFaults) {
    u16 w;
    Seg(X86SegSs, 0x20000, 0xFFFFFFFF, 0, 0);
    EXPECT_FALSE(MemReadStackWordChecked(nullptr, 0x10, &w));
    EXPECT_EQ(TopVector(), 13);
    ClearFaults();
    EXPECT_FALSE(MemWriteStackWordChecked(nullptr, 0x10, 1));
    EXPECT_EQ(TopVector(), 12);

    ClearFaults();
    Seg(X86SegSs, 0x20000, 0, 0xFFFF, kDataRw);
    Put<u16>(0x2FFFE, 0xBEEF);
    EXPECT_FALSE(MemReadStackWordChecked(nullptr, 0xFFFFFFFE, &w));
    EXPECT_EQ(TopVector(), 12);
    ClearFaults();
    CpuModelCode = 0x1000;
    EXPECT_TRUE(MemReadStackWordChecked(nullptr, 0xFFFFFFFE, &w));
    EXPECT_EQ(w, 0xBEEF);
    u32 d;
    EXPECT_FALSE(MemReadStackDwordChecked(nullptr, 0xFFFFFFFE, &d));
    CpuModelCode = 0x7730;

    // #AC on the offset, not the linear address.
    ClearFaults();
    Seg(X86SegSs, 0x20002, 0, 0xFFFF, kDataRw);
    X86AlignmentCheckActive = 1;
    EXPECT_TRUE(MemReadStackDwordChecked(nullptr, 4, &d));
    EXPECT_FALSE(MemReadStackDwordChecked(nullptr, 2, &d));
    EXPECT_EQ(TopVector(), 17);
    X86AlignmentCheckActive = 0;
}

}  // namespace
