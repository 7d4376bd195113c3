// The group translator against the interpreter: loops of group
// instructions run once interpreted and once with the translator building
// chains from the same start; registers, every RFLAGS bit, RIP, the
// consumed cycles and the data and stack memory (PUSHF keeps the flags
// after chosen instructions) must be equal. The tables walk the operand
// edges that matter to each operation: carries at the width's edges, shift
// counts around the width and its multiples, the multiply and divide
// edges that do not fault. The dispatch table says, per group index, what
// the translator answers as a block's first instruction and later in one.
#include "jit/block_steps.h"
#include "jit/onebyte_runs.h"
#include "shards.h"

using namespace jit;
using namespace onebyte_runs;

namespace {

class Groups : public Runs {
protected:
    void SetUp() override {
        Runs::SetUp();
        cycleLimit = 20000000;
    }
    void TearDown() override {
        JitSetDisabled("");
        Runs::TearDown();
    }

    // RAX, RDX, RBP, RSI, R8, R9 hold the operands (carries at bits 7, 15,
    // 31 and 63 within reach), whole in every mode; RBX and RDI point at the
    // data, RCX counts.
    void StartWith(const u64* values) {
        setup = [values](Mode) {
            for (int r = 0; r < 16; ++r)
                if (r != 4) X86Gpr[r] = values[r];
            X86Gpr[kRegRbx] = kData;
            X86Gpr[kRegRdi] = kData + 0x40;
        };
    }
    Outcome Run(Mode mode, const Bytes& code, bool translate, u64 flags, const u64* values) {
        StartWith(values);
        return Runs::Run(mode, code, translate, flags);
    }

    // Interpreted, then translated: equal outcomes; some code ran as
    // chains.
    void CompareProgram(const std::string& name, Mode mode, const Bytes& code, u64 flags, const u64* values) {
        StartWith(values);
        Runs::Compare(name, mode, code, flags);
    }
    void Compare(const std::string& name, Mode mode, const Bytes& body, u64 flags, const u64* values) {
        CompareProgram(name, mode, Loop(mode, body), flags, values);
    }
    void CompareAll(const std::string& name, Mode mode, const Bytes& body) {
        for (const u64* values : kValueSets)
            for (u64 flags : {0x0000ull, 0x0001ull, 0x08D5ull}) Compare(name, mode, body, flags, values);
    }

    static constexpr u64 kEdges[16] = {0x80007FFF7FFFFF80ull, 0, 0xFFFFFFFF800000FFull, 0, 0, 0x7FFFFFFFFFFF8001ull,
                                       0x00000000FFFF00FFull, 0, 0x8000000000000001ull, 0x0123456789ABCDEFull};
    static constexpr u64 kSmall[16] = {0x0000000000000005ull, 0, 0x0000000000000003ull, 0, 0, 0x00000000000000FFull,
                                       0x0000000000008000ull, 0, 0xFFFFFFFFFFFFFFFFull, 0x0000000080000000ull};
    static constexpr const u64* kValueSets[2] = {kEdges, kSmall};
};

constexpr Mode kModes[] = {Mode::Real, Mode::Protected16, Mode::Protected32, Mode::Paged32, Mode::Long64};

// ModRM bytes of the operands: AL/AX/EAX/RAX (C0), DL/DX (C2), DH/SI (C6:
// DH is an AH-class register), and memory (07: [BX] in 16-bit addressing,
// [rDI] otherwise; 47 08 the same with disp8 8).
const Bytes kForms[] = {{0xC0}, {0xC2}, {0xC6}, {0x07}, {0x47, 0x08}};

Bytes WithReg(Bytes form, u8 reg) {
    form[0] = static_cast<u8>((form[0] & 0xC7) | (reg << 3));
    return form;
}

TEST_F(Groups, ImmediateAluFormsGiveTheInterpretersResultsAndFlags) {
    for (Mode m : kModes) {
        Bytes body;
        for (u8 reg = 0; reg < 8; ++reg) {
            for (const Bytes& form : kForms) {
                const Bytes rm = WithReg(form, reg);
                // 80 and 82 (not in 64-bit code) with imm8, 81 with the full
                // immediate, 83 with a sign-extended imm8; PUSHF after each.
                body = Cat({body, {0x80}, rm, {0x80, 0x9C}, {0x81}, rm, Iz(m, 0x80007FFF), {0x9C}, {0x83}, rm,
                            {0xFF, 0x9C}, {0x83}, rm, {0x7F}});
                if (m != Mode::Long64) body = Cat({body, {0x82}, rm, {0x01, 0x9C}});
                // 64-bit operands: 48 81 with a negative imm32, 48 83.
                if (m == Mode::Long64) body = Cat({body, {0x48, 0x81}, rm, {0x00, 0x00, 0x00, 0x80, 0x9C, 0x48, 0x83}, rm, {0x01}});
            }
            CompareAll("80-83 /" + std::to_string(reg), m, body);
            body.clear();
        }
    }
}

class GroupShifts : public Groups, public shards::Param {};
constexpr int kShiftShards = 6;

TEST_P(GroupShifts, CountsGiveTheInterpretersResultsAndFlags) {
    // Every operation by 1 (D0/D1), by CL (D2/D3, CL set first) and by an
    // immediate (C0/C1) over counts around 8, 16, 32 and 64 and 255;
    // RCL and RCR by 9 and 17 wrap exactly. A zero count keeps every flag
    // and still writes memory back. A shard runs every sixth mode,
    // operation and form.
    const u8 kCounts[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255};
    shards::Picker mine = Shard(kShiftShards);
    for (Mode m : kModes) {
        for (u8 reg = 0; reg < 8; ++reg) {
            for (const Bytes& form : kForms) {
                if (!mine()) continue;
                const Bytes rm = WithReg(form, reg);
                Bytes body = Cat({{0xD0}, rm, {0x9C, 0xD1}, rm, {0x9C}});
                if (m == Mode::Long64) body = Cat({body, {0x48, 0xD1}, rm, {0x9C}});
                for (u8 c : kCounts) {
                    // NOT before the word or dword form: shifts by 1 and
                    // more leave the top bits 0, which SHR's OF reads.
                    body = Cat({body, {0xC0}, rm, {c, 0x9C, 0xF7}, WithReg(form, 2), {0xC1}, rm, {c, 0x9C}});
                    // MOV CL, c around the CL forms: eCX, the loop count, is
                    // kept in eBP meanwhile.
                    body = Cat({body, {0x89, 0xCD, 0xB1, c, 0xD2}, rm, {0x9C, 0xD3}, rm, {0x9C}});
                    if (m == Mode::Long64) body = Cat({body, {0x48, 0xD3}, rm, {0x9C, 0x48, 0xC1}, rm, {c}});
                    body = Cat({body, {0x89, 0xE9}});
                }
                CompareAll("shift /" + std::to_string(reg) + " form " + std::to_string(form[0]), m, body);
            }
        }
    }
}
ZAN_SHARDS(GroupShifts, kShiftShards);

// Dword shifts by CL and qword shifts by 1, by an immediate and by CL whose
// flags are read later or not at all: by the next instruction (ADC reads
// CF, SETO OF, SETG SF, ZF and OF), by nothing before the next shift (a
// count of 0 keeps the flags of the shift before it), or after the block
// ends, by a PUSHF the interpreter runs ("stack" off). EBP counts, so CL
// is free for the count.
TEST_F(Groups, ShiftFlagsReadLaterOrAfterTheBlockAreTheInterpreters) {
    const u8 kCounts[] = {0, 1, 2, 31, 32, 63, 64, 65};
    const Bytes kFollowers[] = {{}, {0x11, 0xD6}, {0x0F, 0x90, 0xC0}, {0x0F, 0x9F, 0xC0}, {0x9C}};
    for (const char* off : {"", "stack", "stack,registers,lazy-flags"}) {
        ASSERT_TRUE(JitSetDisabled(off));
        for (Mode m : {Mode::Protected32, Mode::Long64}) {
            for (u8 reg : {0, 1, 4, 5, 7}) {
                for (const Bytes& form : {Bytes{0xC2}, Bytes{0x07}}) {
                    const Bytes rm = WithReg(form, reg);
                    for (const Bytes& after : kFollowers) {
                        Bytes body;
                        for (u8 c : kCounts) {
                            body = Cat({body, {0xB1, c, 0xD3}, rm, after});
                            if (m != Mode::Long64) continue;
                            body = Cat({body, {0x48, 0xD3}, rm, after, {0x48, 0xC1}, rm, {c}, after});
                            if (c == 1) body = Cat({body, {0x48, 0xD1}, rm, after});
                        }
                        const std::string name = std::string("off \"") + off + "\" shift /" + std::to_string(reg) +
                                                 " form " + std::to_string(form[0]) + " follower " +
                                                 std::to_string(after.size());
                        for (const u64* values : kValueSets)
                            for (u64 flags : {0x0000ull, 0x0001ull, 0x08D5ull})
                                CompareProgram(name, m, Loop(m, body, 3, nullptr, {0xFA, 0xF4}, 5), flags, values);
                    }
                }
            }
        }
    }
}

// Flags an ADD leaves in the host flags at a forward conditional branch of
// 64-bit code, where the code after each outcome reads some and overwrites
// others: the fall-through runs F, then the target's T, the taken branch T
// alone. Each of F and T overwrites all flags (CMP), all but CF (INC), reads
// CF (ADC), OF (SETO) or every flag (PUSHF, which the interpreter runs with
// "stack" off, after the block's exit), or does nothing; RDX turns every
// pass so that both outcomes run.
TEST_F(Groups, FlagsLeftAtAConditionalBranchAreThoseTheCodeAfterItReads) {
    const Bytes kCode[] = {{}, {0x39, 0xFE}, {0xFF, 0xC6}, {0x11, 0xFE}, {0x0F, 0x90, 0xC0}, {0x9C}};
    for (const char* off : {"", "stack", "stack,registers"}) {
        ASSERT_TRUE(JitSetDisabled(off));
        for (u8 cc : {0x70, 0x72, 0x74, 0x78, 0x7A, 0x7C, 0x7F}) {
            for (const Bytes& f : kCode) {
                for (const Bytes& t : kCode) {
                    // ADD EAX, EDX; Jcc T (rel8, or 0F 8x rel32 for cc 7F); F;
                    // T: t; ROL RDX, 13
                    Bytes branch = {cc, static_cast<u8>(f.size())};
                    if (cc == 0x7F) branch = Cat({{0x0F, 0x8F}, {static_cast<u8>(f.size()), 0, 0, 0}});
                    const Bytes body = Cat({{0x01, 0xD0}, branch, f, t, {0x48, 0xC1, 0xC2, 0x0D}});
                    const std::string name = std::string("off \"") + off + "\" cc " + std::to_string(cc) + " F " +
                                             std::to_string(f.size()) + " T " + std::to_string(t.size());
                    for (u64 flags : {0x0000ull, 0x08D5ull})
                        CompareProgram(name, Mode::Long64, Loop(Mode::Long64, body, 12, nullptr, {0xFA, 0xF4}, 5),
                                       flags, kEdges);
                }
            }
        }
    }
}

// A shift keeps AF: the AF of an INC or DEC before a shift by one (or by a
// count) reaches the PUSHF behind it, as the interpreter leaves it.
TEST_F(Groups, AShiftKeepsTheAuxiliaryCarryOfTheInstructionBeforeIt) {
    for (Mode m : {Mode::Real, Mode::Protected32, Mode::Paged32}) {
        for (u8 reg : {4, 5, 7}) {
            // DEC SI; SHL/SHR/SAR AL,1; PUSHF; INC BP; SHx DX,1; PUSHF;
            // DEC SI; SHx AL,3; PUSHF.
            const u8 r = static_cast<u8>(reg << 3);
            const Bytes body = {0x4E, 0xD0, static_cast<u8>(0xC0 | r), 0x9C, 0x45, 0xD1, static_cast<u8>(0xC2 | r),
                                0x9C, 0x4E, 0xC0, static_cast<u8>(0xC0 | r), 0x03, 0x9C};
            CompareAll("AF before shift /" + std::to_string(reg), m, body);
        }
    }
}

TEST_F(Groups, UnaryMultiplyIncrementAndDivideFormsGiveTheInterpretersResults) {
    for (Mode m : kModes) {
        for (const Bytes& form : kForms) {
            Bytes body;
            // TEST imm (F6 /0, F7 /1), NOT, NEG, MUL, IMUL, INC, DEC.
            body = Cat({body, {0xF6}, WithReg(form, 0), {0x81, 0x9C, 0xF7}, WithReg(form, 1), Iz(m, 0x80000001),
                        {0x9C, 0xF6}, WithReg(form, 2), {0xF7}, WithReg(form, 2), {0x9C, 0xF6}, WithReg(form, 3),
                        {0x9C, 0xF7}, WithReg(form, 3), {0x9C}});
            for (u8 reg : {4, 5}) body = Cat({body, {0xF6}, WithReg(form, reg), {0x9C, 0xF7}, WithReg(form, reg), {0x9C}});
            body = Cat({body, {0xFE}, WithReg(form, 0), {0x9C, 0xFE}, WithReg(form, 1), {0x9C, 0xFF}, WithReg(form, 0),
                        {0x9C, 0xFF}, WithReg(form, 1), {0x9C}});
            if (m == Mode::Long64) {
                body = Cat({body, {0x48, 0xF7}, WithReg(form, 3), {0x9C, 0x48, 0xF7}, WithReg(form, 4), {0x9C, 0x48, 0xF7},
                            WithReg(form, 5), {0x9C, 0x48, 0xFF}, WithReg(form, 0), {0x9C, 0x48, 0xF7}, WithReg(form, 2)});
            }
            CompareAll("F6/F7/FE/FF form " + std::to_string(form[0]), m, body);
        }
        // Divisions that do not fault: DX:AX / BP after DX := 0 (XOR DX,DX),
        // IDIV by -1 of a small dividend, 64-bit in 64-bit code.
        Bytes div = Cat({{0x31, 0xD2, 0xF7, 0xF5, 0x9C, 0xB8}, Iz(m, 0x100), {0xBA}, Iz(m, 0x700),
                         {0xF6, 0xF6, 0x9C, 0x31, 0xD2, 0xF7, 0x37, 0x9C}});
        div = Cat({div, {0xB8}, Iz(m, 7), {0x99, 0xBD}, Iz(m, 0xFFFFFFFF), {0xF7, 0xFD, 0x9C, 0xB8}, Iz(m, 7), {0x99}});
        if (m == Mode::Long64) div = Cat({div, {0x48, 0x31, 0xD2, 0x48, 0xF7, 0xF5, 0x9C, 0x48, 0x99, 0x48, 0xF7, 0xFD}});
        CompareAll("DIV and IDIV", m, div);
    }
}

TEST_F(Groups, IndirectNearTransfersAndPushGiveTheInterpretersResults) {
    // CALL [mem] into a RET at kCode + 0x200, JMP through a register to
    // kCode + 0x100, there PUSH r/m forms (PUSH [rSP] pushes the old top)
    // and JMP [mem] back to the loop's DEC.
    for (Mode m : kModes) {
        const u32 target = kCode + 0x200;
        const u32 after = kCode + 0x100;
        // MOV [mem], imm (REX.W in 64-bit code: the target is a qword).
        const Bytes store = m == Mode::Long64 ? Bytes{0x48, 0xC7, 0x07} : Bytes{0xC7, 0x07};
        const Bytes body = Cat({store, Iz(m, target), {0xFF, 0x17, 0xBE}, Iz(m, after), {0xFF, 0xE6}});
        Bytes code = Loop(m, body);
        const u32 back = kCode + static_cast<u32>(Cat({{0xB9}, Iz(m, 3), body}).size());
        code.resize(after - kCode, 0x90);
        // PUSH [mem]; POP eDX; PUSH eBP; PUSH [rSP] (not with 16-bit
        // addressing); POPs; MOV [mem], back; JMP [mem].
        code = Cat({code, {0xFF, 0x37, 0x5A, 0xFF, 0xF5, 0x58}});
        if (Wide(m)) code = Cat({code, {0x55, 0xFF, 0x34, 0x24, 0x58, 0x58}});
        code = Cat({code, store, Iz(m, back), {0xFF, 0x27}});
        code.resize(target - kCode, 0x90);
        code.push_back(0xC3);
        for (const u64* values : kValueSets) CompareProgram("near transfers", m, code, 0x0801, values);
    }
}

TEST_F(Groups, OperandSizePrefixedNearJumpsFollowTheVendorIn64BitCode) {
    // 66 JMP AX / 66 CALL AX in 64-bit code: on AMD models the 16-bit
    // target (RAX holds it plus 10000h), elsewhere RAX whole (it holds the
    // target itself); the CALL returns by a 16-bit RET on AMD (66 C3).
    const u32 model = CpuModelCode;
    for (const bool amd : {true, false}) {
        CpuModelCode = amd ? 0x7221 : 0x7730;
        const u32 high = amd ? 0x10000 : 0;
        const u32 sub = kCode + 0x200;
        // MOV EAX, next; JMP AX; next: MOV EAX, sub; CALL AX; PUSHF.
        const u32 next = kCode + 5 + 5 + 3;
        const Bytes body = Cat({{0xB8}, Iz(Mode::Long64, high + next), {0x66, 0xFF, 0xE0, 0xB8},
                                Iz(Mode::Long64, high + sub), {0x66, 0xFF, 0xD0, 0x9C}});
        Bytes code = Loop(Mode::Long64, body);
        code.resize(sub - kCode, 0x90);
        if (amd) code.push_back(0x66);
        code.push_back(0xC3);
        const Outcome a = Run(Mode::Long64, code, false, 0x0801, kEdges);
        const Outcome b = Run(Mode::Long64, code, true, 0x0801, kEdges);
        EXPECT_EQ(Diff(a, b), "") << (amd ? "AMD" : "Intel");
        EXPECT_GT(b.chainHeads, 0u);
    }
    CpuModelCode = model;
}

TEST_F(Groups, IndirectFarTransfersGiveTheInterpretersResults) {
    // The pointer [mem] = (offset, CS) stored by the loop itself: CALL FAR
    // [mem] into a RETF at kCode + 0x200, then JMP FAR [mem] to the next
    // instruction.
    for (Mode m : kModes) {
        const u32 target = kCode + 0x200;
        const u8 selectorAt = Wide(m) ? 4 : 2;
        const Bytes call = Cat({{0xC7, 0x07}, Iz(m, target), {0x8C, 0x4F, selectorAt, 0xFF, 0x1F}});
        const u32 jmpLength = static_cast<u32>(2 + Iz(m, 0).size() + 2);
        const u32 next = kCode + static_cast<u32>(1 + Iz(m, 0).size() + call.size()) + jmpLength;
        const Bytes body = Cat({call, {0xC7, 0x07}, Iz(m, next), {0xFF, 0x2F, 0x9C}});
        Bytes code = Loop(m, body);
        code.resize(target - kCode, 0x90);
        code.push_back(0xCB);
        for (const u64* values : kValueSets) CompareProgram("far transfers", m, code, 0x0801, values);
    }
}

TEST_F(Groups, BitTestsWithAnImmediateChangeOnlyCarryAndAlwaysWriteBack) {
    // 0F BA /4-/7 with offsets masked by the width: 0x25 on a word is bit
    // 5, 64 on a qword bit 0; 31 and 63 reach the sign bits.
    const u8 kOffsets[] = {0, 5, 0x25, 15, 16, 31, 32, 63, 64, 0xFF};
    for (Mode m : kModes) {
        for (const Bytes& form : kForms) {
            Bytes body;
            for (u8 reg = 4; reg < 8; ++reg) {
                for (u8 b : kOffsets) {
                    body = Cat({body, {0x0F, 0xBA}, WithReg(form, reg), {b, 0x9C}});
                    if (m == Mode::Long64) body = Cat({body, {0x48, 0x0F, 0xBA}, WithReg(form, reg), {b, 0x9C}});
                }
            }
            CompareAll("0F BA form " + std::to_string(form[0]), m, body);
        }
    }
}

TEST_F(Groups, SystemGroupsGiveTheInterpretersResults) {
    // SMSW into a register and memory, LMSW of it back (nothing changes,
    // the chain ends), SLDT and STR, VERR and VERW of the selectors the
    // registers hold (ZF set or cleared), SGDT, SIDT then LGDT, LIDT of the
    // stored images, INVLPG.
    for (Mode m : {Mode::Real, Mode::Protected16, Mode::Protected32, Mode::Paged32, Mode::Long64}) {
        Bytes body = {0x0F, 0x01, 0xE0, 0x0F, 0x01, 0x27, 0x0F, 0x01, 0xF0, 0x9C};
        if (m != Mode::Real) {
            body = Cat({body, {0x0F, 0x00, 0xC2, 0x0F, 0x00, 0xCE, 0x0F, 0x00, 0x07, 0x0F, 0x00, 0x4F, 0x08, 0x0F, 0x00,
                               0xE0, 0x9C, 0x0F, 0x00, 0xEA, 0x9C, 0x0F, 0x00, 0x27, 0x9C}});
        }
        if (m != Mode::Long64) {
            body = Cat({body, {0x0F, 0x01, 0x47, 0x60, 0x0F, 0x01, 0x57, 0x60, 0x0F, 0x01, 0x4F, 0x70, 0x0F, 0x01, 0x5F,
                               0x70}});
        }
        if (m != Mode::Real) body = Cat({body, {0x0F, 0x01, 0x3F}});
        CompareAll("0F 00 and 0F 01", m, body);
    }
}

TEST_F(Groups, AStoreIntoTheNextImmediateGivesTheInterpretersResultsAndCycles) {
    // MOV eCX, 5; top: MOV [imm], CL; ADD eDX, imm8; LOOP top; CLI; HLT:
    // each pass rewrites the immediate the next instruction adds (live in
    // real mode, a new translation under paging), as the interpreter sees it.
    for (Mode m : {Mode::Real, Mode::Protected32, Mode::Paged32}) {
        const bool wide = Wide(m);
        const u32 top = kCode + (wide ? 5 : 3);
        const u32 store = wide ? 6 : 4;
        const u32 imm = top + store + 2;
        Bytes code = Cat({{0xB9}, Iz(m, 5)});
        if (wide) {
            code = Cat({code, {0x88, 0x0D}, {static_cast<u8>(imm), static_cast<u8>(imm >> 8), 0, 0}});
        } else {
            code = Cat({code, {0x88, 0x0E, static_cast<u8>(imm), static_cast<u8>(imm >> 8)}});
        }
        code = Cat({code, {0x83, 0xC2, 0x07, 0xE2, static_cast<u8>(top - (imm + 3)), 0xFA, 0xF4}});
        SCOPED_TRACE(guest::ModeName(m));
        const Outcome a = Run(m, code, false, 0, kEdges);
        const Outcome b = Run(m, code, true, 0, kEdges);
        EXPECT_EQ(Diff(a, b), "");
    }
}

TEST_F(Groups, TheShiftSwitchLeavesShiftsToTheInterpreter) {
    // ROL EDX, 5 alone in its loop: with "shift" off no chain starts at it.
    const Bytes body = {0xC1, 0xC2, 0x05, 0x9C};
    ASSERT_TRUE(JitSetDisabled("shift"));
    EXPECT_TRUE(JitClassDisabled(JitClass::Shift));
    const Bytes code = Loop(Mode::Protected32, body);
    const Outcome a = Run(Mode::Protected32, code, false, 0, kEdges);
    const Outcome b = Run(Mode::Protected32, code, true, 0, kEdges);
    EXPECT_EQ(Diff(a, b), "");
    const u32 rol = kCode + 5;
    CodeCacheEntry& e = Entry(rol);
    EXPECT_TRUE(JitIsStub(e.Handler) || e.Link != &e);
    ASSERT_TRUE(JitSetDisabled("bit"));
    EXPECT_TRUE(JitClassDisabled(JitClass::Bit));
    EXPECT_FALSE(JitClassDisabled(JitClass::Shift));
}

// ---- the dispatch: what each group index gives as a block's first
// instruction and after ADD AX,DX (ADD EAX,EDX in 32- and 64-bit code)

using GroupSteps = block_steps::BlockSteps;

TEST_F(GroupSteps, IndicesAreTranslatedLeftToTheInterpreterOrEndTheBlockBeforeThem) {
    using R = JitBlock::Result;
    // Each row's block: ADD, the instruction, ADD, then CLI (which a block
    // never takes after its first instruction). First: translated from the
    // instruction (its length and the ADD after a register form; a memory
    // form ends its block), or left to the interpreter. Later: translated
    // from the ADD before it, so a refusal leaves the ADD alone.
    const struct {
        const char* name;
        Mode mode;
        Bytes insn;
        R first;
        u8 firstLength;
        u8 laterLength;
    } rows[] = {
        // Under paging immediates are constants; with paging off they are
        // read from the code bytes, and the block ends after them.
        {"80 /0 on a register", Mode::Paged32, {0x80, 0xC2, 0x05}, R::Translated, 5, 7},
        {"82 /0 as 80 /0", Mode::Paged32, {0x82, 0xC2, 0x05}, R::Translated, 5, 7},
        {"82 in 64-bit code is the interpreter's #UD", Mode::Long64, {0x82, 0xC2, 0x05}, R::NotTranslated, 0, 2},
        {"81 /0 with a word", Mode::Paged32, {0x66, 0x81, 0xC2, 0x34, 0x12}, R::Translated, 7, 9},
        {"83 /0 with a sign-extended byte", Mode::Paged32, {0x83, 0xC2, 0xF5}, R::Translated, 5, 7},
        {"81 /7 with a dword", Mode::Paged32, {0x81, 0xFA, 0x78, 0x56, 0x34, 0x12}, R::Translated, 8, 10},
        {"a live immediate ends its block", Mode::Real, {0x83, 0xC2, 0xF5}, R::Translated, 3, 5},
        {"80 /0 on memory ends its block", Mode::Real, {0x80, 0x07, 0x05}, R::Translated, 3, 2},
        {"a SIB operand later in a block", Mode::Protected32, {0x80, 0x04, 0x24, 0x05}, R::Translated, 4, 2},
        {"FF /7 has no body", Mode::Real, {0xFF, 0xF8}, R::NotTranslated, 0, 2},
        {"FE /2 has no body", Mode::Real, {0xFE, 0xD0}, R::NotTranslated, 0, 2},
        {"FE /7 has no body", Mode::Real, {0xFE, 0xF8}, R::NotTranslated, 0, 2},
        {"0F 00 /6 has no body", Mode::Protected32, {0x0F, 0x00, 0xF0}, R::NotTranslated, 0, 2},
        {"0F 00 /7 has no body", Mode::Protected32, {0x0F, 0x00, 0xF8}, R::NotTranslated, 0, 2},
        {"0F BA /0 has no body", Mode::Protected32, {0x0F, 0xBA, 0xC0, 0x01}, R::NotTranslated, 0, 2},
        {"0F BA /3 has no body", Mode::Protected32, {0x0F, 0xBA, 0xD8, 0x01}, R::NotTranslated, 0, 2},
        {"SLDT of a register later in a block", Mode::Protected32, {0x0F, 0x00, 0xC0}, R::Translated, 3, 2},
        {"SMSW of a register later in a block", Mode::Protected32, {0x0F, 0x01, 0xE0}, R::Translated, 3, 2},
        {"the m16:64 far CALL", Mode::Long64, {0x48, 0xFF, 0x1F}, R::NotTranslated, 0, 2},
        {"SGDT in 64-bit code", Mode::Long64, {0x0F, 0x01, 0x07}, R::NotTranslated, 0, 2},
        {"SIDT in 64-bit code", Mode::Long64, {0x0F, 0x01, 0x0F}, R::NotTranslated, 0, 2},
        {"BTS of a dword register in 64-bit code", Mode::Long64, {0x0F, 0xBA, 0xE8, 0x03}, R::NotTranslated, 0, 2},
        // LOCK: the lockable operations on memory are translated, the rest
        // are the interpreter's #UD.
        {"LOCK ADD on memory", Mode::Real, {0xF0, 0x80, 0x07, 0x05}, R::Translated, 4, 2},
        {"LOCK ADD on a register", Mode::Real, {0xF0, 0x80, 0xC2, 0x05}, R::NotTranslated, 0, 2},
        {"LOCK CMP on memory", Mode::Real, {0xF0, 0x80, 0x3F, 0x05}, R::NotTranslated, 0, 2},
        {"LOCK TEST on memory", Mode::Real, {0xF0, 0xF6, 0x07, 0x05}, R::NotTranslated, 0, 2},
        {"LOCK NOT on memory", Mode::Real, {0xF0, 0xF6, 0x17}, R::Translated, 3, 2},
        {"LOCK NEG on memory", Mode::Real, {0xF0, 0xF6, 0x1F}, R::Translated, 3, 2},
        {"LOCK MUL on memory", Mode::Real, {0xF0, 0xF6, 0x27}, R::NotTranslated, 0, 2},
        {"LOCK SHL on memory", Mode::Real, {0xF0, 0xD0, 0x27}, R::NotTranslated, 0, 2},
        {"LOCK INC on memory", Mode::Real, {0xF0, 0xFE, 0x07}, R::Translated, 3, 2},
        {"LOCK BTS on memory", Mode::Protected32, {0xF0, 0x0F, 0xBA, 0x2F, 0x03}, R::Translated, 5, 2},
        {"LOCK BT on memory", Mode::Protected32, {0xF0, 0x0F, 0xBA, 0x27, 0x03}, R::NotTranslated, 0, 2},
        {"LOCK CALL through a register", Mode::Real, {0xF0, 0xFF, 0xD0}, R::NotTranslated, 0, 2},
    };
    for (const auto& r : rows) {
        for (bool first : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + (first ? ", first" : ", later"));
            const Bytes block = Cat({{0x01, 0xD0}, r.insn, {0x01, 0xD0}});
            const JitBlock b = Translate(r.mode, block, kCode + 2 + (first ? 2 : 0));
            const R expected = first ? r.first : R::Translated;
            EXPECT_EQ(b.result, expected);
            if (expected == R::Translated) {
                EXPECT_EQ(b.length, first ? r.firstLength : r.laterLength);
            }
            EXPECT_FALSE(X86InstructionAborted);
            X86ResetPendingExceptions();
            X86InstructionAborted = 0;
        }
    }
}

}  // namespace
