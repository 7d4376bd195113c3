// EXTRQ and INSERTQ (66/F2 0F 78 and 0F 79 on AMD models with SSE4A): the
// bit fields worked out by hand, lengths and indices taken modulo 64 with 0
// meaning 64, fields cut at bit 63, the upper qword kept, one register as
// both operands; the checks and their order.
#include "cpu/models/catalogue.h"
#include "simd_fixture.h"

namespace {

using namespace simdtest;

constexpr i32 kUd = 6, kNm = 7;

class Sse4aTest : public SimdTest {
protected:
    // The first AMD model whose guest-visible 80000001h:ECX has SSE4A.
    void EnterSse4a(Mode mode = Mode::Protected32) {
        if (!model) {
            for (u32 i = 0; i < X86ModelCount() && !model; ++i) {
                const u32 code = X86ModelAt(i)->code;
                if (X86ModelVendor(code) != kX86VendorAmd) continue;
                Enter(Mode::Protected32, code);
                if (X86FeatureWords.ext1Ecx >> 6 & 1) model = code;
            }
        }
        ASSERT_NE(model, 0u) << "no AMD model reports SSE4A";
        Enter(mode, model);
    }
    u32 model = 0;
};

constexpr u64 kHigh = 0x5555AAAA5555AAAA;

TEST_F(Sse4aTest, FieldsAsWorkedOutByHand) {
    struct Field {
        const char* name;
        Bytes code;
        u64 xmm1, xmm2lo, xmm2hi;
        u64 want;  // XMM1 bits 0-63
    };
    const u64 d = 0x0123456789ABCDEF;
    const Field cases[] = {
        {"EXTRQ 0, 0 keeps all 64 bits", Insn({0x66}, 0x78, {0xC1, 0, 0}), d, 0, 0, d},
        {"EXTRQ 8, 60 keeps bits 60-63", Insn({0x66}, 0x78, {0xC1, 8, 60}), 0xFEDCBA9876543210, 0, 0, 0xF},
        {"EXTRQ 8, 56", Insn({0x66}, 0x78, {0xC1, 8, 56}), d, 0, 0, 0x01},
        {"EXTRQ 16, 4", Insn({0x66}, 0x78, {0xC1, 16, 4}), d, 0, 0, 0xBCDE},
        {"EXTRQ takes length and index modulo 64", Insn({0x66}, 0x78, {0xC1, 0x50, 0xC4}), d, 0, 0, 0xBCDE},
        {"EXTRQ xmm1, xmm2: length 12, index 8", Insn({0x66}, 0x79, {0xCA}), d, 0x080C, kHigh, 0xBCD},
        {"INSERTQ 16, 56 inserts bits 56-63 only", Insn({0xF2}, 0x78, {0xCA, 16, 56}), 0, 0xABCD, 0,
         0xCD00000000000000},
        {"INSERTQ 0, 0 replaces all 64 bits", Insn({0xF2}, 0x78, {0xCA, 0, 0}), d, 0x1122, 0, 0x1122},
        {"INSERTQ xmm1, xmm2: length 8, index 4", Insn({0xF2}, 0x79, {0xCA}), ~0ull, 0x12, 0x0408,
         0xFFFFFFFFFFFFF12F},
    };
    for (const Field& c : cases) {
        SCOPED_TRACE(c.name);
        EnterSse4a();
        SetXmm(1, {c.xmm1, kHigh});
        SetXmm(2, {c.xmm2lo, c.xmm2hi});
        Run(c.code);
        ASSERT_EQ(Pending(), -1);
        ExpectCompleted(c.code);
        EXPECT_EQ(Xmm(1).lo, c.want) << std::hex << Xmm(1).lo;
        EXPECT_EQ(Xmm(1).hi, kHigh) << "the upper qword stays";
        EXPECT_EQ(Xmm(2), (V128{c.xmm2lo, c.xmm2hi}));
    }
    // One register as both: the source field is read before the write.
    EnterSse4a();
    SetXmm(3, {0x1122334455667788, kHigh});
    Run(Insn({0xF2}, 0x78, {0xDB, 8, 8}));
    EXPECT_EQ(Xmm(3).lo, 0x1122334455668888u);
    // REX reaches XMM9 in 64-bit code.
    EnterSse4a(Mode::Long64);
    SetXmm(9, {d, kHigh});
    Run({0x66, 0x41, 0x0F, 0x78, 0xC1, 16, 4});
    ASSERT_EQ(Pending(), -1);
    EXPECT_EQ(Xmm(9).lo, 0xBCDEu);
}

TEST_F(Sse4aTest, ChecksRunInOrderBeforeAnythingChanges) {
    struct Check {
        const char* name;
        Bytes code;
        void (*setup)();
        i32 vector;
    };
    const Check cases[] = {
        {"no mandatory prefix", Insn({}, 0x78, {0xC1, 8, 0}), nullptr, kUd},
        {"F3", Insn({0xF3}, 0x79, {0xCA}), nullptr, kUd},
        {"66 and F2 together", Insn({0x66, 0xF2}, 0x79, {0xCA}), nullptr, kUd},
        {"LOCK", Insn({0xF0, 0x66}, 0x79, {0xCA}), nullptr, kUd},
        {"a memory operand", Insn({0x66}, 0x79, {0x0B}), nullptr, kUd},
        {"EXTRQ with immediates and reg not 0", Insn({0x66}, 0x78, {0xCA, 8, 0}), nullptr, kUd},
        {"no SSE4A", Insn({0x66}, 0x79, {0xCA}), [] { X86FeatureWords.ext1Ecx &= ~(1u << 6); }, kUd},
        {"CR4.OSFXSR clear", Insn({0x66}, 0x79, {0xCA}), [] { X86Cr4 &= ~u64{0x200}; }, kUd},
        {"CR0.EM", Insn({0xF2}, 0x79, {0xCA}), [] { X86Cr0 |= 4; }, kUd},
        {"CR0.TS", Insn({0xF2}, 0x79, {0xCA}), [] { X86Cr0 |= 8; }, kNm},
        {"CR0.TS after CR0.EM", Insn({0xF2}, 0x79, {0xCA}), [] { X86Cr0 |= 12; }, kUd},
        {"CR0.TS before the ModRM byte", Insn({0x66}, 0x79, {0x0B}), [] { X86Cr0 |= 8; }, kNm},
    };
    for (const Check& c : cases) {
        SCOPED_TRACE(c.name);
        EnterSse4a();
        if (c.setup) c.setup();
        SetXmm(1, {0x0123456789ABCDEF, kHigh});
        SetXmm(2, {0x0408, 0x0408});
        Run(c.code);
        EXPECT_EQ(Pending(), c.vector);
        EXPECT_EQ(Xmm(1), (V128{0x0123456789ABCDEF, kHigh}));
        X86Cr0 &= ~u64{12};
    }
}

TEST_F(Sse4aTest, IntelModelsDoNotReachThem) {
    // 66 0F 79 with a register operand on an Intel model is VMWRITE; without
    // VMX operation enabled it changes no vector register.
    Enter(Mode::Protected32, kX86DefaultModelCode);
    SetXmm(1, {0x0123456789ABCDEF, kHigh});
    SetXmm(2, {0x0408, 0});
    Run(Insn({0x66}, 0x79, {0xCA}));
    EXPECT_NE(Pending(), -1);
    EXPECT_EQ(Xmm(1), (V128{0x0123456789ABCDEF, kHigh}));
}

}  // namespace
