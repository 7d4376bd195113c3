// Programs that change mode, privilege or task, or stop the processor:
// LGDT, LMSW and a far JMP into protected mode; ring 3, a call gate, a
// denied port, a nested task and its IRET; a triple fault; 64-bit code
// above 4 GB reached by every kind of transfer; a real-mode IRETD with VM,
// VIF and VIP in its image; the emulator call at ring 0 and ring 3;
// interrupt hooks in real mode, one whose read faults; VMXON and XSAVES
// with operands that fault; what each TLB invalidation keeps; the 48-bit
// canonical rules and CR4.LA57 on a model without 5-level paging.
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

// Each row arms a probe page (the TLB holds its translation to OLD, the
// PTE then names NEW) and reads it after one event: OLD while the TLB kept
// the translation, NEW once it dropped it. By the SDM (vol. 3A 4.10.4):
// MOV CR3 drops the ordinary entries of the PCID it names and keeps global
// pages and other PCIDs' entries; bit 63 with CR4.PCIDE drops nothing and
// is #GP(0) (reserved) without it; a MOV CR4 that changes PGE or clears
// PCIDE drops everything; INVLPG drops its page, global or not (this TLB
// holds one entry per page and set, so every PCID's goes); INVPCID 0 the
// address of the PCID, 1 that PCID's ordinary entries, 2 everything, 3
// every ordinary entry; a global page serves every PCID. INVPCID faults
// (#GP(0) for a type above 3, descriptor bits 63:12, a non-canonical type-0
// address, a PCID other than 0 without CR4.PCIDE; #UD for a register
// operand) and the faulting MOV CR3 leave the TLB as it was.
TEST_F(ProgramTest, EachTlbInvalidationKeepsWhatTheArchitectureKeeps) {
    constexpr u32 oldA = 0x600000, newA = 0x601000, oldB = 0x602000, oldC = 0x604000, newC = 0x605000;
    RunEverywhere(
        "tlb64", Mode::Long64, CGuestMachine::Stop::Halted,
        [&](CGuestMachine& m) {
            ExpectResults(m, 0,
                          {newA,          // 0 MOV CR3 without CR4.PCIDE
                           oldA,          // 1 MOV CR3 with bit 63 without CR4.PCIDE: #GP(0)
                           oldA,          // 2 INVPCID 1 of PCID 5 without CR4.PCIDE: #GP(0)
                           oldC,          // 3 MOV CR3 keeps a global page
                           newC,          // 4 CR4.PGE off and on
                           newA, oldB,    // 5, 6 INVLPG of A
                           newC,          // 7 INVLPG of a global page
                           oldA,          // 8 MOV CR3 of the PCID with bit 63
                           newA,          // 9 the same without bit 63
                           oldA,          // 10 PCID 2, back with bit 63
                           newA,          // 11 PCID 2, back without bit 63
                           oldC,          // 12 a global page under PCID 2
                           newA,          // 13 INVLPG under PCID 2
                           newA, oldB,    // 14, 15 INVPCID 0 (PCID 1, A)
                           oldB, oldC,    // 16, 17 INVPCID 1 (PCID 1): PCID 2's page, a global page
                           newA,          // 18 PCID 1's page
                           newA, newC,    // 19, 20 INVPCID 2
                           newA, oldC,    // 21, 22 INVPCID 3
                           oldA, oldA,    // 23, 24 INVPCID type 4, descriptor bits 63:12
                           oldA, oldA,    // 25, 26 non-canonical address, register operand
                           newC,          // 27 CR4.PCIDE cleared
                           6,             // faults taken
                           13, 0, 13, 0,  // rows 1, 2
                           13, 0, 13, 0, 13, 0, 6, 0});  // rows 23-26
            EXPECT_EQ(X86Rflags, kFinalFlags);
        },
        [&](CGuestMachine& m) {
            // Haswell reports PCID and INVPCID.
            CpuModelCode = 0x7B40;
            ASSERT_TRUE(m.Enter(Mode::Long64, kLoad, kStack));
            ASSERT_TRUE(X86FeatureWords.leaf1Ecx & (1u << 17));
            ASSERT_TRUE(X86FeatureWords.leaf7Ebx & (1u << 10));
        });
    CpuModelCode = kX86DefaultModelCode;
}

// Kaby Lake has no 5-level paging (SDM vol. 3A 4.1.1, CPUID.7.0:ECX[16]):
// CR4.LA57 is reserved, and linear addresses are canonical with 48 bits
// (vol. 1 3.3.7.1). A non-canonical address is #GP(0) for INVPCID type 0
// (vol. 2 INVPCID), WRMSR of IA32_FS_BASE and IA32_KERNEL_GS_BASE (vol. 4
// 2.1), WRGSBASE, and the target of JMP and RET (#GP(0) with RSP as it
// was); INVLPG of it is a no-op.
TEST_F(ProgramTest, WithoutFiveLevelPagingAddressesAreCanonicalWith48Bits) {
    RunEverywhere(
        "canonical64", Mode::Long64, CGuestMachine::Stop::Halted,
        [&](CGuestMachine& m) {
            ExpectResults(m, 0,
                          {0,                       // 0 CR4.LA57 stays clear
                           0x12345000, 0x00007FFF,  // 1, 2 the FS base kept
                           0, 0xFFFF8000,           // 3, 4 the GS base: kept (0), then taken
                           0,                       // 5 RSP kept by the refused RET
                           7,                       // faults taken
                           13, 0, 13, 0, 13, 0, 13, 0, 13, 0, 13, 0, 13, 0});
            EXPECT_EQ(X86Rflags, kFinalFlags);
            EXPECT_EQ(X86Cr4 & (1u << 12), 0u);
        },
        [&](CGuestMachine& m) {
            CpuModelCode = 0x7D90;
            ASSERT_TRUE(m.Enter(Mode::Long64, kLoad, kStack));
            ASSERT_EQ(X86FeatureWords.leaf7Ecx & (1u << 16), 0u);
            ASSERT_TRUE(X86FeatureWords.leaf7Ebx & (1u << 10));  // INVPCID
            ASSERT_TRUE(X86FeatureWords.leaf7Ebx & (1u << 0));   // FSGSBASE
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
