// Programs that change mode, privilege or task, or stop the processor:
// LGDT, LMSW and a far JMP into protected mode; ring 3, a call gate, a
// denied port, a nested task and its IRET; a triple fault; 64-bit code
// above 4 GB reached by every kind of transfer; a real-mode IRETD with VM,
// VIF and VIP in its image; the emulator call at ring 0 and ring 3;
// interrupt hooks in real mode, one whose read faults; VMXON and XSAVES
// with operands that fault.
#include "cpu/access/access.h"
#include "cpu/models/catalogue.h"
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
    }, nullptr, kManySlices);
}

// The probe at 8000h stores the RIP LEA finds: 4 GB + 8000h through the
// alias, FFFFFFFF80008000h at the top. A RIP cut to 32 bits after the
// probe's first instruction would go on in the low copy and read 8000h.
TEST_F(ProgramTest, CodeAboveFourGigabytesKeepsItsRip) {
    RunEverywhere("rip64", Mode::Real, CGuestMachine::Stop::Halted, [&](CGuestMachine& m) {
        constexpr u32 kLow = 0x8000, kTopLow = 0x80008000, kAliasHigh = 1, kTopHigh = 0xFFFFFFFF;
        ExpectResults(m, 0,
                      {kLow, kAliasHigh,           // CALL through the alias
                       kTopLow, kTopHigh,          // CALL at the top
                       kTopLow, kTopHigh,          // INT 40h from compatibility code
                       kLow, kAliasHigh,           // RETF from compatibility code, then up
                       kTopLow, kTopHigh,          // IRETD from compatibility code, then up
                       kLow, kAliasHigh,           // IRETQ to the alias
                       kTopLow, kTopHigh,          // ring 3 after SYSRET
                       0x80008082, kTopHigh,       // RCX of the SYSCALL at the top
                       0x2B,                       // SYSRET's CS: STAR base 18h + 16, RPL 3
                       0x18});                     // the compatibility-mode CS
        EXPECT_EQ(X86LongSubMode, 1);
        EXPECT_EQ(X86Cpl, 0);
        EXPECT_EQ(X86RipMask, ~0ull);
    });
}

// PUSHFD shows neither VM nor RF, so VM's fate shows in the POPFD after
// PE: a VM bit taken from the image would put the processor into V86 mode
// at ring 3, where MOV EAX, CR0 faults.
TEST_F(ProgramTest, RealModeIretdKeepsVmVifAndVip) {
    RunEverywhere("realiretd", Mode::Real, CGuestMachine::Stop::Halted, [&](CGuestMachine& m) {
        ExpectResults(m, 0, {0x00000003, 0x00000003, 0x60000011, 0});
        EXPECT_EQ(X86CpuMode, 1u);
        EXPECT_EQ(X86Rflags & 0x1A0000, 0u);
    });
}

TEST_F(ProgramTest, EmulatorCallAtRingZeroIcebpAtRingThree) {
    for (Mode mode : {Mode::Protected32, Mode::Paged32}) {
        int calls = 0;
        RunEverywhere(
            "emucall32", mode, CGuestMachine::Stop::Halted,
            [&](CGuestMachine& m) {
                ExpectResults(m, 0,
                              {0xC0DE,     // the service answered at ring 0
                               0,          // no debug exception there
                               0x33, 1,    // ring 3: EAX untouched, one #DB
                               1,          // behind the one-byte F1h
                               0x1B,       // the ring-3 CS
                               0});
                EXPECT_EQ(calls, 1);
            },
            [&](CGuestMachine& m) {
                calls = 0;
                m.GetInterruptBus()->SetServiceHook(0x90, &calls, [](void* c, u32, u32, u32, emu::CCpuInterface*,
                                                                     u64* cycles) {
                    ++*static_cast<int*>(c);
                    X86Gpr[kRegRax] = 0xC0DE;
                    *cycles = 10;
                    return true;
                });
            });
    }
}

// What the hooks saw and did.
struct HookCalls {
    int service = 0, exception = 0, irq = 0;
};

TEST_F(ProgramTest, RealModeHooksSeeSoftwareInterruptsButNotExceptionsOrIrqs) {
    HookCalls calls;
    RunEverywhere(
        "hooks16", Mode::Real, CGuestMachine::Stop::Halted,
        [&](CGuestMachine& m) {
            ExpectResults(m, 0,
                          {0x600DF00D,   // the service's read
                           1,            // its read of DS:FFFEh: #GP
                           0x600DF00D,   // EAX as it was
                           1,            // the instruction after ran
                           1,            // #UD through the IVT
                           1,            // the IRQ ended the HLT
                           1});          // 31h's IVT handler, for the IRQ
            EXPECT_EQ(calls.service, 2);
            EXPECT_EQ(calls.exception, 0);
            EXPECT_EQ(calls.irq, 0);
            EXPECT_EQ(X86Rflags, kFinalFlags);
        },
        [&](CGuestMachine& m) {
            calls = {};
            emu::CInterruptBus* bus = m.GetInterruptBus();
            // Loads EAX from DS:SI, a place the guest chose: a read the
            // segment refuses is the guest's #GP.
            bus->SetInterruptHook(0x30, &calls, [](void* c, u32, u32, u32, emu::CCpuInterface*, u64* cycles) {
                ++static_cast<HookCalls*>(c)->service;
                u32 value = 0;
                if (!MemReadDwordChecked(&X86SegDs, static_cast<u16>(X86Gpr[kRegRsi]), &value)) return true;
                X86Gpr[kRegRax] = value;
                *cycles = 10;
                return true;
            });
            bus->SetInterruptHook(6, &calls, [](void* c, u32, u32, u32, emu::CCpuInterface*, u64*) {
                ++static_cast<HookCalls*>(c)->exception;
                return false;
            });
            bus->SetInterruptHook(0x31, &calls, [](void* c, u32, u32, u32, emu::CCpuInterface*, u64* cycles) {
                ++static_cast<HookCalls*>(c)->irq;
                *cycles = 10;
                return true;
            });
            m.requests.push_back({0x31, 0});
        });
}

// Each fault is the guest's and the instruction after it runs. The page
// walk ignores bits 63:48, so the non-canonical operand faults where its
// low 48 bits lead: no PML4 entry 256.
TEST_F(ProgramTest, VmxonAndXsavesWithOperandsThatFaultResumeBehindThem) {
    RunEverywhere(
        "operands64", Mode::Long64, CGuestMachine::Stop::Halted,
        [&](CGuestMachine& m) {
            ExpectResults(m, 0,
                          {4,                     // faults taken
                           14, 0, 0, 0x8000,      // VMXON [0000800000000000h]
                           14, 0, 0x300000, 0,    // VMXON on the page not present
                           6, 0, 0, 0,            // XSAVES [0000800000000000h]
                           14, 0, 0x300000, 0,    // XSAVES's displacement on it
                           0, 0});                // VMXON, VMXOFF: VMsucceed
            EXPECT_EQ(X86VmxOperation, 0);
            EXPECT_EQ(X86Rflags, kFinalFlags);
        },
        [&](CGuestMachine& m) {
            // Sandy Bridge has VMX and XSAVE; the program stays in RAM.
            CpuModelCode = 0x7980;
            ASSERT_TRUE(m.Enter(Mode::Long64, kLoad, kStack));
        });
    CpuModelCode = kX86DefaultModelCode;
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
