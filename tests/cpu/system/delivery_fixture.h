// Protected, long, V86 and real-mode set-ups over the descriptor tables of
// SystemFixture, for the delivery and IRET tests: a GDT of flat code and
// data segments at every level, TSSs with inner stacks, IDT gates, and
// reads of what landed on a stack.
#pragma once

#include "cpu/system/installers.h"
#include "cpu/system/system.h"
#include "cpu/system/system_steps.h"
#include "descriptor_builder.h"

// What a failed delivery or IRET leaves as it was.
struct Snapshot {
    u64 rsp = X86Gpr[kRegRsp], rip = X86Rip, flags = X86Rflags, ssBase = X86SegSs.Base;
    u16 cs = X86SegCs.Selector, ss = X86SegSs.Selector;
    u8 cpl = X86Cpl;
    u32 mode = X86CpuMode;
    i32 subMode = X86LongSubMode, budget = CpuCycleBudget;
    // The mode switches of a V86 round trip charge their cycles.
    void ExpectUnchanged(bool budgetToo = true) const {
        EXPECT_EQ(X86Gpr[kRegRsp], rsp);
        EXPECT_EQ(X86Rip, rip);
        EXPECT_EQ(X86Rflags, flags);
        EXPECT_EQ(X86SegCs.Selector, cs);
        EXPECT_EQ(X86SegSs.Selector, ss);
        EXPECT_EQ(X86SegSs.Base, ssBase);
        EXPECT_EQ(X86Cpl, cpl);
        EXPECT_EQ(X86CpuMode, mode);
        EXPECT_EQ(X86LongSubMode, subMode);
        if (budgetToo) {
            EXPECT_EQ(CpuCycleBudget, budget);
        }
    }
};

class DeliveryFixture : public SystemFixture {
public:
    // GDT selectors (RPL as used).
    static constexpr u16 kCode0 = 0x08, kData0 = 0x10, kCode3 = 0x1B, kData3 = 0x23, kTss = 0x28, kCode16 = 0x30,
                         kConforming0 = 0x38, kCode64 = 0x40, kCode64User = 0x4B, kTss64 = 0x50, kData16 = 0x60,
                         kCodeAbsent = 0x68, kCodeLongBig = 0x70, kCompat0 = 0x78, kData1 = 0x81, kTss16 = 0x88,
                         kTaskTss = 0x90, kCode1 = 0x99, kCode16Ring0 = 0xA0;
    // Stack tops: the interrupted code's and the inner ones of the TSSs.
    static constexpr u32 kStack = 0x208000, kStack0 = 0x20C000, kStack1 = 0x20E000, kIst3 = 0x210008;
    static constexpr u32 kTss32At = kTssAddress, kTss16At = kTssAddress + 0x1000, kTss64At = kTssAddress + 0x2000,
                         kTaskTssAt = kTssAddress + 0x3000;
    static constexpr u32 kHandler = 0x12345678;

    void SetUp() override {
        // A budget above the slice total would run the cycle count
        // backwards for the processor the fixture builds.
        CpuCycleBudget = CpuSliceTotal = 0;
        SystemFixture::SetUp();
        using namespace desc;
        PutDescriptor(kCode0, Code(0, 0xFFFFF, 0));
        PutDescriptor(kData0, Data(0, 0xFFFFF, 0));
        PutDescriptor(kCode3, Code(0, 0xFFFFF, 3));
        PutDescriptor(kData3, Data(0, 0xFFFFF, 3));
        PutDescriptor(kCode16, Code(0, 0xFFFF, 0, kTypeCodeXr, 0));
        PutDescriptor(kConforming0, Code(0, 0xFFFFF, 0, kTypeCodeXrc));
        PutDescriptor(kCode64, Code(0, 0xFFFFF, 0, kTypeCodeXr, kG | kL));
        PutDescriptor(kCode64User, Code(0, 0xFFFFF, 3, kTypeCodeXr, kG | kL));
        PutDescriptor(kData16, Data(0, 0xFFFF, 0, kTypeDataRw, 0));
        PutDescriptor(kCodeAbsent, Code(0, 0xFFFFF, 0, kTypeCodeXr, kG | kD, false));
        PutDescriptor(kCodeLongBig, Code(0, 0xFFFFF, 0, kTypeCodeXr, kG | kD | kL));
        PutDescriptor(kCompat0, Code(0, 0xFFFFF, 0));
        PutDescriptor(kData1, Data(0, 0xFFFFF, 1));
        PutDescriptor(kCode1, Code(0, 0xFFFFF, 1));
        PutDescriptor(kCode16Ring0, Code(0, 0xFFFF, 0, kTypeCodeXr, 0));
        std::memset(X86CycleTable, 0, sizeof(X86CycleTable));
        X86CycleTable[0xCD * 2] = 7;
        X86EflagsMask = 0x2F7FD5;
        CpuCycleBudget = 1000;
        X86Executing = 1;
    }
    void TearDown() override {
        X86Executing = 0;
        AccessFixture::TearDown();
    }

    static void Flat(u16 code, u16 data) {
        Install(X86SegCs, code, GetDescriptor(code));
        for (X86SegmentRegister* s : {&X86SegSs, &X86SegDs, &X86SegEs, &X86SegFs, &X86SegGs})
            Install(*s, data, GetDescriptor(data));
    }
    // Legacy protected mode at cpl on flat segments, a 32-bit TSS with its
    // inner stacks (ESP0, SS0 = kData0; ESP1, SS1 = kData1) and IF set.
    void Protected(u8 cpl, u32 esp = kStack) {
        ProtectedMode(cpl);
        Flat(cpl == 3 ? kCode3 : kCode0, cpl == 3 ? kData3 : kData0);
        Tss32Image t;
        t.esp[0] = kStack0;
        t.ss[0] = kData0;
        t.esp[1] = kStack1;
        t.ss[1] = kData1;
        WriteTss32(kTss32At, t);
        PutDescriptor(kTss, desc::System(desc::kTss32Busy, kTss32At, 0x67));
        LoadTaskRegister(kTss, GetDescriptor(kTss));
        X86Gpr[kRegRsp] = esp;
        X86Rflags = 0x202;
        X86Rip = 0x1000;
        x86sys::InstallSetsForMode();
    }
    // Long mode (64-bit code, or compatibility code with sub-mode -1) at
    // cpl, with a 64-bit TSS: RSP0 = kStack0, IST3 = kIst3.
    void Long(i32 subMode, u8 cpl, u64 rsp = kStack) {
        EnterLongMode(subMode);
        X86Msr.efer |= 0x500;
        X86Cpl = cpl;
        if (subMode > 0) {
            Flat(cpl == 3 ? kCode64User : kCode64, cpl == 3 ? kData3 : kData0);
        } else {
            Flat(cpl == 3 ? kCode3 : kCompat0, cpl == 3 ? kData3 : kData0);
        }
        Tss64Image t;
        t.rsp[0] = kStack0;
        t.ist[3] = kIst3;
        WriteTss64(kTss64At, t);
        PutDescriptor(kTss64, desc::System64(desc::kTss64Busy, kTss64At, 0x67));
        LoadTaskRegister(kTss64, GetDescriptor(kTss64));
        SetIdt(kIdtAddress, 0xFFF);
        X86Gpr[kRegRsp] = rsp;
        X86Rflags = 0x202;
        X86Rip = 0x1000;
        x86sys::InstallSetsForMode();
    }
    // Virtual-8086 mode with IOPL iopl: CS 0x1000, SS 0x2000, DS 0x3000,
    // ES 0x4000, FS 0x5000, GS 0x6000; the 32-bit TSS of Protected.
    void V86(u32 iopl) {
        Protected(0);
        const u16 selectors[] = {0x4000, 0x1000, 0x2000, 0x3000, 0x5000, 0x6000};
        for (int i = 0; i < 6; ++i) X86SegmentTable[i]->Selector = selectors[i];
        X86Rflags = 0x20202 | iopl << 12;
        X86EnterV86Mode(1);
        X86Gpr[kRegRsp] = 0xFFF0;
        X86Rip = 0x100;
    }
    // Real mode with the IVT at 0, SS:SP at 0x2000:0xFFF0.
    void Real() {
        X86CpuMode = 0;
        X86Cr0 &= ~1ull;
        X86Cpl = 0;
        for (int i = 0; i < 6; ++i) {
            X86SegmentRegister& s = *X86SegmentTable[i];
            s.Selector = i == 1 ? 0x1000 : 0x2000;
            s.Base = static_cast<u64>(s.Selector) << 4;
            Seg(s, s.Base, 0, 0xFFFF, kDataRw);
        }
        SetIdt(0, 0x3FF);
        X86Gpr[kRegRsp] = 0xFFF0;
        X86Rflags = 0x302;
        X86Rip = 0x100;
        x86sys::InstallSetsForMode();
    }

    // A second task at kTaskTssAt entering flat ring-0 code at 0x4000 with
    // ESP kStack1; its descriptor (of type) at kTaskTss.
    static void TargetTask(u8 type) {
        Tss32Image task;
        task.eip = 0x4000;
        task.cs = kCode0;
        task.ss_ = kData0;
        task.esp_ = kStack1;
        task.ds = task.es = task.fs = task.gs = kData0;
        task.eflags = 2;
        WriteTss32(kTaskTssAt, task);
        PutDescriptor(kTaskTss, desc::System(type, kTaskTssAt, 0x67));
    }

    // Frame contents, upwards from a stack address.
    static u32 Dword(u64 at, u32 index) { return Get<u32>(at + 4 * index); }
    static u16 Word(u64 at, u32 index) { return Get<u16>(at + 2 * index); }
    static u64 Qword(u64 at, u32 index) { return Get<u64>(at + 8 * index); }

    // For the set-up lambdas of case tables.
    void Paged(Paging paging) { EnablePaging(paging); }
    void Unmap(u64 linear) {
        Map(linear, 0, 0);
        FlushAll();
    }
};
