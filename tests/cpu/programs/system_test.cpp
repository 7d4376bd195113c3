// Programs that change mode, privilege or task, or stop the processor:
// LGDT, LMSW and a far JMP into protected mode; ring 3, a call gate, a
// denied port, a nested task and its IRET; a triple fault.
#include "program_fixture.h"

namespace {

using namespace programs;

TEST_F(ProgramTest, LgdtLmswAndAFarJumpEnterProtectedMode) {
    RunEverywhere("pmode", Mode::Real, CGuestMachine::Stop::Halted, [&](CGuestMachine& m) {
        // The reset machine status word (ET) with PE.
        ExpectResults(m, 0, {500500, 0x0011, 0x08, 0xCAFEBABE});
        EXPECT_EQ(X86CpuMode, 1u);
        EXPECT_EQ(X86SegCs.Selector, 0x08);
        EXPECT_NE(X86SegCs.Attributes & kSegBig, 0u);
        EXPECT_EQ(X86SegSs.Selector, 0x10);
        EXPECT_EQ(X86Rflags, kFinalFlags);
    });
}

TEST_F(ProgramTest, RingThreeCallGateDeniedPortAndNestedTask) {
    RunEverywhere("tasks", Mode::Protected32, CGuestMachine::Stop::Halted, [&](CGuestMachine& m) {
        ExpectResults(m, 0,
                      {0,                                  // CPL in the gate
                       100 + 23,                           // the copied parameters
                       0x1234, 3,                          // the gate's EAX, CPL after RETF
                       1, 0,                               // #GP for port 0xE5, error code 0
                       guest::PortReadValue(0xE4, 1),      // the allowed port
                       0x7A5C, 0x4000, 0x28,               // the task ran nested, linked back
                       3, 0x5000,                          // ring 3 again, parameters released
                       0x89,                               // the second TSS available again
                       0});                                // the exit gate runs at ring 0
        // The denied port never reached the device.
        EXPECT_EQ(m.portLog, (std::vector<guest::PortAccess>{{false, 0xE4, 1, guest::PortReadValue(0xE4, 1)}}));
        EXPECT_EQ(X86Tr.Selector, 0x28);
        EXPECT_EQ(X86Cpl, 0);
        EXPECT_EQ(X86Rflags, kFinalFlags);
    });
}

TEST_F(ProgramTest, ATripleFaultShutsTheProcessorDown) {
    RunEverywhere("triple", Mode::Protected32, CGuestMachine::Stop::Shutdown, [&](CGuestMachine& m) {
        ExpectResults(m, 0, {1});
        EXPECT_EQ(X86Halted, 1);
        EXPECT_EQ(X86PendingExceptionStack.topVector, -1);
        // Shut down, the processor fetches nothing more.
        const u64 rip = X86Rip;
        EXPECT_EQ(m.cpu->Run(1000), 1000);
        EXPECT_EQ(X86Rip, rip);
    });
}

}  // namespace
