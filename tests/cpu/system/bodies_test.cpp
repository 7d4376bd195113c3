// Instruction bodies: bit scans, DIV and IDIV (every overflow tested before
// the host divides), the availability checks, SWAPGS, ARPL, LGDT/LIDT,
// CLTS, the 32-bit TSS images, INVLPG and the time-stamp counter.
#include <gtest/gtest.h>

#include "../access/access_fixture.h"
#include "cpu/core/caches.h"
#include "cpu/system/system.h"

namespace {

// Calls the bodies of single instructions directly, with no guest program, on the emulator's
// global CPU state. A test sets registers, mode and control registers, points X86DestOperand and
// X86SourceOperand at host variables where the body takes operands, calls the body, then checks
// results, flags and the raised vector, with TopVector() at -1 when nothing faulted. That state is
// shared and outlives each call, so tests call ClearFaults() before a step that checks for a new
// fault, and SetUp() again where a fresh machine is needed. Many rows start from flags or fill
// bytes that differ from the expected outcome, so a body that does nothing fails.
class BodiesTest : public AccessFixture {
protected:
    void SetUp() override {
        AccessFixture::SetUp();
        X86Executing = 1;
        // Bit 1 of RFLAGS reads as 1 on x86, so 2 means that every status flag is clear.
        X86Rflags = 2;
    }
    void TearDown() override {
        X86Executing = 0;
        AccessFixture::TearDown();
    }
    alignas(8) u8 a_[8] = {}, b_[8] = {};
    // The roles are crossed: scans and divisions read their input through X86DestOperand (a_), and
    // the scans write their result through X86SourceOperand (b_). The 0xEE fill in b_ shows which
    // destination bytes a body left alone.
    template <typename T>
    void Operands(T source) {
        std::memset(a_, 0, 8);
        std::memset(b_, 0xEE, 8);
        std::memcpy(a_, &source, sizeof(T));
        X86DestOperand = a_;
        X86SourceOperand = b_;
    }
    // Reads from b_, where the scans put their result; as u64 it also covers the bytes above a
    // narrower operand.
    template <typename T>
    T Result() {
        T v;
        std::memcpy(&v, b_, sizeof(T));
        return v;
    }
};

TEST_F(BodiesTest, BitScans) {
    struct Case {
        void (*fn)();
        u32 width;
        u64 source;
        u64 result;  // in the whole destination; ~0: not written
    };
    // The word forms replace only the low 16 bits: 0x0100 has bit 8 set, so 0008 lands under the
    // EE fill. The dword forms clear bits 32-63. With a zero source nothing is written, not even
    // that upper half.
    const Case cases[] = {
        {X86BsfWord, 2, 0x0100, 0xEEEEEEEEEEEE0008ull},
        {X86BsrWord, 2, 0x8001, 0xEEEEEEEEEEEE000Full},
        {X86BsrDword, 4, 0x80000001, 31},  // the upper half cleared
        {X86BsfDword, 4, 0x80000000, 31},
        {X86BsfQword, 8, 0x0000010000000000ull, 40},
        {X86BsrQword, 8, 0x8000000000000001ull, 63},
        {X86BsfDword, 4, 0, ~0ull},
        {X86BsrQword, 8, 0, ~0ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Width 8 is handled apart because shifting a 64-bit value by 64 is undefined in C++.
        Operands<u64>(c.source & (c.width == 8 ? ~0ull : (1ull << (8 * c.width)) - 1));
        // ZF (0x40) starts as the opposite of what is expected, so a body that never touches it
        // fails. Comparing the whole register afterwards also shows that no other flag moved.
        X86Rflags = c.source == 0 ? 2 : 0x42;
        c.fn();
        EXPECT_EQ(Result<u64>(), c.result == ~0ull ? 0xEEEEEEEEEEEEEEEEull : c.result);
        EXPECT_EQ(X86Rflags, c.source == 0 ? 0x42u : 2u);
    }
}

// Divisions: quotient and remainder, or #DE with the registers unchanged,
// INT_MIN / -1 at every width included.
TEST_F(BodiesTest, Divisions) {
    struct Case {
        const char* name;
        void (*fn)();
        u64 rax, rdx, divisor;
        bool fault;
        u64 raxAfter, rdxAfter;
    };
    // The byte forms divide AX alone, so this filler in RDX must come back unchanged.
    const u64 kRdx = 0xDDDD'DDDD'DDDD'DDDDull;
    // Quotients truncate toward zero and the remainder takes the dividend's sign: -7 / 2 in a byte
    // gives AL = FDh (-3) and AH = FFh (-1), so AX is FFFDh. For DIV word, DX:AX = 12345678h over
    // 4000h gives 48D1h, remainder 1678h. 400h / 2 is 512, which does not fit in AL, hence #DE.
    const Case cases[] = {
        {"DIV byte 0x400 / 2 overflows", X86DivByte, 0x400, kRdx, 2, true, 0, 0},
        {"DIV byte 0x1FF / 2", X86DivByte, 0xAAAA'0000'0000'01FFull, kRdx, 2, false, 0xAAAA'0000'0000'01FFull, kRdx},
        {"DIV byte by 0", X86DivByte, 0x10, kRdx, 0, true, 0, 0},
        {"DIV word", X86DivWord, 0x5678, 0x1234, 0x4000, false, 0x48D1, 0x1678},
        {"DIV dword overflow", X86DivDword, 0, 5, 5, true, 0, 0},
        {"DIV dword", X86DivDword, 0xFFFF'FFFF'0000'0001ull, 1, 2, false, 0xFFFF'FFFF'8000'0000ull, 1},
        {"DIV qword 2^64 / 2", X86DivQword, 0, 1, 2, false, 0x8000'0000'0000'0000ull, 0},
        {"DIV qword with RDX = divisor", X86DivQword, 0, 7, 7, true, 0, 0},
        {"IDIV byte -128 / 1", X86IdivByte, 0xFF80, kRdx, 1, false, 0x0080, kRdx},
        {"IDIV byte 128 / 1", X86IdivByte, 0x0080, kRdx, 1, true, 0, 0},
        {"IDIV byte -32768 / -1", X86IdivByte, 0x8000, kRdx, 0xFF, true, 0, 0},
        {"IDIV byte -7 / 2", X86IdivByte, 0xFFF9, kRdx, 2, false, 0xFFFD, kRdx},
        {"IDIV word 0x80000000 / -1", X86IdivWord, 0x0000, 0x8000, 0xFFFF, true, 0, 0},
        {"IDIV dword INT64_MIN / -1", X86IdivDword, 0, 0x8000'0000, 0xFFFF'FFFF, true, 0, 0},
        {"IDIV dword -2^31 / 1", X86IdivDword, 0x8000'0000, 0xFFFF'FFFF, 1, false, 0x8000'0000, 0},
        {"IDIV qword -2^127 / 1", X86IdivQword, 0, 0x8000'0000'0000'0000ull, 1, true, 0, 0},
        {"IDIV qword -2^127 / -1", X86IdivQword, 0, 0x8000'0000'0000'0000ull, ~0ull, true, 0, 0},
        {"IDIV qword INT64_MIN / -1 (sign-extended)", X86IdivQword, 0x8000'0000'0000'0000ull, ~0ull, ~0ull, true, 0,
         0},
        {"IDIV qword -7 / 2", X86IdivQword, static_cast<u64>(-7), ~0ull, 2, false, static_cast<u64>(-3), ~0ull},
        {"IDIV qword 7 / -2", X86IdivQword, 7, 0, static_cast<u64>(-2), false, static_cast<u64>(-3), 1},
        {"IDIV qword by 0", X86IdivQword, 7, 0, 0, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFaults();
        X86Gpr[kRegRax] = c.rax;
        X86Gpr[kRegRdx] = c.rdx;
        Operands<u64>(c.divisor);
        // All six arithmetic flags start clear, so after a successful DIV qword they are all set:
        // 2 | 0x8D5 = 0x8D7.
        X86Rflags = 2;
        c.fn();
        if (c.fault) {
            // Vector 0 is #DE. The registers must still hold the dividend, so that the instruction
            // can be restarted.
            EXPECT_EQ(TopVector(), 0);
            EXPECT_EQ(X86Gpr[kRegRax], c.rax);
            EXPECT_EQ(X86Gpr[kRegRdx], c.rdx);
        } else {
            EXPECT_EQ(TopVector(), -1);
            EXPECT_EQ(X86Gpr[kRegRax], c.raxAfter);
            EXPECT_EQ(X86Gpr[kRegRdx], c.rdxAfter);
        }
        // Only DIV qword changes flags: the six arithmetic flags flip.
        EXPECT_EQ(X86Rflags, c.fn == X86DivQword && !c.fault ? 0x8D7u : 2u);
    }
    // The helper takes the dividend as low half, then high half, and returns a full 128-bit
    // quotient, so only a zero divisor fails here. (3 * 2^64 + 5) / 2 is 2^64 + 2^63 + 2,
    // remainder 1: high 1, low 0x8000000000000002.
    u64 low, high, rest;
    EXPECT_FALSE(X86DivU128By64(&low, &high, &rest, 1, 1, 0));
    ASSERT_TRUE(X86DivU128By64(&low, &high, &rest, 5, 3, 2));
    EXPECT_EQ(high, 1u);
    EXPECT_EQ(low, 0x8000'0000'0000'0002ull);
    EXPECT_EQ(rest, 1u);
}

TEST_F(BodiesTest, AvailabilityChecks) {
    struct Case {
        void (*fn)();
        u64 cr0, cr4;
        i32 vector;
        bool mmx;
    };
    // In CR0, 0x4 is EM and 0x8 is TS; in CR4, 0x200 is OSFXSR. Vector 6 is #UD and 7 is #NM. Only
    // the MMX checks that pass switch the register file to MMX use; the SSE ones leave it alone.
    const Case cases[] = {
        {X86CheckMmxAvailable, 0x4 | 0x8, 0, 6, false},  // EM wins over TS
        {X86CheckMmxAvailable, 0x8, 0, 7, false},
        {X86CheckMmxAvailable, 0x0, 0, -1, true},
        {X86CheckSseMmxAvailable, 0x8, 0, 6, false},  // OSFXSR first
        {X86CheckSseMmxAvailable, 0x0, 0x200, -1, true},
        {X86CheckSseAvailable, 0x8, 0x200, 7, false},
        {X86CheckSseAvailableSave, 0x0, 0x200, -1, false},
    };
    for (const Case& c : cases) {
        ClearFaults();
        X86Cr0 = 0x11 | c.cr0;
        X86Cr4 = c.cr4;
        X86MmxActive = 0;
        // Bytes 8-9 of the FSAVE image are the tag word, here all empty, and bits 3-5 of byte 5
        // are TOP. Entering MMX use must mark every register valid (tag 0) and set TOP to 0, so
        // both start from other values.
        X86GuestFpuImage.fsave[8] = X86GuestFpuImage.fsave[9] = 0xFF;
        X86GuestFpuImage.fsave[5] = 0x38;  // TOP 7
        c.fn();
        EXPECT_EQ(TopVector(), c.vector);
        EXPECT_EQ(X86MmxActive, c.mmx ? 1 : 0);
        if (c.mmx) {
            EXPECT_EQ(X86GuestFpuImage.fsave[8], 0);
            EXPECT_EQ(X86GuestFpuImage.fsave[9], 0);
            EXPECT_EQ(X86GuestFpuImage.fsave[5] & 0x38, 0);
        }
    }
    ClearFaults();
    // Virtual-8086 mode is refused with #UD, whereas protected mode at CPL 3 gets #GP.
    X86CpuMode = 2;
    X86CheckProtectedModeCpl0();
    EXPECT_EQ(TopVector(), 6);
    ClearFaults();
    X86CpuMode = 1;
    X86Cpl = 3;
    X86CheckProtectedModeCpl0();
    EXPECT_EQ(TopVector(), 13);
}

TEST_F(BodiesTest, SwapgsArplAndTableRegisters) {
    // SWAPGS: 64-bit code at CPL 0 only; twice restores both.
    EnterLongMode(1);
    // The page-cache kind follows the base: an unaligned one takes the
    // generic kind, an aligned one the segment's own.
    X86SegGs.Base = 0x400000;
    X86Msr.kernelGsBase = 0x123456;
    X86Swapgs();
    EXPECT_EQ(X86SegGs.Base, 0x123456u);
    EXPECT_EQ(X86Msr.kernelGsBase, 0x400000u);
    EXPECT_EQ(X86SegGs.PageCacheKind, 0);
    X86Swapgs();
    EXPECT_EQ(X86SegGs.Base, 0x400000u);
    EXPECT_EQ(X86SegGs.PageCacheKind, kSegNumberGs);
    X86Cpl = 3;
    X86Swapgs();
    EXPECT_EQ(TopVector(), 13);
    ClearFaults();
    // CPL is still 3 here, yet #UD is expected: the test for 64-bit code comes before the
    // privilege test.
    X86LongSubMode = -1;
    X86Swapgs();
    EXPECT_EQ(TopVector(), 6);

    // LIDT/LGDT: a 32-bit base, all 64 bits in 64-bit code.
    SetUp();
    u16 limit = 0x3FF;
    u64 base = 0x1234'5678'9ABC'DEF0ull;
    // Both pointers are inputs here: the limit comes through X86DestOperand and the base through
    // X86SourceOperand. The LGDT below reuses them, and only the change to 64-bit code makes it
    // keep the upper half of the base.
    X86DestOperand = &limit;
    X86SourceOperand = &base;
    X86LidtFromOperands();
    EXPECT_EQ(X86IdtrBase, 0x9ABC'DEF0u);
    EXPECT_EQ(X86IdtrLimit, 0x3FF);
    EnterLongMode(1);
    X86LgdtFromOperands();
    EXPECT_EQ(X86GdtrBase, base);

    // ARPL: register and memory destinations.
    SetUp();
    struct Case {
        u16 destination, source;
        bool memory;
        u16 after;
        bool zf;
    };
    // ARPL raises the destination's RPL (bits 0-1) to the source's if it is lower, and sets ZF
    // when it did: 0011h with source RPL 3 becomes 0013h. An RPL already as high stays, and ZF is
    // cleared.
    const Case cases[] = {
        {0x0011, 0x0003, false, 0x0013, true},
        {0x0013, 0x0001, false, 0x0013, false},
        {0x0011, 0x0003, true, 0x0013, true},
        {0x0013, 0x0002, true, 0x0013, false},
    };
    for (const Case& c : cases) {
        u16 source = c.source, destination = c.destination;
        // Crossed as in Operands(): X86DestOperand points at the source selector and
        // X86SourceOperand at the destination.
        X86DestOperand = &source;
        X86SourceOperand = &destination;
        // With the flag set the result goes back to guest memory at segment:offset rather than
        // through the pointer, so the check below reads whichever place applies.
        X86Operand.memOperandFlag = c.memory;
        X86Operand.segment = &X86SegDs;
        X86Operand.offset = 0x500;
        Put<u16>(0x500, c.destination);
        X86Rflags = c.zf ? 2 : 0x42;
        X86Arpl();
        EXPECT_EQ(c.memory ? Get<u16>(0x500) : destination, c.after);
        EXPECT_EQ((X86Rflags & 0x40) != 0, c.zf);
    }
    X86CpuMode = 0;
    X86Arpl();
    EXPECT_EQ(TopVector(), 6);
}

// CLTS: #GP(0) above CPL 0 with TS kept; else TS and the WAIT trap clear.
TEST_F(BodiesTest, Clts) {
    // PE, ET, TS and MP make 0x1B; CLTS may remove only TS, which leaves 0x13.
    X86Cr0 = 0x11 | 0x8 | 0x2;
    X86WaitTrapFlag = 1;
    X86FpuTrapFlag = 1;
    X86Cpl = 3;
    EXPECT_FALSE(X86Clts());
    EXPECT_EQ(TopVector(), 13);
    EXPECT_EQ(X86Cr0 & 8, 8u);
    X86Cpl = 0;
    EXPECT_TRUE(X86Clts());
    EXPECT_EQ(X86Cr0, 0x13u);
    EXPECT_EQ(X86WaitTrapFlag, 0);
    EXPECT_EQ(X86FpuTrapFlag, 0);
}

// The 32-bit TSS image: the outgoing task field by field, NT cleared for
// an IRET; the incoming one's dwords 28-96.
TEST_F(BodiesTest, Tss32Images) {
    // The upper halves are filled to prove that only the low 32 bits of each register, and of RIP
    // below, reach the image.
    for (u64 i = 0; i < 8; ++i) X86Gpr[i] = 0x1111'0000'0000'0000ull | (0x100 + i);
    X86Rip = 0x7777'0000'0000'4000ull;
    X86Rflags = 0x4202;
    X86SegEs.Selector = 0x10;
    X86SegCs.Selector = 0x08;
    X86SegSs.Selector = 0x18;
    X86SegDs.Selector = 0x20;
    X86SegFs.Selector = 0x28;
    X86SegGs.Selector = 0x30;
    // Reason 3 is the IRET case: NT (0x4000) is dropped from the saved EFLAGS, so 0x4202 becomes
    // 0x0202. Reason 1 keeps it.
    for (i32 reason : {1, 3}) {
        std::memset(Ram() + 0x9000, 0xCC, 0x68);
        ASSERT_TRUE(X86SaveTss32(0x9000, reason));
        EXPECT_EQ(Get<u32>(0x9000 + 28), 0xCCCCCCCCu) << "CR3 not written";
        EXPECT_EQ(Get<u32>(0x9000 + 32), 0x4000u);
        EXPECT_EQ(Get<u32>(0x9000 + 36), reason == 3 ? 0x0202u : 0x4202u);
        for (u32 r = 0; r < 8; ++r) EXPECT_EQ(Get<u32>(0x9000 + 40 + 4 * r), 0x100 + r);
        const u32 selectors[] = {0x10, 0x08, 0x18, 0x20, 0x28, 0x30};
        for (u32 s = 0; s < 6; ++s) EXPECT_EQ(Get<u32>(0x9000 + 72 + 4 * s), selectors[s]);
        EXPECT_EQ(Get<u32>(0x9000 + 96), 0xCCCCCCCCu) << "LDT selector not written";
    }
    u8 buffer[104] = {};
    Pattern(0xA000, 0xA068);
    ASSERT_TRUE(X86ReadTss32(0xA000, buffer));
    // Bytes below 28 hold the link and the ring stacks, which this read leaves untouched in the
    // buffer.
    EXPECT_EQ(buffer[27], 0);
    for (u32 i = 28; i < 100; ++i) EXPECT_EQ(buffer[i], PatternByte(0xA000 + i)) << i;
    // A fault stops the read.
    EnablePaging(Paging::Legacy);
    // The page is now not present, and the flush keeps an older translation from hiding that, so
    // the read ends in #PF.
    Map(0xA000, 0, 0);
    FlushAll();
    EXPECT_FALSE(X86ReadTss32(0xA000, buffer));
    EXPECT_EQ(TopVector(), 14);
}

// The selector queries for translated code write their destination only
// when ZF says the selector was accepted.
TEST_F(BodiesTest, SelectorQueryForwarders) {
    X86GdtrBase = 0x60000;
    // Limit 17h covers three 8-byte entries, selectors 0, 08h and 10h, so 50h lies outside the
    // table. That is no fault: the call still returns true and reports the refusal through a clear
    // ZF.
    X86GdtrLimit = 0x17;
    Put<u64>(0x60008, 0x0000'9200'0000'1234ull);  // data, limit 0x1234
    for (u16 selector : {0x08, 0x50}) {
        SCOPED_TRACE(selector);
        u16 source = selector;
        u32 destination = 0xEEEE'EEEE;
        X86SourceOperand = &source;
        X86DestOperand = &destination;
        X86Rflags = 2;
        ASSERT_TRUE(X86LslFromOperands());
        EXPECT_EQ(destination, selector == 0x08 ? 0x1234u : 0xEEEE'EEEEu);
        EXPECT_EQ((X86Rflags & 0x40) != 0, selector == 0x08);
    }
}

// INVLPG: #UD in real mode, #GP(0) above CPL 0 (V86 included); at CPL 0
// the translation of the operand's page goes, others stay.
TEST_F(BodiesTest, Invlpg) {
    X86CpuMode = 0;
    X86Cr0 = 0x10;
    EXPECT_FALSE(X86Invlpg());
    EXPECT_EQ(TopVector(), 6);
    ClearFaults();
    X86CpuMode = 2;
    X86Cr0 = 0x11;
    X86Cpl = 3;
    EXPECT_FALSE(X86Invlpg());
    EXPECT_EQ(TopVector(), 13);
    ClearFaults();
    X86CpuMode = 1;
    X86Cpl = 0;
    EnablePaging(Paging::Legacy);
    u32 physical;
    // Puts both pages in the legacy read TLB, so that the checks below can tell a dropped entry
    // from a kept one.
    ASSERT_TRUE(PageTranslateLegacy(0x5000, kTlbRead, physical));
    ASSERT_TRUE(PageTranslateLegacy(0x6000, kTlbRead, physical));
    // The first granules of 5000h and 6000h cached in the write set.
    const auto fill = [](u32 linear) {
        X86FillLinearPage(X86LinearPageSlot(kTlbWrite, linear), linear, nullptr, 0, nullptr,
                          X86LinearPageCacheGeneration);
    };
    const auto cached = [](u32 linear) {
        return X86LinearPageHit(X86LinearPageSlot(kTlbWrite, linear), linear, 4, X86LinearPageCacheGeneration);
    };
    fill(0x5000);
    fill(0x6000);
    // INVLPG must also advance the epoch and the DS generation, even though only one page's entry
    // goes.
    const u64 epoch = X86TlbEpoch;
    const u32 ds = X86SegDs.Generation;
    // DS:offset names linear 5123h.
    X86Operand.segment = &X86SegDs;
    X86Operand.offset = static_cast<u32>(0x5123 - X86SegDs.Base);
    EXPECT_TRUE(X86Invlpg());
    EXPECT_NE(X86TlbEpoch, epoch);
    EXPECT_NE(X86SegDs.Generation, ds);
    EXPECT_FALSE(cached(0x5000));
    EXPECT_TRUE(cached(0x6000));
    // The TLB index is the linear page number: 5000h >> 12 = 5.
    EXPECT_FALSE(X86LegacyTlbHit(X86LegacyTlb[kTlbRead][5], 0x5000));
    EXPECT_TRUE(X86LegacyTlbHit(X86LegacyTlb[kTlbRead][6], 0x6000));
    // Inside a large page's range the TLB drops all, and the sets too.
    fill(0x5000);
    // 401000h lies in the range noted here, so invalidating it must also drop the unrelated pages
    // 5000h and 6000h.
    PageNoteLargePage(0x400000, 0x400000);
    X86Operand.offset = static_cast<u32>(0x401000 - X86SegDs.Base);
    EXPECT_TRUE(X86Invlpg());
    EXPECT_FALSE(cached(0x5000));
    EXPECT_FALSE(cached(0x6000));
    EXPECT_FALSE(X86LegacyTlbHit(X86LegacyTlb[kTlbRead][6], 0x6000));
}

// RDTSC: accumulator + adjustment, at least 1 more per read; CR4.TSD at
// CPL 3 faults outside real mode and advances nothing.
TEST_F(BodiesTest, TimeStampCounter) {
    X86Msr.tscAdjust = 0;
    ASSERT_TRUE(X86Rdtsc(true));
    const u64 first = X86Gpr[kRegRdx] << 32 | static_cast<u32>(X86Gpr[kRegRax]);
    ASSERT_TRUE(X86Rdtsc(true));
    const u64 second = X86Gpr[kRegRdx] << 32 | static_cast<u32>(X86Gpr[kRegRax]);
    EXPECT_EQ(second, first + 1) << "no cycles between the reads";

    X86Msr.tscAdjust = 0x1'0000'0000ull;
    // With all bits set beforehand, the full 64-bit comparisons show that RDTSC clears the upper
    // halves of RAX and RDX. The adjustment of 2^32 adds 1 to EDX and leaves EAX to the count
    // alone.
    X86Gpr[kRegRax] = X86Gpr[kRegRdx] = ~0ull;
    ASSERT_TRUE(X86Rdtsc(true));
    EXPECT_EQ(X86Gpr[kRegRdx], (second + 1 + 0x1'0000'0000ull) >> 32);
    EXPECT_EQ(X86Gpr[kRegRax], static_cast<u32>(second + 1));

    X86Cr4 |= 4;
    X86Cpl = 3;
    const u64 accumulator = X86TscAccumulator;
    for (u32 mode : {1u, 2u}) {
        ClearFaults();
        X86CpuMode = mode;
        EXPECT_FALSE(X86Rdtsc(true));
        EXPECT_EQ(TopVector(), 13);
        EXPECT_EQ(X86TscAccumulator, accumulator);
    }
    // CR4.TSD and CPL 3 remain set for both reads below, so each passes only because its own
    // exemption applies.
    X86CpuMode = 0;
    EXPECT_TRUE(X86Rdtsc(true));
    X86CpuMode = 1;
    EXPECT_TRUE(X86Rdtsc(false)) << "the MSR read skips the TSD test";
}

}  // namespace
