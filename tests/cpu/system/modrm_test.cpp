// ModRM r/m decoding: the segment each form defaults to, overrides, the
// 16-bit wrap and its effective-address costs, SIB with and without base
// and index, REX extensions, RIP-relative addresses, the FS and GS bases in
// 64-bit code, 32-bit addressing there; register forms fetch nothing.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "../access/access_fixture.h"
#include "cpu/system/system.h"

namespace {

// Checks how a ModRM byte, with the SIB and displacement bytes placed in guest RAM, turns into the
// global X86Operand. SetUp puts the decoder's global inputs into a known state: segment bases,
// default segments, REX bits, registers, RIP and cycle costs. A test then changes a few of them,
// calls a decoder through Decode or directly, and looks at the operand, the RIP advance, the
// charged cycles and the fault vector. Because this state is global, the table test runs SetUp
// again before each case, and TearDown clears the REX bits and costs.
class ModrmTest : public AccessFixture {
protected:
    static constexpr u32 kCode = 0x7000, kDs = 0x10000, kSs = 0x20000, kEs = 0x30000;
    void SetUp() override {
        AccessFixture::SetUp();
        Seg(X86SegCs, kCode, 0, 0xFFFF, kCodeRx);
        Seg(X86SegDs, kDs, 0, 0xFFFFFFFF, kDataRw);
        Seg(X86SegSs, kSs, 0, 0xFFFFFFFF, kDataRw);
        Seg(X86SegEs, kEs, 0, 0xFFFFFFFF, kDataRw);
        // The decoder takes its segment from these two pointers, so a case expresses a segment
        // override by repointing them.
        X86DefaultDataSegment = &X86SegDs;
        X86DefaultStackSegment = &X86SegSs;
        X86RexB = X86RexX = 0;
        X86CurrentByteRegisterTable = X86ByteRegisterTable;
        for (u64 i = 0; i < 16; ++i) X86Gpr[i] = 0;
        X86Rip = 0;
        // Zero costs let a case that isn't about timing expect 0 cycles.
        X86EaCycles[0] = X86EaCycles[1] = X86EaCycles[2] = 0;
        Pattern(0x10000, 0x40000);
    }
    void TearDown() override {
        X86RexB = X86RexX = 0;
        X86EaCycles[0] = X86EaCycles[1] = X86EaCycles[2] = 0;
        AccessFixture::TearDown();
    }
    template <typename T>
    static T Value() {
        T v;
        // Copying the bytes reads the operand buffer as any width without alignment or aliasing
        // trouble.
        std::memcpy(&v, X86Operand.value, sizeof(T));
        return v;
    }
};

// The order matters: the table test uses form >= k64 to pick out both 64-bit code forms.
enum Form { kA16, kA32, k64, k64A32 };

struct Case {
    const char* name;
    Form form;
    u8 modrm;
    std::vector<u8> bytes;
    // May be null when the SetUp state is enough. It runs after long mode is entered, so its
    // values are the ones the decoder sees.
    std::function<void()> setup;
    X86SegmentRegister* segment;
    u64 address;  // offset, or linear in 64-bit code
    u32 length;   // bytes fetched after the ModRM byte
    u32 cycles;
};

// Picks one decoder for each addressing form. The k64A32 decoder takes no cycle pointer, so the
// caller's count stays as it was. Only the 64-bit code forms take trailing, the number of
// instruction bytes after the displacement, which RIP-relative addresses need.
bool Decode(Form form, u8 modrm, u32* cycles, bool read, i32 trailing) {
    switch (form) {
        case kA16: return X86ModrmReadWordA16(modrm, cycles, read);
        case kA32: return X86ModrmReadDwordA32(modrm, cycles, read);
        case k64: return X86ModrmReadDword64(modrm, cycles, read, trailing);
        default: return X86LoadRmDwordLongAddr32(modrm, read, trailing);
    }
}

TEST_F(ModrmTest, EffectiveAddresses) {
    auto regs = [](std::initializer_list<std::pair<int, u64>> list) {
        // The values are copied into a vector because the closure runs later, when the initializer
        // list's own storage is gone.
        return [values = std::vector<std::pair<int, u64>>(list)] {
            for (const auto& [r, v] : values) X86Gpr[r] = v;
        };
    };
    // The three costs differ, and so do their pair sums, so a total shows which entries were
    // charged: 3 + 7 = 10 is displacement plus two registers, 3 + 5 = 8 displacement plus one.
    auto costs = [] {
        X86EaCycles[0] = 3;
        X86EaCycles[1] = 5;
        X86EaCycles[2] = 7;
    };
    // Both defaults are replaced, so the override holds whether the form would use DS or SS;
    // [BP+SI] would otherwise take SS.
    auto override = [](X86SegmentRegister* s) {
        return [s] { X86DefaultDataSegment = X86DefaultStackSegment = s; };
    };
    // Expected addresses follow from the encoded bytes. SIB 0x6D is scale 2, index 5, base 5; with
    // mod 0, base 5 means disp32 instead of EBP, giving 0x80 * 2 + 0x100 = 0x200 and, with no base
    // register, DS.
    const Case cases[] = {
        // 16-bit addressing.
        {"[BP+disp8] uses SS", kA16, 0x46, {0x10}, regs({{kRegRbp, 0x100}}), &X86SegSs, 0x110, 1, 0},
        {"[disp16] uses DS", kA16, 0x06, {0x34, 0x12}, nullptr, &X86SegDs, 0x1234, 2, 0},
        {"[BP+SI] uses SS", kA16, 0x02, {}, regs({{kRegRbp, 0x10}, {kRegRsi, 0x20}}), &X86SegSs, 0x30, 0, 0},
        {"[BP+SI] with an override", kA16, 0x02, {}, override(&X86SegEs), &X86SegEs, 0, 0, 0},
        {"BX 0xFFFF + SI 2 wraps", kA16, 0x00, {}, regs({{kRegRbx, 0xFFFF}, {kRegRsi, 2}}), &X86SegDs, 1, 0, 0},
        {"negative disp8 on BX 0", kA16, 0x47, {0xF0}, nullptr, &X86SegDs, 0xFFF0, 1, 0},
        {"[BX+SI+disp8] costs disp + two-register", kA16, 0x40, {0x01}, costs, &X86SegDs, 1, 1, 10},
        {"[disp16] costs disp", kA16, 0x06, {0, 0}, costs, &X86SegDs, 0, 2, 3},
        {"[SI] costs one-register", kA16, 0x04, {}, costs, &X86SegDs, 0, 0, 5},
        {"[BP+disp16] costs disp + one-register", kA16, 0x86, {0x00, 0x80}, costs, &X86SegSs, 0x8000, 2, 8},
        // 32-bit addressing.
        {"[EBP*2+disp32] without base uses DS", kA32, 0x04, {0x6D, 0x00, 0x01, 0x00, 0x00},
         regs({{kRegRbp, 0x80}}), &X86SegDs, 0x200, 5, 0},
        {"[ESP] uses SS", kA32, 0x04, {0x24}, regs({{kRegRsp, 0x44}}), &X86SegSs, 0x44, 1, 0},
        {"[EBP+disp8] uses SS", kA32, 0x45, {0x04}, regs({{kRegRbp, 0x44}}), &X86SegSs, 0x48, 1, 0},
        {"SIB index 4 is no index", kA32, 0x04, {0x63}, regs({{kRegRbx, 0x10}, {kRegRsp, 0x99}}), &X86SegDs, 0x10, 1,
         0},
        {"[disp32] uses DS", kA32, 0x05, {0x78, 0x56, 0x34, 0x12}, nullptr, &X86SegDs, 0x12345678, 4, 0},
        {"32-bit sums wrap", kA32, 0x44, {0x88, 0x20}, regs({{kRegRax, 0xFFFFFFF0}, {kRegRcx, 0x8}}), &X86SegDs,
         0x30, 2, 0},
        {"32-bit forms charge no cycles", kA32, 0x40, {0x01}, costs, &X86SegDs, 1, 1, 0},
        // 64-bit code, 64-bit addressing.
        {"[R12] through SIB", k64, 0x04, {0x24}, [] {
             // SIB 0x24 has base 4, which REX.B turns into 12. R12 defaults to DS, although the
             // same low bits without REX.B name RSP and SS.
             X86RexB = 8;
             X86Gpr[12] = 0x1'0000'0000ull;
         },
         &X86SegDs, 0x1'0000'0000ull, 1, 0},
        {"SIB index 4 with REX.X is R12", k64, 0x04, {0x63}, [] {
             // SIB 0x63 is scale 2, index 4, base 3. REX.X makes the index 12, so the address is
             // 0x1000 + 0x10 * 2 = 0x1020.
             X86RexX = 8;
             X86Gpr[12] = 0x10;
             X86Gpr[kRegRbx] = 0x1000;
         },
         &X86SegDs, 0x1020, 1, 0},
        // RIP-relative: kCode + 4 after the displacement, plus the 4-byte
        // immediate that follows it.
        {"mod 0 rm 5 with REX.B is RIP-relative", k64, 0x05, {0x10, 0, 0, 0}, [] { X86RexB = 8; }, &X86SegDs,
         0x7018, 4, 0},
        {"RIP-relative counts the immediate after the displacement", k64, 0x05, {0xF0, 0xFF, 0xFF, 0xFF}, nullptr,
         &X86SegDs, 0x6FF8, 4, 0},
        {"disp32 without base is sign-extended", k64, 0x04, {0x25, 0x00, 0x00, 0x00, 0x80}, nullptr, &X86SegDs,
         0xFFFF'FFFF'8000'0000ull, 5, 0},
        {"base RBP with mod 0 is disp32, RBP not added", k64, 0x04, {0x25, 0x10, 0, 0, 0}, regs({{kRegRbp, 0x99}}),
         &X86SegDs, 0x10, 5, 0},
        {"base R13 with mod 1 uses it", k64, 0x44, {0x25, 0x08}, [] {
             // Base 5 means "no base" only with mod 0. Here mod is 1, so R13 counts: 0x500 + 8 =
             // 0x508.
             X86RexB = 8;
             X86Gpr[13] = 0x500;
         },
         &X86SegDs, 0x508, 2, 0},
        {"[RSP] uses SS, with no base added", k64, 0x04, {0x24}, regs({{kRegRsp, 0x44}}), &X86SegSs, 0x44, 1, 0},
        {"an FS override adds its base", k64, 0x00, {}, [] {
             X86SegFs.Base = 0x7000'0000'0000ull;
             X86DefaultDataSegment = X86DefaultStackSegment = &X86SegFs;
             X86Gpr[kRegRax] = 0x20;
         },
         &X86SegFs, 0x7000'0000'0020ull, 0, 0},
        {"an ES override adds nothing", k64, 0x00, {}, [] {
             X86DefaultDataSegment = X86DefaultStackSegment = &X86SegEs;
             X86Gpr[kRegRax] = 0x20;
         },
         &X86SegEs, 0x20, 0, 0},
        // 64-bit code, 32-bit addressing.
        {"disp32 without base is zero-extended", k64A32, 0x04, {0x25, 0x00, 0x00, 0x00, 0x80}, nullptr, &X86SegDs,
         0x8000'0000ull, 5, 0},
        {"EAX 0xFFFFFFF0 + disp8 0x20 wraps", k64A32, 0x40, {0x20}, regs({{kRegRax, 0xFFFF'FFFF'FFFF'FFF0ull}}),
         &X86SegDs, 0x10, 1, 0},
        {"GS adds its base after the wrap", k64A32, 0x40, {0x20}, [] {
             // The offset is cut to 32 bits first, 0xFFFFFFF0 + 0x20 = 0x10, and then the base is
             // added. Cutting after the addition would lose the base's bit 32.
             X86Gpr[kRegRax] = 0xFFFFFFF0;
             X86SegGs.Base = 0x1'0000'0000ull;
             X86DefaultDataSegment = &X86SegGs;
         },
         &X86SegGs, 0x1'0000'0010ull, 1, 0},
        {"RIP-relative wraps at 4 GB", k64A32, 0x05, {0x00, 0x00, 0xFF, 0xFF}, nullptr, &X86SegDs, 0xFFFF'7008ull,
         4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case afresh, so registers, REX bits, costs or long mode from the previous
        // one can't leak in.
        SetUp();
        if (c.form == k64 || c.form == k64A32) {
            EnterLongMode(1);
            // With a CS base of 0, RIP itself has to hold the code address.
            Seg(X86SegCs, 0, 0, 0xFFFFFFFF, kCodeRx | kSegLong | kSegBig);
            X86Rip = kCode;
        }
        if (c.setup) c.setup();
        const u64 start = X86Rip;
        // Both branches give 0x7000: RIP alone in 64-bit code, CS base plus a zero RIP otherwise.
        const u32 at = c.form >= k64 ? static_cast<u32>(start) : kCode + static_cast<u32>(start);
        for (size_t i = 0; i < c.bytes.size(); ++i) Ram()[at + i] = c.bytes[i];
        u32 cycles = 0;
        // Nothing is read, so addresses with no memory behind them can be tested. The trailing 4
        // stands for an immediate: 0x7000 + 4 + 4 + 0x10 = 0x7018.
        ASSERT_TRUE(Decode(c.form, c.modrm, &cycles, false, 4));
        EXPECT_EQ(X86Operand.rmIsMemory, 1);
        EXPECT_EQ(X86Operand.memOperandFlag, 1);
        EXPECT_EQ(X86Operand.segment, c.segment);
        // A memory operand points at the staging buffer even when no read was requested.
        EXPECT_EQ(X86Operand.rmPointer, static_cast<void*>(X86Operand.value));
        if (c.form >= k64) {
            EXPECT_EQ(X86Operand.linear, c.address);
        } else {
            EXPECT_EQ(X86Operand.offset, c.address);
        }
        // The ModRM byte is passed as an argument and not fetched, so RIP moves only over SIB and
        // displacement bytes.
        EXPECT_EQ(static_cast<u32>(X86Rip - start), c.length);
        EXPECT_EQ(cycles, c.cycles);
    }
}

// read: the operand comes through the checked (or 64-bit linear) reader;
// without read nothing is touched, not even an absent page.
TEST_F(ModrmTest, ReadsOnlyWhenAsked) {
    X86Gpr[kRegRbx] = 0x40;
    u32 cycles = 0;
    ASSERT_TRUE(X86ModrmReadDwordA32(0x03, &cycles, true));
    EXPECT_EQ(Value<u32>(), Get<u32>(kDs + 0x40));
    // In 16-bit addressing rm 7 is [BX], the same address that rm 3 gives with 32-bit addressing.
    ASSERT_TRUE(X86ModrmReadByteA16(0x07, &cycles, true));
    EXPECT_EQ(X86Operand.value[0], PatternByte(kDs + 0x40));

    EnterLongMode(1);
    Seg(X86SegCs, 0, 0, 0xFFFFFFFF, kCodeRx | kSegLong | kSegBig);
    X86Rip = kCode;
    Map(0x50000, 0, 0);
    // Drops cached translations so that the absent mapping takes effect.
    FlushAll();
    X86Gpr[kRegRbx] = 0x50000;
    ASSERT_TRUE(X86ModrmReadQword64(0x03, &cycles, false, 0));
    EXPECT_EQ(TopVector(), -1);
    EXPECT_FALSE(X86ModrmReadQword64(0x03, &cycles, true, 0));
    EXPECT_EQ(TopVector(), 14);
    // Without this, the vector 14 checked at the end could be left over from the read above.
    ClearFaults();
    // The DS base isn't added in 64-bit code, so the register holds the full linear address.
    X86Gpr[kRegRbx] = kDs + 8;
    ASSERT_TRUE(X86LoadRmWordLong(0x03, true, 0));
    EXPECT_EQ(Value<u16>(), Get<u16>(kDs + 8));
    // A fetch of the displacement that faults ends the decode.
    X86Rip = 0x50000;
    // Mod 2 needs a disp32, and fetching it from the absent page faults even though read is false.
    EXPECT_FALSE(X86ModrmReadDword64(0x80, &cycles, false, 0));
    EXPECT_EQ(TopVector(), 14);
}

// Register forms: the register's storage, nothing fetched, charged or read.
TEST_F(ModrmTest, RegisterForms) {
    // Nonzero costs make a wrongly charged cycle visible.
    X86EaCycles[0] = X86EaCycles[1] = X86EaCycles[2] = 9;
    u32 cycles = 0;
    ASSERT_TRUE(X86ModrmReadByteA16(0xC4, &cycles, true));
    // Without REX, byte register 4 is AH, the second byte of RAX's storage.
    EXPECT_EQ(X86Operand.rmPointer, reinterpret_cast<u8*>(&X86Gpr[kRegRax]) + 1) << "AH";
    EXPECT_EQ(X86Operand.rmIsMemory, 0);
    EXPECT_EQ(cycles, 0u);
    EXPECT_EQ(X86Rip, 0u);
    ASSERT_TRUE(X86ModrmReadDwordA32(0xC3, &cycles, true));
    EXPECT_EQ(X86Operand.rmPointer, static_cast<void*>(&X86Gpr[kRegRbx]));

    EnterLongMode(1);
    // This table selects the REX naming, in which number 4 is the low byte of RSP instead of AH.
    X86CurrentByteRegisterTable = X86ByteRegisterTableRex;
    ASSERT_TRUE(X86LoadRmByteLongAddr32(0xC4, true, 0));
    EXPECT_EQ(X86Operand.rmPointer, static_cast<void*>(&X86Gpr[kRegRsp])) << "SPL with a REX prefix";
    // REX.B adds 8 to the rm field: 1 becomes R9.
    X86RexB = 8;
    ASSERT_TRUE(X86ModrmReadQword64(0xC1, &cycles, true, 0));
    EXPECT_EQ(X86Operand.rmPointer, static_cast<void*>(&X86Gpr[9]));
    EXPECT_EQ(X86Rip, 0u);
}

}  // namespace
