// The engine switch itself: a small real-mode loop whose INC, NOP and CLC
// the fixture step translates runs to the hand-worked result in both
// engines with equal states, and a wrong INC template (AF kept) makes the
// state comparison name RFLAGS as the first difference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jit/engines/engines.h"

using engines::Engine;

namespace {

constexpr u32 kCode = 0x1000;

// MOV CX, 4; loop: MOV AL, 0x0F; ADD AL, 1 (sets AF); MOV AX, 1; INC AX;
// NOP; CLC; LOOP loop; CLI; HLT.
const std::vector<u8> kLoop = {0xB9, 0x04, 0x00, 0xB0, 0x0F, 0x04, 0x01, 0xB8, 0x01,
                               0x00, 0x40, 0x90, 0xF8, 0xE2, 0xF4, 0xFA, 0xF4};

struct Result {
    engines::State state;
    u16 ax, cx;
    u64 flags;
    u64 blocks;  // fixture blocks translated during the run
};

Result RunLoop(Engine engine, i32 slice) {
    Result r{};
    auto m = engines::StartMachine(engine);
    EXPECT_TRUE(m);
    if (!m) return r;
    EXPECT_TRUE(m->Enter(guest::Mode::Real, kCode, 0x8000));
    m->Load(kCode, kLoop);
    const u64 blocks = engines::FixtureBlocksTranslated();
    const u64 start = m->cpu->GetCycleCount();
    EXPECT_EQ(m->RunUntilHalt(slice), guest::CGuestMachine::Stop::Halted);
    r.state = engines::Capture(*m, m->cpu->GetCycleCount() - start);
    r.ax = static_cast<u16>(X86Gpr[kRegRax]);
    r.cx = static_cast<u16>(X86Gpr[kRegRcx]);
    r.flags = X86Rflags;
    r.blocks = engines::FixtureBlocksTranslated() - blocks;
    engines::StopMachine(m);
    return r;
}

TEST(BothEngines, TheFixtureStepsBlocksLeaveTheInterpretersState) {
    engines::ScopedBlockStep step(&engines::FixtureStep);
    for (const i32 slice : {1, 7, 100000}) {
        SCOPED_TRACE(slice);
        const Result interpreted = RunLoop(Engine::Interpreted, slice);
        const Result translated = RunLoop(Engine::Translated, slice);
        // INC AX of 1 gives 2: no carry out of bit 3, one bit set (PF
        // clear), CLC clears CF; CLI leaves bit 1 alone.
        for (const Result* r : {&interpreted, &translated}) {
            EXPECT_EQ(r->ax, 2);
            EXPECT_EQ(r->cx, 0);
            EXPECT_EQ(r->flags, 0x2u);
        }
        EXPECT_EQ(interpreted.blocks, 0u);
        EXPECT_GT(translated.blocks, 0u);
        EXPECT_EQ(engines::FirstDifference(interpreted.state, translated.state), "");
    }
}

TEST(BothEngines, AWrongTemplateShowsAsTheFirstDifference) {
    // The wrong INC keeps the AF the ADD of 0x0F and 1 set: 0x12, not 0x02.
    engines::ScopedBlockStep step(&engines::WrongFixtureStep);
    const Result interpreted = RunLoop(Engine::Interpreted, 100000);
    const Result translated = RunLoop(Engine::Translated, 100000);
    EXPECT_EQ(engines::FirstDifference(interpreted.state, translated.state),
              "rflags: interpreted 0x2, translated 0x12");
}

}  // namespace
