// Self-modifying code (smc.inc) and handlers that repair a #PF or #GP and
// resume the faulting instruction (faults.asm), among them a REP MOVSB
// whose fifth element is not present.
#include <cstring>

#include "program_fixture.h"

namespace {

using namespace programs;

struct SmcCase {
    const char* program;
    Mode mode;
};

TEST_F(ProgramTest, CodeThatRewritesItselfRunsTheNewBytes) {
    const SmcCase cases[] = {
        {"smc16", Mode::Real},
        {"smc16", Mode::Protected16},
        {"smc32", Mode::Protected32},
        {"smc32", Mode::Paged32},
    };
    for (const SmcCase& c : cases) {
        RunEverywhere(c.program, c.mode, CGuestMachine::Stop::Halted, [&](CGuestMachine& m) {
            ExpectResults(m, 0, {42, 5 + 4 + 3 + 2 + 1, 0x1111, 0x2222, 3, 0x10 + 0x11 + 0x12 + 0x13});
            EXPECT_EQ(X86Rflags, kFinalFlags);
        });
    }
}

TEST_F(ProgramTest, PageAndProtectionFaultHandlersRepairAndResume) {
    u8 source[16];
    for (u32 i = 0; i < 16; ++i) source[i] = static_cast<u8>(0xC0 + 3 * i);
    auto prepare = [&](CGuestMachine& m) { std::memcpy(m.Ram() + 0x2000, source, sizeof(source)); };
    RunEverywhere(
        "faults", Mode::Paged32, CGuestMachine::Stop::Halted,
        [&](CGuestMachine& m) {
            // One #PF for the write, one for the copy, both supervisor
            // writes to a page not present (error code 2).
            ExpectResults(m, 0, {2, 0x5A5A5A5A, 0, 0x2010, 0x304000 + 12, 1, 0, 1, 2, 2, 1});
            EXPECT_EQ(std::memcmp(m.Ram() + 0x304000 - 4, source, sizeof(source)), 0);
            EXPECT_EQ(X86SegEs.Selector, guest::kData32);
            EXPECT_EQ(X86Rflags, kFinalFlags);
        },
        prepare);
}

}  // namespace
