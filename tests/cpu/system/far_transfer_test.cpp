// Far JMP, CALL and RET by mode, target kind, privilege and operand size:
// CS:RIP, SS:RSP, CPL, the stack bytes and the cycle charge, or the fault
// with RSP, SS and CPL as they were.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/system/system.h"
#include "descriptor_builder.h"

namespace {

using namespace desc;

// Real and Prot run with paging off. Compat and Long64 both go through EnterLongMode and differ in
// the sub-mode passed to it (-1 or 1) and in the code segment Enter loads: the 32-bit entries for
// Compat, the L-bit ones for Long64.
enum class Mode { Real, Prot, Compat, Long64 };

// Fixed GDT entries of the fixture.
constexpr u16 kCode0 = 0x08, kData0 = 0x10, kCode16 = 0x18, kData16 = 0x20, kCode3 = 0x28, kData3 = 0x30,
              kConforming0 = 0x38, kCode64 = 0x40, kCode64Dpl3 = 0x48, kData2 = 0x50, kCode2 = 0x58, kTr = 0x70;
// Entries a case adds start here.
constexpr u16 kCase = 0x80;

// One descriptor that a case puts in the table before the transfer. The value is a Wide so that
// plain descriptors and the 64-bit gates fit in one list. A 64-bit gate takes two table slots,
// which is why a case with one at kCase puts its target at kCase + 0x10 and not at kCase + 8.
struct TableEntry {
    u16 selector;
    desc::Wide value;
};

class FarTransferTest : public SystemFixture {
protected:
    void SetUp() override {
        SystemFixture::SetUp();
        // The entries without explicit flags are page-granular, so a limit field of 0xFFFFF gives
        // a flat 4 GiB segment. With base 0, offsets in these segments are linear addresses, and
        // the tests rely on that when they write stack data directly.
        PutDescriptor(kCode0, Code(0, 0xFFFFF, 0));
        PutDescriptor(kData0, Data(0, 0xFFFFF, 0));
        // Flags of 0 make this a 16-bit, byte-granular segment that ends at 0xFFFF. The limit
        // cases use 0x10000 as the first offset past it.
        PutDescriptor(kCode16, Code(0x10000, 0xFFFF, 0, kTypeCodeXr, 0));
        PutDescriptor(kData16, Data(0x20000, 0xFFFF, 0, kTypeDataRw, 0));
        PutDescriptor(kCode3, Code(0, 0xFFFFF, 3));
        PutDescriptor(kData3, Data(0, 0xFFFFF, 3));
        PutDescriptor(kConforming0, Code(0, 0xFFFFF, 0, kTypeCodeXrc));
        // Base and limit can be 0 because 64-bit code ignores both. The same descriptor therefore
        // accepts offsets far above 4 GiB.
        PutDescriptor(kCode64, Code(0, 0, 0, kTypeCodeXr, kL));
        PutDescriptor(kCode64Dpl3, Code(0, 0, 3, kTypeCodeXr, kL));
        PutDescriptor(kData2, Data(0, 0xFFFFF, 2));
        PutDescriptor(kCode2, Code(0, 0xFFFFF, 2));
        // Costs are checked as 1000 minus the expected charge. Enter does not refill the budget,
        // so each table loop sets it back to 1000 after a case.
        CpuCycleBudget = 1000;
    }

    // The mode and privilege a case starts in, with CS, SS and DS loaded
    // from the fixture's entries.
    void Enter(Mode mode, u8 cpl) {
        // Table tests call Enter once per case. A fault left queued by the previous case would
        // show up in TopVector and would stop the next call at its first push.
        ClearFaults();
        X86OperandSizePrefix = 0;
        if (mode == Mode::Real) {
            EnablePaging(Paging::Off);
            X86CpuMode = 0;
            X86Cr0 &= ~1ull;
            X86Cpl = 0;
            // Real-mode bases are the selector times 16: 0x1000 gives 0x10000 here, and 0x2000
            // gives 0x20000 for SS below.
            X86SegCs.Selector = 0x1000;
            X86SegCs.Base = 0x10000;
            X86SegCs.Limit = X86SegCs.UpperBound = 0xFFFF;
            X86SegCs.Attributes = kSegPresent | kSegCode | kSegReadable | kSegWritable;
            X86SegSs.Selector = 0x2000;
            X86SegSs.Base = 0x20000;
            X86SegSs.Limit = X86SegSs.UpperBound = 0xFFFF;
            // The lower bound has to be reset along with the upper one, since an earlier load may
            // have left a range that does not start at 0.
            X86SegSs.LowerBound = 0;
            X86SegSs.Attributes = kSegPresent | kSegData | kSegReadable | kSegWritable;
            // Real mode has no descriptors to load, so the GDT-based loads below are skipped and
            // DS stays as it was.
            return;
        }
        if (mode == Mode::Prot) {
            EnablePaging(Paging::Off);
            ProtectedMode(cpl);
        } else {
            // The values 1 and -1 are the same ones the jump cases expect in X86LongSubMode:
            // 64-bit code and compatibility code.
            EnterLongMode(mode == Mode::Long64 ? 1 : -1);
            // EnterLongMode takes no privilege level, unlike ProtectedMode, so CPL is set
            // separately and only after it.
            X86Cpl = cpl;
        }
        // Only levels 0 and 3 have matching segments here. A case that started at CPL 1 or 2 would
        // get level-0 CS and SS, which disagree with its CPL.
        const bool user = cpl == 3;
        if (mode == Mode::Long64) {
            // The loaded selector carries the RPL (0x48 | 3 = 0x4B), while the descriptor is
            // fetched by the bare table selector.
            LoadRegister(X86SegCs, user ? kCode64Dpl3 | 3 : kCode64, GetDescriptor(user ? kCode64Dpl3 : kCode64));
        } else {
            LoadRegister(X86SegCs, user ? kCode3 | 3 : kCode0, GetDescriptor(user ? kCode3 : kCode0));
        }
        LoadRegister(X86SegSs, user ? kData3 | 3 : kData0, GetDescriptor(user ? kData3 : kData0));
        LoadRegister(X86SegDs, user ? kData3 | 3 : kData0, GetDescriptor(user ? kData3 : kData0));
    }

    // Runs after Enter in the table tests, so a case may add entries without affecting the
    // segments it starts with.
    static void PutEntries(const std::vector<TableEntry>& entries) {
        for (const TableEntry& e : entries) PutDescriptor(e.selector, e.value);
    }
    // The cases share the selectors from kCase up. Clearing them keeps a descriptor of one case
    // from satisfying a lookup in the next.
    static void ClearEntries(const std::vector<TableEntry>& entries) {
        for (const TableEntry& e : entries) PutDescriptor(e.selector, desc::Wide{});
    }
    // Refers to the whole 64-bit register, so tests can seed and check the upper bits that a
    // 16-bit stack must leave alone.
    static u64& Rsp() { return X86Gpr[kRegRsp]; }

    // The 32-bit TSS with the inner stacks of levels 0-2.
    void InnerStacks(u32 esp0, u16 ss0, u32 limit = 0x67) {
        // Level 0 is set by the caller, and level 2 gets a fixed stack whose SS has RPL 2 to match
        // its level. The default limit of 0x67 is the last byte of a 104-byte 32-bit TSS.
        Tss32Image t;
        t.esp[0] = esp0;
        t.ss[0] = ss0;
        t.esp[2] = 0x2F0000;
        t.ss[2] = kData2 | 2;
        WriteTss32(kTssAddress, t);
        // The descriptor is of the busy type because the TSS in the task register is the running
        // task's, which the processor marks busy.
        LoadTaskRegister(kTr, System(kTss32Busy, kTssAddress, limit));
    }

    // What TopVector returns when no fault is queued. It cannot be 0, because vector 0 is a real
    // exception, the divide error.
    static constexpr i32 kOk = -1;
};

// ---- far JMP

struct JmpCase {
    const char* name;
    Mode mode;
    u8 cpl;
    u16 selector;
    // The high half counts only with a 64-bit operand: low 0x9ABCDEF0 and high 0x12345678 give
    // 0x123456789ABCDEF0.
    u32 offsetLow, offsetHigh;
    // 0 is the default operand size of the mode, -1 the other of 16 and 32 bits, and 1 a 64-bit
    // operand. So -1 means 16 bits in protected mode but 32 bits in real mode, where offset
    // 0x10000 then faults instead of wrapping to 0.
    i8 prefix;
    std::vector<TableEntry> entries;
    i32 vector;
    // The selector at fault with its RPL bits cleared, or 0 where no selector is to blame. It is
    // not read for real-mode cases, which expect kNoErrorCode.
    u32 code;
    // CS after the jump, checked on success and on a fault. On success its low two bits are the
    // CPL and not the RPL of the operand: kConforming0 reached from CPL 3 reads back as
    // kConforming0 | 3.
    u16 cs;
    // Compared only when the jump succeeds. Fault rows hold 0 here, and the loop checks for the
    // starting RIP instead.
    u64 rip;
    // 3 for a completed protected or long mode jump, through a gate or not, and 0 in real mode and
    // for a jump that faults.
    i32 cost;
    i32 subMode;
};

// Each row sets up one starting state, runs one jump and checks all visible state. A jump can
// change neither CPL nor RSP, so both are compared with their starting values in every row,
// faulting or not.
TEST_F(FarTransferTest, JmpFar) {
    // Rows come in pairs around a boundary where possible. A page-granular limit field of 0xF
    // means (0xF << 12) + 0xFFF = 0xFFFF, so offset 0xFFFF is accepted and 0x10000 faults. For
    // gates, both CPL and RPL must be no greater than the gate's DPL: a gate of DPL 2 used with
    // RPL 3 faults even at CPL 0. The gate's own offset replaces the operand, and a 16-bit gate
    // cuts 0x87654321 to 0x4321.
    const JmpCase cases[] = {
        {"real mode", Mode::Real, 0, 0x1234, 0x5678, 0, 0, {}, kOk, 0, 0x1234, 0x5678, 0, 0},
        {"real mode, 16-bit offset wraps", Mode::Real, 0, 0x1234, 0x12345, 0, 0, {}, kOk, 0, 0x1234, 0x2345, 0, 0},
        {"real mode, offset past the CS limit", Mode::Real, 0, 0x1234, 0x10000, 0, -1, {}, 13, 0, 0x1000, 0, 0, 0},
        {"null selector", Mode::Prot, 0, 0x0003, 0x1000, 0, 0, {}, 13, 0, kCode0, 0, 0, 0},
        {"code segment", Mode::Prot, 0, kCode0, 0x12345678, 0, 0, {}, kOk, 0, kCode0, 0x12345678, 3, 0},
        {"16-bit operand", Mode::Prot, 0, kCode0, 0x12345, 0, -1, {}, kOk, 0, kCode0, 0x2345, 3, 0},
        {"conforming code from CPL 3", Mode::Prot, 3, kConforming0, 0x1000, 0, 0, {}, kOk, 0, kConforming0 | 3,
         0x1000, 3, 0},
        {"non-conforming code with RPL 3 at CPL 0", Mode::Prot, 0, kCode0 | 3, 0x1000, 0, 0, {}, 13, kCode0, kCode0,
         0, 0, 0},
        {"non-conforming code of DPL 3 at CPL 0", Mode::Prot, 0, kCode3, 0x1000, 0, 0, {}, 13, kCode3, kCode0, 0, 0,
         0},
        {"not present", Mode::Prot, 0, kCase, 0, 0, 0, {{kCase, {Code(0, 0xFFFFF, 0, kTypeCodeXr, kG | kD, false)}}},
         11, kCase, kCode0, 0, 0, 0},
        {"data segment", Mode::Prot, 0, kData0, 0, 0, 0, {}, 13, kData0, kCode0, 0, 0, 0},
        {"page-granular limit field 0xF: 0xFFFF", Mode::Prot, 0, kCase, 0xFFFF, 0, 0,
         {{kCase, {Code(0, 0xF, 0)}}}, kOk, 0, kCase, 0xFFFF, 3, 0},
        {"page-granular limit field 0xF: 0x10000", Mode::Prot, 0, kCase, 0x10000, 0, 0,
         {{kCase, {Code(0, 0xF, 0)}}}, 13, 0, kCode0, 0, 0, 0},
        {"32-bit call gate", Mode::Prot, 3, kCase | 3, 0, 0, 0, {{kCase, {Gate(kCallGate32, kCode3, 0x87654321, 3)}}},
         kOk, 0, kCode3 | 3, 0x87654321, 3, 0},
        {"16-bit call gate takes 16 offset bits", Mode::Prot, 0, kCase, 0, 0, 0,
         {{kCase, {Gate(kCallGate16, kCode0, 0x87654321, 0)}}}, kOk, 0, kCode0, 0x4321, 3, 0},
        {"call gate below CPL", Mode::Prot, 3, kCase | 3, 0, 0, 0, {{kCase, {Gate(kCallGate32, kCode3, 0x1000, 0)}}},
         13, kCase, kCode3 | 3, 0, 0, 0},
        {"call gate below RPL", Mode::Prot, 0, kCase | 3, 0, 0, 0, {{kCase, {Gate(kCallGate32, kCode0, 0x1000, 2)}}},
         13, kCase, kCode0, 0, 0, 0},
        {"call gate to a null selector", Mode::Prot, 0, kCase, 0, 0, 0, {{kCase, {Gate(kCallGate32, 3, 0x1000, 0)}}},
         13, 0, kCode0, 0, 0, 0},
        {"call gate to data", Mode::Prot, 0, kCase, 0, 0, 0, {{kCase, {Gate(kCallGate32, kData0, 0x1000, 0)}}}, 13,
         kData0, kCode0, 0, 0, 0},
        {"call gate to a more privileged segment", Mode::Prot, 3, kCase | 3, 0, 0, 0,
         {{kCase, {Gate(kCallGate32, kCode0, 0x1000, 3)}}}, 13, kCode0, kCode3 | 3, 0, 0, 0},
        {"call gate to conforming code of DPL 0 from CPL 3", Mode::Prot, 3, kCase | 3, 0, 0, 0,
         {{kCase, {Gate(kCallGate32, kConforming0, 0x1000, 3)}}}, kOk, 0, kConforming0 | 3, 0x1000, 3, 0},
        {"call gate past the target limit", Mode::Prot, 0, kCase, 0, 0, 0,
         {{kCase, {Gate(kCallGate32, kCode16, 0x10000, 0)}}}, 13, 0, kCode0, 0, 0, 0},
        {"call gate to a not-present target", Mode::Prot, 0, kCase, 0, 0, 0,
         {{kCase, {Gate(kCallGate32, kCase + 8, 0x10, 0)}},
          {kCase + 8, {Code(0, 0xFFFFF, 0, kTypeCodeXr, kG | kD, false)}}},
         11, kCase + 8, kCode0, 0, 0, 0},
        {"busy TSS", Mode::Prot, 0, kCase, 0, 0, 0, {{kCase, {System(kTss32Busy, kTssAddress, 0x67)}}}, 13, kCase,
         kCode0, 0, 0, 0},
        {"task gate to a busy TSS", Mode::Prot, 0, kCase, 0, 0, 0,
         {{kCase, {Gate(kTaskGate, kCase + 8, 0, 0)}}, {kCase + 8, {System(kTss32Busy, kTssAddress, 0x67)}}}, 13,
         kCase + 8, kCode0, 0, 0, 0},
        {"task gate to a TSS in the LDT", Mode::Prot, 0, kCase, 0, 0, 0, {{kCase, {Gate(kTaskGate, 0x0C, 0, 0)}}},
         13, 0x0C, kCode0, 0, 0, 0},
        {"an LDT descriptor", Mode::Prot, 0, kCase, 0, 0, 0, {{kCase, {System(kLdt, 0, 0xFF)}}}, 13, kCase, kCode0,
         0, 0, 0},
        // Long mode.
        {"64-bit code takes a 64-bit offset", Mode::Long64, 0, kCode64, 0x9ABCDEF0, 0x12345678, 1, {}, kOk, 0,
         kCode64, 0x123456789ABCDEF0ull, 3, 1},
        {"compatibility code from 64-bit code", Mode::Long64, 0, kCode0, 0x1000, 0, 0, {}, kOk, 0, kCode0, 0x1000, 3,
         -1},
        {"64-bit code from compatibility mode", Mode::Compat, 0, kCode64, 0x1000, 0, 0, {}, kOk, 0, kCode64, 0x1000,
         3, 1},
        {"L and D both set", Mode::Long64, 0, kCase, 0, 0, 0, {{kCase, {Code(0, 0, 0, kTypeCodeXr, kL | kD)}}}, 13,
         kCase, kCode64, 0, 0, 1},
        {"TSS in long mode", Mode::Long64, 0, kCase, 0, 0, 0, {{kCase, {System(kTss16, kTssAddress, 0x67)}}}, 13,
         kCase, kCode64, 0, 0, 1},
        {"task gate in long mode", Mode::Compat, 0, kCase, 0, 0, 0, {{kCase, {Gate(kTaskGate, 0x70, 0, 0)}}}, 13,
         kCase, kCode0, 0, 0, -1},
        {"64-bit call gate", Mode::Compat, 0, kCase, 0, 0, 0,
         {{kCase, Gate64(kCallGate64, kCode64, 0x0000123487654321ull, 0)}}, kOk, 0, kCode64, 0x0000123487654321ull,
         3, 1},
        {"64-bit call gate to compatibility code", Mode::Long64, 0, kCase, 0, 0, 0,
         {{kCase, Gate64(kCallGate64, kCode0, 0x1000, 0)}}, 13, kCode0, kCode64, 0, 0, 1},
        {"64-bit call gate, upper type not 0", Mode::Long64, 0, kCase, 0, 0, 0,
         {{kCase, Gate64(kCallGate64, kCode64, 0x1000, 0, 0, true, kCallGate64)}}, 13, kCase, kCode64, 0, 0, 1},
        {"16-bit call gate in long mode", Mode::Long64, 0, kCase, 0, 0, 0,
         {{kCase, {Gate(kCallGate16, kCode64, 0x1000, 0)}}}, 13, kCase, kCode64, 0, 0, 1},
        // The target is decoded before it faults: the sub-mode stays.
        {"64-bit call gate to a not-present 64-bit target", Mode::Compat, 0, kCase, 0, 0, 0,
         {{kCase, Gate64(kCallGate64, kCase + 0x10, 0x1000, 0)},
          {kCase + 0x10, {Code(0, 0, 0, kTypeCodeXr, kL, false)}}},
         11, kCase + 0x10, kCode0, 0, 0, -1},
    };
    for (const JmpCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.mode, c.cpl);
        PutEntries(c.entries);
        // Has to follow Enter, which resets the prefix to 0.
        X86OperandSizePrefix = c.prefix;
        // A recognisable start value that no row uses as a target, so a RIP changed before a fault
        // is noticed.
        X86Rip = 0x4444;
        Rsp() = 0x2000;
        // Taken after Enter because the starting base depends on the mode: 0x10000 in real mode
        // and 0 for the flat segments. A fault must leave this cached base alone as well as the
        // selector.
        const u64 base = X86SegCs.Base;
        EXPECT_EQ(X86JmpFar(c.selector, c.offsetLow, c.offsetHigh), c.vector == kOk);
        EXPECT_EQ(TopVector(), c.vector);
        if (c.vector != kOk) {
            // Real-mode exceptions carry no error code.
            EXPECT_EQ(TopCode(), c.mode == Mode::Real ? kNoErrorCode : c.code);
            EXPECT_EQ(X86Rip, 0x4444u);
            EXPECT_EQ(X86SegCs.Base, base);
        } else {
            EXPECT_EQ(X86Rip, c.rip);
        }
        EXPECT_EQ(X86SegCs.Selector, c.cs);
        EXPECT_EQ(X86Cpl, c.cpl);
        // Checked on faults too: a gate to a 64-bit target that is not present must leave
        // compatibility mode at -1, although the target was already decoded as 64-bit code.
        EXPECT_EQ(X86LongSubMode, c.subMode);
        EXPECT_EQ(CpuCycleBudget, 1000 - c.cost);
        EXPECT_EQ(Rsp(), 0x2000u);
        CpuCycleBudget = 1000;
        ClearEntries(c.entries);
    }
}

// ---- far CALL

struct CallCase {
    const char* name;
    Mode mode;
    u8 cpl;
    i8 prefix;
    // For a gate this selects the gate, and the offset below is ignored in favour of the one in
    // the descriptor.
    u16 selector;
    u32 offsetLow, offsetHigh;
    std::vector<TableEntry> entries;
    // SS0 of the TSS (0: the fixture's level-0 stack).
    u16 ss0;
    i32 vector;
    u32 code;
    // Read only when the call succeeds. For a fault the loop compares CS with the selector saved
    // before the call.
    u16 cs;
    // Unlike in the jump table, this is checked on faults as well, so fault rows must hold the
    // starting RIP, 0x4444.
    u64 rip;
    u8 cplAfter;
    // SS after the call, for faults too. A 64-bit gate to an inner level loads a null selector
    // here, while other stack switches load the SS of the TSS.
    u16 ss;
    u64 rsp;
    // The frame from the new stack pointer up, as bytes of width.
    u32 width;
    // Lowest address first, so the return offset, which is pushed last, comes first. It is empty
    // for faults, which skips the memory check.
    std::vector<u64> frame;
    // 3 for a direct call in protected or long mode, 0 for a gate that stays on the same stack,
    // and 5 for a gate that switches stacks. Real-mode calls and faults cost nothing.
    i32 cost;
};

// Covers direct calls, gates at the same level and gates to an inner level, which take a new stack
// from the TSS. With a gate the push width comes from the gate type and not from the operand
// prefix, as the row with a 32-bit gate and a prefix of -1 shows.
TEST_F(FarTransferTest, CallFar) {
    // Starting stack pointer outside real mode. It does not fit in 16 bits, so a 16-bit gate saves
    // only its low word, 0x0100, in the new frame.
    constexpr u64 kEsp = 0x200100;
    // The expected RSP follows from the frame. A 16-bit gate with 3 parameters pushes SS, SP,
    // three words, CS and IP: 7 words, so 0x210000 - 14. A 64-bit gate pushes SS, RSP, CS and RIP:
    // 4 qwords, so RSP0 - 32. An SS from the TSS with the wrong RPL (kCase + 9 is entry 0x88 with
    // RPL 1) or without write access gives vector 10, and one that is not present gives vector 12.
    const CallCase cases[] = {
        {"real mode, 16-bit", Mode::Real, 0, 0, 0x1234, 0x5678, 0, {}, 0, kOk, 0, 0x1234, 0x5678, 0, 0x2000, 0xFC, 2,
         {0x4444, 0x1000}, 0},
        {"real mode, 32-bit offset above 0xFFFF", Mode::Real, 0, -1, 0x1234, 0x10000, 0, {}, 0, 13, 0, 0x1000, 0x4444,
         0,
         0x2000, 0x100, 4, {}, 0},
        {"code segment, 32-bit", Mode::Prot, 0, 0, kCode0, 0x12345678, 0, {}, 0, kOk, 0, kCode0, 0x12345678, 0,
         kData0, kEsp - 8, 4, {0x4444, kCode0}, 3},
        {"code segment, 16-bit", Mode::Prot, 0, -1, kCode0, 0x12345, 0, {}, 0, kOk, 0, kCode0, 0x2345, 0, kData0,
         kEsp - 4, 2, {0x4444, kCode0}, 3},
        {"code segment past its limit", Mode::Prot, 0, 0, kCode16, 0x10000, 0, {}, 0, 13, 0, kCode0, 0x4444, 0, kData0,
         kEsp, 4, {}, 0},
        {"conforming code from CPL 3 keeps CPL 3", Mode::Prot, 3, 0, kConforming0, 0x1000, 0, {}, 0, kOk, 0,
         kConforming0 | 3, 0x1000, 3, kData3 | 3, kEsp - 8, 4, {0x4444, kCode3 | 3}, 3},
        {"same-privilege 16-bit gate pushes words", Mode::Prot, 0, 0, kCase, 0, 0,
         {{kCase, {Gate(kCallGate16, kCode0, 0x2222, 0)}}}, 0, kOk, 0, kCode0, 0x2222, 0, kData0, kEsp - 4, 2,
         {0x4444, kCode0}, 0},
        {"gate to conforming code below CPL: no stack switch", Mode::Prot, 3, -1, kCase | 3, 0, 0,
         {{kCase, {Gate(kCallGate32, kConforming0, 0x3333, 3)}}}, 0, kOk, 0, kConforming0 | 3, 0x3333, 3, kData3 | 3,
         kEsp - 8, 4, {0x4444, kCode3 | 3}, 0},
        {"inner level, 32-bit gate, no parameters", Mode::Prot, 3, 0, kCase | 3, 0, 0,
         {{kCase, {Gate(kCallGate32, kCode0, 0x5555, 3)}}}, 0, kOk, 0, kCode0, 0x5555, 0, kData0, 0x210000 - 16, 4,
         {0x4444, kCode3 | 3, kEsp, kData3 | 3}, 5},
        {"inner level, 16-bit gate, 3 parameters", Mode::Prot, 3, 0, kCase | 3, 0, 0,
         {{kCase, {Gate(kCallGate16, kCode0, 0x5555, 3, 3)}}}, 0, kOk, 0, kCode0, 0x5555, 0, kData0, 0x210000 - 14, 2,
         {0x4444, kCode3 | 3, 0xA0A0, 0xA1A1, 0xA2A2, kEsp & 0xFFFF, kData3 | 3}, 5},
        {"inner level, TSS SS of the wrong RPL", Mode::Prot, 3, 0, kCase | 3, 0, 0,
         {{kCase, {Gate(kCallGate32, kCode0, 0x5555, 3)}}, {kCase + 8, {Data(0, 0xFFFFF, 0)}}},
         kCase + 9, 10, kCase + 8,
         kCode3 | 3, 0x4444, 3, kData3 | 3, kEsp, 4, {}, 0},
        {"inner level, read-only SS", Mode::Prot, 3, 0, kCase | 3, 0, 0,
         {{kCase, {Gate(kCallGate32, kCode0, 0x5555, 3)}}, {kCase + 8, {Data(0, 0xFFFFF, 0, kTypeDataRo)}}},
         kCase + 8, 10,
         kCase + 8, kCode3 | 3, 0x4444, 3, kData3 | 3, kEsp, 4, {}, 0},
        {"inner level, SS not present", Mode::Prot, 3, 0, kCase | 3, 0, 0,
         {{kCase, {Gate(kCallGate32, kCode0, 0x5555, 3)}},
          {kCase + 8, {Data(0, 0xFFFFF, 0, kTypeDataRw, kG | kD, false)}}}, kCase + 8,
         12, kCase + 8, kCode3 | 3, 0x4444, 3, kData3 | 3, kEsp, 4, {}, 0},
        {"inner level, push past the new SS limit", Mode::Prot, 3, 0, kCase | 3, 0, 0,
         {{kCase, {Gate(kCallGate32, kCode0, 0x5555, 3)}}, {kCase + 8, {Data(0, 0x1FFFF, 0, kTypeDataRw, kD)}}},
         kCase + 8, 12,
         0, kCode3 | 3, 0x4444, 3, kData3 | 3, kEsp, 4, {}, 0},
        {"task gate in long mode", Mode::Compat, 0, 0, kCase, 0, 0, {{kCase, {Gate(kTaskGate, kTr, 0, 0)}}}, 0, 13,
         kCase, kCode0, 0x4444, 0, kData0, kEsp, 4, {}, 0},
        // Long mode.
        {"REX.W direct call pushes qwords", Mode::Long64, 0, 1, kCode64, 0x9ABCDEF0, 0x00001234, {}, 0, kOk, 0, kCode64,
         0x000012349ABCDEF0ull, 0, kData0, kEsp - 16, 8, {0x4444, kCode64}, 3},
        {"direct call in 64-bit code pushes dwords", Mode::Long64, 0, 0, kCode0, 0x1000, 0, {}, 0, kOk, 0, kCode0,
         0x1000, 0, kData0, kEsp - 8, 4, {0x4444, kCode64}, 3},
        {"64-bit gate, same level: 8-byte pushes", Mode::Compat, 0, 0, kCase, 0, 0,
         {{kCase, Gate64(kCallGate64, kCode64, 0x0000123400005555ull, 0)}}, 0, kOk, 0, kCode64, 0x0000123400005555ull,
         0, kData0, kEsp - 16, 8, {0x4444, kCode0}, 0},
        {"64-bit gate, inner level: RSP0, null SS, 8-byte pushes", Mode::Long64, 3, 0, kCase | 3, 0, 0,
         {{kCase, Gate64(kCallGate64, kCode64, 0x0000123400005555ull, 3)}}, 0, kOk, 0, kCode64, 0x0000123400005555ull,
         0, 0, 0xFFFF800000230000ull - 32, 8, {0x4444, kCode64Dpl3 | 3, kEsp, kData3 | 3}, 5},
        {"64-bit gate, type 4 in long mode", Mode::Long64, 3, 0, kCase | 3, 0, 0,
         {{kCase, {Gate(kCallGate16, kCode64, 0x5555, 3)}}}, 0, 13, kCase, kCode64Dpl3 | 3, 0x4444, 3, kData3 | 3, kEsp,
         8, {}, 0},
        {"64-bit gate to a 32-bit target", Mode::Long64, 3, 0, kCase | 3, 0, 0,
         {{kCase, Gate64(kCallGate64, kCode0, 0x5555, 3)}}, 0, 13, kCode0, kCode64Dpl3 | 3, 0x4444, 3, kData3 | 3, kEsp,
         8, {}, 0},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.mode, c.cpl);
        if (c.mode == Mode::Long64 || c.mode == Mode::Compat) {
            Tss64Image t;
            // Lies in the upper half of the address space, so an RSP0 cut to 32 bits would not
            // match the expected stack pointer.
            t.rsp[0] = 0xFFFF800000230000ull;
            WriteTss64(kTssAddress, t);
            LoadTaskRegister(kTr, System(kTss64Busy, kTssAddress, 0x67));
            // Maps the single page below RSP0, where the pushes land, to physical 0x22F000. RSP0
            // itself is the end of that page and is not written.
            Map(0xFFFF800000230000ull - 0x1000, 0x230000 - 0x1000);
            FlushAll();
        } else {
            InnerStacks(0x210000, c.ss0 ? c.ss0 : kData0);
        }
        PutEntries(c.entries);
        X86OperandSizePrefix = c.prefix;
        X86Rip = 0x4444;
        Rsp() = c.mode == Mode::Real ? 0x100 : kEsp;
        // Puts 0xA0A0, 0xA1A1 and 0xA2A2 at the top of the caller's stack, where a gate with a
        // parameter count of 3 finds its word parameters. It is done for every case, but only that
        // row copies them.
        for (u32 i = 0; i < 3; ++i) Put<u16>(static_cast<u32>(kEsp) + 2 * i, static_cast<u16>(0xA0A0 + 0x101 * i));
        // Saved before the call, since the expected CS after a fault is whatever Enter loaded.
        const u16 cs = X86SegCs.Selector;
        EXPECT_EQ(X86CallFar(c.selector, c.offsetLow, c.offsetHigh), c.vector == kOk);
        EXPECT_EQ(TopVector(), c.vector);
        if (c.vector != kOk) {
            EXPECT_EQ(TopCode(), c.mode == Mode::Real ? kNoErrorCode : c.code);
        }
        EXPECT_EQ(X86SegCs.Selector, c.vector == kOk ? c.cs : cs);
        EXPECT_EQ(X86Rip, c.rip);
        EXPECT_EQ(X86Cpl, c.cplAfter);
        EXPECT_EQ(X86SegSs.Selector, c.ss);
        EXPECT_EQ(Rsp(), c.rsp);
        EXPECT_EQ(CpuCycleBudget, 1000 - c.cost);
        // The stack as the callee sees it, lowest address first.
        const u64 linear = X86SegSs.Base + Rsp();
        for (size_t i = 0; i < c.frame.size(); ++i) {
            // Cleared first because the copy below fills only the low 2, 4 or 8 bytes.
            u64 value = 0;
            const u64 at = linear + i * c.width;
            // Undoes the mapping made for RSP0, since Ram() is indexed by physical address:
            // 0xFFFF80000022FFE0 becomes 0x22FFE0. Lower addresses are used as they are.
            const u64 physical = at >= 0xFFFF800000000000ull ? at - 0xFFFF800000000000ull : at;
            std::memcpy(&value, Ram() + physical, c.width);
            EXPECT_EQ(value, c.frame[i]) << "frame element " << i;
        }
        CpuCycleBudget = 1000;
        ClearEntries(c.entries);
    }
}

// Real mode, 16-bit CALL at SP 0: the pushes wrap to 0xFFFE and 0xFFFC and
// only SP changes.
TEST_F(FarTransferTest, RealModeCallWrapsSp) {
    Enter(Mode::Real, 0);
    // SP is 0 while the upper half is not, so a push that borrowed from bit 16 would show up as
    // 0x1233 in the upper half.
    Rsp() = 0x12340000;
    X86Rip = 0x4444;
    EXPECT_TRUE(X86CallFar(0x1234, 0x5678, 0));
    EXPECT_EQ(Rsp(), 0x1234FFFCu);
    // CS is pushed first and lands at the higher address, with IP below it.
    EXPECT_EQ(Get<u16>(0x20000 + 0xFFFE), 0x1000);
    EXPECT_EQ(Get<u16>(0x20000 + 0xFFFC), 0x4444);
}

// A 32-bit gate with 31 parameters: 62 words copied, room for 140 bytes.
TEST_F(FarTransferTest, ThirtyOneParameters) {
    // The frame needs EIP and CS (8 bytes), 31 dword parameters (124) and the caller's ESP and SS
    // (8), which makes 140. With 139 it is one byte short.
    for (u32 room : {140u, 139u}) {
        SCOPED_TRACE(room);
        Enter(Mode::Prot, 3);
        // The room is passed as ESP0. The segment has base 0, so a frame that just fits ends at
        // linear address 0.
        InnerStacks(room, kData0);
        PutDescriptor(kCase, Gate(kCallGate32, kCode0, 0x5555, 3, 31));
        Rsp() = 0x200100;
        // Every word gets its own value, 0x100 to 0x13D, so a dropped, repeated or reordered
        // parameter is detected.
        for (u32 i = 0; i < 62; ++i) Put<u16>(0x200100 + 2 * i, static_cast<u16>(0x100 + i));
        X86Rip = 0x4444;
        const bool ok = X86CallFar(kCase | 3, 0, 0);
        EXPECT_EQ(ok, room == 140);
        if (!ok) {
            EXPECT_EQ(TopVector(), 12);
            // The stack fault names the new SS, while RSP and CPL below are still the caller's:
            // the switch must not be half done.
            EXPECT_EQ(TopCode(), kData0);
            EXPECT_EQ(Rsp(), 0x200100u);
            EXPECT_EQ(X86Cpl, 3);
            continue;
        }
        EXPECT_EQ(Rsp(), 0u);
        EXPECT_EQ(Get<u32>(0), 0x4444u);
        EXPECT_EQ(Get<u32>(4), static_cast<u32>(kCode3 | 3));
        // The parameters start at 8, above EIP and CS, and keep the order they had on the caller's
        // stack.
        for (u32 i = 0; i < 62; ++i) EXPECT_EQ(Get<u16>(8 + 2 * i), 0x100 + i);
        // 8 + 124 = 132. The saved ESP still points at the parameters, because the call copies
        // them without popping them.
        EXPECT_EQ(Get<u32>(132), 0x200100u);
        EXPECT_EQ(Get<u32>(136), static_cast<u32>(kData3 | 3));
    }
}

// A fault already queued (by the operand fetch) stops the call at its
// first push.
TEST_F(FarTransferTest, PendingFaultStopsTheCall) {
    Enter(Mode::Prot, 0);
    Rsp() = 0x200100;
    // Marks the dword just below the stack pointer, 0x200100 - 4, which the first push would
    // overwrite.
    Put<u32>(0x2000FC, 0xCCCCCCCC);
    // Queued after Enter, which would clear it.
    X86RaiseException(kVectorPageFault, 0, false);
    EXPECT_FALSE(X86CallFar(kCode0, 0x1000, 0));
    EXPECT_EQ(Rsp(), 0x200100u);
    EXPECT_EQ(Get<u32>(0x2000FC), 0xCCCCCCCCu);
    EXPECT_EQ(X86SegCs.Selector, kCode0);
}

// ---- far RET

struct RetCase {
    const char* name;
    Mode mode;
    u8 cpl;
    i8 prefix;
    // Bytes released beyond the return address. On an outer return they are skipped on the inner
    // stack, to reach the saved stack pointer, and then added to the outer one too: 0x300000 with
    // a count of 8 ends at 0x300008.
    u32 count;
    std::vector<u64> frame;  // from SS:RSP up, by operand width
    std::vector<TableEntry> entries;
    i32 vector;
    u32 code;
    u16 cs;
    u64 rip;
    u8 cplAfter;
    u16 ss;
    // Return address plus count on the same stack: in real mode 0x100 + 4 + 6 = 0x10A, and RETF 4
    // with dword pops gives kEsp + 12. After a fault it is the starting value, so the pops must
    // not be committed early.
    u64 rsp;
    // 3 for a return to the same level and 5 for one to an outer level. Real mode and faults cost
    // nothing.
    i32 cost;
};

// The RPL of the popped CS decides the kind of return: equal to CPL stays on the stack, greater
// also pops a new stack pointer and SS, and lower faults.
TEST_F(FarTransferTest, RetFar) {
    constexpr u64 kEsp = 0x200100;
    // A null SS is accepted only on a return to 64-bit code at a level below 3. The rows around
    // that one change one condition each: target level 3, a null selector with RPL 3, and
    // compatibility code. These faults report the popped CS selector. Outside long mode a null SS
    // faults with error code 0.
    const RetCase cases[] = {
        {"real mode RETF 6", Mode::Real, 0, 0, 6, {0x5678, 0x1234}, {}, kOk, 0, 0x1234, 0x5678, 0, 0x2000, 0x10A,
         0},
        {"same level, 32-bit, high word of CS ignored", Mode::Prot, 0, 0, 0, {0x12345678, 0xFFFF0000 | kCode0}, {},
         kOk, 0, kCode0, 0x12345678, 0, kData0, kEsp + 8, 3},
        {"same level, 16-bit to 16-bit code", Mode::Prot, 0, -1, 0, {0x1000, kCode16}, {}, kOk, 0, kCode16, 0x1000, 0,
         kData0, kEsp + 4, 3},
        {"same level, 32-bit offset past the 16-bit limit", Mode::Prot, 0, 0, 0, {0x10000, kCode16}, {}, 13, 0,
         kCode0, 0x4444, 0, kData0, kEsp, 0},
        {"RPL below CPL", Mode::Prot, 3, 0, 0, {0x1000, kCode0}, {}, 13, kCode0, kCode3 | 3, 0x4444, 3, kData3 | 3,
         kEsp, 0},
        {"null CS", Mode::Prot, 0, 0, 0, {0x1000, 0}, {}, 13, 0, kCode0, 0x4444, 0, kData0, kEsp, 0},
        {"conforming code of DPL above RPL", Mode::Prot, 0, 0, 0, {0x1000, kCase}, {{kCase, {Code(0, 0xFFFFF, 2,
         kTypeCodeXrc)}}}, 13, kCase, kCode0, 0x4444, 0, kData0, kEsp, 0},
        {"outer, RETF 8 from CPL 0 to 3", Mode::Prot, 0, 0, 8,
         {0x1000, kCode3 | 3, 0xAAAA, 0xBBBB, 0x300000, kData3 | 3}, {}, kOk, 0, kCode3 | 3, 0x1000, 3, kData3 | 3,
         0x300008, 5},
        {"outer, 16-bit", Mode::Prot, 0, -1, 2, {0x1000, kCode3 | 3, 0xAAAA, 0x3000, kData3 | 3}, {}, kOk, 0,
         kCode3 | 3, 0x1000, 3, kData3 | 3, 0x3002, 5},
        {"outer, null SS outside long mode", Mode::Prot, 0, 0, 0, {0x1000, kCode3 | 3, 0x300000, 0}, {}, 13, 0,
         kCode0, 0x4444, 0, kData0, kEsp, 0},
        {"outer, SS of RPL 2 for CS of RPL 3", Mode::Prot, 0, 0, 0, {0x1000, kCode3 | 3, 0x300000, kData3 | 2}, {},
         13, kData3, kCode0, 0x4444, 0, kData0, kEsp, 0},
        {"outer, SS not present", Mode::Prot, 0, 0, 0, {0x1000, kCode3 | 3, 0x300000, kCase | 3},
         {{kCase, {Data(0, 0xFFFFF, 3, kTypeDataRw, kG | kD, false)}}}, 12, kCase, kCode0, 0x4444, 0, kData0, kEsp,
         0},
        {"outer, read-only SS", Mode::Prot, 0, 0, 0, {0x1000, kCode3 | 3, 0x300000, kCase | 3},
         {{kCase, {Data(0, 0xFFFFF, 3, kTypeDataRo)}}}, 13, kCase, kCode0, 0x4444, 0, kData0, kEsp, 0},
        // Long mode.
        {"RETFQ, outer to a 64-bit level-2 segment with a null SS", Mode::Long64, 0, 1, 0,
         {0x123456789ABCull, kCase | 2, 0x0000800000000000ull, 0}, {{kCase, {Code(0, 0, 2, kTypeCodeXr, kL)}}}, kOk,
         0, kCase | 2, 0x123456789ABCull, 2, 0, 0x0000800000000000ull, 5},
        {"RETFQ, outer to CPL 3 with a null SS", Mode::Long64, 0, 1, 0, {0x1000, kCode64Dpl3 | 3, 0x1000, 0}, {}, 13,
         kCode64Dpl3, kCode64, 0x4444, 0, kData0, kEsp, 0},
        {"RETFQ, null SS of RPL 3", Mode::Long64, 0, 1, 0, {0x1000, kCase | 2, 0x1000, 3},
         {{kCase, {Code(0, 0, 2, kTypeCodeXr, kL)}}}, 13, kCase, kCode64, 0x4444, 0, kData0, kEsp, 0},
        {"RETFQ, null SS for compatibility code", Mode::Long64, 0, 1, 0, {0x1000, kCode2 | 2, 0x1000, 0}, {}, 13,
         kCode2, kCode64, 0x4444, 0, kData0, kEsp, 0},
        {"RETF from 64-bit code pops dwords", Mode::Long64, 0, 0, 4, {0x2000, kCode0}, {}, kOk, 0, kCode0, 0x2000, 0,
         kData0, kEsp + 12, 3},
    };
    for (const RetCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.mode, c.cpl);
        PutEntries(c.entries);
        X86OperandSizePrefix = c.prefix;
        X86Rip = 0x4444;
        Rsp() = c.mode == Mode::Real ? 0x100 : kEsp;
        // Repeats the operand size rule to lay out the frame. The middle test is true for 16 bits:
        // real mode without a prefix (false != true) or protected mode with one (true != false).
        // Real mode with a prefix and protected mode without one both give 4.
        const u32 width = c.prefix > 0 ? 8 : (c.prefix < 0) != (c.mode == Mode::Real) ? 2 : 4;
        const u64 stack = X86SegSs.Base + Rsp();
        // Writes straight to RAM at the linear stack address, so a case's stack must be mapped one
        // to one. Only the low bytes of each element are stored, which relies on a little-endian
        // host.
        for (size_t i = 0; i < c.frame.size(); ++i) std::memcpy(Ram() + stack + i * width, &c.frame[i], width);
        EXPECT_EQ(X86RetFar(c.count), c.vector == kOk);
        EXPECT_EQ(TopVector(), c.vector);
        if (c.vector != kOk) {
            // Compared without the real-mode exception of the other two tables, because the only
            // real-mode row here succeeds. A faulting one would have to expect kNoErrorCode.
            EXPECT_EQ(TopCode(), c.code);
        }
        EXPECT_EQ(X86SegCs.Selector, c.cs);
        EXPECT_EQ(X86Rip, c.rip);
        EXPECT_EQ(X86Cpl, c.cplAfter);
        EXPECT_EQ(X86SegSs.Selector, c.ss);
        EXPECT_EQ(Rsp(), c.rsp);
        EXPECT_EQ(CpuCycleBudget, 1000 - c.cost);
        CpuCycleBudget = 1000;
        ClearEntries(c.entries);
    }
}

// Real mode RETF 6 on a 16-bit stack at SP 0xFFFC: SP wraps to 6 and the
// upper half of ESP stays.
TEST_F(FarTransferTest, RealModeRetWrapsSp) {
    Enter(Mode::Real, 0);
    // The two pops move SP from 0xFFFC through 0xFFFE to 0, and the count then adds 6. Without the
    // 16-bit wrap the carry would turn 0xABCD into 0xABCE.
    Rsp() = 0xABCDFFFC;
    Put<u16>(0x20000 + 0xFFFC, 0x5678);
    Put<u16>(0x20000 + 0xFFFE, 0x1234);
    EXPECT_TRUE(X86RetFar(6));
    EXPECT_EQ(X86Rip, 0x5678u);
    EXPECT_EQ(X86SegCs.Selector, 0x1234);
    EXPECT_EQ(Rsp(), 0xABCD0006u);
}

// An outer return nulls the data registers the outer level may not use.
TEST_F(FarTransferTest, OuterReturnNullsDataSegments) {
    Enter(Mode::Prot, 0);
    // Execute-only code of DPL 0, for GS. Together the four registers cover the kinds of segment
    // the return has to tell apart.
    PutDescriptor(kCase, Code(0, 0xFFFFF, 0, kTypeCodeX));
    LoadRegister(X86SegDs, kData0, GetDescriptor(kData0));
    LoadRegister(X86SegEs, kData3 | 3, GetDescriptor(kData3));
    // Conforming code may be used from any level, so FS is expected to survive although its DPL is
    // 0.
    LoadRegister(X86SegFs, kConforming0, GetDescriptor(kConforming0));
    LoadRegister(X86SegGs, kCase, GetDescriptor(kCase));
    // Set after the load, which gave base 0. Only a base other than 0 can show that nulling the
    // register keeps it.
    X86SegDs.Base = 0x5000;
    Rsp() = 0x200100;
    // EIP, CS, ESP and SS from the lowest address up. The RPL of 3 in CS is what makes this an
    // outer return.
    const u32 frame[] = {0x1000, kCode3 | 3, 0x300000, kData3 | 3};
    for (u32 i = 0; i < 4; ++i) Put<u32>(0x200100 + 4 * i, frame[i]);
    EXPECT_TRUE(X86RetFar(0));
    EXPECT_EQ(X86Cpl, 3);
    // Data of DPL 0: unusable, base kept.
    EXPECT_EQ(X86SegDs.Selector, 0);
    EXPECT_EQ(X86SegDs.Attributes, 0u);
    // An empty range: no offset can be at or above the lower bound and also within the upper one,
    // so a bounds check on DS fails for every access.
    EXPECT_GT(X86SegDs.LowerBound, X86SegDs.UpperBound);
    EXPECT_EQ(X86SegDs.Base, 0x5000u);
    // Execute-only non-conforming code of DPL 0 goes too.
    EXPECT_EQ(X86SegGs.Selector, 0);
    // DPL 3 data and conforming code stay.
    EXPECT_EQ(X86SegEs.Selector, kData3 | 3);
    EXPECT_EQ(X86SegFs.Selector, kConforming0);
}

}  // namespace
