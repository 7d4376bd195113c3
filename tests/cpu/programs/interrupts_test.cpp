// INT n, INT3 and INTO through a hand-built IVT or IDT, and external
// interrupts: one inside a REP MOVSB that resumes, one ending a STI; HLT
// wait (interrupts.inc).
#include <cstring>

#include "program_fixture.h"

namespace {

using namespace programs;

struct InterruptCase {
    const char* program;
    Mode mode;
};

TEST_F(ProgramTest, SoftwareAndExternalInterruptsReturnWhereTheyCameFrom) {
    std::vector<u8> source(0x2000);
    for (u32 i = 0; i < source.size(); ++i) source[i] = static_cast<u8>(i + (i >> 8));
    const InterruptCase cases[] = {
        {"interrupts16", Mode::Real},
        {"interrupts16", Mode::Protected16},
        {"interrupts32", Mode::Protected32},
        {"interrupts32", Mode::Paged32},
    };
    for (const InterruptCase& c : cases) {
        auto prepare = [&](CGuestMachine& m) {
            std::memcpy(m.Ram() + 0x2000, source.data(), source.size());
            // The copy takes a cycle per byte: the first request comes
            // inside it (a slice ends at each request, and the REP then
            // runs no further than the next), the second inside it or
            // while the program halts.
            m.requests.push_back({0x40, 2000});
            m.requests.push_back({0x40, 4000});
        };
        RunEverywhere(
            c.program, c.mode, CGuestMachine::Stop::Halted,
            [&](CGuestMachine& m) {
                ExpectResults(m, 0, {15, 1, 1, 1, 2, 0x4000, 0x6000});
                EXPECT_GT(Result(m, 7), 0x2000u);
                EXPECT_LT(Result(m, 7), 0x4000u);
                EXPECT_EQ(std::memcmp(m.Ram() + 0x4000, source.data(), source.size()), 0);
                EXPECT_EQ(m.acknowledged, 2u);
                EXPECT_EQ(m.portLog, (std::vector<guest::PortAccess>{{true, 0xE0, 1, 1}, {true, 0xE0, 1, 2}}));
                EXPECT_EQ(X86Rflags, kFinalFlags);
            },
            prepare);
    }
}

}  // namespace
