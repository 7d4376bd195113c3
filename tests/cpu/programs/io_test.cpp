// IN/OUT/INS/OUTS at every width (io.inc): the accesses the logging
// device sees, in order, and what the reads leave in registers and memory.
#include "program_fixture.h"

namespace {

using namespace programs;
using guest::PortAccess;
using guest::PortReadValue;

// Builds the exact list of port accesses a guest program must make, then runs it in four modes and
// compares the whole log, the result slots and the bytes stored in memory. Reads are predicted
// with PortReadValue for both the log and the data. One list serves every run, as each starts on a
// fresh machine.
struct IoCase {
    const char* program;
    Mode mode;
};

TEST_F(ProgramTest, PortInstructionsReachTheDeviceInOrder) {
    constexpr u32 kText = 0x7D80;
    std::vector<PortAccess> log = {
        {true, 0xE0, 1, 0x12},
        {true, 0xE2, 2, 0x3456},
        {true, 0xE4, 4, 0x789ABCDE},
        {true, 0xE6, 1, 0x9A},
        {false, 0xE1, 1, PortReadValue(0xE1, 1)},
        {false, 0xE6, 2, PortReadValue(0xE6, 2)},
        {false, 0xE8, 4, PortReadValue(0xE8, 4)},
    };
    for (int i = 0; i < 4; ++i) log.push_back({false, 0xEA, 1, PortReadValue(0xEA, 1)});
    for (int i = 0; i < 3; ++i) log.push_back({false, 0xEC, 2, PortReadValue(0xEC, 2)});
    for (u32 ch : {u32{'A'}, u32{'B'}, u32{'C'}}) log.push_back({true, 0xEE, 1, ch});
    // Little-endian, so after the three letters the text holds 11 22, then 33 44 55 66.
    log.push_back({true, 0xEE, 2, 0x2211});
    log.push_back({true, 0xEE, 4, 0x66554433});

    const IoCase cases[] = {
        {"io16", Mode::Real},
        {"io16", Mode::Protected16},
        {"io32", Mode::Protected32},
        {"io32", Mode::Paged32},
    };
    for (const IoCase& c : cases) {
        RunEverywhere(c.program, c.mode, CGuestMachine::Stop::Halted, [&](CGuestMachine& m) {
            EXPECT_EQ(m.portLog, log);
            // The last five slots are end addresses: 0x4000 plus 4 bytes, 0x4010 plus 3 words, and
            // kText after 3, 2 and 4 more bytes.
            ExpectResults(m, 0,
                          {PortReadValue(0xE1, 1), PortReadValue(0xE6, 2), PortReadValue(0xE8, 4), 0x4004, 0x4016,
                           kText + 3, kText + 5, kText + 9});
            for (u32 i = 0; i < 4; ++i) EXPECT_EQ(m.Get<u8>(0x4000 + i), PortReadValue(0xEA, 1));
            for (u32 i = 0; i < 3; ++i) EXPECT_EQ(m.Get<u16>(0x4010 + 2 * i), PortReadValue(0xEC, 2));
            // A fifth byte read would land here.
            EXPECT_EQ(m.Get<u8>(0x4004), 0);
            EXPECT_EQ(X86Rflags, kFinalFlags);
        });
    }
}

}  // namespace
