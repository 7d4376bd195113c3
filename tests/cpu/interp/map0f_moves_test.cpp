// Two-byte branches and moves around their edges: Jcc targets by size
// and mode with the CS limit, SETcc's single byte write, CMOVcc reading
// its source whatever the condition; FS and GS through the stack by
// stack width with the page-cache kind, and the far-pointer loads.
#include "map0f_fixture.h"

namespace {

using namespace map0f;

constexpr u64 kZf = 0x40;

struct JccCase {
    const char* name;
    Mode mode;
    u64 at;
    Bytes code;  // JE
    bool zf;
    u64 rip;     // after the instruction
    i32 vector;  // -1: none
    u32 model = 0;  // when not 0, the CPU model code of the case
};

constexpr u32 kAmdModel = 0x7221;  // on AMD models 66h narrows near branches in 64-bit code

TEST_F(Map0FTest, JccTargetsWrapByOperandSizeAndCheckTheLimitOnlyWhenTaken) {
    const JccCase cases[] = {
        {"rel16 wraps at 64 KB", Mode::Real, 0xFFF0, {0x0F, 0x84, 0x1C, 0x00}, true, 0x0010, -1},
        {"rel16 backwards through 0", Mode::Real, 0x0010, {0x0F, 0x84, 0xE0, 0xFF}, true, 0xFFF4, -1},
        {"rel32 in 16-bit code: the full sum", Mode::Protected16, 0x7C00, {0x66, 0x0F, 0x84, 0x00, 0x00, 0x01, 0x00},
         true, 0, 13},
        {"not taken past the limit: nothing", Mode::Protected16, 0x7C00, {0x66, 0x0F, 0x84, 0x00, 0x00, 0x01, 0x00},
         false, 0x7C07, -1},
        {"rel32 within 16-bit code's limit", Mode::Protected16, 0x7C00, {0x66, 0x0F, 0x84, 0x00, 0x01, 0x00, 0x00},
         true, 0x7D07, -1},
        {"rel32 wraps at 4 GB", Mode::Protected32, 0x7C00, {0x0F, 0x84, 0x00, 0x80, 0xFF, 0xFF}, true, 0xFFFFFC06,
         -1},
        {"64-bit: rel32 over 64 bits", Mode::Long64, 0x7C00, {0x0F, 0x84, 0x00, 0x80, 0xFF, 0xFF}, true,
         0xFFFFFFFFFFFFFC06ull, -1},
        {"64-bit with 66 on AMD: a 16-bit target", Mode::Long64, 0x7C00, {0x66, 0x0F, 0x84, 0x00, 0x90}, true,
         (0x7C05 + 0x9000) & 0xFFFF, -1, kAmdModel},
        {"64-bit with 66 elsewhere: rel32 over 64 bits", Mode::Long64, 0x7C00,
         {0x66, 0x0F, 0x84, 0x00, 0x90, 0x00, 0x00}, true, 0x7C07 + 0x9000, -1},
    };
    const u32 model = CpuModelCode;
    for (const JccCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.mode);
        CpuModelCode = c.model ? c.model : model;
        X86Rflags = c.zf ? kZf | 2 : 2;
        Run(c.code, nullptr, c.at);
        EXPECT_EQ(Pending(), c.vector);
        if (c.vector < 0) {
            EXPECT_EQ(X86Rip, c.rip);
        } else {
            EXPECT_EQ(ErrorCode(), 0u);
        }
    }
    CpuModelCode = model;
}

// In 64-bit code a taken Jcc to a non-canonical target is #GP(0), as on the
// hardware: the page walk ignores bits 63:48 and would run the code the
// low bits map. The code runs at FFFF800000007C00h, which PML4 entry 256
// maps as entry 0 does; rel32 -8000h from there leaves the upper half.
TEST_F(Map0FTest, A64BitJccToANonCanonicalTargetIsGp) {
    constexpr u64 kHigh = 0xFFFF800000000000ull;
    const struct {
        const char* name;
        bool zf;
        Bytes code;
        i32 vector;
        u64 rip;
    } rows[] = {
        {"taken, non-canonical", true, {0x0F, 0x84, 0x00, 0x80, 0xFF, 0xFF}, 13, 0},
        {"not taken, non-canonical", false, {0x0F, 0x84, 0x00, 0x80, 0xFF, 0xFF}, -1, kHigh + kCode + 6},
        {"taken, canonical", true, {0x0F, 0x84, 0x00, 0x01, 0x00, 0x00}, -1, kHigh + kCode + 6 + 0x100},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Enter(Mode::Long64);
        machine->Put<u64>(guest::kPageTables + 8 * 256, machine->Get<u64>(guest::kPageTables));
        PageFlushTlb(false);
        machine->Load(kCode, r.code);
        X86Rflags = r.zf ? kZf | 2 : 2;
        X86Rip = kHigh + kCode;
        X86ResetPendingExceptions();
        X86InstructionAborted = 0;
        X86Executing = 1;
        CpuCycleBudget = 100000;
        X86InterpretInstruction();
        X86Executing = 0;
        EXPECT_EQ(Pending(), r.vector);
        if (r.vector < 0) {
            EXPECT_EQ(X86Rip, r.rip);
        } else {
            EXPECT_EQ(ErrorCode(), 0u);
        }
    }
}

// The first access of SETcc to memory is its one-byte write: a page that
// is not present faults with the write bit, and a present one has only
// that byte changed.
TEST_F(Map0FTest, SetccToMemoryWritesOneByteAndReadsNothing) {
    Enter(Mode::Paged32);
    machine->Put<u32>(kData, 0x55555555);
    X86Gpr[kRegRbx] = kData + 1;
    X86Rflags = kZf | 2;
    Run({0x0F, 0x94, 0x03});
    EXPECT_EQ(Pending(), -1);
    EXPECT_EQ(machine->Get<u32>(kData), 0x55550155u);
    // The page at 0x5000 goes.
    machine->Put<u32>(guest::kPageTables + 0x1000 + 4 * 5, 0);
    PageFlushTlb(false);
    X86InvalidateLinearPageCaches(false);
    X86Gpr[kRegRbx] = 0x5000;
    Run({0x0F, 0x95, 0x03});
    EXPECT_EQ(Pending(), 14);
    EXPECT_EQ(ErrorCode() & 2, 2u);
}

TEST_F(Map0FTest, SetccWithRexWritesSplWithoutAh) {
    Enter(Mode::Long64);
    X86Rflags = kZf | 2;
    X86Gpr[kRegRax] = 0;
    X86Gpr[kRegRsp] = 0x7000;
    Run({0x0F, 0x94, 0xC4});
    EXPECT_EQ(X86Gpr[kRegRax], 0x100u);
    Run({0x40, 0x0F, 0x94, 0xC4});
    EXPECT_EQ(X86Gpr[kRegRsp], 0x7001u);
}

TEST_F(Map0FTest, CmovReadsItsMemorySourceWhenTheConditionIsFalse) {
    Enter(Mode::Paged32);
    X86Gpr[kRegRax] = 0x1234;
    X86Rflags = 2;  // OF clear: CMOVO moves nothing
    X86Gpr[kRegRbx] = 0x01000000;  // past the mapped 16 MB
    Run({0x66, 0x0F, 0x40, 0x03});
    EXPECT_EQ(Pending(), 14);
    EXPECT_EQ(X86Gpr[kRegRax], 0x1234u);
}

// ---- FS and GS through the stack -------------------------------------------------

struct StackCase {
    const char* name;
    Mode mode;
    Bytes code;
    u64 rsp;         // before
    u64 rspAfter;
    u32 at;          // where the push wrote
    u64 written;     // what it wrote there (size bytes)
    u32 size;
};

TEST_F(Map0FTest, PushFsGsWritesTheZeroExtendedSelectorByStackWidth) {
    const StackCase cases[] = {
        {"16-bit stack, SP 0: wraps", Mode::Real, {0x0F, 0xA0}, 0x12340000, 0x1234FFFE, 0xFFFE, 0, 2},
        {"32-bit push of GS", Mode::Protected32, {0x0F, 0xA8}, 0x6000, 0x5FFC, 0x5FFC, guest::kData32, 4},
        {"16-bit push in 32-bit code", Mode::Protected32, {0x66, 0x0F, 0xA8}, 0x6000, 0x5FFE, 0x5FFE,
         0xFFFF0000u | guest::kData32, 4},
        {"64-bit code: a qword", Mode::Long64, {0x0F, 0xA0}, 0x6000, 0x5FF8, 0x5FF8, guest::kData32, 8},
        {"64-bit code with 66: a word", Mode::Long64, {0x66, 0x0F, 0xA0}, 0x6000, 0x5FFE, 0x5FFE,
         0xFFFFFFFFFFFF0000ull | guest::kData32, 8},
    };
    for (const StackCase& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.mode);
        X86Gpr[kRegRsp] = c.rsp;
        for (u32 k = 0; k < 8; ++k) machine->Put<u8>(c.at + k, 0xFF);
        Run(c.code);
        ExpectCompleted(c.code);
        EXPECT_EQ(X86Gpr[kRegRsp], c.rspAfter);
        u64 v = 0;
        std::memcpy(&v, machine->Ram() + c.at, c.size);
        EXPECT_EQ(v, c.written);
    }
}

class SegmentLoadTest : public Map0FTest {
protected:
    // A data descriptor with a base that is not 1 KB aligned at 0x30, and
    // one at 0x38 whose base is.
    void AddDescriptors() {
        machine->Put<u64>(guest::kGdt + 0x30, guest::Descriptor(0x1234, 0xFFFFF, 0x93, 0xC));
        machine->Put<u64>(guest::kGdt + 0x38, guest::Descriptor(0x400000, 0xFFFFF, 0x93, 0xC));
        X86GdtrLimit = 0x3F;
    }
};

TEST_F(SegmentLoadTest, PopFsGsLoadsTheLowWordAndDerivesThePageCacheKind) {
    struct Case {
        const char* name;
        Mode mode;
        Bytes code;
        u64 popped;
        u32 bytes;  // the stack moves by
        X86SegmentRegister* segment;
        u16 kind;
    };
    const Case cases[] = {
        {"POP GS, 64-bit: a qword, its low word", Mode::Long64, {0x0F, 0xA9}, 0x12345678FFFF0038ull, 8, &X86SegGs, 6},
        {"POP FS, unaligned base", Mode::Protected32, {0x0F, 0xA1}, 0xFFFF0030, 4, &X86SegFs, 0},
        {"POP GS, aligned base", Mode::Protected32, {0x0F, 0xA9}, 0x38, 4, &X86SegGs, 6},
        {"POP FS, 16-bit", Mode::Protected32, {0x66, 0x0F, 0xA1}, 0x0038, 2, &X86SegFs, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.mode);
        AddDescriptors();
        X86Gpr[kRegRsp] = 0x6000;
        machine->Put<u64>(0x6000, c.popped);
        Run(c.code);
        ExpectCompleted(c.code);
        EXPECT_EQ(X86Gpr[kRegRsp], 0x6000u + c.bytes);
        EXPECT_EQ(c.segment->Selector, static_cast<u16>(c.popped));
        EXPECT_EQ(c.segment->PageCacheKind, c.kind);
    }
}

TEST_F(SegmentLoadTest, AFailedPopLeavesTheStackPointerAndTheRegister) {
    Enter(Mode::Protected32);
    X86Gpr[kRegRsp] = 0x6000;
    machine->Put<u32>(0x6000, 0x48);  // past the GDT limit
    Run({0x0F, 0xA1});
    EXPECT_EQ(Pending(), 13);
    EXPECT_EQ(ErrorCode(), 0x48u);
    EXPECT_EQ(X86Gpr[kRegRsp], 0x6000u);
    EXPECT_EQ(X86SegFs.Selector, guest::kData32);
}

TEST_F(SegmentLoadTest, FarPointerLoadsReadOffsetThenSelectorByOperandSize) {
    struct Case {
        const char* name;
        Mode mode;
        Bytes code;  // [EBX] / [RBX]
        u64 offset;
        X86SegmentRegister* segment;
        u64 rcx;  // the offset by the register rules
    };
    const Case cases[] = {
        {"LFS CX: 4 bytes", Mode::Protected32, {0x66, 0x0F, 0xB4, 0x0B}, 2, &X86SegFs, 0xFFFFFFFFFFFF2211ull},
        {"LGS ECX: 6 bytes", Mode::Protected32, {0x0F, 0xB5, 0x0B}, 4, &X86SegGs, 0x44332211},
        {"LSS ECX: 6 bytes", Mode::Protected32, {0x0F, 0xB2, 0x0B}, 4, &X86SegSs, 0x44332211},
        {"LFS RCX with REX.W: 10 bytes", Mode::Long64, {0x48, 0x0F, 0xB4, 0x0B}, 8, &X86SegFs, 0x8877665544332211ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.mode);
        AddDescriptors();
        machine->Put<u64>(kData, 0x8877665544332211ull);
        machine->Put<u16>(kData + c.offset, 0x38);
        X86Gpr[kRegRbx] = kData;
        X86Gpr[kRegRcx] = ~0ull;
        Run(c.code);
        ExpectCompleted(c.code);
        EXPECT_EQ(c.segment->Selector, 0x38);
        EXPECT_EQ(c.segment->Base, 0x400000u);
        EXPECT_EQ(X86Gpr[kRegRcx], c.rcx);
    }
}

// Only MOV SS and POP SS hold off interrupts; LSS does not, in any mode.
TEST_F(SegmentLoadTest, LssHoldsOffNoInterrupt) {
    struct Case {
        const char* name;
        Mode mode;
        Bytes code;
        u8 shadow;
    };
    const Case cases[] = {
        {"LSS in real mode", Mode::Real, {0x66, 0x0F, 0xB2, 0x0F}, 0},
        {"LSS in protected mode", Mode::Protected32, {0x0F, 0xB2, 0x0B}, 0},
        {"MOV SS in real mode", Mode::Real, {0x8E, 0xD0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Enter(c.mode);
        AddDescriptors();
        machine->Put<u32>(kData, 0x1000);
        machine->Put<u16>(kData + 4, 0x38);
        X86Gpr[kRegRbx] = kData;
        X86Gpr[kRegRax] = 0x38;
        X86InterruptShadow = 0;
        Run(c.code);
        ExpectCompleted(c.code);
        EXPECT_EQ(X86SegSs.Selector, 0x38);
        EXPECT_EQ(X86InterruptShadow, c.shadow);
    }
}

TEST_F(SegmentLoadTest, FarPointerLoadsRefuseRegistersAndFailedLoadsKeepTheRegister) {
    Enter(Mode::Protected32);
    X86Gpr[kRegRcx] = 0x1111;
    // LFS ECX, EAX: #UD before any access.
    Run({0x0F, 0xB4, 0xC8});
    EXPECT_EQ(Pending(), 6);
    machine->Put<u32>(kData, 0x12345678);
    machine->Put<u16>(kData + 4, 0x48);
    X86Gpr[kRegRbx] = kData;
    Run({0x0F, 0xB4, 0x0B});
    EXPECT_EQ(Pending(), 13);
    EXPECT_EQ(X86Gpr[kRegRcx], 0x1111u);
    EXPECT_EQ(X86SegFs.Selector, guest::kData32);
}

}  // namespace
