// REP LODS, STOS and MOVS: chunk sizes by rule, budget, cost (0 included),
// TF, the single-element mode and DF; counts, indices with their wraps and
// upper halves, the memory moved; faults in mid-chunk; whole instructions
// repeated by the caller until the count runs out.
#include <gtest/gtest.h>

#include "../access/access_fixture.h"
#include "cpu/system/system.h"

namespace {

class StringBodiesTest : public AccessFixture {
protected:
    static constexpr u64 kDsBase = 0x100000, kEsBase = 0x300000;

    void SetUp() override {
        // A budget above the slice total would run the cycle count
        // backwards for the processor the fixture builds.
        CpuCycleBudget = CpuSliceTotal = 0;
        AccessFixture::SetUp();
        Seg(X86SegDs, kDsBase, 0, 0xFFFFFFFF, kDataRw);
        Seg(X86SegEs, kEsBase, 0, 0xFFFFFFFF, kDataRw);
        X86Operand.segment = &X86SegDs;
        X86Rflags = 2;
        X86OneElementMode = 0;
        X86Executing = 1;
        Pattern(kDsBase, kDsBase + 0x20000);
        std::memset(Ram() + kEsBase, 0, 0x20000);
        std::memset(X86CycleTable, 0, sizeof(X86CycleTable));
    }
    void TearDown() override {
        X86Executing = 0;
        X86OneElementMode = 0;
        AccessFixture::TearDown();
    }
    static void SetCost(u8 opcode, u16 cost) { X86CycleTable[opcode * 2] = cost; }
};

enum Kind { kLods, kStos, kMovs };

struct Body {
    bool (*fn)();
    Kind kind;
    u32 address;  // 16, 32 or 64
    u32 width;
    u8 opcode;
};

constexpr Body kLodsdA32{X86RepLodsdA32, kLods, 32, 4, 0xAD};
constexpr Body kLodsbA16{X86RepLodsbA16, kLods, 16, 1, 0xAC};
constexpr Body kLodsbA64{X86RepLodsbA64, kLods, 64, 1, 0xAC};
constexpr Body kLodsqA32{X86RepLodsqA32, kLods, 32, 8, 0xAD};
constexpr Body kStosbA16{X86RepStosbA16, kStos, 16, 1, 0xAA};
constexpr Body kStosbA32{X86RepStosbA32, kStos, 32, 1, 0xAA};
constexpr Body kStoswA32{X86RepStoswA32, kStos, 32, 2, 0xAB};
constexpr Body kStosdA32{X86RepStosdA32, kStos, 32, 4, 0xAB};
constexpr Body kStosqA32{X86RepStosqA32, kStos, 32, 8, 0xAB};
constexpr Body kStosbA64{X86RepStosbA64, kStos, 64, 1, 0xAA};
constexpr Body kStoswA64{X86RepStoswA64, kStos, 64, 2, 0xAB};
constexpr Body kStosqA64{X86RepStosqA64, kStos, 64, 8, 0xAB};
constexpr Body kMovsbA16{X86RepMovsbA16, kMovs, 16, 1, 0xA4};
constexpr Body kMovswA16{X86RepMovswA16, kMovs, 16, 2, 0xA5};
constexpr Body kMovsbA32{X86RepMovsbA32, kMovs, 32, 1, 0xA4};
constexpr Body kMovsdA32{X86RepMovsdA32, kMovs, 32, 4, 0xA5};
constexpr Body kMovsqA32{X86RepMovsqA32, kMovs, 32, 8, 0xA5};
constexpr Body kMovsbA64{X86RepMovsbA64, kMovs, 64, 1, 0xA4};
constexpr Body kMovsqA64{X86RepMovsqA64, kMovs, 64, 8, 0xA5};

u64 Mask(u32 address) { return address == 16 ? 0xFFFF : address == 32 ? 0xFFFFFFFF : ~0ull; }

// Chunk sizes and charges, worked out from the rules by hand: the budget
// rule q = budget / max(c, 1) + 1 (at least 1), the minimum of 8 for MOVS,
// TF and the single-element mode one element at c0, backward REP MOVSD 64
// elements at c0 + 4 (c0 + 8 with paging), the 32-element cap of 64-bit
// STOSW/D/Q, and MOVS's DF extra of one element width.
TEST_F(StringBodiesTest, ChunkCountIndicesAndBudget) {
    struct Case {
        const char* name;
        Body body;
        u64 count;
        i32 budget;
        u16 cost;
        bool tf, one, df;
        u64 elements;  // done in this call
        i32 budgetAfter;
    };
    const Case cases[] = {
        {"LODSD 1000 at budget 100, cost 4", kLodsdA32, 1000, 100, 4, false, false, false, 26, -4},
        {"LODSB with a budget above 64K", kLodsbA16, 0xFFFF, 0x7FFFFFFF, 1, false, false, false, 0xFFFF, 0x7FFF0000},
        {"STOSB at budget -100, cost 3", kStosbA16, 50, -100, 3, false, false, false, 1, -103},
        {"STOSB cost 0", kStosbA32, 10, 5, 0, false, false, false, 6, 5},
        {"STOSB cost 0, count below the quotient", kStosbA32, 3, 5, 0, false, false, false, 3, 5},
        {"STOSD with TF", kStosdA32, 10, 1000, 2, true, false, false, 1, 998},
        {"STOSW 100 at budget 10, cost 3", kStoswA32, 100, 10, 3, false, false, false, 4, -2},
        {"STOSW downwards", kStoswA32, 100, 10, 3, false, false, true, 4, -2},
        {"STOSQ with 32-bit addressing", kStosqA32, 7, 1000, 2, false, false, false, 7, 986},
        {"STOSB 64-bit, no cap", kStosbA64, 100, 10000, 1, false, false, false, 100, 9900},
        {"STOSW 64-bit, cap 32", kStoswA64, 100, 10000, 1, false, false, false, 32, 9968},
        {"STOSQ 64-bit, cap 32, downwards", kStosqA64, 40, 10000, 1, false, false, true, 32, 9968},
        {"MOVSB 100 at budget 1, cost 5", kMovsbA16, 100, 1, 5, false, false, false, 8, -39},
        {"MOVSB 5 at budget 1, cost 5", kMovsbA16, 5, 1, 5, false, false, false, 5, -24},
        {"MOVSB cost 0", kMovsbA32, 100, 3, 0, false, false, false, 8, 3},
        {"MOVSB cost 0, large budget", kMovsbA32, 100, 50, 0, false, false, false, 51, 50},
        {"MOVSB downwards pays 1 more", kMovsbA32, 20, 1000, 2, false, false, true, 20, 940},
        {"MOVSW with TF and DF", kMovswA16, 20, 1000, 2, true, false, true, 1, 996},
        {"MOVSW single-element mode ignores DF's extra", kMovswA16, 10, 1000, 3, false, true, true, 1, 997},
        {"single-element mode ignores the budget", kStosbA16, 10, -50, 3, false, true, false, 1, -53},
        {"backward MOVSD: 64 elements, c0 + 4", kMovsdA32, 0x80000000, 100, 2, false, false, true, 64, -284},
        {"backward MOVSD with TF: c0", kMovsdA32, 100, 100, 2, true, false, true, 1, 98},
        {"forward MOVSD: minimum 8", kMovsdA32, 100, 0, 2, false, false, false, 8, -16},
        {"MOVSQ with 32-bit addressing: one", kMovsqA32, 9, 1000, 3, false, false, false, 1, 997},
        {"LODSQ with 32-bit addressing: one", kLodsqA32, 9, 1000, 3, false, false, false, 1, 997},
        {"LODSB 64-bit: one", kLodsbA64, 5, 100, 7, false, false, false, 1, 93},
        {"MOVSB 64-bit: minimum 8", kMovsbA64, 30, 10, 2, false, false, false, 8, -6},
        {"MOVSQ 64-bit downwards pays 4 more", kMovsqA64, 30, 60, 2, false, false, true, 11, -6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.body.address == 64) EnterLongMode(1);
        SetCost(c.body.opcode, c.cost);
        CpuCycleBudget = c.budget;
        X86OneElementMode = c.one ? 1 : 0;
        X86Rflags = 2 | (c.tf ? 0x100 : 0) | (c.df ? 0x400 : 0);
        const u64 mask = Mask(c.body.address);
        // Indices in the middle of the segments, upper bits set where the
        // address size leaves them alone.
        const u64 upper = c.body.address == 16 ? 0xABCD000000000000ull : 0;
        const u64 si = c.body.address == 64 ? kDsBase + 0x8000 : 0x8000;
        const u64 di = c.body.address == 64 ? kEsBase + 0x8000 : 0x8000;
        X86Gpr[kRegRsi] = upper | si;
        X86Gpr[kRegRdi] = upper | di;
        X86Gpr[kRegRcx] = upper | c.count;
        X86Gpr[kRegRax] = 0x1122334455667788ull;
        ASSERT_TRUE(c.body.fn());
        EXPECT_EQ(TopVector(), -1);
        EXPECT_EQ(CpuCycleBudget, c.budgetAfter);
        EXPECT_EQ(X86Gpr[kRegRcx], upper | (c.count - c.elements));
        const i64 step = (c.df ? -1 : 1) * static_cast<i64>(c.body.width * c.elements);
        const bool source = c.body.kind != kStos, destination = c.body.kind != kLods;
        EXPECT_EQ(X86Gpr[kRegRsi], upper | ((si + (source ? step : 0)) & mask));
        EXPECT_EQ(X86Gpr[kRegRdi], upper | ((di + (destination ? step : 0)) & mask));
        // The elements in memory: STOS stores the accumulator, MOVS copies
        // the pattern; the element past the chunk is untouched.
        const u64 first = c.df ? di - c.body.width * (c.elements - 1) : di;
        const u64 esFirst = c.body.address == 64 ? first : kEsBase + first;
        const u64 dsFirst = esFirst - kEsBase + kDsBase;
        for (u64 i = 0; i < c.body.width * c.elements; ++i) {
            if (c.body.kind == kStos) {
                ASSERT_EQ(Ram()[esFirst + i], static_cast<u8>(0x1122334455667788ull >> (8 * (i % c.body.width))));
            } else if (c.body.kind == kMovs) {
                ASSERT_EQ(Ram()[esFirst + i], PatternByte(static_cast<u32>(dsFirst + i)));
            }
        }
        const u64 beyond = c.df ? esFirst - 1 : esFirst + c.body.width * c.elements;
        EXPECT_EQ(Ram()[beyond], 0);
        if (c.body.kind == kLods) {
            // The last element read stays in the accumulator.
            const i64 back = (c.df ? -1 : 1) * static_cast<i64>(c.body.width);
            const u64 last = (c.body.address == 64 ? 0 : kDsBase) + ((si + step - back) & mask);
            u64 expected = 0;
            std::memcpy(&expected, Ram() + last, c.body.width);
            const u64 keep = c.body.width == 1 ? 0x1122334455667700ull : 0;
            EXPECT_EQ(X86Gpr[kRegRax], keep | expected);
        }
    }
}

// A zero count does nothing at all, even through a segment that faults.
TEST_F(StringBodiesTest, ZeroCountTouchesNothing) {
    for (Body b : {kLodsdA32, kStosbA16, kMovsbA16, kMovsdA32, kStoswA64, kMovsqA64}) {
        SCOPED_TRACE(b.opcode);
        SetUp();
        if (b.address == 64) EnterLongMode(1);
        Seg(X86SegDs, 0, 0xFFFFFFFF, 0, 0);
        Seg(X86SegEs, 0, 0xFFFFFFFF, 0, 0);
        SetCost(b.opcode, 3);
        CpuCycleBudget = 100;
        // Bits above the count register's width stay as they are.
        X86Gpr[kRegRcx] = b.address == 16 ? 0xFFFF0000ull : b.address == 32 ? 0xFFFFFFFF00000000ull : 0;
        const u64 rcx = X86Gpr[kRegRcx];
        X86Gpr[kRegRsi] = 0x123;
        X86Gpr[kRegRdi] = 0x456;
        EXPECT_TRUE(b.fn());
        EXPECT_EQ(TopVector(), -1);
        EXPECT_EQ(CpuCycleBudget, 100);
        EXPECT_EQ(X86Gpr[kRegRcx], rcx);
        EXPECT_EQ(X86Gpr[kRegRsi], 0x123u);
        EXPECT_EQ(X86Gpr[kRegRdi], 0x456u);
    }
}

// 16-bit indices wrap at 64 KB and keep bits 16-63; 32-bit addressing in
// 64-bit code clears the upper halves when the chunk completes.
TEST_F(StringBodiesTest, IndexWraps) {
    SetCost(0xA4, 1);
    CpuCycleBudget = 1000;
    X86Gpr[kRegRsi] = 0x5555'0000'0000'FFFFull;
    X86Gpr[kRegRdi] = 0x6666'0000'0000'FFFEull;
    X86Gpr[kRegRcx] = 0x7777'0000'0000'0003ull;
    ASSERT_TRUE(X86RepMovsbA16());
    EXPECT_EQ(X86Gpr[kRegRsi], 0x5555'0000'0000'0002ull);
    EXPECT_EQ(X86Gpr[kRegRdi], 0x6666'0000'0000'0001ull);
    EXPECT_EQ(X86Gpr[kRegRcx], 0x7777'0000'0000'0000ull);
    EXPECT_EQ(Ram()[kEsBase + 0xFFFE], PatternByte(kDsBase + 0xFFFF));
    EXPECT_EQ(Ram()[kEsBase + 0xFFFF], PatternByte(kDsBase));
    EXPECT_EQ(Ram()[kEsBase + 0x0000], PatternByte(kDsBase + 1));

    SetUp();
    EnterLongMode(1);
    Seg(X86SegDs, 0, 0, 0xFFFFFFFF, kDataRw);
    Seg(X86SegEs, 0, 0, 0xFFFFFFFF, kDataRw);
    SetCost(0xA4, 1);
    CpuCycleBudget = 1000;
    X86Gpr[kRegRsi] = 0x5555'0000'0010'0000ull;
    X86Gpr[kRegRdi] = 0x6666'0000'0030'0000ull;
    X86Gpr[kRegRcx] = 0x7777'0000'0000'0004ull;
    ASSERT_TRUE(X86RepMovsbA32());
    EXPECT_EQ(X86Gpr[kRegRsi], 0x0010'0004ull);
    EXPECT_EQ(X86Gpr[kRegRdi], 0x0030'0004ull);
    EXPECT_EQ(X86Gpr[kRegRcx], 0u);
    // LODSD with 32-bit addressing in 64-bit code clears RAX's upper half.
    X86Gpr[kRegRcx] = 1;
    X86Gpr[kRegRax] = ~0ull;
    SetCost(0xAD, 1);
    ASSERT_TRUE(X86RepLodsdA32());
    u32 expected;
    std::memcpy(&expected, Ram() + 0x100004, 4);
    EXPECT_EQ(X86Gpr[kRegRax], expected);
}

// 64-bit addressing: RSI is a linear address, plus the base of an FS or GS
// override; a DS or ES override adds nothing.
TEST_F(StringBodiesTest, SixtyFourBitSourceTakesOnlyFsOrGsBase) {
    for (X86SegmentRegister* s : {&X86SegDs, &X86SegEs, &X86SegFs, &X86SegGs}) {
        SCOPED_TRACE(s->RegisterNumber);
        SetUp();
        EnterLongMode(1);
        Seg(*s, 0x10000, 0, 0xFFFFFFFF, kDataRw);
        const bool based = s == &X86SegFs || s == &X86SegGs;
        X86Operand.segment = s;
        SetCost(0xA4, 1);
        SetCost(0xAD, 1);
        CpuCycleBudget = 100;
        X86Gpr[kRegRsi] = kDsBase + 0x40;
        X86Gpr[kRegRdi] = kEsBase + 0x40;
        X86Gpr[kRegRcx] = 4;
        ASSERT_TRUE(X86RepMovsbA64());
        const u32 from = static_cast<u32>(kDsBase + 0x40 + (based ? 0x10000 : 0));
        for (u32 i = 0; i < 4; ++i) EXPECT_EQ(Ram()[kEsBase + 0x40 + i], PatternByte(from + i));
        X86Gpr[kRegRcx] = 1;
        ASSERT_TRUE(X86RepLodsdA64());
        u32 expected;
        std::memcpy(&expected, Ram() + from + 4, 4);
        EXPECT_EQ(X86Gpr[kRegRax], expected);
    }
}

// A fault at element k of a chunk: k - 1 elements done and charged, the
// count and indices name the failing element, the fault queued. With
// 32-bit addressing in 64-bit code, a fault at the first element keeps
// all 64 bits, a later one leaves the upper halves zero.
TEST_F(StringBodiesTest, FaultInMidChunk) {
    struct Case {
        const char* name;
        Body body;
        bool df;
        bool longMode;
        u32 failAt;  // element index (from 0) that faults
        i32 vector;
    };
    const Case cases[] = {
        {"LODSD up", kLodsdA32, false, false, 9, 13},
        {"LODSB down", kLodsbA16, true, false, 9, 13},
        {"STOSB up (block)", kStosbA32, false, false, 9, 13},
        {"STOSW down", kStoswA32, true, false, 9, 13},
        {"MOVSB up (block)", kMovsbA32, false, false, 9, 13},
        {"MOVSB down (block)", kMovsbA16, true, false, 9, 13},
        {"MOVSB 64-bit", kMovsbA64, false, true, 9, 14},
        {"STOSQ 64-bit", kStosqA64, false, true, 9, 14},
        {"STOSB 32-bit addressing in 64-bit code, first element", kStosbA32, false, true, 0, 14},
        {"MOVSB 32-bit addressing in 64-bit code, fifth element", kMovsbA32, false, true, 4, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const u32 w = c.body.width;
        const u64 upper = c.body.address == 32 && c.longMode ? 0x9999'0000'0000'0000ull : 0;
        u64 si = 0x8000, di = 0x8000;
        const i64 dir = c.df ? -1 : 1;
        if (c.longMode) {
            // Identity paging; the page holding the failing element of the
            // destination (or the source for reads) is not mapped.
            EnterLongMode(1);
            Seg(X86SegDs, 0, 0, 0xFFFFFFFF, kDataRw);
            Seg(X86SegEs, 0, 0, 0xFFFFFFFF, kDataRw);
            si = kDsBase + 0x1000 - w * c.failAt;
            di = kEsBase + 0x1000 - w * c.failAt;
            Map(kEsBase + 0x1000, 0, 0);
            FlushAll();
        } else {
            // The failing element lies past the limit (up) or below the
            // lower bound of an expand-down segment (down).
            const u64 failing = c.df ? 0x8000 - w * c.failAt : 0x8000 + w * c.failAt;
            if (c.df) {
                const u32 lower = static_cast<u32>(failing + w);
                Seg(X86SegDs, kDsBase, lower, 0xFFFF, kDataRw | kSegExpandDown);
                Seg(X86SegEs, kEsBase, lower, 0xFFFF, kDataRw | kSegExpandDown);
                if (c.body.kind == kMovs) Seg(X86SegDs, kDsBase, 0, 0xFFFF, kDataRw);
            } else {
                const u32 limit = static_cast<u32>(failing + w - 2);
                Seg(X86SegDs, kDsBase, 0, limit, kDataRw);
                Seg(X86SegEs, kEsBase, 0, limit, kDataRw);
                if (c.body.kind == kMovs) Seg(X86SegDs, kDsBase, 0, 0xFFFF, kDataRw);
            }
        }
        SetCost(c.body.opcode, 2);
        CpuCycleBudget = 1000;
        X86Rflags = 2 | (c.df ? 0x400 : 0);
        X86Gpr[kRegRcx] = upper | 20;
        X86Gpr[kRegRsi] = upper | si;
        X86Gpr[kRegRdi] = upper | di;
        EXPECT_FALSE(c.body.fn());
        EXPECT_EQ(TopVector(), c.vector);
        const u32 extra = c.body.kind == kMovs && c.df ? w : 0;
        EXPECT_EQ(CpuCycleBudget, 1000 - static_cast<i32>(c.failAt * (2 + extra)));
        const u64 keep = c.failAt == 0 ? upper : 0;
        const u64 mask = Mask(c.body.address);
        EXPECT_EQ(X86Gpr[kRegRcx], keep | (20 - c.failAt));
        const u64 moved = static_cast<u64>(dir * static_cast<i64>(w * c.failAt));
        if (c.body.kind != kStos) {
            EXPECT_EQ(X86Gpr[kRegRsi], keep | ((si + moved) & mask));
        }
        if (c.body.kind != kLods) {
            EXPECT_EQ(X86Gpr[kRegRdi], keep | ((di + moved) & mask));
        }
    }
}

// The caller's loop: while the count is not zero after a true result, RIP
// goes back to the instruction and the runner refills the budget between
// slices; the copy ends whole, and a fault resumes at the failing element.
TEST_F(StringBodiesTest, RepeatedUntilTheCountRunsOut) {
    SetCost(0xA5, 3);
    X86Gpr[kRegRsi] = 0x100;
    X86Gpr[kRegRdi] = 0x200;
    X86Gpr[kRegRcx] = 1000;
    const u64 start = 0x7C00;
    int calls = 0;
    for (;;) {
        X86Rip = start + 2;  // past F3 A5
        CpuCycleBudget = 200;
        ASSERT_TRUE(X86RepMovsdA32());
        ++calls;
        if (X86Gpr[kRegRcx] == 0) break;
        X86Rip = start;
        ASSERT_LT(calls, 100);
    }
    // 200 / 3 + 1 = 67 per slice.
    EXPECT_EQ(calls, 15);
    EXPECT_EQ(X86Rip, start + 2);
    EXPECT_EQ(std::memcmp(Ram() + kEsBase + 0x200, Ram() + kDsBase + 0x100, 4000), 0);
    EXPECT_EQ(X86Gpr[kRegRsi], 0x100u + 4000);
    EXPECT_EQ(X86Gpr[kRegRdi], 0x200u + 4000);
}

// SCASB: one step, the flags of CMP AL, [ES:DI].
TEST_F(StringBodiesTest, ScasbStep) {
    struct Case {
        u8 al, m;
        u64 flags;  // CF PF AF ZF SF OF of al - m, worked out by hand
    };
    const Case cases[] = {
        {0x80, 0x01, 0x810},  // 0x7F: OF, AF
        {0x01, 0x02, 0x095},  // 0xFF: CF, PF, AF, SF
        {0x42, 0x42, 0x044},  // 0: ZF, PF
        {0x10, 0x01, 0x014},  // 0x0F: AF, PF (four ones)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.al);
        SetUp();
        Ram()[kEsBase + 0x10] = c.m;
        X86Gpr[kRegRax] = c.al;
        X86Gpr[kRegRdi] = 0x10;
        X86Gpr[kRegRcx] = 5;
        X86Rflags = 0x200 | 0x8D5 | 2;
        SetCost(0xAE, 4);
        CpuCycleBudget = 10;
        ASSERT_TRUE(X86RepScasbA16());
        EXPECT_EQ(X86Rflags, 0x202 | c.flags);
        EXPECT_EQ(X86Gpr[kRegRdi], 0x11u);
        EXPECT_EQ(X86Gpr[kRegRcx], 4u);
        EXPECT_EQ(CpuCycleBudget, 6);
    }
}

}  // namespace
