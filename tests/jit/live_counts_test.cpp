// Shift counts read from the guest code bytes when the code runs: a loop
// rewrites the count byte of its own shift each pass (passes - 1 down to
// 0, through the width and its multiples), and the translated loop must
// give the interpreter's results with the shift's block translated once.
// With live operands off every rewrite needs a new translation.
#include "jit/onebyte_runs.h"

using namespace jit;
using namespace onebyte_runs;

namespace {

u32 g_countAt = 0;
u32 g_translations = 0;

// The driver's step, counting the translated blocks that hold g_countAt.
void CountingStep(JitBlock& b) {
    JitTranslateBlock(b);
    if (b.result == JitBlock::Result::Translated && b.pageOffset <= g_countAt && g_countAt < b.pageOffset + b.length)
        ++g_translations;
}

class LiveCounts : public Runs {
protected:
    void TearDown() override {
        JitSetDisabled("");
        Runs::TearDown();
    }

    Outcome RunCounting(Mode mode, const Bytes& code) {
        JitSetBlockStep(&CountingStep);
        g_translations = 0;
        Outcome o{};
        Start(mode, code, 0x0801);
        if (HasFatalFailure()) return o;
        JitCodePos = kJitNoPosition;
        const u64 before = machine->cpu->GetCycleCount();
        o.stop = machine->RunUntilHalt(100000, cycleLimit);
        o.cycles = machine->cpu->GetCycleCount() - before;
        std::memcpy(o.gpr, X86Gpr, sizeof o.gpr);
        o.rflags = X86Rflags;
        o.rip = X86Rip;
        for (u32 k = 0; k < kDataBytes; ++k) o.data.push_back(machine->Get<u8>(kData + k));
        for (u32 k = 0; k < kDataBytes; ++k) o.stack.push_back(machine->Get<u8>(kStack - kDataBytes + k));
        o.ports = machine->portLog;
        o.acknowledged = machine->acknowledged;
        std::string why;
        EXPECT_TRUE(JitCheckEntryStates(&why)) << why;
        return o;
    }
};

TEST_F(LiveCounts, ARewrittenCountNeedsNoNewTranslation) {
    struct Row {
        const char* name;
        Bytes shift;  // ending in its count byte
    };
    const Row rows[] = {
        {"ROL EDX", {0x66, 0xC1, 0xC2, 0x00}}, {"ROR DX", {0xC1, 0xCA, 0x00}},
        {"SHL ESI", {0x66, 0xC1, 0xE6, 0x00}}, {"SHR SI", {0xC1, 0xEE, 0x00}},
        {"SAR BP", {0xC1, 0xFD, 0x00}},        {"SHL DL", {0xC0, 0xE2, 0x00}},
        {"RCL EBP", {0x66, 0xC1, 0xD5, 0x00}}, {"SAR byte [BX]", {0xC0, 0x3F, 0x00}},
        {"ROL dword [BX+4]", {0x66, 0xC1, 0x47, 0x04, 0x00}},
    };
    constexpr u32 kPasses = 67;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // MOV CX, passes; top: MOV AL, CL; DEC AL; MOV [count], AL; the
        // shift; PUSHF; LOOP top; CLI; HLT.
        const u32 top = kCode + 3;
        const u32 shiftAt = top + 7;
        const u32 countByte = shiftAt + static_cast<u32>(r.shift.size()) - 1;
        Bytes code = {0xB9, static_cast<u8>(kPasses), 0, 0x88, 0xC8, 0xFE, 0xC8, 0xA2, static_cast<u8>(countByte),
                      static_cast<u8>(countByte >> 8)};
        code = Cat({code, r.shift, {0x9C, 0xE2}});
        code.push_back(static_cast<u8>(top - (kCode + code.size() + 1)));
        code = Cat({code, {0xFA, 0xF4}});
        g_countAt = shiftAt & (JitCodePageLimit - 1);
        const Outcome a = Run(Mode::Real, code, false);
        const Outcome live = RunCounting(Mode::Real, code);
        EXPECT_EQ(Diff(a, live), "");
        EXPECT_EQ(g_translations, 1u);
        ASSERT_TRUE(JitSetDisabled("live-operands"));
        const Outcome constant = RunCounting(Mode::Real, code);
        EXPECT_EQ(Diff(a, constant), "");
        EXPECT_GT(g_translations, 2u);
        JitSetDisabled("");
    }
}

}  // namespace
