// The hardware task switch between 32- and 16-bit TSSs for each reason:
// the outgoing state in the old TSS, busy bits, back link, NT, CR0.TS and
// DR7, the new task's registers and segments; TSS limits; a failing load
// in the new task raising #TS after the switch; the cycle charge of the
// far transfers that switch.
#include <gtest/gtest.h>

#include "cpu/system/system.h"
#include "descriptor_builder.h"

namespace {

using namespace desc;

constexpr u16 kCode0 = 0x08, kData0 = 0x10, kCode16 = 0x18, kData16 = 0x20, kLdtSel = 0x60, kOldTss = 0x70,
              kNewTss = 0x78, kTaskGateSel = 0x80;
constexpr u64 kNt = 1ull << 14;

class TaskSwitchTest : public SystemFixture {
protected:
    static constexpr u32 kOldBase = kTssAddress;
    static constexpr u32 kNewBase = kTssAddress + 0x1000;

    void SetUp() override {
        SystemFixture::SetUp();
        Prepare();
    }

    // The outgoing task's state, afresh for each case.
    void Prepare() {
        ClearFaults();
        std::memset(Ram() + kTssAddress, 0, 0x2000);
        X86Ldtr.Base = kLdtAddress;
        X86Ldtr.Limit = X86Ldtr.UpperBound = 0xFFFF;
        X86Ldtr.LowerBound = 0;
        X86Ldtr.Selector = 0;
        X86Cr3 = 0;
        PutDescriptor(kCode0, Code(0, 0xFFFFF, 0));
        PutDescriptor(kData0, Data(0, 0xFFFFF, 0));
        PutDescriptor(kCode16, Code(0x10000, 0xFFFF, 0, kTypeCodeXr, 0));
        PutDescriptor(kData16, Data(0x20000, 0xFFFF, 0, kTypeDataRw, 0));
        PutDescriptor(kLdtSel, System(kLdt, 0x40000, 0xFFF));
        ProtectedMode(0);
        LoadRegister(X86SegCs, kCode0, GetDescriptor(kCode0));
        for (X86SegmentRegister* s : {&X86SegSs, &X86SegDs, &X86SegEs, &X86SegFs, &X86SegGs})
            LoadRegister(*s, kData0, GetDescriptor(kData0));
        for (int r = 0; r < 16; ++r) X86Gpr[r] = 0xABCD000000000000ull | (0xA0u + r);
        X86Rip = 0x5555;
        X86Rflags = 0x4002 | 0x10000;  // NT and RF
        X86Dr[7] = 0xFFFFFFFF;
        X86Cr0 = 0x11;
        CpuCycleBudget = 1000;
    }

    // The outgoing task: its TSS and the task register on it.
    void OldTask(bool tss32, u32 limit) {
        const u64 d = System(tss32 ? kTss32Busy : kTss16Busy, kOldBase, limit);
        PutDescriptor(kOldTss, d);
        LoadTaskRegister(kOldTss, d);
    }

    // The incoming task's image.
    static Tss32Image New32() {
        Tss32Image t;
        t.eip = 0x1234;
        t.eflags = 0x00000202 | 0x40000;  // IF, AC
        t.eax = 0x11111111;
        t.ecx = 0x22222222;
        t.edx = 0x33333333;
        t.ebx = 0x44444444;
        t.esp_ = 0x200000;
        t.ebp = 0x66666666;
        t.esi = 0x77777777;
        t.edi = 0x88888888;
        t.cs = kCode0;
        t.ss_ = kData0;
        t.ds = t.es = t.fs = t.gs = kData0;
        t.cr3 = 0x3000;
        return t;
    }
    static Tss16Image New16() {
        Tss16Image t;
        t.ip = 0x1234;
        t.flags = 0x0202;
        t.ax = 0x1111;
        t.cx = 0x2222;
        t.dx = 0x3333;
        t.bx = 0x4444;
        t.sp_ = 0x8000;
        t.bp = 0x6666;
        t.si = 0x7777;
        t.di = 0x8888;
        t.cs = kCode16;
        t.ss_ = kData16;
        t.ds = t.es = kData0;
        return t;
    }
    static constexpr i32 kOk = -1;
};

// The four reasons with 32-bit and 16-bit TSSs on both sides.
TEST_F(TaskSwitchTest, ReasonsAndFormats) {
    struct Case {
        const char* name;
        bool old32, new32;
        u32 kind;
    };
    const Case cases[] = {
        {"JMP, 32 to 32", true, true, kTaskSwitchJmp},
        {"CALL, 32 to 32", true, true, kTaskSwitchCall},
        {"interrupt, 32 to 32", true, true, kTaskSwitchInterrupt},
        {"IRET, 32 to 32", true, true, kTaskSwitchIret},
        {"JMP, 16 to 32", false, true, kTaskSwitchJmp},
        {"CALL, 32 to 16", true, false, kTaskSwitchCall},
        {"IRET, 16 to 16", false, false, kTaskSwitchIret},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare();
        OldTask(c.old32, c.old32 ? 0x67 : 0x2B);
        if (c.new32) {
            WriteTss32(kNewBase, New32());
        } else {
            WriteTss16(kNewBase, New16());
        }
        const bool iret = c.kind == kTaskSwitchIret;
        const bool nests = c.kind == kTaskSwitchCall || c.kind == kTaskSwitchInterrupt;
        // IRET returns to a busy task, the others enter an available one.
        const u8 type = c.new32 ? (iret ? kTss32Busy : kTss32) : (iret ? kTss16Busy : kTss16);
        const u64 d = System(type, kNewBase, c.new32 ? 0x67 : 0x2B);
        PutDescriptor(kNewTss, d);
        EXPECT_TRUE(X86TaskSwitch(X86Tr, kNewTss, static_cast<u32>(d), static_cast<u32>(d >> 32), c.kind));
        EXPECT_EQ(TopVector(), kOk);

        // The outgoing task, with NT clear when it is left by IRET.
        const u32 savedFlags = static_cast<u32>(0x14002 & (iret ? ~kNt : ~0ull));
        if (c.old32) {
            const Tss32Image old = ReadTss32(kOldBase);
            EXPECT_EQ(old.eip, 0x5555u);
            EXPECT_EQ(old.eflags, savedFlags);
            EXPECT_EQ(old.eax, 0xA0u);
            EXPECT_EQ(old.edi, 0xA7u);
            EXPECT_EQ(old.cs, kCode0);
            EXPECT_EQ(old.gs, kData0);
        } else {
            const Tss16Image old = ReadTss16(kOldBase);
            EXPECT_EQ(old.ip, 0x5555);
            EXPECT_EQ(old.flags, static_cast<u16>(savedFlags));
            EXPECT_EQ(old.ax, 0xA0);
            EXPECT_EQ(old.ds, kData0);
        }
        // Busy bits: the old task keeps its own unless left by JMP or IRET.
        const bool oldBusy = (GetDescriptor(kOldTss) >> 41) & 1;
        EXPECT_EQ(oldBusy, c.kind == kTaskSwitchCall || c.kind == kTaskSwitchInterrupt);
        EXPECT_TRUE((GetDescriptor(kNewTss) >> 41) & 1);
        // The back link and NT for a nested task.
        const u16 backLink = Get<u16>(kNewBase);
        EXPECT_EQ(backLink, nests ? kOldTss : 0);
        EXPECT_EQ((X86Rflags & kNt) != 0, nests);
        EXPECT_EQ(X86Cr0 & 8, 8u);
        EXPECT_EQ(X86Dr[7], 0xFFFFFEAAu);
        EXPECT_EQ(X86FpuTrapFlag, 1);
        EXPECT_EQ(X86Tr.Selector, kNewTss);
        EXPECT_EQ(X86Tr.Base, kNewBase);
        EXPECT_EQ((X86Tr.Attributes & kSegBig) != 0, c.new32);
        EXPECT_EQ(JitCodePos, kJitNoPosition);
        if (c.new32) {
            EXPECT_EQ(X86Rip, 0x1234u);
            // The writable flags come from the image.
            EXPECT_EQ(X86Rflags & ~kNt, 0x40202u);
            EXPECT_EQ(X86Gpr[kRegRax], 0xABCD000011111111ull);
            EXPECT_EQ(X86Gpr[kRegRsp], 0xABCD000000200000ull);
            EXPECT_EQ(X86Gpr[kRegRdi], 0xABCD000088888888ull);
            EXPECT_EQ(X86Cr3, 0x3000u);
            EXPECT_EQ(X86SegFs.Selector, kData0);
            EXPECT_EQ(X86SegCs.Selector, kCode0);
        } else {
            EXPECT_EQ(X86Rip, 0x1234u);
            // Writable flags above bit 15 become 0.
            EXPECT_EQ(X86Rflags & ~kNt, 0x202u);
            EXPECT_EQ(X86Gpr[kRegRax], 0xABCD000000001111ull);
            EXPECT_EQ(X86Gpr[kRegRsp], 0xABCD000000008000ull);
            EXPECT_EQ(X86SegCs.Selector, kCode16);
            EXPECT_EQ(X86SegCs.Base, 0x10000u);
            EXPECT_EQ(X86SegSs.Base, 0x20000u);
            // A 16-bit task has no FS and GS.
            EXPECT_EQ(X86SegFs.Selector, 0);
            EXPECT_EQ(X86SegFs.Attributes, 0u);
            EXPECT_EQ(X86SegGs.Attributes, 0u);
            EXPECT_EQ(X86Cr3, 0u);
        }
        EXPECT_EQ(X86Cpl, 0);
    }
}

// TSS limits: 0x67 and 0x2B are the smallest; G waives the check; an old
// TSS too short to save into refuses the switch with the new selector.
TEST_F(TaskSwitchTest, Limits) {
    struct Case {
        const char* name;
        bool new32;
        u32 newLimit;
        u8 flags;
        bool old32;
        u32 oldLimit;
        i32 vector;
    };
    const Case cases[] = {
        {"32-bit limit 0x67", true, 0x67, 0, true, 0x67, kOk},
        {"32-bit limit 0x66", true, 0x66, 0, true, 0x67, 10},
        {"32-bit limit 0x10 with G", true, 0x10, kG, true, 0x67, kOk},
        {"16-bit limit 0x2B", false, 0x2B, 0, true, 0x67, kOk},
        {"16-bit limit 0x2A", false, 0x2A, 0, true, 0x67, 10},
        {"old 32-bit limit 0x66", true, 0x67, 0, true, 0x66, 10},
        {"old 16-bit limit 0x2A", true, 0x67, 0, false, 0x2A, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare();
        OldTask(c.old32, c.oldLimit);
        if (c.new32) {
            WriteTss32(kNewBase, New32());
        } else {
            WriteTss16(kNewBase, New16());
        }
        const u64 d = System(c.new32 ? kTss32 : kTss16, kNewBase, c.newLimit, 0, c.flags);
        PutDescriptor(kNewTss, d);
        Put<u32>(kOldBase + 32, 0xCCCCCCCC);
        EXPECT_EQ(X86TaskSwitch(X86Tr, kNewTss, static_cast<u32>(d), static_cast<u32>(d >> 32), kTaskSwitchJmp),
                  c.vector == kOk);
        EXPECT_EQ(TopVector(), c.vector);
        if (c.vector != kOk) {
            EXPECT_EQ(TopCode(), kNewTss);
            // Nothing of either task changed.
            EXPECT_EQ(X86Tr.Selector, kOldTss);
            EXPECT_EQ(X86Rip, 0x5555u);
            EXPECT_EQ(Get<u32>(kOldBase + 32), 0xCCCCCCCCu);
            EXPECT_EQ(GetDescriptor(kNewTss), d);
            EXPECT_TRUE((GetDescriptor(kOldTss) >> 41) & 1);
        }
    }
}

// Loads of the new task that fail do not stop the switch: the register is
// left unusable and #TS(new TSS) follows in the new task.
TEST_F(TaskSwitchTest, FailingLoadsRaiseTsInTheNewTask) {
    struct Case {
        const char* name;
        u16 ldt, ds, ss;
        const X86SegmentRegister* nulled;
    };
    const Case cases[] = {
        {"good LDT", kLdtSel, kData0, kData0, nullptr},
        {"LDT selector naming code", kCode0, kData0, kData0, &X86Ldtr},
        {"DS naming a TSS", 0, kOldTss, kData0, &X86SegDs},
        {"null SS", 0, kData0, 0, &X86SegSs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare();
        OldTask(true, 0x67);
        Tss32Image t = New32();
        t.ldt = c.ldt;
        t.ds = c.ds;
        t.ss_ = c.ss;
        WriteTss32(kNewBase, t);
        const u64 d = System(kTss32, kNewBase, 0x67);
        PutDescriptor(kNewTss, d);
        X86InstructionAborted = 0;
        X86Executing = 1;
        EXPECT_TRUE(X86TaskSwitch(X86Tr, kNewTss, static_cast<u32>(d), static_cast<u32>(d >> 32), kTaskSwitchCall));
        X86Executing = 0;
        // The switch itself is complete.
        EXPECT_EQ(X86Tr.Selector, kNewTss);
        EXPECT_EQ(X86Rip, 0x1234u);
        EXPECT_EQ(Get<u16>(kNewBase), kOldTss);
        EXPECT_TRUE(X86Rflags & kNt);
        EXPECT_EQ(X86Cr0 & 8, 8u);
        if (!c.nulled) {
            EXPECT_EQ(TopVector(), kOk);
            EXPECT_EQ(X86Ldtr.Selector, kLdtSel);
            EXPECT_EQ(X86Ldtr.Base, 0x40000u);
            continue;
        }
        EXPECT_EQ(TopVector(), 10);
        EXPECT_EQ(TopCode(), kNewTss);
        // A fault of the new task: the switch is not restarted.
        EXPECT_EQ(X86InstructionAborted, 0);
        EXPECT_EQ(c.nulled->Attributes, 0u);
        EXPECT_GT(c.nulled->LowerBound, c.nulled->UpperBound);
    }
}

// Far JMP and CALL through a task gate or to a TSS: 200 cycles, floor 0;
// an EIP past the new CS limit faults in the new task.
TEST_F(TaskSwitchTest, FarTransfersSwitchTasks) {
    struct Case {
        const char* name;
        bool call;
        bool gate;
        i32 budget, budgetAfter;
        u16 cs;  // of the new task
        i32 vector;
    };
    const Case cases[] = {
        {"JMP to a TSS, budget 1000", false, false, 1000, 800, kCode0, kOk},
        {"JMP through a task gate, budget 150", false, true, 150, 0, kCode0, kOk},
        {"CALL through a task gate, budget 100", true, true, 100, 0, kCode0, kOk},
        {"CALL to a TSS, budget 201", true, false, 201, 1, kCode0, kOk},
        {"new EIP past the new CS limit", false, false, 1000, 800, kCode16, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare();
        OldTask(true, 0x67);
        Tss32Image t = New32();
        t.eip = 0x12345;
        t.cs = c.cs;
        WriteTss32(kNewBase, t);
        PutDescriptor(kNewTss, System(kTss32, kNewBase, 0x67));
        PutDescriptor(kTaskGateSel, Gate(kTaskGate, kNewTss, 0, 0));
        CpuCycleBudget = c.budget;
        const u16 target = c.gate ? kTaskGateSel : kNewTss;
        EXPECT_TRUE(c.call ? X86CallFar(target, 0, 0) : X86JmpFar(target, 0, 0));
        EXPECT_EQ(TopVector(), c.vector);
        if (c.vector != kOk) {
            EXPECT_EQ(TopCode(), 0u);
        }
        EXPECT_EQ(CpuCycleBudget, c.budgetAfter);
        EXPECT_EQ(X86Tr.Selector, kNewTss);
        EXPECT_EQ(X86Rip, 0x12345u);
        EXPECT_EQ(Get<u16>(kNewBase), c.call ? kOldTss : 0);
        // Nothing is pushed: ESP is the new task's.
        EXPECT_EQ(X86Gpr[kRegRsp], 0xABCD000000200000ull);
    }
}

}  // namespace
