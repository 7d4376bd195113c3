// The integer SSE4.1 and SSE4.2 forms of the three-byte maps against the
// host's own instructions: the element-wise and packing forms, the variable
// blends with their XMM0 mask, PTEST's flags, the blends with an immediate,
// MPSADBW, PCLMULQDQ and INSERTPS for every immediate byte, through the
// interpreter and the helpers; the sign and zero extensions' memory widths;
// the extracts and inserts; CRC32 and MOVBE.
#include "cpu/interp/simd/simd_helpers_int.h"
#include "cpu/interp/simd/sse4_ops.h"
#include "map38_3a_fixture.h"

namespace {

using namespace map38test;

// Indexes wrap at the table size, so callers can add offsets freely; different offsets for the two
// halves give them different values.
V128 EdgePair(u32 i, u32 j) { return {kEdges[i % std::size(kEdges)], kEdges[j % std::size(kEdges)]}; }

// One row for a two-operand form of the 0F 38 map. The host function gives the expected result
// both for the interpreted instruction and for the direct helper call.
struct PlainCase {
    u8 opcode;
    const char* name;
    HostXmm host;
    X86SimdHelper helper;
    const char* hostFeature;
};
// The text serves as trace name and as asm mnemonic, and the helper name is pasted between X86Simd
// and Xmm. PCMPGTQ is written out in the table because its feature string differs.
#define PLAIN(op, text, helper) {op, text, SIMD_HOST_XMM(text), X86Simd##helper##Xmm, "sse4.1"}

// The extension test looks its host function up here by opcode and dereferences the result without
// checking for the end, so opcodes must stay unique and the twelve PMOVSX and PMOVZX rows must
// remain.
const PlainCase kPlain[] = {
    PLAIN(0x20, "pmovsxbw", Pmovsxbw), PLAIN(0x21, "pmovsxbd", Pmovsxbd), PLAIN(0x22, "pmovsxbq", Pmovsxbq),
    PLAIN(0x23, "pmovsxwd", Pmovsxwd), PLAIN(0x24, "pmovsxwq", Pmovsxwq), PLAIN(0x25, "pmovsxdq", Pmovsxdq),
    PLAIN(0x28, "pmuldq", Pmuldq),     PLAIN(0x29, "pcmpeqq", Pcmpeqq),   PLAIN(0x2B, "packusdw", Packusdw),
    PLAIN(0x30, "pmovzxbw", Pmovzxbw), PLAIN(0x31, "pmovzxbd", Pmovzxbd), PLAIN(0x32, "pmovzxbq", Pmovzxbq),
    PLAIN(0x33, "pmovzxwd", Pmovzxwd), PLAIN(0x34, "pmovzxwq", Pmovzxwq), PLAIN(0x35, "pmovzxdq", Pmovzxdq),
    {0x37, "pcmpgtq", SIMD_HOST_XMM("pcmpgtq"), X86SimdPcmpgtqXmm, "sse4.2"},
    PLAIN(0x38, "pminsb", Pminsb),     PLAIN(0x39, "pminsd", Pminsd),     PLAIN(0x3A, "pminuw", Pminuw),
    PLAIN(0x3B, "pminud", Pminud),     PLAIN(0x3C, "pmaxsb", Pmaxsb),     PLAIN(0x3D, "pmaxsd", Pmaxsd),
    PLAIN(0x3E, "pmaxuw", Pmaxuw),     PLAIN(0x3F, "pmaxud", Pmaxud),     PLAIN(0x40, "pmulld", Pmulld),
    PLAIN(0x41, "phminposuw", Phminposuw),
};

class Sse4IntTest : public ThreeByteTest {
protected:
    // A skip raised in SetUp keeps the test body from running, so no test of this class reaches a
    // host instruction the processor lacks. SSE4.2 is the level asked for because PCMPGTQ and
    // CRC32 need it.
    void SetUp() override {
        ThreeByteTest::SetUp();
        if (!HostHas("sse4.2")) GTEST_SKIP() << "the host has no SSE4.2 to compare with";
    }
};

TEST_F(Sse4IntTest, ElementWiseFormsAndTheirHelpersEqualTheHosts) {
    EnterWithFeatures(Mode::Protected32);
    for (const PlainCase& c : kPlain) {
        SCOPED_TRACE(c.name);
        Load(Map38({0x66}, c.opcode, {RegRm(1, 6)}));
        for (u32 i = 0; i < 16; ++i) {
            for (u32 j = 0; j < 16; ++j) {
                const V128 a = EdgePair(i, i + 5), b = EdgePair(j, j + 3);
                SetXmm(1, a);
                SetXmm(6, b);
                Again();
                ASSERT_TRUE(Completed());
                ASSERT_EQ(Xmm(1), c.host(a, b));
                // The helper gets a copy as its destination, so a and b are still intact for the
                // oracle. The const_cast only fits the pointer's type; b is const and the helper
                // must not write to it.
                V128 reg = a;
                X86HelperDest = &reg;
                X86HelperSource = const_cast<V128*>(&b);
                c.helper();
                ASSERT_EQ(reg, c.host(a, b));
            }
        }
        Load(Map38({0x66}, c.opcode, {RegRm(4, 4)}));
        // Source and destination are one register here, which matters most for the widening forms:
        // PMOVZXBW turns the low quadword 0x00FF00FF00FF00FF into two quadwords of
        // 0x000000FF000000FF, overwriting bytes it still has to read if it works in place from the
        // bottom.
        for (u32 i = 0; i < 16; ++i) {
            const V128 a = EdgePair(i, i + 7);
            SetXmm(4, a);
            Again();
            ASSERT_EQ(Xmm(4), c.host(a, a));
        }
    }
}

// Each extension reads only the bytes it widens: the last bytes of the
// mapped memory complete, one byte further faults.
TEST_F(Sse4IntTest, ExtensionsReadOnlyTheirWidthOfMemory) {
    EnterWithFeatures(Mode::Paged32);
    // The width is 16 bytes divided by the widening factor: byte to word reads 8, byte to dword 4,
    // byte to qword 2.
    const std::pair<u8, u32> widths[] = {{0x20, 8}, {0x21, 4}, {0x22, 2}, {0x23, 8}, {0x24, 4}, {0x25, 8},
                                         {0x30, 8}, {0x31, 4}, {0x32, 2}, {0x33, 8}, {0x34, 4}, {0x35, 8}};
    for (const auto& [opcode, width] : widths) {
        SCOPED_TRACE(opcode);
        Load(Map38({0x66}, opcode, {AtRbx(3)}));
        // Neighbouring bytes differ in sign, so the sign-extending and zero-extending forms give
        // different results at every width.
        const V128 memory = {0x8081FF017F02FE80, 0};
        // Places the operand's last byte on the last mapped byte. A form that read a full 16 bytes
        // would already fault on this first run.
        X86Gpr[kRegRbx] = guest::kMappedBytes - width;
        std::memcpy(machine->Ram() + X86Gpr[kRegRbx], &memory, width);
        SetXmm(3, {1, 2});
        Again();
        ASSERT_TRUE(Completed());
        const HostXmm host = std::find_if(std::begin(kPlain), std::end(kPlain), [&](const PlainCase& c) { return c.opcode == opcode; })->host;
        // The host gets all 16 bytes in a register and ignores those above the width, so the
        // result is comparable. The old destination value {1, 2} has no influence on an extension.
        EXPECT_EQ(Xmm(3), host({1, 2}, memory));
        // Now the last byte lies just past the mapping, which must raise a page fault, vector 14.
        // XMM3 still has to hold the first run's result, since a faulting instruction writes
        // nothing.
        X86Gpr[kRegRbx] += 1;
        Again();
        EXPECT_EQ(Pending(), 14);
        EXPECT_EQ(Xmm(3), host({1, 2}, memory));
    }
}

using HostBlend = V128 (*)(V128 d, V128 s, V128 mask);
// The mask operand of these instructions is fixed to XMM0. SIMD_HOST_XMM puts the destination
// there, so this macro keeps it in XMM2 and the source in XMM1.
#define HOST_BLENDV(insn)                                                                           \
    +[](V128 d, V128 s, V128 m) -> V128 {                                                           \
        asm volatile("movdqu %1, %%xmm0\n\tmovdqu %2, %%xmm1\n\tmovdqu %0, %%xmm2\n\t" insn           \
                     " %%xmm0, %%xmm1, %%xmm2\n\tmovdqu %%xmm2, %0"                                  \
                     : "+m"(d)                                                                      \
                     : "m"(m), "m"(s)                                                               \
                     : "xmm0", "xmm1", "xmm2", "memory");                                           \
        return d;                                                                                   \
    }

TEST_F(Sse4IntTest, VariableBlendsTakeTheirMaskFromXmm0AlsoWhenItIsTheDestination) {
    EnterWithFeatures(Mode::Protected32);
    const struct {
        u8 opcode;
        const char* name;
        HostBlend host;
        X86SimdHelper helper;
    } cases[] = {
        {0x10, "pblendvb", HOST_BLENDV("pblendvb"), X86SimdPblendvbXmm},
        {0x14, "blendvps", HOST_BLENDV("blendvps"), X86SimdBlendvps},
        {0x15, "blendvpd", HOST_BLENDV("blendvpd"), X86SimdBlendvpd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (u32 i = 0; i < 16; ++i) {
            for (u32 j = 0; j < 16; ++j) {
                const V128 d = EdgePair(i, j + 2), s = EdgePair(j, i + 9), m = EdgePair(i + j, i + 3 * j + 1);
                // Loaded again for every pair, because the second encoding further down replaces
                // it at the same address.
                Load(Map38({0x66}, c.opcode, {RegRm(2, 1)}));
                SetXmm(0, m);
                SetXmm(1, s);
                SetXmm(2, d);
                Again();
                ASSERT_TRUE(Completed());
                ASSERT_EQ(Xmm(2), c.host(d, s, m));
                ASSERT_EQ(Xmm(0), m);
                // XMM0 = blend(XMM0, XMM3) by the old XMM0.
                Load(Map38({0x66}, c.opcode, {RegRm(0, 3)}));
                // XMM0 is both mask and destination, so the expected value is host(m, s, m): an
                // element whose mask sign bit is clear keeps its mask value, and one whose bit is
                // set takes the source.
                SetXmm(0, m);
                SetXmm(3, s);
                Again();
                ASSERT_EQ(Xmm(0), c.host(m, s, m));
                V128 reg = d;
                X86HelperDest = &reg;
                X86HelperSource = const_cast<V128*>(&s);
                // The instruction before this overwrote XMM0. The helper takes only two pointers
                // and reads its mask from the vector file, so the mask must be restored there.
                SetXmm(0, m);
                c.helper();
                ASSERT_EQ(reg, c.host(d, s, m));
                // The helper on XMM0 itself.
                X86HelperDest = X86VectorFile;
                c.helper();
                ASSERT_EQ(Xmm(0), c.host(m, s, m));
            }
        }
    }
}

// The stack pointer is moved down 128 bytes before the push, so that PUSHFQ does not overwrite the
// red zone the System V ABI gives a function. LEA is used because, unlike SUB, it leaves the flags
// from PTEST alone.
u64 HostPtest(V128 d, V128 s) {
    u64 flags;
    asm volatile("movdqu %1, %%xmm0\n\tmovdqu %2, %%xmm1\n\tptest %%xmm1, %%xmm0\n\t"
                 "lea -128(%%rsp), %%rsp\n\tpushfq\n\tpopq %0\n\tlea 128(%%rsp), %%rsp"
                 : "=r"(flags)
                 : "m"(d), "m"(s)
                 : "xmm0", "xmm1", "cc", "memory");
    // 0x08D5 keeps the six arithmetic flags: CF 1, PF 4, AF 0x10, ZF 0x40, SF 0x80 and OF 0x800.
    // With both operands all ones the result is 1, CF alone.
    return flags & 0x08D5;
}

TEST_F(Sse4IntTest, PtestSetsTheHostsFlagsClearsTheOthersAndRecordsClassOne) {
    EnterWithFeatures(Mode::Protected32);
    CodeCacheEntry entry{};
    JitFlagClassRecording = 1;
    Load(Map38({0x66}, 0x17, {RegRm(5, 6)}));
    for (u32 i = 0; i < 16; ++i) {
        for (u32 j = 0; j < 16; ++j) {
            for (const V128& s : {EdgePair(j, i + 1), EdgePair(i, i + 8)}) {
                const V128 d = EdgePair(i, j + 4);
                SetXmm(5, d);
                SetXmm(6, s);
                // All six arithmetic flags start set, so PTEST has to clear those it doesn't
                // produce. 0x0202, which is IF and the fixed bit 1, must come through unchanged.
                X86Rflags = 0x0202 | 0x08D5;
                // A nonzero start value shows that the flag class is ORed into the entry and the
                // bits already there are kept.
                entry.Flags = 0x0123;
                JitCurEntry = &entry;
                Again();
                ASSERT_TRUE(Completed());
                ASSERT_EQ(X86Rflags, 0x0202 | HostPtest(d, s));
                ASSERT_EQ(Xmm(5), d);
                ASSERT_EQ(entry.Flags, 0x0123 | kFlagClassWritesAll);
                // The helper starts from a different state, with only AF and PF set: it has to
                // clear these two and set ZF or CF itself.
                X86Rflags = 0x0202 | 0x0014;
                X86HelperDest = const_cast<V128*>(&d);
                X86HelperSource = const_cast<V128*>(&s);
                X86SimdPtestXmm();
                ASSERT_EQ(X86Rflags, 0x0202 | HostPtest(d, s));
            }
        }
    }
    // The entry is a local of this test, so the global pointer must not outlive it. When an
    // assertion returns early, TearDown clears the pointer instead.
    JitCurEntry = nullptr;
}

MAP38_HOST_XMM_IMM(HostBlendps, "blendps");
MAP38_HOST_XMM_IMM(HostBlendpd, "blendpd");
MAP38_HOST_XMM_IMM(HostPblendw, "pblendw");
MAP38_HOST_XMM_IMM(HostMpsadbw, "mpsadbw");
MAP38_HOST_XMM_IMM(HostPclmulqdq, "pclmulqdq");
MAP38_HOST_XMM_IMM(HostInsertps, "insertps");

TEST_F(Sse4IntTest, ImmediateFormsEqualTheHostsForEveryImmediate) {
    EnterWithFeatures(Mode::Protected32);
    const struct {
        u8 opcode;
        const char* name;
        // An x86 immediate is part of the instruction's encoding, so the oracle needs one host
        // function per value, picked by indexing with imm.
        std::array<HostXmm, 256> host;
        X86SimdHelper helper;  // null: none
    } cases[] = {
        {0x0C, "blendps", ImmTable<HostXmm, HostBlendps>(), X86SimdBlendps},
        {0x0D, "blendpd", ImmTable<HostXmm, HostBlendpd>(), X86SimdBlendpd},
        {0x0E, "pblendw", ImmTable<HostXmm, HostPblendw>(), X86SimdPblendwXmm},
        {0x21, "insertps", ImmTable<HostXmm, HostInsertps>(), nullptr},
        {0x42, "mpsadbw", ImmTable<HostXmm, HostMpsadbw>(), X86SimdMpsadbwXmm},
        {0x44, "pclmulqdq", ImmTable<HostXmm, HostPclmulqdq>(), X86SimdPclmulqdq},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All 256 values run, including those that set bits the form does not use, so ignored bits
        // are compared with the host as well.
        for (u32 imm = 0; imm < 256; ++imm) {
            const u8 i8 = static_cast<u8>(imm);
            Load(Map3A({0x66}, c.opcode, {RegRm(1, 2), i8}));
            for (u32 i = 0; i < 16; ++i) {
                const V128 d = EdgePair(i, i + 3), s = EdgePair(i + 7, i + 12);
                SetXmm(1, d);
                SetXmm(2, s);
                Again();
                ASSERT_TRUE(Completed());
                ASSERT_EQ(Xmm(1), c.host[imm](d, s)) << "imm " << imm;
                if (!c.helper) continue;
                V128 reg = d;
                X86HelperDest = &reg;
                X86HelperSource = const_cast<V128*>(&s);
                // The helper's immediate is the low byte of this cell. The 0xABCD above it is
                // there to show up in the result if a helper used more than that byte.
                X86JumpTarget = 0xABCD00u | imm;
                c.helper();
                ASSERT_EQ(reg, c.host[imm](d, s)) << "imm " << imm;
                // Source and destination become the same storage, with d put back after the first
                // call. X86HelperDest and the immediate are not set again, so this second call
                // relies on the first having left them alone.
                X86HelperSource = &reg;
                reg = d;
                c.helper();
                ASSERT_EQ(reg, c.host[imm](d, d)) << "imm " << imm;
            }
        }
    }
}

TEST_F(Sse4IntTest, InsertpsFromMemoryTakesTheDwordThereWhateverImm76) {
    EnterWithFeatures(Mode::Protected32);
    // 0xC8 selects source dword 3, destination dword 0 and zero mask 8, which is dword 3. From a
    // register, the selector would pick the source's top dword; from memory only 4 bytes are read
    // and it has no effect.
    Load(Map3A({0x66}, 0x21, {AtRbx(1), 0xC8}));
    Put<u32>(kData, 0xAABBCCDD);
    SetXmm(1, {0x1111111122222222, 0x3333333344444444});
    Again();
    ASSERT_TRUE(Completed());
    // Dword 0 := the memory dword, then dword 3 cleared.
    EXPECT_EQ(Xmm(1), (V128{0x11111111AABBCCDD, 0x0000000044444444}));
}

// Needs neither a guest nor host SSE4, so it is a plain TEST that also runs where the fixture
// above skips.
TEST(CarrylessMultiplyTest, SmallProductsWorkedByHand) {
    u64 lo, hi;
    // Partial products are combined with XOR and not added: 11b XOR 110b is 101b, so 3 times 3
    // gives 5, not 9.
    X86CarrylessMultiply64(3, 3, &lo, &hi);
    EXPECT_EQ(lo, 5u);
    EXPECT_EQ(hi, 0u);
    X86CarrylessMultiply64(1, 1, &lo, &hi);
    EXPECT_EQ(lo, 1u);
    X86CarrylessMultiply64(0x8000000000000000, 0x8000000000000000, &lo, &hi);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 0x4000000000000000u);  // bit 126
    // Squaring without carries moves bit k to bit 2k and cancels the cross terms, so 64 ones
    // become ones at every even position of the 128-bit result.
    X86CarrylessMultiply64(~0ull, ~0ull, &lo, &hi);
    EXPECT_EQ(lo, 0x5555555555555555u);
    EXPECT_EQ(hi, 0x5555555555555555u);
}

// ---- extracts and inserts

TEST_F(Sse4IntTest, ExtractsAndInsertsMoveTheSelectedElement) {
    // Reads as byte 0 = 0x11 up to byte 15 = 0xFF, so an expected value shows which element was
    // selected.
    const V128 x = {0x8877665544332211, 0xFFEEDDCCBBAA9988};
    // AtRbx looks at the current mode and code segment, which are not yet set up here. 0x0B is reg
    // 1, thus XMM1, with rm 3.
    constexpr u8 kAtRbx1 = 0x0B;  // [EBX] and [RBX]: the table is built before the entry state
    struct Case {
        const char* name;
        Mode mode;
        Bytes code;
        u64 rax;       // before
        u64 raxAfter;  // the register result
        // Only tested for being nonzero; the comparison covers all 8 bytes whatever the number
        // says.
        u32 memoryBytes;
        u64 memory;  // written at kData
        V128 xmm1;   // XMM1 after
    };
    const u64 r = 0x0123456789ABCDEF;
    // Several selectors exceed the element count and must be reduced: 0x1F picks byte 15, PEXTRW's
    // 0x0F picks word 7, EXTRACTPS's 0x07 dword 3. PINSRB's 0x13 replaces byte 3, so 0x44 becomes
    // 0xEF.
    const Case cases[] = {
        {"PEXTRB EAX, XMM1, 0x1F: byte 15, bits 8-63 cleared", Mode::Long64, Map3A({0x66}, 0x14, {RegRm(1, 0), 0x1F}), r, 0xFF, 0, 0, x},
        {"PEXTRB [mem] writes one byte", Mode::Protected32, Map3A({0x66}, 0x14, {kAtRbx1, 0x02}), r, r, 1, 0x33, x},
        {"PEXTRW EAX, XMM1, 5", Mode::Protected32, Map3A({0x66}, 0x15, {RegRm(1, 0), 0x05}), r, 0xBBAA, 0, 0, x},
        {"PEXTRW [mem], XMM1, 0x0F", Mode::Protected32, Map3A({0x66}, 0x15, {kAtRbx1, 0x0F}), r, r, 2, 0xFFEE, x},
        {"PEXTRD [mem], XMM1, 1", Mode::Long64, Map3A({0x66}, 0x16, {kAtRbx1, 0x01}), r, r, 8, 0x8877665500000000 >> 32, x},
        {"PEXTRQ [mem], XMM1, 1", Mode::Long64, {0x66, 0x48, 0x0F, 0x3A, 0x16, kAtRbx1, 0x01}, r, r, 8, x.hi, x},
        {"PEXTRQ RAX, XMM1, 0", Mode::Long64, {0x66, 0x48, 0x0F, 0x3A, 0x16, RegRm(1, 0), 0x00}, r, x.lo, 0, 0, x},
        {"EXTRACTPS EAX, XMM1, 3", Mode::Long64, Map3A({0x66}, 0x17, {RegRm(1, 0), 0x07}), r, 0xFFEEDDCC, 0, 0, x},
        {"PINSRB XMM1, EAX, 0x13", Mode::Protected32, Map3A({0x66}, 0x20, {RegRm(1, 0), 0x13}), r, r, 0, 0,
         {0x88776655EF332211, x.hi}},
        {"PINSRB XMM1, [mem], 15", Mode::Protected32, Map3A({0x66}, 0x20, {kAtRbx1, 0x0F}), r, r, 1, 0x5A,
         {x.lo, 0x5AEEDDCCBBAA9988}},
        {"PINSRD XMM1, EAX, 2", Mode::Protected32, Map3A({0x66}, 0x22, {RegRm(1, 0), 0x02}), r, r, 0, 0,
         {x.lo, 0xFFEEDDCC89ABCDEF}},
        {"PINSRQ XMM1, RAX, 1", Mode::Long64, {0x66, 0x48, 0x0F, 0x3A, 0x22, RegRm(1, 0), 0x01}, r, r, 0, 0, {x.lo, r}},
        {"PINSRQ XMM1, [mem], 0", Mode::Long64, {0x66, 0x48, 0x0F, 0x3A, 0x22, kAtRbx1, 0x00}, r, r, 8, 0x5A5A5A5AA5A5A5A5,
         {0x5A5A5A5AA5A5A5A5, x.hi}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnterWithFeatures(c.mode);
        // For the extracts memory starts at zero, so the 8-byte comparison below also catches a
        // store wider than its element: PEXTRB must leave 0x33 and seven zero bytes.
        Put<u64>(kData, c.name[1] == 'I' ? c.memory : 0);  // the inserts' source
        SetXmm(1, x);
        X86Gpr[0] = c.rax;
        Load(c.code);
        Again();
        ASSERT_TRUE(Completed());
        EXPECT_EQ(X86Gpr[0], c.raxAfter);
        EXPECT_EQ(Xmm(1), c.xmm1);
        if (c.memoryBytes && c.name[1] == 'E') {
            EXPECT_EQ(Get<u64>(kData), c.memory);
        }
    }
}

// ---- CRC32 and MOVBE

u64 HostCrc32(u32 crc, u64 value, u32 bytes) {
    // The accumulator enters zero-extended and is neither inverted before nor after, as the
    // instruction itself does no inversion. The operand modifiers b, w and k choose the part of
    // the value register that matches the width.
    u64 c = crc;
    switch (bytes) {
    case 1: asm("crc32b %b1, %k0" : "+r"(c) : "r"(value)); break;
    case 2: asm("crc32w %w1, %k0" : "+r"(c) : "r"(value)); break;
    case 4: asm("crc32l %k1, %k0" : "+r"(c) : "r"(value)); break;
    default: asm("crc32q %1, %0" : "+r"(c) : "r"(value)); break;
    }
    return c;
}

TEST_F(Sse4IntTest, Crc32EqualsTheHostsForEveryWidthAndClearsTheUpperHalf) {
    EnterWithFeatures(Mode::Long64);
    struct Form {
        u32 bytes;
        Bytes reg, memory;  // CRC32 RAX/EAX, RCX/ECX/CX/CL and the [RBX] form
    } forms[] = {
        {1, {0xF2, 0x0F, 0x38, 0xF0, RegRm(0, 1)}, {0xF2, 0x0F, 0x38, 0xF0, AtRbx(0)}},
        {2, {0x66, 0xF2, 0x0F, 0x38, 0xF1, RegRm(0, 1)}, {0x66, 0xF2, 0x0F, 0x38, 0xF1, AtRbx(0)}},
        {4, {0xF2, 0x0F, 0x38, 0xF1, RegRm(0, 1)}, {0xF2, 0x0F, 0x38, 0xF1, AtRbx(0)}},
        {8, {0xF2, 0x48, 0x0F, 0x38, 0xF1, RegRm(0, 1)}, {0xF2, 0x48, 0x0F, 0x38, 0xF1, AtRbx(0)}},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.bytes);
        for (u64 crc : kEdges) {
            for (u64 v : kEdges) {
                // The oracle gets only the low half of crc, while the guest's RAX is loaded with
                // all 64 bits. The results agree only if the guest ignores the upper half on input
                // and clears it on output.
                const u64 want = HostCrc32(static_cast<u32>(crc), v, f.bytes);
                Load(f.reg);
                X86Gpr[0] = crc;
                X86Gpr[1] = v;
                Again();
                ASSERT_TRUE(Completed());
                ASSERT_EQ(X86Gpr[0], want) << std::hex << crc << " " << v;
                Load(f.memory);
                // The register form has overwritten RAX, so the start value is loaded again. All 8
                // bytes of v go to memory; the narrower forms read its low bytes first, so the
                // same expected value applies.
                X86Gpr[0] = crc;
                Put<u64>(kData, v);
                Again();
                ASSERT_TRUE(Completed());
                ASSERT_EQ(X86Gpr[0], want) << std::hex << crc << " " << v;
            }
        }
    }
    // CRC32 EAX, BL with EAX = 0 and BL = 1; then BH (no REX: AH-BH).
    Load({0xF2, 0x0F, 0x38, 0xF0, RegRm(0, 3)});
    X86Gpr[0] = 0;
    // BL is 1 and BH is 2, so the two byte registers give different checksums.
    X86Gpr[3] = 0x0201;
    Again();
    EXPECT_EQ(X86Gpr[0], 0xF26B8303u);
    // Field value 7 means BH only while no REX prefix is present; with one it would name DIL. RBX
    // still holds 0x0201, so the byte taken in is 2.
    Load({0xF2, 0x0F, 0x38, 0xF0, RegRm(0, 7)});
    X86Gpr[0] = 0;
    Again();
    EXPECT_EQ(X86Gpr[0], HostCrc32(0, 0x02, 1));
}

TEST_F(Sse4IntTest, MovbeReversesTheBytesOfEveryWidth) {
    EnterWithFeatures(Mode::Long64);
    // In memory m lies as 08 07 06 and so on, low byte first. The 16-bit load would normally give
    // 0x0708, and reversed it is 0x0807.
    const u64 r = 0xA1A2A3A4A5A6A7A8, m = 0x0102030405060708;
    const struct {
        const char* name;
        Bytes code;
        // Both are checked after every row, so a load must leave memory alone and a store must
        // leave RAX alone. Storing EAX writes A5A6A7A8 reversed as A8A7A6A5 and keeps the upper
        // dword 0x01020304.
        u64 rax, memory;  // after
    } cases[] = {
        {"MOVBE AX, [mem] keeps bits 16-63", {0x66, 0x0F, 0x38, 0xF0, AtRbx(0)}, 0xA1A2A3A4A5A60807, m},
        {"MOVBE EAX, [mem] clears bits 32-63", {0x0F, 0x38, 0xF0, AtRbx(0)}, 0x0000000008070605, m},
        {"MOVBE RAX, [mem]", {0x48, 0x0F, 0x38, 0xF0, AtRbx(0)}, 0x0807060504030201, m},
        {"MOVBE [mem], AX", {0x66, 0x0F, 0x38, 0xF1, AtRbx(0)}, r, 0x010203040506A8A7},
        {"MOVBE [mem], EAX", {0x0F, 0x38, 0xF1, AtRbx(0)}, r, 0x01020304A8A7A6A5},
        {"MOVBE [mem], RAX", {0x48, 0x0F, 0x38, 0xF1, AtRbx(0)}, r, 0xA8A7A6A5A4A3A2A1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Memory and RAX are restored for each row, since the row before may have changed either
        // one.
        Put<u64>(kData, m);
        X86Gpr[0] = r;
        Load(c.code);
        Again();
        ASSERT_TRUE(Completed());
        EXPECT_EQ(X86Gpr[0], c.rax);
        EXPECT_EQ(Get<u64>(kData), c.memory);
    }
    // A register operand is #UD; RAX unchanged.
    Load({0x0F, 0x38, 0xF0, 0xC0});
    Again();
    EXPECT_EQ(Pending(), 6);
    // RAX is r at this point because the last table row is a store, which does not change it. A
    // row appended after it that loads RAX would break this check.
    EXPECT_EQ(X86Gpr[0], r);
}

}  // namespace
