#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "cpu/core/exceptions.h"
#include "cpu/models/catalogue.h"
#include "cpu/models/model_state_fixture.h"

namespace {

enum class Mode { kReal, kKernel32, kUser32, kUnpaged, kV86, kLong64, kCompat };

void EnterMode(Mode mode) {
    struct State {
        u32 cpuMode;
        i32 longSubMode;
        u8 paging;
        u8 cpl;
    };
    const State states[] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {1, 0, 1, 3}, {1, 0, 0, 0},
                            {2, 0, 1, 3}, {1, 1, 1, 0}, {1, -1, 1, 0}};
    const State& s = states[static_cast<int>(mode)];
    X86CpuMode = s.cpuMode;
    X86LongSubMode = s.longSubMode;
    X86PagingOn = s.paging;
    X86Cpl = s.cpl;
}

enum class Result { kAnswer, kUnchanged, kInvalidOpcode };

struct CpuidCase {
    u32 code;
    u32 leaf;
    u32 subleaf;
    Mode mode;
    Result result;
    X86CpuidLeaf regs;
};

constexpr Result A = Result::kAnswer;
constexpr Mode R = Mode::kReal;

const CpuidCase kCases[] = {
    // Hypervisor leaves are not there.
    {0x7730, 0x40000000, 0, R, Result::kUnchanged, {}},
    {0x8111, 0x7FFFFFFF, 0, R, Result::kUnchanged, {}},
    // Past the highest leaf: the highest basic leaf answers, sub-leaf kept.
    {0x7D10, 0x17, 0, R, A, {3500, 3500, 100, 0}},
    {0x7730, 0x20, 1, R, A, {0x4, 0x1, 0x201, 0}},
    {0x6110, 0x80000000, 0, R, A, {0x03020101, 0, 0, 0x06040A42}},
    // (Leaf 0Dh of Zen after the reset: x87 and SSE offered, XCR0 = 1.)
    {0x8111, 0x80000020, 0, R, A, {0x3, 576, 576, 0}},
    {0x8111, 0x80000020, 1, R, A, {}},
    {0x8111, 0xFFFFFFFF, 0, R, A, {0x3, 576, 576, 0}},
    {0x7730, 0x3FFFFFFF, 0xFFFFFFFF, R, A, {0, 0, 0xFF, 0}},
    // The vendor signature leaf of the AMD handlers.
    {0x6101, 0x8FFFFFFF, 0, R, A, {0x4778654E, 0x72656E65, 0x6F697461, 0x444D416E}},
    {0x6391, 0x8FFFFFFF, 0, R, A, {0x4778654E, 0x72656E65, 0x6F697461, 0x444D416E}},
    {0x7221, 0x8FFFFFFF, 0, R, A, {0x53275449, 0x4D414820, 0x2052454D, 0x454D4954}},
    {0x7241, 0x8FFFFFFF, 0, R, A, {0x53275449, 0x4D414820, 0x2052454D, 0x454D4954}},
    {0x7511, 0x8FFFFFFF, 0, R, A, {}},
    {0x7730, 0x8FFFFFFF, 1, R, A, {0x4, 0x1, 0x201, 0}},
    {0x5181, 0x8FFFFFFF, 0, R, A, {}},
    // Leaves without a record field go to the handler.
    {0x7221, 0x80000009, 0, R, A, {}},
    {0x8111, 0x80000018, 0, R, A, {}},
    {0x7D10, 0x0E, 0, R, A, {}},
    {0x7D10, 0x11, 0, R, A, {}},
    {0x7D10, 0x13, 0, R, A, {}},
    // Topology: ECX carries the sub-leaf, EDX the x2APIC id.
    {0x7730, 0x0B, 0x105, R, A, {0, 0, 0x5, 0}},
    {0x7810, 0x0B, 0x105, R, A, {0, 0, 0x5, 0x20}},
    {0x7810, 0x0B, 0, R, A, {0x1, 0x1, 0x100, 0x20}},
    {0x7980, 0x0B, 2, R, A, {0, 0, 0x2, 0}},
    {0x7980, 0x0B, 3, R, A, {0, 0, 0x3, 0}},
    {0x7980, 0x0B, 0xFFFFFFFF, R, A, {0, 0, 0xFF, 0}},
    // Saved-state leaf: 64 sub-leaves.
    {0x7D10, 0x0D, 63, R, A, {}},
    {0x7D10, 0x0D, 64, R, A, {}},
    {0x7D10, 0x0D, 0xFFFFFFFF, R, A, {}},
    // Cache parameters: Intel through leaf 4, AMD through 8000001Dh.
    {0x7730, 0x04, 3, R, A, {0x1C03C163, 0x03C0003F, 0x00001FFF, 0x00000002}},
    {0x7730, 0x04, 8, R, A, {}},
    {0x7730, 0x04, 0xFFFFFFFF, R, A, {}},
    {0x8111, 0x04, 0, R, A, {}},
    {0x8111, 0x8000001D, 0, R, A, {0x00004121, 0x01C0003F, 0x0000003F, 0}},
    {0x8111, 0x8000001D, 1, R, A, {0x00004122, 0x00C0003F, 0x000000FF, 0}},
    {0x8111, 0x8000001D, 2, R, A, {0x00004143, 0x01C0003F, 0x000003FF, 0x00000002}},
    {0x8111, 0x8000001D, 3, R, A, {0x0001C163, 0x03C0003F, 0x00001FFF, 0x00000001}},
    {0x8111, 0x8000001D, 4, R, A, {}},
    {0x8111, 0x8000001D, 5, R, Result::kInvalidOpcode, {}},
    {0x8111, 0x8000001D, 0xFFFFFFFF, R, Result::kInvalidOpcode, {}},
    {0x7551, 0x8000001D, 3, R, A, {}},
    {0x7551, 0x8000001D, 4, R, Result::kInvalidOpcode, {}},
    {0x7511, 0x8000001E, 0, R, A, {0x10, 0, 0, 0}},
    // Structured features: sub-leaf 0 only, filtered (INVPCID, bit 10, kept).
    {0x7B40, 0x07, 0, R, A, {0, 0x403, 0, 0}},
    {0x7B40, 0x07, 1, R, A, {}},
    // Kaby Lake: no UMIP, LA57 or RDPID in ECX.
    {0x7D90, 0x07, 0, R, A, {0, 0x00040403, 0, 0}},
    // 39 physical and 48 linear address bits.
    {0x7D90, 0x80000008, 0, R, A, {0x00003027, 0, 0, 0}},
    // Trace leaf: sub-leaves up to sub-leaf 0's EAX.
    {0x7D10, 0x14, 1, R, A, {0x02490002, 0x003F3FFF, 0, 0}},
    {0x7D10, 0x14, 2, R, A, {}},
    {0x7C10, 0x14, 0, R, A, {0, 0x1, 0x1, 0}},
    {0x7C10, 0x14, 1, R, A, {}},
    // Extended features, SVM never shown, nor VME and PSE-36 (EDX bits 1, 17).
    {0x8111, 0x80000001, 0, R, A, {0x00800F11, 0x20000000, 0x00000171, 0x2FD1FBFD}},
    {0x7261, 0x80000001, 0, R, A, {0x00040F33, 0x000009A7, 0x00000011, 0xEBD1FBFD}},
    // A 32-bit kernel with paging sees SEP, but on the P/Pro, whose
    // SYSENTER raises #UD.
    {0x7730, 0x01, 0, Mode::kKernel32, A, {0x000106A5, 0x800, 0x00982221, 0x0789F9FD}},
    {0x7730, 0x01, 0, Mode::kUser32, A, {0x000106A5, 0x800, 0x00982221, 0x0789F9FD}},
    {0x7730, 0x01, 0, Mode::kUnpaged, A, {0x000106A5, 0x800, 0x00982221, 0x0789F9FD}},
    {0x7730, 0x01, 0, Mode::kV86, A, {0x000106A5, 0x800, 0x00982221, 0x0789F9FD}},
    {0x7730, 0x01, 0, Mode::kLong64, A, {0x000106A5, 0x800, 0x00982221, 0x0789F9FD}},
    {0x7730, 0x01, 0, Mode::kCompat, A, {0x000106A5, 0x800, 0x00982221, 0x0789F9FD}},
    {0x7730, 0x01, 0, R, A, {0x000106A5, 0x800, 0x00982221, 0x0789F9FD}},
    {0x6380, 0x01, 0, Mode::kKernel32, A, {0x00000683, 0x2, 0, 0x0385F9FD}},
    {0x7120, 0x01, 0, Mode::kKernel32, A, {0x00000F12, 0x0808, 0, 0x0789F9FD}},
    {0x6110, 0x01, 0, Mode::kKernel32, A, {0x00000619, 0, 0, 0x0000F1FD}},
    {0x6110, 0x01, 0, Mode::kUser32, A, {0x00000619, 0, 0, 0x0000F9FD}},
};

class CpuidInstruction : public ModelStateFixture {};

TEST_F(CpuidInstruction, AnswersEachLeafSubleafAndModeFromItsTableOrFaults) {
    constexpr u64 kRax = 0x1111111122222222, kRbx = 0x3333333344444444, kRdx = 0x7777777788888888;
    for (const CpuidCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " leaf " << c.leaf << " sub " << c.subleaf
                                        << " mode " << static_cast<int>(c.mode));
        LoadModel(c.code, false);
        EnterMode(c.mode);
        X86ResetPendingExceptions();
        const u64 rcx = 0x5555555500000000ull | c.subleaf;
        X86Gpr[kRegRax] = (kRax & ~0xFFFFFFFFull) | c.leaf;
        X86Gpr[kRegRbx] = kRbx;
        X86Gpr[kRegRcx] = rcx;
        X86Gpr[kRegRdx] = kRdx;
        const u64 rax = X86Gpr[kRegRax];
        const bool completed = X86Cpuid();
        EXPECT_EQ(completed, c.result != Result::kInvalidOpcode);
        if (c.result == Result::kAnswer) {
            EXPECT_EQ(X86Gpr[kRegRax], c.regs.eax);
            EXPECT_EQ(X86Gpr[kRegRbx], c.regs.ebx);
            EXPECT_EQ(X86Gpr[kRegRcx], c.regs.ecx);
            EXPECT_EQ(X86Gpr[kRegRdx], c.regs.edx);
        } else {
            EXPECT_EQ(X86Gpr[kRegRax], rax);
            EXPECT_EQ(X86Gpr[kRegRbx], kRbx);
            EXPECT_EQ(X86Gpr[kRegRcx], rcx);
            EXPECT_EQ(X86Gpr[kRegRdx], kRdx);
        }
        EXPECT_EQ(PendingVector(), c.result == Result::kInvalidOpcode ? kVectorInvalidOpcode : -1);
    }
}

TEST_F(CpuidInstruction, AnswersTheGuestVisibleWordsOfTheProcess) {
    // The model's own leaf 7 EBX is 2FBBh; the guest sees what is built.
    LoadModel(0x7B40, false);
    EXPECT_EQ(g_x86Identity.features.leaf7Ebx, 0x00002FBBu);
    EXPECT_EQ(Cpuid(7).ebx, 0x403u);
    // A word changed at run time (CR4.OSXSAVE) shows at once.
    X86FeatureWords.leaf1Ecx |= 1u << 27;
    EXPECT_NE(Cpuid(1).ecx & (1u << 27), 0u);
    // One identity per process: the last model loaded answers.
    LoadModel(0x8111, false);
    EXPECT_EQ(Cpuid(0).ebx, 0x68747541u);
    EXPECT_EQ(Cpuid(1).ecx & (1u << 27), 0u);
}

// Leaf 0Dh against XCR0 on every model with XSAVE. The XSAVE area: 512
// legacy bytes and the 64-byte header (x87, SSE), then AVX's 256 bytes at
// offset 576. The guest's leaf 1 never shows AVX, so no AVX state is offered;
// EBX is the area XSAVE writes for the current XCR0 (XSETBV takes bit 2), ECX
// the area of the offered components. Where leaf 1 shows AVX (set at run
// time here) the AVX component stands.
TEST_F(CpuidInstruction, SavedStateLeafFollowsTheGuestsLeafOneAndXcr0) {
    constexpr u32 kXsaveModels[] = {0x7511, 0x7531, 0x7551, 0x7571, 0x7980, 0x7A80,
                                    0x7B40, 0x7C10, 0x7D10, 0x7D90, 0x8111};
    struct Row {
        bool avxShown;
        u64 xcr0;
        u32 subleaf;
        X86CpuidLeaf regs;
    };
    const Row rows[] = {
        {false, 1, 0, {0x3, 576, 576, 0}},
        {false, 3, 0, {0x3, 576, 576, 0}},
        {false, 7, 0, {0x3, 832, 576, 0}},
        {false, 3, 1, {}},
        {false, 3, 2, {}},
        {false, 3, 3, {}},
        {false, 3, 63, {}},
        {false, 3, 64, {}},
        {true, 3, 0, {0x7, 576, 832, 0}},
        {true, 7, 0, {0x7, 832, 832, 0}},
        {true, 7, 1, {}},
        {true, 7, 2, {256, 576, 0, 0}},
        {true, 7, 3, {}},
        {true, 7, 0xFFFFFFFF, {}},
    };
    for (u32 code : kXsaveModels) {
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << std::hex << code << " AVX " << r.avxShown << " XCR0 " << r.xcr0
                                            << " sub " << r.subleaf);
            LoadModel(code, false);
            ASSERT_NE(Cpuid(1).ecx & (1u << 26), 0u);
            EXPECT_EQ(Cpuid(1).ecx & (1u << 28), 0u);
            if (r.avxShown) X86FeatureWords.leaf1Ecx |= 1u << 28;
            X86Xcr0 = r.xcr0;
            EXPECT_EQ(Cpuid(0x0D, r.subleaf), r.regs);
        }
    }
    // The list holds every catalogued model whose guest sees XSAVE; without
    // it leaf 0Dh is zeros.
    for (u32 i = 0; i < X86ModelCount(); ++i) {
        const u32 code = X86ModelAt(i)->code;
        LoadModel(code, false);
        if (g_x86Identity.basic[0].eax < 0x0D) continue;
        const bool listed = std::find(std::begin(kXsaveModels), std::end(kXsaveModels), code) != std::end(kXsaveModels);
        EXPECT_EQ((Cpuid(1).ecx & (1u << 26)) != 0, listed) << std::hex << code;
        if (!listed) {
            EXPECT_EQ(Cpuid(0x0D, 0), X86CpuidLeaf{}) << std::hex << code;
        }
    }
}

// Leaves 15h and 16h of the models that have them, from their catalogue
// clock of 3.5 GHz: 3,500,000,000 / 24,000,000 = 875 / 6 over the 24 MHz
// crystal; 3500 MHz base and highest, the 100 MHz bus.
TEST_F(CpuidInstruction, ClockLeavesNameTheCatalogueClock) {
    const struct {
        u32 code;
        X86CpuidLeaf leaf15, leaf16;
    } rows[] = {
        {0x7D10, {6, 875, 24000000, 0}, {3500, 3500, 100, 0}},
        {0x7D90, {6, 875, 24000000, 0}, {3500, 3500, 100, 0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.code);
        LoadModel(r.code, false);
        EXPECT_EQ(Cpuid(0x15), r.leaf15);
        EXPECT_EQ(Cpuid(0x16), r.leaf16);
    }
    // Every catalogued model with leaf 15h is a row.
    for (u32 i = 0; i < X86ModelCount(); ++i) {
        const u32 code = X86ModelAt(i)->code;
        LoadModel(code, false);
        const bool row = code == 0x7D10 || code == 0x7D90;
        EXPECT_EQ(g_x86Identity.basic[0].eax >= 0x15, row) << std::hex << code;
    }
}

TEST_F(CpuidInstruction, LeafOneLoadsTheMicrocodeSignature) {
    LoadModel(0x7730, false);
    X86Msr.biosSignId = 0x12345678;
    Cpuid(0);
    EXPECT_EQ(X86Msr.biosSignId, 0x12345678u);
    Cpuid(1);
    EXPECT_EQ(X86Msr.biosSignId, 0xFFFF001912345678u);
    // Zen's patch level replaces the revision; a model without one (the
    // K5) keeps it, and the signature follows it.
    LoadModel(0x8111, false);
    X86Msr.biosSignId = 0;
    Cpuid(0x80000000 + 0x40);  // answered by the highest basic leaf, 0Dh
    EXPECT_EQ(X86Msr.biosSignId, 0u);
    LoadModel(0x5101, false);  // highest basic leaf 1
    Cpuid(0x80000000);
    EXPECT_EQ(X86Msr.biosSignId, 0x0800113700000000u);
}

}  // namespace
