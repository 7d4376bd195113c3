// The one-byte translator end to end: loops of guest code run once with
// every instruction interpreted and once with the translator building
// chains, on the same machine and starting state; registers, every RFLAGS
// bit, RIP, the consumed cycles and the data and stack memory (where PUSHF
// keeps the flags after chosen instructions) must be equal. The block
// structure the driver gives is read from the code-cache entries.
#include "jit/onebyte_runs.h"
#include "jit/speed/mechanisms.h"

using namespace jit;
using namespace onebyte_runs;

namespace {

// rSI holds carries at bits 7 and 15 too; rDI points 0x40 into the data.
class Driver : public Runs {
protected:
    Driver() {
        entryGpr[kRegRsi] = 0x00000000FFFF00FFull;
        entryGpr[kRegRdi] = kData + 0x40;
        cycleLimit = 20000000;
    }
    void TearDown() override {
        JitSetDisabled("");
        Runs::TearDown();
    }
};

constexpr auto& kAllModes = kRunModes;

// ---- the ALU family in every mode, against the interpreter

TEST_F(Driver, AluRegisterFormsGiveTheInterpretersResultsAndFlags) {
    // Destinations AX, DX, BP, SI (never CX, SP, BX, DI); PUSHF keeps the
    // flags after chosen instructions, so narrowed write-backs show.
    const Bytes rm = {0x01, 0xD0, 0x11, 0xF2, 0x9C, 0x19, 0xC6, 0x21, 0xD8, 0x9C, 0x29, 0xCA, 0x31, 0xFE, 0x09, 0xE5,
                      0x9C, 0x39, 0xD0, 0x9C, 0x31, 0xC0, 0x01, 0xD0, 0x9C};
    const Bytes reg = {0x03, 0xC6, 0x13, 0xEA, 0x9C, 0x1B, 0xF0, 0x23, 0xD6, 0x9C, 0x2B, 0xC5, 0x33, 0xEE,
                       0x0B, 0xF2, 0x9C, 0x3B, 0xF2, 0x9C, 0x31, 0xC0, 0x9C};
    const Bytes bytes = {0x00, 0xE0, 0x12, 0xF4, 0x9C, 0x30, 0xE4, 0x32, 0xC4, 0x9C, 0x08, 0xF6,
                         0x9C, 0x20, 0xC0, 0x38, 0xE2, 0x9C, 0x02, 0xF0, 0x1A, 0xD4, 0x9C};
    // ADD then ADC (only CF of the ADD is read), ADD then SUB (none).
    const Bytes narrowed = {0x01, 0xD0, 0x13, 0xEA, 0x9C, 0x01, 0xD0, 0x29, 0xCA, 0x9C, 0x21, 0xD8, 0x11, 0xF2, 0x9C};
    for (Mode m : kAllModes) {
        for (u64 flags : {0x0000ull, 0x08D5ull}) {
            Compare("r/m destination", m, Loop(m, rm), flags);
            Compare("register destination", m, Loop(m, reg), flags);
            Compare("byte forms", m, Loop(m, bytes), flags);
            Compare("narrowed", m, Loop(m, narrowed), flags);
        }
    }
}

TEST_F(Driver, AccumulatorImmediateTestAndImulFormsGiveTheInterpretersResults) {
    for (Mode m : kAllModes) {
        const Bytes imm = Cat({{0x05}, Iz(m, 0x7FFF8001), {0x9C, 0x15}, Iz(m, 0xFFFFFFFF), {0x9C, 0x1D}, Iz(m, 0x80),
                               {0x25}, Iz(m, 0xF0F0FFFF), {0x9C, 0x0D}, Iz(m, 0x00010001), {0x2D}, Iz(m, 0x80000000),
                               {0x9C, 0x35}, Iz(m, 0x5555AAAA), {0x3D}, Iz(m, 0x7FFF), {0x9C, 0xA9}, Iz(m, 0x8000),
                               {0x9C, 0x04, 0x80, 0x14, 0x7F, 0x9C, 0x24, 0x0F, 0x34, 0xFF, 0x3C, 0x01, 0x9C, 0xA8,
                                0x80, 0x9C}});
        const Bytes test = Cat({{0x85, 0xD0, 0x9C, 0x85, 0xC0, 0x9C, 0x84, 0xE0, 0x9C, 0x69, 0xC2}, Iz(m, 0x00012345),
                                {0x9C, 0x6B, 0xF6, 0xFD, 0x9C, 0x6B, 0xC0, 0x7F, 0x9C, 0x6B, 0xED, 0x01, 0x9C}});
        for (u64 flags : {0x0000ull, 0x08D5ull}) {
            Compare("accumulator immediates", m, Loop(m, imm), flags);
            Compare("TEST and IMUL", m, Loop(m, test), flags);
        }
    }
}

TEST_F(Driver, RegisterIncrementAndDecrementOutsideLongMode) {
    // INC AX; PUSHF; DEC DX; INC DX; PUSHF; INC BP; ADD AX,DX; INC SI;
    // PUSHF (INC before ADD: nothing of it is read).
    const Bytes body = {0x40, 0x9C, 0x4A, 0x42, 0x9C, 0x45, 0x01, 0xD0, 0x46, 0x9C, 0x4E, 0x4D, 0x9C};
    for (Mode m : {Mode::Real, Mode::Protected32, Mode::Paged32})
        for (u64 flags : {0x0000ull, 0x0001ull, 0x08D5ull}) Compare("INC/DEC", m, Loop(m, body), flags);
}

TEST_F(Driver, MemoryOperandFormsGiveTheInterpretersResults) {
    // [BX] in 16-bit code, [rDI] otherwise (ModRM 07).
    const Bytes body16 = {0x01, 0x07, 0x11, 0x07, 0x9C, 0x19, 0x07, 0x39, 0x07, 0x9C, 0x03, 0x07, 0x13, 0x07,
                          0x9C, 0x85, 0x07, 0x9C, 0x00, 0x27, 0x29, 0x77, 0x02, 0x9C, 0x31, 0x47, 0x04};
    for (Mode m : kAllModes) {
        const Bytes body = Cat({body16, {0x69, 0x07}, Iz(m, 0xFFFF8000), {0x9C}});
        for (u64 flags : {0x0000ull, 0x0001ull, 0x08D5ull}) Compare("memory forms", m, Loop(m, body), flags);
    }
    // 64-bit operands: ADD RAX,[RDI] (a qword read) and CMP [RDI],RDX are
    // translated, ADD [RDI],RAX is left to the interpreter.
    const Bytes body64 = {0x48, 0x03, 0x07, 0x9C, 0x48, 0x39, 0x17, 0x9C, 0x48, 0x01, 0x07, 0x48, 0x13, 0xC2, 0x9C};
    Compare("64-bit memory forms", Mode::Long64, Loop(Mode::Long64, body64), 0x0001);
}

TEST_F(Driver, PrefixRunsDecodeAsTheInterpreterDecodesThem) {
    // Each row: one instruction with prefixes, then PUSHF.
    const struct {
        const char* name;
        Bytes bytes;
        bool legacyOnly, longOnly;
    } rows[] = {
        {"66 switches the operand size", {0x66, 0x01, 0xD0}, false, false},
        {"66 66 does not switch back", {0x66, 0x66, 0x01, 0xD0}, false, false},
        {"2E and 26 and 64 on a read", {0x2E, 0x03, 0x07, 0x26, 0x03, 0x07, 0x64, 0x03, 0x07}, false, false},
        {"F3 F3 F2 charged once each", {0xF3, 0xF3, 0xF2, 0x01, 0xD0}, false, false},
        {"67 twice", {0x67, 0x67, 0x03, 0x07}, false, false},
        {"a run of segment prefixes", {0x3E, 0x26, 0x2E, 0x36, 0x3E, 0x01, 0xD0}, false, false},
        {"48 66: the REX is cancelled", {0x48, 0x66, 0x01, 0xD0}, false, true},
        {"66 48: 64-bit operands", {0x66, 0x48, 0x01, 0xD0}, false, true},
        {"48 41: the last REX counts", {0x48, 0x41, 0x01, 0xC0}, false, true},
        {"41 48: the last REX counts", {0x41, 0x48, 0x01, 0xC0}, false, true},
        {"40 with a byte register: SPL", {0x40, 0x00, 0xE0}, false, true},
        {"REX.B on the accumulator form", {0x41, 0x05, 0x01, 0x00, 0x00, 0x00}, false, true},
    };
    for (const auto& r : rows) {
        for (Mode m : kAllModes) {
            if ((r.legacyOnly && m == Mode::Long64) || (r.longOnly && m != Mode::Long64)) continue;
            Bytes body = r.bytes;
            body.push_back(0x9C);
            Compare(r.name, m, Loop(m, body), 0x0801);
        }
    }
}

TEST_F(Driver, EachOffSwitchAloneAndAllTogetherGiveEqualResults) {
    for (Mode m : kAllModes) {
        const Bytes body = Cat({{0x01, 0xD0, 0x13, 0xEA, 0x9C, 0x31, 0xC0, 0x69, 0xC2}, Iz(m, 0x1234), {0x9C, 0x01, 0x07}});
        const Outcome a = Run(m, Loop(m, body), false);
        for (const char* list : {"alu", "muldiv", "stack", "string", "system", "lookahead", "chaining",
                                 "live-operands", "guarded-reads", "native64", "alu,muldiv", "alu,branch,muldiv,stack,system",
                                 "all"}) {
            SCOPED_TRACE(std::string(list) + " in " + guest::ModeName(m));
            ASSERT_TRUE(JitSetDisabled(list));
            const Outcome b = Run(m, Loop(m, body), true);
            EXPECT_EQ(Diff(a, b), "");
            const bool nothingLeft = std::string(list) == "all" || std::string(list) == "alu,branch,muldiv,stack,system";
            if (nothingLeft && m != Mode::Long64) {
                // DEC CX is an ALU instruction too, PUSHF a stack one,
                // JNZ a branch, CLI and HLT system ones: nothing is
                // translated.
                EXPECT_EQ(b.chainHeads, 0u);
            }
        }
        JitSetDisabled("");
    }
    std::string unknown;
    EXPECT_FALSE(JitSetDisabled("alu,bogus", &unknown));
    EXPECT_EQ(unknown, "bogus");
    EXPECT_TRUE(JitClassDisabled(JitClass::Alu));
    JitSetDisabled("");
}

TEST_F(Driver, OnePageRunAsSixteenAndThirtyTwoBitCodeGivesEachItsOwnDecode) {
    // S: in 16-bit code ADD AX,1234h; NOP; NOP; ADD AX,DX; RETF; in 32-bit
    // code ADD EAX,90901234h; ADD EAX,EDX; RETF. The loop calls it through
    // a 16-bit and a 32-bit code segment in turn.
    const u32 sub = kCode + 0x80;
    Bytes code = {0xB9, 0x03, 0x00, 0x00, 0x00};
    const u32 top = kCode + static_cast<u32>(code.size());
    code.insert(code.end(), {0x66, 0x9A, static_cast<u8>(sub), static_cast<u8>(sub >> 8), guest::kCode16, 0x00});
    code.insert(code.end(), {0x9A, static_cast<u8>(sub), static_cast<u8>(sub >> 8), 0x00, 0x00, guest::kCode32, 0x00});
    code.push_back(0x49);
    const u32 rel = top - (kCode + static_cast<u32>(code.size()) + 6);
    code.insert(code.end(), {0x0F, 0x85, static_cast<u8>(rel), static_cast<u8>(rel >> 8), static_cast<u8>(rel >> 16),
                             static_cast<u8>(rel >> 24), 0xFA, 0xF4});
    code.resize(sub - kCode, 0x90);
    code.insert(code.end(), {0x05, 0x34, 0x12, 0x90, 0x90, 0x01, 0xD0, 0xCB});
    for (Mode m : {Mode::Protected32, Mode::Paged32}) {
        SCOPED_TRACE(guest::ModeName(m));
        const Outcome a = Run(m, code, false);
        const Outcome b = Run(m, code, true);
        EXPECT_EQ(Diff(a, b), "");
        EXPECT_TRUE(IsHead(sub) || Entry(sub).Handler == JitStubRetranslate);
    }
}

// ---- the block structure

TEST_F(Driver, SixteenRegisterInstructionsMakeOneBlock) {
    // The code shape without the speed mechanisms: the JNZ has its own block.
    ASSERT_TRUE(JitSetDisabled(kJitSpeedMechanismsOff));
    Bytes body;
    for (int k = 0; k < 20; ++k) body.insert(body.end(), {0x01, 0xD0});
    u32 top = 0;
    const Bytes code = Loop(Mode::Real, body, 3, &top);
    const Outcome a = Run(Mode::Real, code, false);
    const Outcome b = Run(Mode::Real, code, true);
    EXPECT_EQ(Diff(a, b), "");
    ASSERT_TRUE(IsHead(top));
    // The second block of the chain starts at the 17th instruction.
    const CodeCacheEntry& second = Entry(top + 32);
    EXPECT_EQ(second.Link, &Entry(top));
    EXPECT_EQ(second.Length, 9);  // four more ADDs and DEC CX
    EXPECT_GT(second.TakenCycleDelta, 0);
    for (u32 k = 2; k < 32; k += 2) EXPECT_EQ(Entry(top + k).Length, 1) << k;
}

TEST_F(Driver, AMemoryInstructionStartsAndEndsItsBlock) {
    // The plain code shape: memory inside blocks off.
    ASSERT_TRUE(JitSetDisabled("block-memory"));
    // ADD AX,DX; ADD [BX],AX; ADD AX,DX; ADD AX,DX
    u32 top = 0;
    const Bytes code = Loop(Mode::Real, {0x01, 0xD0, 0x01, 0x07, 0x01, 0xD0, 0x01, 0xD0}, 3, &top);
    const Outcome a = Run(Mode::Real, code, false);
    const Outcome b = Run(Mode::Real, code, true);
    EXPECT_EQ(Diff(a, b), "");
    ASSERT_TRUE(IsHead(top));
    // Four blocks of one chain: 2, 2 and 5 bytes (the third ends with
    // DEC CX), then JNZ's 4 bytes in a block of its own.
    EXPECT_EQ(Entry(top).Length, 13);
    EXPECT_EQ(Entry(top + 2).Length, 2);
    EXPECT_EQ(Entry(top + 2).Link, &Entry(top));
    EXPECT_EQ(Entry(top + 4).Length, 5);
    EXPECT_EQ(Entry(top + 6).Length, 1);
}

TEST_F(Driver, AnUntranslatableThirdInstructionLeavesTheBlockToTheInterpreter) {
    // PUSH SS; ADD AX,DX; ADD AX,SI; POP SS: every block holding POP SS is
    // dropped, so each ADD is interpreted as the head of its own.
    u32 top = 0;
    const Bytes code = Loop(Mode::Real, {0x16, 0x01, 0xD0, 0x01, 0xF0, 0x17}, 3, &top);
    const Outcome a = Run(Mode::Real, code, false);
    const Outcome b = Run(Mode::Real, code, true);
    EXPECT_EQ(Diff(a, b), "");
    EXPECT_EQ(Entry(top + 1).Handler, &X86StubInterpretOne);
    EXPECT_EQ(Entry(top + 3).Handler, &X86StubInterpretOne);
    EXPECT_EQ(Entry(top + 5).Handler, &X86StubInterpretOne);
}

TEST_F(Driver, BlocksEndBeforeTheLast19BytesOfAGranule) {
    // 2-byte ADDs from granule offset 976 on: the block ends before the
    // instruction at 1006 (1024 - 1006 = 18); each from there on is a
    // block of its own up to offset 20 of the next granule.
    const u32 granule = 0x1400;
    Bytes code = {0xB9, 0x03, 0x00};  // MOV CX,3
    const u32 pad = granule + 976 - kCode - static_cast<u32>(code.size());
    code.push_back(0xE9);  // JMP near over the pad
    code.push_back(static_cast<u8>(pad - 3));
    code.push_back(static_cast<u8>((pad - 3) >> 8));
    code.resize(code.size() + pad - 3, 0x90);
    const u32 top = kCode + static_cast<u32>(code.size());
    ASSERT_EQ(top, granule + 976);
    for (int k = 0; k < 30; ++k) code.insert(code.end(), {0x01, 0xD0});
    code.push_back(0x49);
    const u32 rel = top - (kCode + static_cast<u32>(code.size()) + 4);
    code.insert(code.end(), {0x0F, 0x85, static_cast<u8>(rel), static_cast<u8>(rel >> 8), 0xFA, 0xF4});
    const Outcome a = Run(Mode::Real, code, false);
    const Outcome b = Run(Mode::Real, code, true);
    EXPECT_EQ(Diff(a, b), "");
    ASSERT_TRUE(IsHead(top)) << JitCodePageLimit;
    // 976..1005: 15 instructions in the first block; the next blocks hold
    // one instruction each.
    EXPECT_EQ(Entry(top + 28).Length, 1);
    EXPECT_EQ(Entry(top + 30).Link, &Entry(top));
    EXPECT_EQ(Entry(top + 30).Length, 2);
    EXPECT_EQ(Entry(top + 32).Length, 2);
}

TEST_F(Driver, AChainHeadAsTheNextByteEndsTheBlock) {
    // MOV CX,3; JMP mid; top: ADD AX,DX; ADD AX,SI; mid: ADD AX,BP; DEC CX;
    // JNZ top: mid is a chain head before top is first translated.
    const Bytes code = {0xB9, 0x03, 0x00, 0xEB, 0x04, 0x01, 0xD0, 0x01, 0xF0, 0x01, 0xE8,
                        0x49, 0x0F, 0x85, 0xF5, 0xFF, 0xFA, 0xF4};
    const u32 top = kCode + 5, mid = kCode + 9;
    const Outcome a = Run(Mode::Real, code, false);
    const Outcome b = Run(Mode::Real, code, true);
    EXPECT_EQ(Diff(a, b), "");
    ASSERT_TRUE(IsHead(mid));
    ASSERT_TRUE(IsHead(top));
    EXPECT_EQ(Entry(top).Length, 4);
}

TEST_F(Driver, BytesALookAheadClassifiedPastTheChainAreMarked) {
    // MOV ECX,3; JMP mid; top: ADD EAX,EDX; mid: SUB EAX,EDX; ADD EAX,EDX;
    // PUSHF; DEC ECX; JNZ top; CLI; HLT. The first pass makes mid a head,
    // so top's chain is ADD alone, ending at mid's chain; ADD's flags are
    // dead, found by looking past the chain at SUB's bytes.
    const u32 top = kCode + 7, mid = kCode + 9;
    const Bytes code = {0xB9, 0x03, 0x00, 0x00, 0x00, 0xEB, 0x02, 0x01, 0xD0, 0x29, 0xD0,
                        0x01, 0xD0, 0x9C, 0xFF, 0xC9, 0x75, 0xF5, 0xFA, 0xF4};
    const Outcome a = Run(Mode::Long64, code, false);
    const Outcome b = Run(Mode::Long64, code, true);
    EXPECT_EQ(Diff(a, b), "");
    ASSERT_TRUE(IsHead(top));
    ASSERT_TRUE(IsHead(mid));
    EXPECT_EQ(Entry(top).Length, 2);
    for (u32 k = mid; k < mid + 2; ++k) EXPECT_TRUE(Entry(k).Flags & kJitHorizonBit) << k - mid;
    EXPECT_FALSE(Entry(mid + 2).Flags & kJitHorizonBit);
}

TEST_F(Driver, ChainsStopBelow200BytesWithLongInstructionsInPagedMode) {
    // ADD EAX,imm32 behind ten segment prefixes: 15 bytes each.
    Bytes body;
    for (int k = 0; k < 40; ++k) {
        for (int p = 0; p < 10; ++p) body.push_back(p & 1 ? 0x3E : 0x26);
        body.insert(body.end(), {0x05, static_cast<u8>(k), 0x00, 0x01, 0x80});
    }
    u32 top = 0;
    const Bytes code = Loop(Mode::Paged32, body, 3, &top);
    const Outcome a = Run(Mode::Paged32, code, false);
    const Outcome b = Run(Mode::Paged32, code, true);
    EXPECT_EQ(Diff(a, b), "");
    u32 longest = 0;
    for (u32 p = top; p < top + body.size(); ++p)
        if (IsHead(p)) longest = std::max<u32>(longest, Entry(p).Length);
    EXPECT_LE(longest, 199u);
    EXPECT_GT(longest, 184u);
}

// The driver called directly as the block step, with the trap flag set or
// clear.
class DriverStep : public Driver {
protected:
    JitBlock Translate(u32 at, bool trap) {
        X86Rflags = trap ? (X86Rflags | 0x100) : (X86Rflags & ~0x100ull);
        return Driver::Translate(at);
    }
};

TEST_F(DriverStep, TrapFlagUntranslatableInstructionsAndThe0FEscapeByModel) {
    // The code shape without the speed mechanisms: a branch starts a block.
    ASSERT_TRUE(JitSetDisabled(kJitSpeedMechanismsOff));
    u32 top = 0;
    const Bytes body = {0x01, 0xD0, 0x11, 0xF2, 0x21, 0xD8, 0x17, 0x29, 0xCA};
    const Bytes code = Loop(Mode::Real, Cat({{0x16}, body}), 3, &top);
    Run(Mode::Real, code, false);
    // Interpreted entries wait for translation again.
    for (u32 p = kCode; p < kCode + code.size(); ++p) {
        if (Entry(p).Handler == &X86StubInterpretOne) Entry(p).Handler = JitStubTranslate;
    }
    ++top;  // behind PUSH SS
    const struct {
        const char* name;
        u32 at;
        bool trap;
        JitBlock::Result result;
        u8 length;
    } rows[] = {
        {"TF: one instruction", top, true, JitBlock::Result::Translated, 2},
        {"TF at the last ADD", top + 4, true, JitBlock::Result::Translated, 2},
        {"POP SS third: not translated", top, false, JitBlock::Result::NotTranslated, 0},
        {"POP SS first: not translated", top + 6, false, JitBlock::Result::NotTranslated, 0},
        {"SUB; DEC CX; then 0F ends the block", top + 7, false, JitBlock::Result::Translated, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const JitBlock b = Translate(r.at, r.trap);
        EXPECT_EQ(b.result, r.result);
        EXPECT_FALSE(X86InstructionAborted);
        if (r.result == JitBlock::Result::Translated) {
            EXPECT_EQ(b.length, r.length);
        }
        EXPECT_EQ(X86Rip, r.at);  // RIP back at the block's first byte
    }
    // On a model without the 0F map: later in a block 0F ends the block
    // before it; first in its block it raises #UD at translation time.
    const u32 model = CpuModelCode;
    CpuModelCode = 0x1000;
    JitBlock b = Translate(top + 7, false);
    EXPECT_EQ(b.result, JitBlock::Result::Translated);
    EXPECT_EQ(b.length, 3);
    EXPECT_FALSE(X86InstructionAborted);
    X86ResetPendingExceptions();  // the queue as a run has it
    b = Translate(top + 10, false);
    EXPECT_EQ(b.result, JitBlock::Result::Aborted);
    EXPECT_TRUE(X86InstructionAborted);
    EXPECT_TRUE(X86AnythingPending());
    EXPECT_EQ(X86Rip, top + 10);
    // The #UD restarts at the 0F, not at the instruction run before it.
    EXPECT_EQ(X86RestartPc, top + 10);
    X86ResetPendingExceptions();
    X86InstructionAborted = 0;
    CpuModelCode = model;
    // With the 0F map: JNZ rel16, a block of its own.
    b = Translate(top + 10, false);
    EXPECT_EQ(b.result, JitBlock::Result::Translated);
    EXPECT_EQ(b.length, 4);
}

TEST_F(DriverStep, AFetchFaultOfTheFirstInstructionIsLeftToTheInterpreter) {
    // A far return beyond CS's limit leaves the next fetch to fault there.
    // The driver raises nothing itself: the interpreter runs the entry and
    // raises #GP with the restart address of the faulting instruction (its
    // own first byte), not of the instruction before.
    const Bytes code = Loop(Mode::Real, {0x01, 0xD0, 0x11, 0xF2}, 3);
    Run(Mode::Real, code, false);
    const u32 at = kCode + 3;  // the first ADD
    const struct {
        const char* name;
        u32 upperBound;
    } rows[] = {
        {"limit below the opcode byte", at - 1},
        {"limit inside the ModRM fetch", at},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        X86ResetPendingExceptions();
        X86InstructionAborted = 0;
        const u32 bound = X86SegCs.UpperBound;
        X86SegCs.UpperBound = r.upperBound;
        ++X86SegCs.Generation;  // the cached code page goes with the limit
        X86RestartPc = 0x1234;  // the instruction before
        const JitBlock b = Translate(at, false);
        X86SegCs.UpperBound = bound;
        ++X86SegCs.Generation;
        EXPECT_EQ(b.result, JitBlock::Result::NotTranslated);
        EXPECT_FALSE(X86InstructionAborted);
        EXPECT_FALSE(X86AnythingPending());
        EXPECT_EQ(X86Rip, at);
        EXPECT_EQ(X86RestartPc, 0x1234u);
    }
}

TEST_F(Driver, UnderTheTrapFlagEveryInstructionTrapsOnce) {
    u32 traps[2] = {};
    // Real mode, IVT 1 -> 0:0x2000: INC word [0x500]; IRET. The loop runs
    // with TF set: every instruction traps once; PUSH 2; POPF clears TF
    // before the HLT.
    u32 top = 0;
    const Bytes body = {0x01, 0xD0, 0x11, 0xF2, 0x21, 0xD8, 0x29, 0xCA};
    Bytes code = Loop(Mode::Real, body, 3, &top);
    code.resize(code.size() - 2);
    code.insert(code.end(), {0x6A, 0x02, 0x9D, 0xF4});
    for (bool translate : {false, true}) {
        JitSetBlockStep(translate ? &JitTranslateBlock : nullptr);
        Start(Mode::Real, code, 0);
        machine->Put<u32>(4, 0x2000);
        machine->Load(0x2000, {0xFF, 0x06, 0x00, 0x05, 0xCF});
        machine->Put<u16>(0x500, 0);
        X86Rflags |= 0x100;
        JitCodePos = kJitNoPosition;
        ASSERT_EQ(machine->RunUntilHalt(100000), guest::CGuestMachine::Stop::Halted);
        traps[translate] = machine->Get<u16>(0x500);
    }
    // MOV, 3 x (4 ADDs, DEC, JNZ), PUSH: at least 20 traps, as many
    // translated as interpreted.
    EXPECT_GE(traps[0], 20u);
    EXPECT_EQ(traps[1], traps[0]);
}

}  // namespace
