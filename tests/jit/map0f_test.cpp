// The 0F-map translator against the interpreter: loops of two-byte
// instructions run once interpreted and once with the translator building
// chains from the same start; registers, every RFLAGS bit, RIP, the
// consumed cycles and the data and stack memory (PUSHF keeps the flags
// after each instruction) must be equal. A body sets the flags it wants
// with PUSH imm; POPF first, so conditions see every pattern.
#include "jit/onebyte_runs.h"

using namespace jit;
using namespace onebyte_runs;

namespace {

class Map0F : public Runs {
protected:
    void SetUp() override {
        Runs::SetUp();
        cycleLimit = 20000000;
    }
    void TearDown() override {
        JitSetDisabled("");
        Runs::TearDown();
    }
};

// PUSH imm; POPF: the flags word `flags` (IF and TF clear).
Bytes SetFlags(Mode m, u32 flags) { return Cat({{0x68}, Iz(m, flags)}); }
Bytes WithFlags(Mode m, u32 flags, const Bytes& insn) { return Cat({SetFlags(m, flags), {0x9D}, insn, {0x9C}}); }

// Flag words every condition is tried on: none, each of O, S, Z, P, C
// alone, SF with OF and without, ZF with both, and AF with the high bits
// that no condition looks at.
constexpr u32 kFlagPatterns[] = {0x0000, 0x0800, 0x0080, 0x0040, 0x0004, 0x0001, 0x0880,
                                 0x08C0, 0x00C0, 0x0841, 0x0010, 0x0ED5 & ~0x300u};

TEST_F(Map0F, NearConditionalJumpsTakeTheInterpretersPathOnEveryFlagPattern) {
    for (Mode m : kRunModes) {
        for (u8 cc = 0; cc < 16; ++cc) {
            for (u32 f : kFlagPatterns) {
                // Jcc over ADD SI,DX: taken skips it.
                const Bytes jcc = Cat({{0x0F, static_cast<u8>(0x80 + cc)}, Iz(m, 2), {0x01, 0xD6}});
                Compare("Jcc " + std::to_string(cc) + " flags " + std::to_string(f), m, Loop(m, WithFlags(m, f, jcc)),
                        0x0801);
            }
        }
    }
}

TEST_F(Map0F, NearConditionalJumpEdgesGiveTheInterpretersResults) {
    for (Mode m : kRunModes) {
        const struct {
            const char* name;
            Bytes body;
        } rows[] = {
            // A displacement of 0 goes on with the next instruction either
            // way.
            {"JZ +0 taken", WithFlags(m, 0x40, Cat({{0x0F, 0x84}, Iz(m, 0)}))},
            {"JZ +0 not taken", WithFlags(m, 0x00, Cat({{0x0F, 0x84}, Iz(m, 0)}))},
            // Forward over a longer stretch, then on.
            {"JNC over 0x30 bytes", Cat({SetFlags(m, 0), {0x9D, 0x0F, 0x83}, Iz(m, 0x30), Bytes(0x30, 0x90), {0x9C}})},
            // Backward within the loop body: JNS back over a DEC that
            // makes SF fall after a few passes.
            {"JNS backward", Cat({{0xB0, 0x03, 0xFE, 0xC8, 0x0F, 0x89}, Iz(m, static_cast<u32>(Wide(m) ? -8 : -6)),
                                  {0x9C}})},
        };
        for (const auto& r : rows) {
            for (u64 flags : {0x0000ull, 0x08D5ull}) Compare(r.name, m, Loop(m, r.body), flags);
        }
    }
}

TEST_F(Map0F, TheBranchSwitchLeavesJccToTheInterpreter) {
    ASSERT_TRUE(JitSetDisabled("branch"));
    for (Mode m : kRunModes) {
        const Bytes jcc = Cat({{0x0F, 0x84}, Iz(m, 2), {0x01, 0xD6}});
        // ADD, JZ and the loop's DEC: DEC still runs translated.
        Compare("JZ switched off", m, Loop(m, Cat({{0x01, 0xD0}, jcc, {0x9C}})), 0x0801);
    }
}

}  // namespace

namespace {

struct Row {
    std::string name;
    Bytes bytes;
    bool longOnly = false;
    bool wideOnly = false;  // not in 16-bit code (66h there means 32 bits)
};

// Flag words for the conditional moves and sets: together each condition
// holds on some and fails on others.
constexpr u32 kFewPatterns[] = {0x0000, 0x08C0, 0x0041, 0x0804, 0x0880, 0x0ED5 & ~0x300u};

class Map0FRows : public Map0F {
protected:
    // Each row's bytes, then PUSHF, in a loop counted in rBP (CL stays a
    // free operand), from two flag words; in every mode or in `only`.
    void RunRows(const std::vector<Row>& rows, const Mode* only = nullptr) {
        for (const Row& r : rows) {
            for (Mode m : kRunModes) {
                if (only != nullptr && m != *only) continue;
                if (r.longOnly && m != Mode::Long64) continue;
                if (r.wideOnly && !Wide(m)) continue;
                for (u64 flags : {0x0000ull, 0x08D5ull}) {
                    Compare(r.name, m, Loop(m, Cat({r.bytes, {0x9C}}), 3, nullptr, {0xFA, 0xF4}, 5), flags);
                }
            }
        }
    }
    // Each condition of the opcode row `first` (with `tail` after the
    // opcode) on the flag words above, four conditions a loop, each
    // followed by PUSHF and PUSH eAX.
    void RunConditions(const char* name, u8 first, const Bytes& tail) {
        for (Mode m : kRunModes) {
            for (u8 group = 0; group < 16; group += 4) {
                for (u32 f : kFewPatterns) {
                    Bytes body;
                    for (u8 cc = group; cc < group + 4; ++cc) {
                        const Bytes insn = Cat({{0x0F, static_cast<u8>(first + cc)}, tail});
                        body = Cat({body, WithFlags(m, f, insn), {0x50}});
                    }
                    Compare(std::string(name) + " from " + std::to_string(group) + " flags " + std::to_string(f), m,
                            Loop(m, body, 3, nullptr, {0xFA, 0xF4}, 5), 0x0801);
                }
            }
        }
    }
};

TEST_F(Map0FRows, ConditionalMovesReadTheirSourceAndWriteOnlyWhenTheConditionHolds) {
    RunConditions("CMOV eAX,eDX", 0x40, {0xC2});
    RunConditions("CMOV eAX,[mem]", 0x40, {0x07});
}

TEST_F(Map0FRows, ConditionalSetsWriteZeroOrOne) {
    RunConditions("SET AL", 0x90, {0xC0});
    RunConditions("SET AH", 0x90, {0xC4});
    RunConditions("SET [mem]", 0x90, {0x07});
    RunRows({{"SETNZ SIL", {0x40, 0x0F, 0x95, 0xC6}, true}, {"SETC R9B", {0x41, 0x0F, 0x92, 0xC1}, true}});
}

TEST_F(Map0FRows, ExtendingMovesAndByteSwapsGiveTheInterpretersResults) {
    RunRows({
        {"MOVZX eAX,DH", {0x0F, 0xB6, 0xC6}},
        {"MOVZX eAX,DX", {0x0F, 0xB7, 0xC2}},
        {"66 MOVZX AX,DX keeps EAX's top", {0x66, 0x0F, 0xB7, 0xC2}, false, true},
        {"MOVSX eAX,DH", {0x0F, 0xBE, 0xC6}},
        {"MOVSX eAX,DX", {0x0F, 0xBF, 0xC2}},
        {"MOVZX eAX,byte [mem]", {0x0F, 0xB6, 0x07}},
        {"MOVSX eAX,word [mem]", {0x0F, 0xBF, 0x07}},
        {"66 MOVSX AX,byte [mem]", {0x66, 0x0F, 0xBE, 0x07}},
        {"MOVSX RAX,DL", {0x48, 0x0F, 0xBE, 0xC2}, true},
        {"MOVSX RAX,word [mem]", {0x48, 0x0F, 0xBF, 0x07}, true},
        {"MOVZX RAX,DX", {0x48, 0x0F, 0xB7, 0xC2}, true},
        {"MOVZX EAX,R8B", {0x41, 0x0F, 0xB6, 0xC0}, true},
        {"MOVZX EAX,SIL", {0x40, 0x0F, 0xB6, 0xC6}, true},
        {"BSWAP eDX", {0x0F, 0xCA}},
        {"66 BSWAP DX", {0x66, 0x0F, 0xCA}},
        {"BSWAP RDX", {0x48, 0x0F, 0xCA}, true},
        {"BSWAP R8D", {0x41, 0x0F, 0xC8}, true},
        {"BSWAP R9", {0x49, 0x0F, 0xC9}, true},
    });
}

// MOV eDX,v (B8+2), for the bit offsets.
Bytes MovDx(Mode m, u32 v) { return Cat({{0xBA}, Iz(m, v)}); }

TEST_F(Map0FRows, BitTestsWithARegisterOffsetReachTheUnitHoldingTheBit) {
    // The 4 KB above the data start cleared in both runs too.
    setup = [this](Mode) { std::memset(machine->Ram() + kData + 0x1000, 0, 0x1000); };
    // In 16-bit code [BX] is the data's start, elsewhere [EDI] its middle.
    for (Mode m : kRunModes) {
        std::vector<Row> rows = {
            {"BT AX,DX", {0x0F, 0xA3, 0xD0}},
            {"BTS AX,DX", {0x0F, 0xAB, 0xD0}},
            {"BTR AX,DX", {0x0F, 0xB3, 0xD0}},
            {"BTC AX,DX", {0x0F, 0xBB, 0xD0}},
            {"BTS RAX,RDX", {0x48, 0x0F, 0xAB, 0xD0}, true},
            {"BTS EAX,ECX with the bit set clears RAX's top", {0xB9, 0x1F, 0, 0, 0, 0x0F, 0xAB, 0xC8}, true},
        };
        // Offsets below and above the operand: a few bytes and 4 KB away
        // (16-bit offsets wrap to negative ones).
        for (u32 v : {5u, 0xFFFFFFF7u, 200u, 0xFFFFFF00u, 0x8001u, 4096u * 8 + 5, 0xFFFF7FF0u}) {
            for (u8 op : {0xA3, 0xAB, 0xB3, 0xBB}) {
                rows.push_back({"bit test " + std::to_string(op) + " [mem],eDX " + std::to_string(v), Cat({MovDx(m, v), {0x0F, op, 0x17}})});
            }
        }
        // MOV RDX,-63: the qword below.
        rows.push_back({"BTC qword [mem],RDX", {0x48, 0xC7, 0xC2, 0xC1, 0xFF, 0xFF, 0xFF, 0x48, 0x0F, 0xBB, 0x17}, true});
        RunRows(rows, &m);
    }
}

TEST_F(Map0FRows, BitScansOfZeroChangeOnlyZeroFlag) {
    RunRows({
        {"BSF eAX,eDX", {0x0F, 0xBC, 0xC2}},
        {"BSR eAX,eDX", {0x0F, 0xBD, 0xC2}},
        {"BSF of 0", {0x31, 0xD2, 0x0F, 0xBC, 0xC2}},
        {"BSR of 0", {0x31, 0xD2, 0x0F, 0xBD, 0xC2}},
        {"BSF [mem]", {0x0F, 0xBC, 0x07}},
        {"BSR [mem]", {0x0F, 0xBD, 0x07}},
        {"66 BSF AX,DX", {0x66, 0x0F, 0xBC, 0xC2}},
        {"BSR RAX,R8", {0x49, 0x0F, 0xBD, 0xC0}, true},
        {"BSF RAX,0", {0x48, 0x31, 0xD2, 0x48, 0x0F, 0xBC, 0xC2}, true},
    });
}

TEST_F(Map0FRows, SignedMultipliesSetCarryAndOverflowWhenTheProductDoesNotFit) {
    RunRows({
        {"IMUL eAX,eDX", {0x0F, 0xAF, 0xC2}},
        {"IMUL eAX,eAX", {0x0F, 0xAF, 0xC0}},
        {"IMUL eDX,[mem]", {0x0F, 0xAF, 0x17}},
        {"66 IMUL AX,DX", {0x66, 0x0F, 0xAF, 0xC2}},
        // 2^31 by -1 and by 1.
        {"IMUL 2^31", {0xB8, 0x00, 0x00, 0x00, 0x80, 0x0F, 0xAF, 0xC2}, false, true},
        {"IMUL RAX,R9", {0x49, 0x0F, 0xAF, 0xC1}, true},
        {"IMUL RAX,R8", {0x49, 0x0F, 0xAF, 0xC0}, true},
        // 2^32 squared; -1 by -1.
        {"IMUL 2^32 x 2^32", {0x48, 0xB8, 0, 0, 0, 0, 1, 0, 0, 0, 0x48, 0x0F, 0xAF, 0xC0}, true},
        {"IMUL -1 x -1", {0x48, 0x83, 0xC8, 0xFF, 0x48, 0x0F, 0xAF, 0xC0}, true},
        {"IMUL RDX,[mem]", {0x48, 0x0F, 0xAF, 0x17}, true},
    });
}

TEST_F(Map0FRows, ExchangeAddAndCompareExchangeGiveTheInterpretersResults) {
    RunRows({
        {"XADD eAX,eDX", {0x0F, 0xC1, 0xD0}},
        {"XADD AL,DL", {0x0F, 0xC0, 0xD0}},
        {"XADD eAX,eAX", {0x0F, 0xC1, 0xC0}},
        {"XADD [mem],eDX", {0x0F, 0xC1, 0x17}},
        {"XADD byte [mem],DH", {0x0F, 0xC0, 0x37}},
        {"66 XADD [mem],DX", {0x66, 0x0F, 0xC1, 0x17}},
        {"XADD RAX,RDX", {0x48, 0x0F, 0xC1, 0xD0}, true},
        {"XADD qword [mem],R9", {0x4C, 0x0F, 0xC1, 0x0F}, true},
        {"CMPXCHG eAX,eDX: equal", {0x0F, 0xB1, 0xD0}},
        {"CMPXCHG eBX,eDX: unequal", {0x0F, 0xB1, 0xD3}},
        {"CMPXCHG AL,DL", {0x0F, 0xB0, 0xD0}},
        {"CMPXCHG BL,DL", {0x0F, 0xB0, 0xD3}},
        {"CMPXCHG [mem],eDX: unequal", {0x0F, 0xB1, 0x17}},
        {"CMPXCHG [mem],eDX: equal", {0x8B, 0x07, 0x0F, 0xB1, 0x17}},
        {"CMPXCHG byte [mem],DL: equal", {0x8A, 0x07, 0x0F, 0xB0, 0x17}},
        {"CMPXCHG RBX,RDX", {0x48, 0x0F, 0xB1, 0xD3}, true},
        {"CMPXCHG qword [mem],RDX: equal", {0x48, 0x8B, 0x07, 0x48, 0x0F, 0xB1, 0x17}, true},
    });
}

TEST_F(Map0FRows, DoubleShiftsKeepEverythingForCountZeroAndAdjustOtherwise) {
    std::vector<Row> rows;
    for (u8 n : {0, 1, 4, 16, 20, 31, 32, 33, 63, 64}) {
        rows.push_back({"SHLD eAX,eDX,n", {0x0F, 0xA4, 0xD0, n}});
        rows.push_back({"SHRD eAX,eDX,n", {0x0F, 0xAC, 0xD0, n}});
        rows.push_back({"SHLD [mem],eDX,n", {0x0F, 0xA4, 0x17, n}});
        rows.push_back({"SHRD [mem],eDX,n", {0x0F, 0xAC, 0x17, n}});
        rows.push_back({"66 SHRD AX,DX,n", {0x66, 0x0F, 0xAC, 0xD0, n}});
        rows.push_back({"SHLD RAX,RDX,n", {0x48, 0x0F, 0xA4, 0xD0, n}, true});
        rows.push_back({"SHLD eAX,eDX,CL", {0xB1, n, 0x0F, 0xA5, 0xD0}});
        rows.push_back({"SHRD [mem],eDX,CL", {0xB1, n, 0x0F, 0xAD, 0x17}});
        rows.push_back({"SHRD R9,R8,CL", {0xB1, n, 0x4D, 0x0F, 0xAD, 0xC1}, true});
    }
    RunRows(rows);
}

}  // namespace
