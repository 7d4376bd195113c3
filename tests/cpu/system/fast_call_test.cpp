// SYSCALL, SYSRET, SYSENTER and SYSEXIT per vendor and mode: the faults,
// CS and SS selectors, RIP, RSP, RCX/R11, flags, CPL and sub-mode. Intel
// runs SYSCALL and SYSRET only in 64-bit code; AMD also in legacy mode
// (EIP from STAR[31:0], no R11) and compatibility mode (RIP from CSTAR),
// and refuses SYSENTER and SYSEXIT in long mode.
#include <gtest/gtest.h>

#include "cpu/core/caches.h"
#include "cpu/system/system.h"
#include "descriptor_builder.h"

namespace {

using namespace desc;

// The value Enter() stores in CpuModelCode; it picks which vendor's rules the calls follow.
constexpr u32 kIntel = 0x7730, kAmd = 0x7731;
constexpr u64 kIf = 1ull << 9, kTf = 1ull << 8, kDf = 1ull << 10, kRf = 1ull << 16, kVm = 1ull << 17;
enum class Mode { Real, Prot, V86, Compat, Long64 };

// Each table row calls Enter() to build its full start state, changes what that row needs, makes
// one call and checks the registers. Changes to a row must come after Enter(), which overwrites
// them.
class FastCallTest : public SystemFixture {
protected:
    void TearDown() override {
        // CpuModelCode is a global that the rows change, so the Intel model is put back for
        // whatever runs next.
        CpuModelCode = kIntel;
        SystemFixture::TearDown();
    }
    void Enter(u32 model, Mode mode, u8 cpl) {
        ClearFaults();
        CpuModelCode = model;
        // Set again on each entry because the "no SEP" row of the SYSENTER test clears it.
        X86FeatureWords.leaf1Edx |= 1u << 11;  // SEP
        // STAR[47:32] is 0x13 and STAR[63:48] is 0x23. SYSCALL takes CS 0x13 & ~3 = 0x10 and SS
        // 0x13 + 8 = 0x1B. SYSRET takes SS 0x23 + 8 = 0x2B, and CS 0x23 for 32-bit code or 0x23 +
        // 16 = 0x33 for 64-bit code.
        X86Msr.star = 0x0023001300000000ull | 0x00401000;
        X86Msr.lstar = 0xFFFF800000123456ull;
        X86Msr.cstar = 0xFFFF800000654321ull;
        X86Msr.fmask = kIf | kDf;
        X86Msr.sysenterCs = 0x08;
        // The upper half is not zero, so a legacy-mode entry shows its truncation:
        // 0x1234567880001000 must arrive as 0x80001000.
        X86Msr.sysenterEip = 0x1234567880001000ull;
        X86Msr.sysenterEsp = 0x1234567880002000ull;
        if (mode == Mode::Long64 || mode == Mode::Compat) {
            EnterLongMode(mode == Mode::Long64 ? 1 : -1);
            // OR keeps the EFER bits that long mode needs; the legacy branch below assigns the
            // whole register, which drops them after a long-mode row.
            X86Msr.efer |= kEferSce;
            LoadRegister(X86SegCs, 0x33, Code(0, 0, 3, kTypeCodeXr, mode == Mode::Long64 ? kL : kG | kD));
        } else {
            EnablePaging(Paging::Off);
            X86Msr.efer = kEferSce;
            X86CpuMode = mode == Mode::Real ? 0 : mode == Mode::V86 ? 2 : 1;
            if (mode == Mode::Real) X86Cr0 &= ~1ull;
        }
        // Set after the CS load, whose descriptor has DPL 3, so that rows wanting CPL 0 get it
        // whatever the load did.
        X86Cpl = cpl;
        X86Rip = 0xAAAA000000005555ull;
        // DF starts set so that a call that clears it can be told from one that leaves it.
        X86Rflags = 0x2 | kIf | kDf | (mode == Mode::V86 ? kVm : 0);
        // RCX is the return RIP for SYSRET but the new RSP for SYSEXIT, which takes its RIP from
        // RDX. The distinct upper halves show which register was used and whether it was cut to 32
        // bits.
        X86Gpr[kRegRcx] = 0xCCCC000000007777ull;
        X86Gpr[kRegRdx] = 0xDDDD000000008888ull;
        // A marker: legacy-mode SYSCALL must leave it at 0x1111, while the long-mode forms
        // overwrite it with the flags.
        X86Gpr[11] = 0x1111;
        X86Gpr[kRegRsp] = 0x5555000000009999ull;
    }
    // What TopVector() gives when no fault was raised, so one column serves for both success and
    // the expected vector.
    static constexpr i32 kOk = -1;
};

TEST_F(FastCallTest, Syscall) {
    struct Case {
        const char* name;
        u32 model;
        Mode mode;
        bool sce;
        // 6 is #UD, 13 is #GP. In a faulting row the columns after this one are not read and stay
        // zero.
        i32 vector;
        u64 rip, rcx, r11;
        u16 cs;
        i32 subMode;
        u64 flags;
    };
    // R11 gets the flags as they were before FMASK is applied, so IF and DF are still set in it.
    const u64 entryFlags = 0x2 | kIf | kDf;
    const Case cases[] = {
        {"Intel, 64-bit code", kIntel, Mode::Long64, true, kOk, 0xFFFF800000123456ull, 0xAAAA000000005555ull,
         entryFlags, 0x10, 1, 0x2},
        {"Intel, SCE clear", kIntel, Mode::Long64, false, 6, 0, 0, 0, 0, 0, 0},
        {"Intel, compatibility mode", kIntel, Mode::Compat, true, 6, 0, 0, 0, 0, 0, 0},
        {"Intel, legacy mode", kIntel, Mode::Prot, true, 6, 0, 0, 0, 0, 0, 0},
        {"AMD, 64-bit code", kAmd, Mode::Long64, true, kOk, 0xFFFF800000123456ull, 0xAAAA000000005555ull,
         entryFlags, 0x10, 1, 0x2},
        {"AMD, compatibility mode: CSTAR", kAmd, Mode::Compat, true, kOk, 0xFFFF800000654321ull,
         0xAAAA000000005555ull, entryFlags, 0x10, 1, 0x2},
        {"AMD, legacy mode: STAR[31:0], no R11", kAmd, Mode::Prot, true, kOk, 0x00401000, 0x5555, 0x1111, 0x10, 0,
         0x2 | kDf},
        {"AMD, virtual-8086 mode leaves it", kAmd, Mode::V86, true, kOk, 0x00401000, 0x5555, 0x1111, 0x10, 0,
         0x2 | kDf},
        {"AMD, SCE clear", kAmd, Mode::Prot, false, 6, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.model, c.mode, 3);
        if (!c.sce) X86Msr.efer &= ~kEferSce;
        const u64 rip = X86Rip;
        // A junk mask, so the check below passes only if the call itself writes the new one.
        X86RipMask = 0x5A5A;
        EXPECT_EQ(X86Syscall(), c.vector == kOk);
        EXPECT_EQ(TopVector(), c.vector);
        // A refused call must leave RIP on the instruction and the CPL unchanged, as a fault needs
        // for a restart.
        if (c.vector != kOk) {
            EXPECT_EQ(X86Rip, rip);
            EXPECT_EQ(X86Cpl, 3);
            continue;
        }
        EXPECT_EQ(X86Rip, c.rip);
        // In legacy mode only ECX is defined by the call, so the upper half of RCX is left out of
        // the comparison.
        EXPECT_EQ(X86Gpr[kRegRcx] & (c.subMode > 0 ? ~0ull : 0xFFFFFFFFull), c.rcx);
        EXPECT_EQ(X86Gpr[11], c.r11);
        EXPECT_EQ(X86SegCs.Selector, c.cs);
        // SS keeps the low two bits of STAR's 0x13, whereas CS has them cleared; the CPL is 0 all
        // the same.
        EXPECT_EQ(X86SegSs.Selector, 0x18 | 3);
        EXPECT_EQ(X86SegCs.Base, 0u);
        EXPECT_EQ(X86SegSs.UpperBound, 0xFFFFFFFFu);
        EXPECT_EQ(X86Cpl, 0);
        EXPECT_EQ(X86CpuMode, 1u);
        EXPECT_EQ(X86LongSubMode, c.subMode);
        EXPECT_EQ(X86RipMask, c.subMode > 0 ? ~0ull : 0xFFFFFFFFull);
        EXPECT_EQ(X86StackAddressSize, c.subMode > 0 ? 1 : -1);
        // FMASK clears IF and DF in long mode, leaving 0x2. Legacy mode does not use FMASK: IF is
        // cleared, DF survives, and the virtual-8086 row also loses VM.
        EXPECT_EQ(X86Rflags, c.flags);
        // The string step is held apart from RFLAGS, so it must follow DF whenever the call
        // rewrites the flags.
        EXPECT_EQ(X86DirectionStep, (c.flags & kDf) ? -1 : 1);
        EXPECT_EQ(JitCodePos, kJitNoPosition);
    }
}

TEST_F(FastCallTest, Sysret) {
    struct Case {
        const char* name;
        u32 model;
        Mode mode;
        u8 cpl;
        // Passed to X86Sysret: 1 returns to 64-bit code, 0 to 32-bit code.
        u8 to64;
        i32 vector;
        u64 rip;
        u16 cs;
        i32 subMode;
        u64 flags;
    };
    const Case cases[] = {
        {"Intel, to 64-bit code", kIntel, Mode::Long64, 0, 1, kOk, 0xCCCC000000007777ull, 0x33, 1, 0x2 | kIf},
        {"Intel, to compatibility mode", kIntel, Mode::Long64, 0, 0, kOk, 0x7777, 0x23, -1, 0x2 | kIf},
        {"Intel, CPL 3", kIntel, Mode::Long64, 3, 1, 13, 0, 0, 0, 0},
        {"Intel, from compatibility mode", kIntel, Mode::Compat, 0, 0, 6, 0, 0, 0, 0},
        {"AMD, from compatibility mode", kAmd, Mode::Compat, 0, 0, kOk, 0x7777, 0x23, -1, 0x2 | kIf},
        {"AMD, legacy mode sets IF", kAmd, Mode::Prot, 0, 0, kOk, 0x7777, 0x23, 0, 0x2 | kIf | kDf},
        {"AMD, real mode", kAmd, Mode::Real, 0, 0, 13, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.model, c.mode, c.cpl);
        // IF clear and DF set, the reverse of R11. A long-mode return must end with 0x2 | IF,
        // taken from R11; the legacy one ignores R11, sets IF and keeps DF.
        X86Rflags = 0x2 | kDf;
        // R11: IF, plus RF and VM that a return never sets.
        X86Gpr[11] = 0xFFFF000000000000ull | kIf | kRf | kVm | 0x2;
        const u64 rip = X86Rip;
        X86RipMask = 0x5A5A;
        EXPECT_EQ(X86Sysret(c.to64), c.vector == kOk);
        EXPECT_EQ(TopVector(), c.vector);
        if (c.vector != kOk) {
            EXPECT_EQ(X86Rip, rip);
            continue;
        }
        EXPECT_EQ(X86Rip, c.rip);
        EXPECT_EQ(X86SegCs.Selector, c.cs);
        EXPECT_EQ(X86SegSs.Selector, 0x2B);
        EXPECT_EQ(X86SegCs.Dpl, 3);
        EXPECT_EQ(X86Cpl, 3);
        EXPECT_EQ(X86LongSubMode, c.subMode);
        EXPECT_EQ(X86StackAddressSize, c.subMode > 0 ? 1 : -1);
        EXPECT_EQ(X86Rflags, c.flags);
        // Outside 64-bit code the address mask must have no bits above 31, so that linear
        // addresses wrap at 4 GB.
        EXPECT_EQ(X86MemoryMapView.addressMask >> 32, c.subMode > 0 ? 0xFFFFFFFFu : 0u);
        EXPECT_EQ(X86RipMask, c.subMode > 0 ? ~0ull : 0xFFFFFFFFull);
    }
}

// SYSCALL then SYSRET: IF cleared by FMASK on entry is set again from R11.
TEST_F(FastCallTest, SyscallSysretRoundTrip) {
    Enter(kIntel, Mode::Long64, 3);
    const u64 flags = X86Rflags;
    const u64 rip = X86Rip;
    // Nothing may touch RCX or R11 between the two calls, since they hold the only copy of the
    // return RIP and flags.
    EXPECT_TRUE(X86Syscall());
    EXPECT_EQ(X86Rflags & kIf, 0u);
    EXPECT_TRUE(X86Sysret(1));
    EXPECT_EQ(X86Rflags, flags);
    EXPECT_EQ(X86Rip, rip);
    EXPECT_EQ(X86Cpl, 3);
}

// A fast call flushes the TLB, whose entries carry the CPL, only when it
// changes the sub-mode, as a CS load does.
TEST_F(FastCallTest, FlushesTheTlbOnlyForAChangeOfSubMode) {
    struct Case {
        const char* name;
        u32 model;
        Mode mode;
        u8 cpl;
        int call;  // 0 SYSCALL, 1 SYSRET to 64-bit code, 2 SYSRET to compatibility mode, 3 SYSENTER
        bool flushed;
    };
    const Case cases[] = {
        {"SYSCALL from 64-bit code", kIntel, Mode::Long64, 3, 0, false},
        {"SYSRET to 64-bit code", kIntel, Mode::Long64, 0, 1, false},
        {"SYSRET to compatibility mode", kIntel, Mode::Long64, 0, 2, true},
        {"SYSCALL from compatibility mode", kAmd, Mode::Compat, 3, 0, true},
        {"SYSENTER from compatibility mode", kIntel, Mode::Compat, 3, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.model, c.mode, c.cpl);
        // Not the first entry into 64-bit code, which drops all code.
        X86LongModeEntered = 1;
        // The counter only accumulates, and Enter() may flush as it switches modes, so it is
        // sampled after the setup and compared by difference.
        const u64 flushes = g_x86PagingCounts.flushes;
        const bool ok = c.call == 0 ? X86Syscall() : c.call == 3 ? X86Sysenter() : X86Sysret(c.call == 1 ? 1 : 0);
        // A refused call would not flush either and could pass a row that expects no flush, so
        // success is required first.
        ASSERT_TRUE(ok);
        EXPECT_EQ(g_x86PagingCounts.flushes - flushes, c.flushed ? 1u : 0u);
    }
}

TEST_F(FastCallTest, Sysenter) {
    struct Case {
        const char* name;
        u32 model;
        Mode mode;
        u64 sysenterCs;
        bool sep;
        i32 vector;
        u64 rip, rsp;
        i32 subMode;
    };
    // The low two bits of SYSENTER_CS do not count, so 0x03 is null. For 0xFFF8 the SS selector is
    // 0xFFF8 + 8 = 0x10000, which is 0 in 16 bits. Both give #GP.
    const Case cases[] = {
        {"protected mode", kIntel, Mode::Prot, 0x08, true, kOk, 0x80001000, 0x80002000, 0},
        {"virtual-8086 mode", kIntel, Mode::V86, 0x08, true, kOk, 0x80001000, 0x80002000, 0},
        {"compatibility mode to 64-bit code", kIntel, Mode::Compat, 0x08, true, kOk, 0x1234567880001000ull,
         0x1234567880002000ull, 1},
        {"no SEP", kIntel, Mode::Prot, 0x08, false, 6, 0, 0, 0},
        {"model 0x6110", 0x6110, Mode::Prot, 0x08, true, 6, 0, 0, 0},
        {"real mode", kIntel, Mode::Real, 0x08, true, 13, 0, 0, 0},
        {"null SYSENTER_CS", kIntel, Mode::Prot, 0x03, true, 13, 0, 0, 0},
        {"SS selector wraps to null", kIntel, Mode::Prot, 0xFFF8, true, 13, 0, 0, 0},
        {"AMD in long mode", kAmd, Mode::Long64, 0x08, true, 6, 0, 0, 0},
        {"AMD in protected mode", kAmd, Mode::Prot, 0x08, true, kOk, 0x80001000, 0x80002000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.model, c.mode, 3);
        X86Msr.sysenterCs = c.sysenterCs;
        if (!c.sep) X86FeatureWords.leaf1Edx &= ~(1u << 11);
        // RF must be gone after the entry and TF must remain, so both are set beforehand.
        X86Rflags |= kRf | kTf;
        const u64 rip = X86Rip;
        EXPECT_EQ(X86Sysenter(), c.vector == kOk);
        // The vector is compared only for refusals, because a successful entry with TF set leaves
        // the block-exit vector pending instead of kOk.
        if (c.vector != kOk) {
            EXPECT_EQ(TopVector(), c.vector);
            EXPECT_EQ(X86Rip, rip);
            continue;
        }
        // TF stays and asks for a block exit.
        EXPECT_EQ(TopVector(), static_cast<i32>(kBlockExitVector));
        EXPECT_EQ(X86Rip, c.rip);
        EXPECT_EQ(X86Gpr[kRegRsp], c.rsp);
        EXPECT_EQ(X86SegCs.Selector, 0x08);
        EXPECT_EQ(X86SegSs.Selector, 0x10);
        EXPECT_EQ(X86Cpl, 0);
        EXPECT_EQ(X86CpuMode, 1u);
        EXPECT_EQ(X86LongSubMode, c.subMode);
        EXPECT_EQ(X86Rflags & (kVm | kIf | kRf), 0u);
        EXPECT_EQ(X86Rflags & kTf, kTf);
        EXPECT_EQ((X86SegCs.Attributes & kSegLong) != 0, c.subMode > 0);
    }
}

TEST_F(FastCallTest, Sysexit) {
    struct Case {
        const char* name;
        u32 model;
        Mode mode;
        u8 cpl;
        u8 to64;
        i32 vector;
        u16 cs, ss;
        u64 rip, rsp;
        i32 subMode, stackSize;
    };
    // Selectors count from SYSENTER_CS 0x08 with RPL 3 added. A 32-bit exit takes CS 0x08 + 16 =
    // 0x18, giving 0x1B, and SS 0x08 + 24 = 0x20, giving 0x23. A 64-bit exit adds 32 and 40,
    // giving 0x2B and 0x33. The virtual-8086 row has CPL 0, so its fault comes from the mode and
    // not from the privilege level.
    const Case cases[] = {
        {"to 32-bit code", kIntel, Mode::Prot, 0, 0, kOk, 0x1B, 0x23, 0x8888, 0x7777, 0, -1},
        {"REX.W in 64-bit code", kIntel, Mode::Long64, 0, 1, kOk, 0x2B, 0x33, 0xDDDD000000008888ull,
         0xCCCC000000007777ull, 1, 1},
        {"32-bit exit from 64-bit code", kIntel, Mode::Long64, 0, 0, kOk, 0x1B, 0x23, 0x8888, 0x7777, -1, -1},
        {"CPL 3", kIntel, Mode::Prot, 3, 0, 13, 0, 0, 0, 0, 0, 0},
        {"virtual-8086 mode", kIntel, Mode::V86, 0, 0, 13, 0, 0, 0, 0, 0, 0},
        {"AMD in long mode", kAmd, Mode::Long64, 0, 0, 6, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.model, c.mode, c.cpl);
        const u64 flags = X86Rflags;
        EXPECT_EQ(X86Sysexit(c.to64), c.vector == kOk);
        EXPECT_EQ(TopVector(), c.vector);
        if (c.vector != kOk) continue;
        EXPECT_EQ(X86SegCs.Selector, c.cs);
        EXPECT_EQ(X86SegSs.Selector, c.ss);
        EXPECT_EQ(X86Rip, c.rip);
        EXPECT_EQ(X86Gpr[kRegRsp], c.rsp);
        EXPECT_EQ(X86Cpl, 3);
        EXPECT_EQ(X86LongSubMode, c.subMode);
        // 1 stands for a 64-bit stack pointer and -1 for a 32-bit one, so an exit from 64-bit code
        // to 32-bit code must switch it.
        EXPECT_EQ(X86StackAddressSize, c.stackSize);
        // SYSEXIT leaves the flags alone, IF included.
        EXPECT_EQ(X86Rflags, flags);
    }
}

}  // namespace
