// Loops, CALL/RET, PUSH/POP, PUSHA/POPA and ENTER/LEAVE (basics.inc) in
// 16-bit code (real and protected mode) and 32-bit code (paging off, on).
#include "program_fixture.h"

namespace {

using namespace programs;

struct BasicsCase {
    const char* program;
    Mode mode;
    u32 width;
};

// fib(24), 8!, the sums 1..100 and 1..50.
constexpr u32 kFib24 = 46368, kFact8 = 40320, kSum100 = 5050, kSum50 = 1275;

TEST_F(ProgramTest, BasicsLeaveTheirResults) {
    const BasicsCase cases[] = {
        {"basics16", Mode::Real, 16},
        {"basics16", Mode::Protected16, 16},
        {"basics32", Mode::Protected32, 32},
        {"basics32", Mode::Paged32, 32},
    };
    for (const BasicsCase& c : cases) {
        const u32 w = c.width / 8;
        const u32 mask = c.width == 16 ? 0xFFFF : 0xFFFFFFFF;
        auto pattern = [&](u32 digit) { return (0x11111111u * digit) & mask; };
        RunEverywhere(c.program, c.mode, CGuestMachine::Stop::Halted, [&](CGuestMachine& m) {
            ExpectResults(m, 0, {kSum100, kFib24, kFact8, kSum50});
            // PUSHA pushes AX CX DX BX SP BP SI DI: DI lowest.
            ExpectResults(m, 16,
                          {pattern(7), pattern(6), pattern(5), kStack, pattern(4), pattern(3), pattern(2), pattern(1)});
            ExpectResults(m, 24,
                          {pattern(1), pattern(2), pattern(3), pattern(4), kStack, pattern(5), pattern(6), pattern(7)});
            // ENTER 16,2 from SP = 0x7000 with BP = 0x6800: the old BP at
            // 0x7000 - w, the marker copied from 0x6800 - w below it, then
            // the new frame pointer, then 16 bytes.
            const u32 frame = kStack - w;
            ExpectResults(m, 32, {frame, frame - 2 * w - 16, 0xBEEF, frame, 0x6800, kStack});
            ExpectRegisters({frame, pattern(2), pattern(3), pattern(4), kStack, 0x6800, pattern(6), pattern(7)}, mask);
            EXPECT_EQ(X86Rflags, kFinalFlags);
        });
    }
}

}  // namespace
