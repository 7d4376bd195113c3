// Segment-register transfers and ARPL, IN/OUT/INS/OUTS on the logging
// device, software interrupts, far transfers and BOUND, the flag-register
// instructions and HLT, one instruction at a time.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu/system/installers.h"
#include "instruction_fixture.h"

namespace {

using namespace interp_test;
using guest::PortAccess;
using guest::PortReadValue;

constexpr u64 kTf = 0x100, kIf = 0x200, kZf = 0x40, kOf = 0x800, kVm = 1ull << 17, kVif = 1ull << 19;

using SystemOpsTest = InstructionTest;

TEST_F(SystemOpsTest, SegmentRegisterTransfers) {
    const Case cases[] = {
        {"PUSH ES with a 32-bit operand zero-extends", Mode::Real, {0x66, 0x06}, {{RSP, 0x12340006}},
         {{RSP, 0x12340002}}, -1, 0x0002, 0x0000ABCD, [] { X86LoadSegmentRegister(X86SegEs, 0xABCD, 1); }},
        {"POP DS in real mode", Mode::Real, {0x1F}, {{RSP, 0x7000}}, {{RSP, 0x7002}}},
        {"POP DS beyond the GDT leaves ESP", Mode::Protected32, {0x1F}, {{RSP, 0x7000}}, {}, 13},
        {"MOV CS, AX is invalid", Mode::Real, {0x8E, 0xC8}, {}, {}, 6},
        {"MOV segment 6 is invalid", Mode::Real, {0x8E, 0xF0}, {}, {}, 6},
        {"MOV AX, segment 6 is invalid", Mode::Real, {0x8C, 0xF0}, {}, {}, 6},
        {"MOV EAX, DS zero-extends", Mode::Long64, {0x8C, 0xD8}, {{RAX, ~0ull}}, {{RAX, guest::kData32}}},
        {"MOV AX, CS keeps bits 16-63", Mode::Protected32, {0x66, 0x8C, 0xC8}, {{RAX, ~0ull}},
         {{RAX, 0xFFFFFFFFFFFF0000 | guest::kCode32}}},
        {"MOV [EBX], DS writes a word", Mode::Protected32, {0x8C, 0x1B}, {}, {}, -1, kData, 0xFFFF0000 | guest::kData32},
        {"C5 with mod 3 is VEX", Mode::Protected32, {0xC5, 0xF8, 0x77}, {}, {}, 6},
        {"ARPL raises the RPL", Mode::Protected32, {0x63, 0xC8}, {{RAX, 0x1238}, {RCX, 0x0003}}, {{RAX, 0x123B}}},
        {"ARPL with equal RPLs writes nothing", Mode::Protected32, {0x63, 0x0B}, {{RCX, 0x0001}}, {}, -1, kData,
         0xFFFF0001},
        {"ARPL in real mode", Mode::Real, {0x63, 0xC8}, {}, {}, 6},
    };
    for (const Case& c : cases) {
        Put<u32>(kData, 0xFFFF0001);
        Put<u16>(0x7000, 0x2000);
        RunCase(c);
    }
}

TEST_F(SystemOpsTest, FarPointersLoadTheirSegment) {
    Enter(Mode::Real);
    Put<u32>(kData, 0x20001234);
    Interpret({0xC4, 0x07});
    EXPECT_EQ(X86SegEs.Selector, 0x2000);
    EXPECT_EQ(X86SegEs.Base, 0x20000u);
    // LDS with 32-bit operands: offset 4 bytes, then the selector.
    Enter(Mode::Protected32);
    Put<u32>(kData, 0x56781234);
    Put<u16>(kData + 4, guest::kData16);
    Interpret({0xC5, 0x03});
    EXPECT_EQ(Pending(), -1);
    EXPECT_EQ(X86Gpr[kRegRax], 0x56781234u);
    EXPECT_EQ(X86SegDs.Selector, guest::kData16);
    // A selector past the GDT: #GP, the register as it was.
    Put<u16>(kData + 4, 0x100);
    X86Gpr[kRegRbx] = kData;
    X86Gpr[kRegRax] = 7;
    Interpret({0xC5, 0x03});
    EXPECT_EQ(Pending(), 13);
    EXPECT_EQ(X86Gpr[kRegRax], 7u);
}

// Loading SS keeps interrupts and the single-step trap off until after
// the next instruction: the trap of this one is dropped and a block exit
// asked for.
TEST_F(SystemOpsTest, LoadingSsHoldsOffInterruptsAndTheTrap) {
    for (const Bytes& code : {Bytes{0x17}, Bytes{0x8E, 0xD0}}) {
        Enter(Mode::Real);
        X86Gpr[kRegRsp] = 0x7000;
        X86Gpr[kRegRax] = 0;
        Put<u16>(0x7000, 0);
        X86Rflags = 0x2 | kTf;
        X86InterruptShadow = 0;
        Interpret(code);
        EXPECT_EQ(X86InterruptShadow, 1);
        EXPECT_EQ(X86TrapPending, 0);
        EXPECT_EQ(Pending(), 1000);
    }
}

TEST_F(SystemOpsTest, ModelGates) {
    struct Gate {
        u32 model;
        Bytes code;
        i32 vector;
    };
    const Gate gates[] = {
        {0x2100, {0x8E, 0xE0}, 6},  {0x3100, {0x8E, 0xE0}, -1}, {0x2100, {0x8C, 0xE0}, -1},
        {0x1FFF, {0x6C}, 6},        {0x2000, {0x6C}, -1},       {0x1FFF, {0xE4, 0xE0}, -1},
        {0x1FFF, {0x62, 0x07}, 6},  {0x1FFF, {0x63, 0xC8}, 6},  {0x4FFF, {0xD6}, -1},
    };
    for (const Gate& g : gates) {
        SCOPED_TRACE(testing::Message() << std::hex << g.model << " " << int(g.code[0]));
        Enter(Mode::Real);
        CpuModelCode = g.model;
        Put<u32>(kData, 0x7FFF0000);
        X86Gpr[kRegRbx] = kData;
        X86Gpr[kRegRdi] = 0x9100;
        X86Gpr[kRegRdx] = 0xE0;
        Interpret(g.code);
        EXPECT_EQ(Pending(), g.vector);
    }
    // SALC: AL from CF up to 0x4FFF models, unchanged after.
    for (u32 model : {0x4FFFu, 0x5000u}) {
        Enter(Mode::Protected32);
        CpuModelCode = model;
        X86Gpr[kRegRax] = 0x1234;
        X86Rflags = 0x3;
        Interpret({0xD6});
        EXPECT_EQ(X86Gpr[kRegRax], model == 0x4FFF ? 0x12FFu : 0x1234u);
    }
}

TEST_F(SystemOpsTest, PortsReachTheDevice) {
    Enter(Mode::Protected32);
    X86Gpr[kRegRax] = ~0ull;
    Interpret({0xE4, 0xE1});
    EXPECT_EQ(X86Gpr[kRegRax], 0xFFFFFFFFFFFFFF00ull | PortReadValue(0xE1, 1));
    X86Gpr[kRegRdx] = 0xE4;
    X86Gpr[kRegRax] = ~0ull;
    Interpret({0xED});
    EXPECT_EQ(X86Gpr[kRegRax], PortReadValue(0xE4, 4));
    X86Gpr[kRegRax] = 0xCAFE;
    Interpret({0x66, 0xEF});
    X86Gpr[kRegRax] = 0x12;
    Interpret({0xE6, 0xE8});
    // INSB stores at ES:EDI; OUTSB takes DS:ESI; REP OUTSB three bytes.
    X86Gpr[kRegRdi] = 0x9100;
    Interpret({0x6C});
    EXPECT_EQ(Get<u8>(0x9100), PortReadValue(0xE4, 1));
    EXPECT_EQ(X86Gpr[kRegRdi], 0x9101u);
    Put<u32>(0x9000, 0x00332211);
    X86Gpr[kRegRsi] = 0x9000;
    X86Gpr[kRegRcx] = 3;
    Interpret({0xF3, 0x6E});
    EXPECT_EQ(X86Gpr[kRegRcx], 0u);
    EXPECT_EQ(X86Gpr[kRegRsi], 0x9003u);
    const std::vector<PortAccess> want = {
        {false, 0xE1, 1, PortReadValue(0xE1, 1)}, {false, 0xE4, 4, PortReadValue(0xE4, 4)},
        {true, 0xE4, 2, 0xCAFE},                  {true, 0xE8, 1, 0x12},
        {false, 0xE4, 1, PortReadValue(0xE4, 1)}, {true, 0xE4, 1, 0x11},
        {true, 0xE4, 1, 0x22},                    {true, 0xE4, 1, 0x33},
    };
    EXPECT_EQ(machine->portLog, want);
}

TEST_F(SystemOpsTest, SoftwareInterruptsAndFarTransfersInRealMode) {
    Enter(Mode::Real);
    for (u32 v : {0x04u, 0x13u, 0x21u, 0x40u}) Put<u32>(v * 4, 0x10000000 | v);  // 1000:vector
    const struct {
        const char* name;
        Bytes code;
        u64 rdx, flags;
        u64 rip;
        u16 cs;
    } rows[] = {
        {"INT 21h", {0xCD, 0x21}, 0, 0x2, 0x21, 0x1000},
        {"INT 13h for drive 1 with the redirection is INT 40h", {0xCD, 0x13}, 0x01, 0x2, 0x40, 0x1000},
        {"INT 13h for drive 80h is INT 13h", {0xCD, 0x13}, 0x80, 0x2, 0x13, 0x1000},
        {"INTO with OF 0 does nothing", {0xCE}, 0, 0x2, kCode + 1, 0},
        {"INTO with OF 1", {0xCE}, 0, 0x2 | kOf, 0x04, 0x1000},
        {"F1 21h without a service hook passes", {0xF1, 0x21}, 0, 0x2, kCode + 2, 0},
        {"JMP FAR 2000:0010", {0xEA, 0x10, 0x00, 0x00, 0x20}, 0, 0x2, 0x10, 0x2000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Enter(Mode::Real);
        X86DisketteRedirect = 1;
        X86Gpr[kRegRsp] = 0x7000;
        X86Gpr[kRegRdx] = r.rdx;
        X86Rflags = r.flags;
        Interpret(r.code);
        EXPECT_EQ(Pending(), -1);
        EXPECT_EQ(X86Rip, r.rip);
        EXPECT_EQ(X86SegCs.Selector, r.cs);
    }
    // CALL FAR pushes CS:IP; RETF 2 returns and drops two more bytes; IRET
    // pops IP, CS and FLAGS.
    Enter(Mode::Real);
    X86Gpr[kRegRsp] = 0x7000;
    Interpret({0x9A, 0x34, 0x12, 0x00, 0x20});
    EXPECT_EQ(X86SegCs.Selector, 0x2000);
    EXPECT_EQ(X86Rip, 0x1234u);
    EXPECT_EQ(Get<u16>(0x6FFC), kCode + 5);
    EXPECT_EQ(Get<u16>(0x6FFE), 0);
    machine->Load(0x21234, {0xCA, 0x02, 0x00});
    Execute(0x1234);
    EXPECT_EQ(X86SegCs.Selector, 0);
    EXPECT_EQ(X86Rip, kCode + 5);
    EXPECT_EQ(X86Gpr[kRegRsp], 0x7002u);
    Put<u16>(0x7002, 0x0100);
    Put<u16>(0x7004, 0x0000);
    Put<u16>(0x7006, 0x0ED7);
    Interpret({0xCF});
    EXPECT_EQ(X86Rip, 0x100u);
    EXPECT_EQ(X86Rflags & 0xFFF, 0xED7u);
}

// F1h with a service byte is the emulator call only where firmware runs:
// real mode, CPL 0, and in V86 mode the ROMs' area C0000h-FFFFFh (the F1
// byte's linear address decides). Elsewhere it is the one-byte ICEBP of
// the 386 and later: vector 1 as an external event, whose gate in the
// empty IDT fails with #GP(1 * 8 + 2 + EXT) = #GP(0Bh), in V86 mode as
// above CPL 0 (no IOPL check: IOPL 0 there); the 286 has none (#UD, no
// error code).
TEST_F(SystemOpsTest, EmulatorCallOnlyWhereFirmwareRuns) {
    struct Row {
        const char* name;
        Mode mode;
        void (*setup)();
        int calls;
        i32 vector;
        u32 code;
        // V86 rows: CS and IP of the F1 byte, IOPL.
        bool v86 = false;
        u16 cs = 0;
        u16 ip = 0;
        u32 iopl = 3;
    };
    const Row rows[] = {
        {"real mode", Mode::Real, nullptr, 1, -1, 0},
        {"V86 mode, F000:E000", Mode::Protected32, nullptr, 1, -1, 0, true, 0xF000, 0xE000},
        {"V86 mode, C000:0000", Mode::Protected32, nullptr, 1, -1, 0, true, 0xC000, 0x0000},
        {"V86 mode, FFFF:000E", Mode::Protected32, nullptr, 1, -1, 0, true, 0xFFFF, 0x000E},
        {"V86 mode, 0000:7C00", Mode::Protected32, nullptr, 0, 13, 0x0B, true, 0x0000, 0x7C00},
        {"V86 mode, 0000:7C00, IOPL 0", Mode::Protected32, nullptr, 0, 13, 0x0B, true, 0x0000, 0x7C00, 0},
        {"V86 mode, B000:FFFF", Mode::Protected32, nullptr, 0, 13, 0x0B, true, 0xB000, 0xFFFF},
        {"V86 mode, FFFF:0010", Mode::Protected32, nullptr, 0, 13, 0x0B, true, 0xFFFF, 0x0010},
        {"protected mode, CPL 0", Mode::Protected32, nullptr, 1, -1, 0},
        {"protected mode, CPL 3", Mode::Protected32, [] { X86SetCpl(3); }, 0, 13, 0x0B},
        {"16-bit protected mode, CPL 1", Mode::Protected16, [] { X86SetCpl(1); }, 0, 13, 0x0B},
        {"64-bit mode, CPL 0", Mode::Long64, nullptr, 1, -1, 0},
        {"64-bit mode, CPL 3", Mode::Long64, [] { X86SetCpl(3); }, 0, 13, 0x0B},
        {"a 286 at CPL 3", Mode::Protected16,
         [] {
             CpuModelCode = 0x2000;
             X86SetCpl(3);
         },
         0, 6, ~0u},
    };
    int calls = 0;
    ASSERT_TRUE(machine->GetInterruptBus()->SetServiceHook(
        0x90, &calls, [](void* c, u32, u32, u32, emu::CCpuInterface*, u64* cycles) {
            ++*static_cast<int*>(c);
            *cycles = 10;
            return true;
        }));
    const u32 model = CpuModelCode;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Enter(r.mode);
        X86IdtrBase = 0;
        X86IdtrLimit = 0x3FF;
        if (r.setup) r.setup();
        u32 ip = kCode;
        if (r.v86) {
            for (X86SegmentRegister* s : {&X86SegCs, &X86SegSs, &X86SegDs, &X86SegEs, &X86SegFs, &X86SegGs})
                s->Selector = 0;
            X86SegCs.Selector = r.cs;
            X86Rflags = (X86Rflags & ~0x3000ull) | 0x20000 | (r.iopl << 12);
            X86EnterV86Mode(1);
            ASSERT_EQ(X86SegCs.Base, r.cs * 16u);
            ip = r.ip;
            machine->Load(r.cs * 16u + r.ip, {0xF1, 0x90});
        } else {
            machine->Load(kCode, {0xF1, 0x90});
        }
        calls = 0;
        Execute(ip);
        CpuModelCode = model;
        EXPECT_EQ(calls, r.calls);
        EXPECT_EQ(Pending(), r.vector);
        if (r.vector >= 0) {
            EXPECT_EQ(X86PendingExceptionStack.topErrorCode, r.code);
        } else if (r.v86) {
            EXPECT_EQ(X86Rip, r.ip + 2u);
        } else {
            EXPECT_EQ(X86Rip, kCode + 2u);
        }
    }
}

// In protected mode the redirection does not apply: INT 13h for drive 1
// ends where it ends without the redirection.
TEST_F(SystemOpsTest, DisketteRedirectionOnlyOutsideProtectedMode) {
    struct Outcome {
        i32 pending;
        u32 code;
        u64 rip;
        u16 cs;
    };
    auto run = [&](u8 redirect) {
        Enter(Mode::Protected32);
        X86DisketteRedirect = redirect;
        X86Gpr[kRegRdx] = 0x01;
        Interpret({0xCD, 0x13});
        return Outcome{Pending(), X86PendingExceptionStack.topErrorCode, X86Rip, X86SegCs.Selector};
    };
    const Outcome plain = run(0), redirected = run(1);
    X86DisketteRedirect = 0;
    EXPECT_EQ(redirected.pending, plain.pending);
    EXPECT_EQ(redirected.code, plain.code);
    EXPECT_EQ(redirected.rip, plain.rip);
    EXPECT_EQ(redirected.cs, plain.cs);
}

template <typename T>
void PutRam(u32 at, T v) {
    std::memcpy(emu::g_memoryTables.ramBase + at, &v, sizeof v);
}

TEST_F(SystemOpsTest, BoundComparesSignedLimits) {
    const auto wide = [] { PutRam<u32>(kData, 0x8000); };
    const auto narrow = [] { PutRam<u32>(kData, 0x00200010); };
    const auto dwords = [] { PutRam<u64>(kData, 0x7FFFFFFF80000001ull); };
    const Case cases[] = {
        {"BOUND AX with 8000 inside 8000..7FFF", Mode::Real, {0x62, 0x07}, {{RAX, 0x8000}}, {}, -1, 0, 0,
         [] { PutRam<u32>(kData, 0x7FFF8000); }},
        {"BOUND AX below 10..20", Mode::Real, {0x62, 0x07}, {{RAX, 0x0005}}, {}, 5, 0, 0, narrow},
        {"BOUND AX at the upper bound", Mode::Real, {0x62, 0x07}, {{RAX, 0x0020}}, {}, -1, 0, 0, narrow},
        {"BOUND AX above 8000..0000", Mode::Real, {0x62, 0x07}, {{RAX, 0x0001}}, {}, 5, 0, 0, wide},
        {"BOUND EAX below", Mode::Protected32, {0x62, 0x03}, {{RAX, 0x80000000}}, {}, 5, 0, 0, dwords},
        {"BOUND EAX inside", Mode::Protected32, {0x62, 0x03}, {{RAX, 0xFFFFFFFF}}, {}, -1, 0, 0, dwords},
        {"BOUND with a register operand", Mode::Real, {0x62, 0xC0}, {}, {}, 6},
    };
    for (const Case& c : cases) RunCase(c);
}

TEST_F(SystemOpsTest, FlagRegisterInstructions) {
    // PUSHF: 8 bytes in 64-bit code, 2 with 66; VM and RF read as 0.
    Enter(Mode::Long64);
    X86Gpr[kRegRsp] = 0x7000;
    X86Rflags = 0x2 | 0x10000 | kZf;
    Interpret({0x9C});
    EXPECT_EQ(X86Gpr[kRegRsp], 0x6FF8u);
    EXPECT_EQ(Get<u64>(0x6FF8), 0x2u | kZf);
    Interpret({0x66, 0x9C});
    EXPECT_EQ(X86Gpr[kRegRsp], 0x6FF6u);

    // SAHF and LAHF in 64-bit code need the feature.
    for (u32 feature : {0u, 1u}) {
        X86FeatureWords.ext1Ecx = feature;
        X86Gpr[kRegRax] = 0xFF00;
        X86Rflags = 0x2;
        Interpret({0x9E});
        EXPECT_EQ(Pending(), feature ? -1 : 6);
        if (feature) {
            EXPECT_EQ(X86Rflags, 0x2u | 0xD5);
        }
        Interpret({0x9F});
        EXPECT_EQ(Pending(), feature ? -1 : 6);
    }
    EXPECT_EQ(X86Gpr[kRegRax] >> 8 & 0xFF, 0xD7u);

    // POPF that sets TF asks for the next instruction to be single-stepped.
    Enter(Mode::Protected32);
    X86Gpr[kRegRsp] = 0x7000;
    Put<u32>(0x7000, 0x2 | kTf);
    Interpret({0x9D});
    EXPECT_EQ(Pending(), 1000);
    EXPECT_TRUE(X86Rflags & kTf);
}

// Below IOPL 3 in virtual-8086 mode the 16-bit PUSHF needs CR4.VME and
// shows VIF as IF with IOPL 3; PUSHFD is #GP(0).
TEST_F(SystemOpsTest, PushfInVirtual8086Mode) {
    for (bool vme : {false, true}) {
        for (const Bytes& code : {Bytes{0x9C}, Bytes{0x66, 0x9C}}) {
            Enter(Mode::Real);
            X86CpuMode = 2;
            X86Cpl = 3;
            X86Cr4 = vme ? 1 : 0;
            X86Gpr[kRegRsp] = 0x7000;
            X86Rflags = 0x2 | kVm | kVif;
            Interpret(code);
            const bool allowed = vme && code.size() == 1;
            EXPECT_EQ(Pending(), allowed ? -1 : 13) << vme << code.size();
            if (allowed) {
                EXPECT_EQ(Get<u16>(0x6FFE), 0x3000 | 0x2 | kIf);
            }
        }
    }
}

TEST_F(SystemOpsTest, InterruptFlagAndHalt) {
    Enter(Mode::Protected32);
    // STI turning IF on holds interrupts off for one instruction.
    X86Rflags = 0x2;
    X86InterruptShadow = 0;
    Interpret({0xFB});
    EXPECT_TRUE(X86Rflags & kIf);
    EXPECT_EQ(X86InterruptShadow, 1);
    X86InterruptShadow = 0;
    Interpret({0xFB});
    EXPECT_EQ(X86InterruptShadow, 0);
    // CLI at CPL 3 with IOPL 0.
    X86Cpl = 3;
    Interpret({0xFA});
    EXPECT_EQ(Pending(), 13);
    EXPECT_TRUE(X86Rflags & kIf);
    // HLT at CPL 3.
    Interpret({0xF4});
    EXPECT_EQ(Pending(), 13);
    // The repeat count: two passes, then the HLT stays next.
    X86Cpl = 0;
    X86HaltRepeatCount = 2;
    for (u32 rip : {kCode + 1, kCode + 1, kCode, kCode}) {
        Interpret({0xF4});
        EXPECT_EQ(X86Rip, rip);
        EXPECT_EQ(JitCodePos, kJitNoPosition);
    }
    X86HaltRepeatCount = -1;
    Interpret({0xF4});
    EXPECT_EQ(X86Rip, kCode + 1);
}

}  // namespace
