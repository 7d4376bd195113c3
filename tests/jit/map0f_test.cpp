// The 0F-map translator against the interpreter: loops of two-byte
// instructions run once interpreted and once with the translator building
// chains from the same start; registers, every RFLAGS bit, RIP, the
// consumed cycles and the data and stack memory (PUSHF keeps the flags
// after each instruction) must be equal. A body sets the flags it wants
// with PUSH imm; POPF first, so conditions see every pattern.
#include "cpu/interp/map0f/map0f.h"
#include "cpu/paging/paging.h"
#include "jit/onebyte_runs.h"
#include "jit/speed/mechanisms.h"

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

class Map0FJcc : public Map0F, public shards::Param {};
constexpr int kJccShards = 3;

TEST_P(Map0FJcc, NearJumpsTakeTheInterpretersPathOnEveryFlagPattern) {
    shards::Picker mine = Shard(kJccShards);
    for (Mode m : kRunModes) {
        for (u8 cc = 0; cc < 16; ++cc) {
            for (u32 f : kFlagPatterns) {
                if (!mine()) continue;
                // Jcc over ADD SI,DX: taken skips it.
                const Bytes jcc = Cat({{0x0F, static_cast<u8>(0x80 + cc)}, Iz(m, 2), {0x01, 0xD6}});
                Compare("Jcc " + std::to_string(cc) + " flags " + std::to_string(f), m, Loop(m, WithFlags(m, f, jcc)),
                        0x0801);
            }
        }
    }
}
ZAN_SHARDS(Map0FJcc, kJccShards);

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
                if (rowShard && !(*rowShard)()) continue;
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

TEST_F(Map0FRows, ZeroCountsGiveTheWidthForZeroAndSetCarryAndZeroFlags) {
    // The model with TZCNT and LZCNT in both runs; without them F3 is
    // ignored (the rows above).
    setup = [](Mode) {
        X86FeatureWords.leaf7Ebx |= 1u << 3;
        X86FeatureWords.ext1Ecx |= 1u << 5;
    };
    // XOR eDX,eDX: 0; then INC eDX: 1 (a trailing count of 0); DEC eDX:
    // all ones (both counts 0).
    const Bytes zero = {0x31, 0xD2}, one = {0x31, 0xD2, 0xFF, 0xC2}, ones = {0x31, 0xD2, 0xFF, 0xCA};
    RunRows({
        {"TZCNT eAX,eDX", {0xF3, 0x0F, 0xBC, 0xC2}},
        {"LZCNT eAX,eDX", {0xF3, 0x0F, 0xBD, 0xC2}},
        {"TZCNT of 0", Cat({zero, {0xF3, 0x0F, 0xBC, 0xC2}})},
        {"LZCNT of 0", Cat({zero, {0xF3, 0x0F, 0xBD, 0xC2}})},
        {"TZCNT of 1", Cat({one, {0xF3, 0x0F, 0xBC, 0xC2}})},
        {"LZCNT of 1", Cat({one, {0xF3, 0x0F, 0xBD, 0xC2}})},
        {"TZCNT of all ones", Cat({ones, {0xF3, 0x0F, 0xBC, 0xC2}})},
        {"LZCNT of all ones", Cat({ones, {0xF3, 0x0F, 0xBD, 0xC2}})},
        {"TZCNT eDX,[mem]", {0xF3, 0x0F, 0xBC, 0x17}},
        {"LZCNT eDX,[mem]", {0xF3, 0x0F, 0xBD, 0x17}},
        {"66 TZCNT AX,DX", {0x66, 0xF3, 0x0F, 0xBC, 0xC2}},
        {"66 LZCNT AX,DX of 0", Cat({zero, {0x66, 0xF3, 0x0F, 0xBD, 0xC2}})},
        {"66 LZCNT AX,DX of all ones", Cat({ones, {0x66, 0xF3, 0x0F, 0xBD, 0xC2}})},
        {"TZCNT RAX,RDX", {0xF3, 0x48, 0x0F, 0xBC, 0xC2}, true},
        {"LZCNT RAX,R8", {0xF3, 0x49, 0x0F, 0xBD, 0xC0}, true},
        {"LZCNT RAX,0", {0x48, 0x31, 0xD2, 0xF3, 0x48, 0x0F, 0xBD, 0xC2}, true},
        {"TZCNT R9,qword [mem]", {0xF3, 0x4C, 0x0F, 0xBC, 0x0F}, true},
        {"LZCNT R9D,R9D", {0xF3, 0x45, 0x0F, 0xBD, 0xC9}, true},
        // Flags a later instruction overwrites, or reads in part.
        {"TZCNT then ADD", {0xF3, 0x0F, 0xBC, 0xC2, 0x01, 0xD0}},
        {"LZCNT of 0 then ADC", Cat({zero, {0xF3, 0x0F, 0xBD, 0xC2, 0x11, 0xD6}})},
        {"TZCNT of 1 then SETZ", Cat({one, {0xF3, 0x0F, 0xBC, 0xC2, 0x0F, 0x94, 0xC1}})},
        {"BSF of 0 then SETZ", Cat({zero, {0x0F, 0xBC, 0xC2, 0x0F, 0x94, 0xC1}})},
        {"BSR then ADD", {0x0F, 0xBD, 0xC2, 0x01, 0xD0}},
    });
    setup = nullptr;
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
        // A later instruction that overwrites all its flags, all but CF
        // (INC keeps CF live) and one that reads OF.
        {"IMUL then ADD", {0x0F, 0xAF, 0xC2, 0x01, 0xD0}},
        {"IMUL then INC", {0x0F, 0xAF, 0xC2, 0xFF, 0xC0}},
        {"IMUL 2^31 then INC", {0xB8, 0x00, 0x00, 0x00, 0x80, 0x0F, 0xAF, 0xC2, 0xFF, 0xC6}, false, true},
        {"IMUL then SETO", {0x0F, 0xAF, 0xC2, 0x0F, 0x90, 0xC1}},
        {"IMUL RAX,R9 then INC", {0x49, 0x0F, 0xAF, 0xC1, 0xFF, 0xC6}, true},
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

class Map0FDoubleShifts : public RowShards<Map0FRows, 2> {};

TEST_P(Map0FDoubleShifts, KeepEverythingForCountZeroAndAdjustOtherwise) {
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
ZAN_SHARDS(Map0FDoubleShifts, Map0FDoubleShifts::kShards);

}  // namespace

namespace {

constexpr u32 kFaultHandler = 0x2000;
constexpr u32 kFaultIdt = 0x600;
// A selector beyond the GDT's limit: #GP with it as the error code.
constexpr u16 kBadSelector = 0x7F8;
constexpr u32 kPasses = 3;

// Rows whose instructions may fault, each in a loop of three passes (the
// first interpreted, the others translated where the translator takes
// them): every exception vector below 32 goes to a handler that counts in
// eSI and returns behind the faulting instruction (`skip` bytes, for faults
// without an error code) or, as a test installs it, mends the cause and
// returns to it. `extra` adds what a test needs after the entry state.
class Map0FSystemRows : public Map0FRows {
protected:
    void SetUp() override {
        Map0FRows::SetUp();
        model = CpuModelCode;
        features = X86FeatureWords;
        setup = [this](Mode m) {
            InstallExceptionHandlers(*machine, m, kFaultHandler, kFaultIdt);
            machine->Load(kFaultHandler, handler ? handler(m) : SkipHandler(m, skip));
            if (extra) extra(m);
        };
    }
    void TearDown() override {
        CpuModelCode = model;
        X86FeatureWords = features;
        X86Msr.tscAux = 0;
        Map0FRows::TearDown();
    }
    // Adds `length` to the frame's instruction pointer, counts in eSI and
    // returns.
    static Bytes SkipHandler(Mode m, u8 length) {
        if (m == Mode::Real) return {0x55, 0x89, 0xE5, 0x83, 0x46, 0x02, length, 0x5D, 0x46, 0xCF};
        if (m == Mode::Long64) return {0x48, 0x83, 0x04, 0x24, length, 0x48, 0xFF, 0xC6, 0x48, 0xCF};
        return {0x83, 0x04, 0x24, length, 0x46, 0xCF};
    }
    // The row in a loop of kPasses, from two flag words; eSI counts the
    // faults, one a pass for a row with `faults`.
    Outcome Run3(const std::string& name, Mode m, const Bytes& body, bool faults) {
        Outcome b;
        for (u64 flags : {0x0000ull, 0x08D5ull}) {
            b = Compare(name, m, Loop(m, Cat({body, {0x9C}}), kPasses, nullptr, {0xFA, 0xF4}, 5), flags);
            EXPECT_EQ(b.gpr[kRegRsi] - (entryGpr[kRegRsi] & 0xFFFFFFFF), faults ? kPasses : 0) << name;
        }
        return b;
    }
    // Rows in every mode (or `only`): `skip` is the faulting instruction's
    // length for a row whose instruction raises #UD or #NM every pass, 0
    // for one that does not fault.
    struct FaultRow {
        std::string name;
        Bytes bytes;
        u8 skip = 0;
        bool longOnly = false;
        bool wideOnly = false;
    };
    void RunFaultRows(const std::vector<FaultRow>& rows, const Mode* only = nullptr) {
        for (const FaultRow& r : rows) {
            for (Mode m : kRunModes) {
                if ((only != nullptr && m != *only) || (r.longOnly && m != Mode::Long64) || (r.wideOnly && !Wide(m)))
                    continue;
                skip = r.skip;
                Run3(r.name, m, r.bytes, r.skip != 0);
            }
        }
        skip = 0;
    }

    std::function<void(Mode)> extra;
    std::function<Bytes(Mode)> handler;  // null: the skipping one
    u8 skip = 0;
    u32 model = 0;
    X86FeatureWordsBlock features{};
};

TEST_F(Map0FSystemRows, HintNopsAndPrefetchesComputeOnlyTheirAddress) {
    RunFaultRows({
        {"NOP eAX", {0x0F, 0x1F, 0xC0}},
        {"NOP [mem]", {0x0F, 0x1F, 0x07}},
        {"NOP [mem+disp8] 19", {0x0F, 0x19, 0x47, 0x10}},
        {"NOP 1A-1E", {0x0F, 0x1A, 0x07, 0x0F, 0x1B, 0xC1, 0x0F, 0x1C, 0x3F, 0x0F, 0x1D, 0xD8, 0x0F, 0x1E, 0x0F}},
        {"66 NOP [mem]", {0x66, 0x0F, 0x1F, 0x07}},
        {"REX.W NOP [RDI]", {0x48, 0x0F, 0x1F, 0x07}, 0, true},
        // In the middle of a block, the address far beyond RAM or the data.
        {"ADD; NOP [EAX+EAX*1+0]; ADD", {0x01, 0xD0, 0x0F, 0x1F, 0x44, 0x00, 0x00, 0x01, 0xD0}, 0, false, true},
        {"ADD; NOP [rDI+7FFFFFF0h]", {0x01, 0xD0, 0x0F, 0x1F, 0x87, 0xF0, 0xFF, 0xFF, 0x7F}, 0, false, true},
        {"PREFETCHNTA [mem]", {0x0F, 0x18, 0x07}},
        {"PREFETCHT2 [mem]", {0x0F, 0x18, 0x1F}},
        {"0F 18 /4 register", {0x0F, 0x18, 0xE0}},
        {"0F 18 /7 [mem]", {0x0F, 0x18, 0x3F}},
        {"PREFETCH [mem]", {0x0F, 0x0D, 0x07}},
        {"PREFETCHW [mem]", {0x0F, 0x0D, 0x0F}},
        {"0F 0D /5 [mem]", {0x0F, 0x0D, 0x2F}},
        // #UD: a register prefetch, a mandatory prefix on 0F 0D, LOCK.
        {"PREFETCH register", {0x0F, 0x0D, 0xC0}, 3},
        {"F3 PREFETCH", {0xF3, 0x0F, 0x0D, 0x07}, 4},
        {"0F 18 /0 register", {0x0F, 0x18, 0xC0}, 3},
        {"LOCK NOP", {0xF0, 0x0F, 0x1F, 0x07}, 4},
    });
    // 16-bit code with 32-bit addresses: beyond the real-mode limit, which
    // a NOP never checks.
    const Mode real = Mode::Real;
    RunFaultRows({{"67 NOP [EAX+EAX*1+0] beyond 64 KB", {0x67, 0x0F, 0x1F, 0x44, 0x00, 0x00}}}, &real);
}

// LOCK BTS, BTR, BTC, XADD and CMPXCHG: locked on memory the code of the
// unlocked forms, locked on a register the interpreter's #UD; every width
// (66, none, REX.W), a register and a memory operand ([rDI] or [BX]), with
// ECX the bit offset or source, which grows by one a pass. One mode a shard.
class LockedReadModifyWrites : public Map0FSystemRows, public ::testing::WithParamInterface<Mode> {};

TEST_P(LockedReadModifyWrites, GiveTheInterpretersResultsAndFlags) {
    const struct {
        const char* name;
        u8 opcode;
        bool byteForm;
    } ops[] = {{"BTS", 0xAB, false},  {"BTR", 0xB3, false},     {"BTC", 0xBB, false},     {"XADD", 0xC1, false},
               {"XADD byte", 0xC0, true}, {"CMPXCHG", 0xB1, false}, {"CMPXCHG byte", 0xB0, true}};
    const struct {
        const char* name;
        Bytes prefix;
        bool longOnly;
    } widths[] = {{"", {}, false}, {"66 ", {0x66}, false}, {"REX.W ", {0x48}, true}};
    {
        const Mode only = GetParam();
        std::vector<FaultRow> rows;
        for (const auto& op : ops) {
            for (const auto& w : widths) {
                if (op.byteForm && !w.prefix.empty()) continue;
                for (bool memory : {false, true}) {
                    for (bool lock : {false, true}) {
                        const Bytes insn = Cat({lock ? Bytes{0xF0} : Bytes{}, w.prefix,
                                                {0x0F, op.opcode, static_cast<u8>(memory ? 0x0F : 0xCA)}});
                        const std::string name = std::string(lock ? "LOCK " : "") + w.name + op.name +
                                                 (memory ? " [mem], ECX" : " EDX, ECX");
                        rows.push_back({name, Cat({{0xFF, 0xC1}, insn}),
                                        static_cast<u8>(lock && !memory ? insn.size() : 0), w.longOnly});
                    }
                }
            }
        }
        RunFaultRows(rows, &only);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LockedReadModifyWrites, ::testing::Values(Mode::Real, Mode::Protected32, Mode::Long64));

TEST_F(Map0FSystemRows, FemmsLeavesTheMmxStateOnAmdModels) {
    // MOVD MM0,eAX enters the MMX state; FEMMS leaves it (the tag word all
    // empty); FNSTENV keeps the environment in the data.
    const Bytes femms = {0x0F, 0x6E, 0xC0, 0x0F, 0x0E, 0xD9, 0x37};
    const struct {
        const char* name;
        bool amd;
        bool threeDNow;
        u8 skip;  // the #UD skips the FEMMS
    } models[] = {
        {"AMD", true, true, 0},
        {"AMD without 3DNow!: #UD", true, false, 2},
        {"Intel: #UD", false, true, 2},
    };
    for (const auto& r : models) {
        extra = [this, &r](Mode) {
            CpuModelCode = r.amd ? 0x7221 : model;
            const u32 bit = 1u << 31;
            X86FeatureWords.ext1Edx = r.threeDNow ? X86FeatureWords.ext1Edx | bit : X86FeatureWords.ext1Edx & ~bit;
        };
        RunFaultRows({{std::string("FEMMS on ") + r.name, femms, r.skip}});
    }
    // CR0.TS set before each pass (MOV CR0): #NM at the MOVD, whose handler
    // clears TS (CLTS), counts and returns to it; then FEMMS with TS set
    // again: #NM at the FEMMS.
    extra = [](Mode) {
        CpuModelCode = 0x7221;
        X86FeatureWords.ext1Edx |= 1u << 31;
    };
    handler = [](Mode m) {
        return m == Mode::Long64 ? Bytes{0x0F, 0x06, 0x48, 0xFF, 0xC6, 0x48, 0xCF} : m == Mode::Real ? Bytes{0x0F, 0x06, 0x46, 0xCF}
                                                                                                     : Bytes{0x0F, 0x06, 0x46, 0xCF};
    };
    const Bytes setTs = {0x0F, 0x20, 0xC0, 0x83, 0xC8, 0x08, 0x0F, 0x22, 0xC0};
    for (Mode m : kRunModes) {
        const Bytes body = Cat({setTs, {0x0F, 0x6E, 0xC0}, setTs, {0x0F, 0x0E, 0xD9, 0x37}});
        const Outcome b = Compare("FEMMS with CR0.TS: #NM", m, Loop(m, Cat({body, {0x9C}}), kPasses, nullptr, {0xFA, 0xF4}, 5));
        EXPECT_EQ(b.gpr[kRegRsi] - (entryGpr[kRegRsi] & 0xFFFFFFFF), 2 * kPasses);
    }
    handler = nullptr;
    extra = nullptr;
}

// PUSH imm (the immediate of the code size).
Bytes PushImm(Mode m, u32 v) { return Cat({{0x68}, Iz(m, v)}); }

TEST_F(Map0FSystemRows, SegmentRegisterPushesAndPopsGiveTheInterpretersResults) {
    for (Mode m : kRunModes) {
        const bool real = m == Mode::Real;
        // A selector the mode loads: a paragraph in real mode, the 16-bit
        // data segment in protected mode.
        const u32 good = real ? 0x1234 : guest::kData16;
        const Bytes push16 = Wide(m) ? Bytes{0x68, static_cast<u8>(good), static_cast<u8>(good >> 8)} : PushImm(Mode::Protected32, good);
        RunFaultRows({
            {"PUSH FS", {0x0F, 0xA0}},
            {"66 PUSH FS", {0x66, 0x0F, 0xA0}},
            {"PUSH GS", {0x0F, 0xA8}},
            {"PUSH good; POP GS; MOV DX,GS; MOV AL,GS:[mem]", Cat({PushImm(m, good), {0x0F, 0xA9, 0x8C, 0xEA, 0x65, 0x8A, 0x07}})},
            {"PUSH good; POP FS", Cat({PushImm(m, good), {0x0F, 0xA1, 0x8C, 0xE2}})},
            {"PUSH 0; POP FS: null accepted", {0x6A, 0x00, 0x0F, 0xA1, 0x8C, 0xE2}},
            {"66 PUSH; 66 POP GS", Cat({{0x66}, push16, {0x66, 0x0F, 0xA9, 0x8C, 0xEA}})},
            {"LOCK PUSH FS", {0xF0, 0x0F, 0xA0}, 3},
        }, &m);
    }
    // A selector beyond the table: #GP(selector) with ESP and GS as they
    // were. Each pass loads GS with the 32-bit data segment, then pops the
    // bad selector; the handler keeps GS in CX and ESP in EDI, drops the
    // error code, puts the 16-bit data segment in place of the selector on
    // the stack and returns to the POP.
    handler = [](Mode) {
        return Bytes{0x8C, 0xE9, 0x83, 0xC4, 0x04, 0x89, 0xE7, 0xC7, 0x44, 0x24, 0x0C, guest::kData16, 0, 0, 0, 0x46, 0xCF};
    };
    for (Mode m : {Mode::Protected32, Mode::Paged32}) {
        const Bytes body = Cat({{0x6A, guest::kData32, 0x0F, 0xA9}, PushImm(m, kBadSelector), {0x0F, 0xA9, 0x8C, 0xEA}});
        const Outcome b = Run3("POP GS of a bad selector", m, body, true);
        EXPECT_EQ(b.gpr[kRegRcx] & 0xFFFF, guest::kData32);
        // The last pass's fault: below the earlier passes' PUSHFs, the push
        // of the selector, then EIP, CS and EFLAGS.
        EXPECT_EQ(b.gpr[kRegRdi], kStack - 4 * (kPasses - 1) - 4 - 12);
        EXPECT_EQ(b.gpr[kRegRdx] & 0xFFFF, guest::kData16);
        EXPECT_EQ(b.gpr[kRegRsp], kStack - 4 * kPasses);  // the loop's PUSHFs
    }
    handler = nullptr;
}

// A far pointer (offset of `offsetBytes`, then the selector) at both
// [BX+20h] of 16-bit code and [eDI+20h] of the others.
void PlantPointer(guest::CGuestMachine& m, u64 offset, u16 selector, u32 offsetBytes) {
    for (u32 at : {kData + 0x20, kData + 0xA0}) {
        for (u32 k = 0; k < offsetBytes; ++k) m.Put<u8>(at + k, static_cast<u8>(offset >> (8 * k)));
        m.Put<u16>(at + offsetBytes, selector);
    }
}

TEST_F(Map0FSystemRows, FarPointerLoadsWriteTheRegisterAfterTheSegment) {
    for (Mode m : kRunModes) {
        SCOPED_TRACE(guest::ModeName(m));
        const bool real = m == Mode::Real;
        const u32 bytes = Wide(m) ? 4 : 2;
        const u16 good = real ? 0x1234 : guest::kData16;
        // LFS eCX,[mem]; MOV DX,FS and LGS eCX,[mem]; MOV DX,GS: the offset
        // in the register, the selector in the segment.
        extra = [this, good, bytes](Mode) { PlantPointer(*machine, 0x11223344, good, bytes); };
        for (u8 op : {0xB4, 0xB5}) {
            const u8 seg = op == 0xB4 ? 0xE2 : 0xEA;
            const Outcome b = Run3(op == 0xB4 ? "LFS" : "LGS", m, {0x0F, op, 0x4F, 0x20, 0x8C, seg}, false);
            EXPECT_EQ(b.gpr[kRegRcx], Wide(m) ? 0x11223344u : 0x3344u);
            EXPECT_EQ(b.gpr[kRegRdx] & 0xFFFF, good);
        }
        // The 66h form, the register operand and LOCK (both #UD), and REX.W
        // in 64-bit code (a 10-byte pointer: the interpreter's).
        extra = [this, good, bytes](Mode) { PlantPointer(*machine, 0x11223344, good, 6 - bytes); };
        RunFaultRows({{"66 LFS", {0x66, 0x0F, 0xB4, 0x4F, 0x20, 0x8C, 0xE2}},
                      {"LFS register", {0x0F, 0xB4, 0xC8}, 3},
                      {"LOCK LGS", {0xF0, 0x0F, 0xB5, 0x4F, 0x20}, 5}},
                     &m);
        if (m == Mode::Long64) {
            extra = [this](Mode) { PlantPointer(*machine, 0x8877665544332211ull, guest::kData16, 8); };
            const Outcome w = Run3("REX.W LFS", m, {0x48, 0x0F, 0xB4, 0x4F, 0x20, 0x8C, 0xE2}, false);
            EXPECT_EQ(w.gpr[kRegRcx], 0x8877665544332211ull);
        }
        // LSS eSP,[mem]: SS:eSP inside the stack window (real mode: SS 10h,
        // base 100h), then the loop's PUSHF there.
        const u16 stackSelector = real ? 0x0010 : guest::kData16;
        extra = [this, stackSelector, bytes](Mode) { PlantPointer(*machine, kStack - 0x140, stackSelector, bytes); };
        const Outcome s = Run3("LSS", m, {0x0F, 0xB2, 0x67, 0x20, 0x8C, 0xD2}, false);
        EXPECT_EQ(s.gpr[kRegRdx] & 0xFFFF, stackSelector);
        EXPECT_EQ(s.gpr[kRegRsp], kStack - 0x140 - (m == Mode::Long64 ? 8 : Wide(m) ? 4 : 2));
        // The chain ends behind LSS: the MOV DX,SS heads one of its own.
        EXPECT_TRUE(IsHead(kCode + (Wide(m) ? 5 : 3) + 4));
        if (real) continue;
        // A refused selector: #GP(selector) with ECX and GS as they were.
        // Each pass loads GS with the 32-bit data segment and ECX with CAFEh
        // and makes the selector bad; the handler keeps ECX in EBX and GS in
        // AX, drops the error code, makes the selector good and returns to
        // the LGS.
        extra = [this, bytes](Mode) { PlantPointer(*machine, 0x11223344, guest::kData16, bytes); };
        handler = [](Mode mode) {
            const bool lm = mode == Mode::Long64;
            return Cat({{0x89, 0xCB, 0x8C, 0xE8}, lm ? Bytes{0x48, 0x83, 0xC4, 0x08} : Bytes{0x83, 0xC4, 0x04},
                        {0x66, 0xC7, 0x47, 0x24, guest::kData16, 0}, lm ? Bytes{0x48, 0xFF, 0xC6, 0x48, 0xCF} : Bytes{0x46, 0xCF}});
        };
        const Bytes body = {0x6A, guest::kData32, 0x0F, 0xA9, 0x66, 0xC7, 0x47, 0x24, 0xF8, 0x07,
                            0xB9, 0xFE, 0xCA, 0x00, 0x00, 0x0F, 0xB5, 0x4F, 0x20, 0x8C, 0xEA};
        const Outcome b = Run3("LGS of a bad selector", m, body, true);
        EXPECT_EQ(b.gpr[kRegRbx] & 0xFFFFFFFF, 0xCAFEu);
        EXPECT_EQ(b.gpr[kRegRax] & 0xFFFF, guest::kData32);
        EXPECT_EQ(b.gpr[kRegRcx], 0x11223344u);
        EXPECT_EQ(b.gpr[kRegRdx] & 0xFFFF, guest::kData16);
        handler = nullptr;
    }
    extra = nullptr;
}

TEST_F(Map0FSystemRows, RdpidReadsTheLowHalfOfTheTscAuxRegister) {
    extra = [](Mode) {
        X86FeatureWords.leaf7Ecx |= 1u << 22;
        X86Msr.tscAux = 0xDEADBEEF12345678ull;
    };
    for (Mode m : kRunModes) {
        const Outcome b = Run3("RDPID eAX", m, {0xF3, 0x0F, 0xC7, 0xF8}, false);
        EXPECT_EQ(b.gpr[kRegRax], 0x12345678u);
        // 66h with F3, LOCK, a memory operand: #UD (no F3 would be RDSEED,
        // not run here); CMPXCHG8B is the interpreter's.
        RunFaultRows({{"66 F3 0F C7 /7", {0x66, 0xF3, 0x0F, 0xC7, 0xF9}, 5},
                      {"RDPID R9", {0xF3, 0x41, 0x0F, 0xC7, 0xF9}, 0, true},
                      {"LOCK RDPID", {0xF0, 0xF3, 0x0F, 0xC7, 0xF8}, 5},
                      {"F3 0F C7 /7 [mem]", {0xF3, 0x0F, 0xC7, 0x3F}, 4},
                      {"CMPXCHG8B [mem]", {0x0F, 0xC7, 0x0F}}},
                     &m);
    }
    // Without the feature: #UD.
    extra = nullptr;
    RunFaultRows({{"RDPID without the feature", {0xF3, 0x0F, 0xC7, 0xF8}, 4}});
}

}  // namespace

namespace {

// A machine of 64 MB: bit offsets 2^28 bits (32 MB) away reach RAM.
class Map0FBigRam : public Map0FRows {
protected:
    void SetUp() override {
        Map0FRows::SetUp();
        machine.reset();
        machine = guest::StartMachine(64ull << 20, 1);
        ASSERT_NE(machine, nullptr);
        ASSERT_EQ(JitTranslatorOn, 1);
    }
};

constexpr u32 kFar = 1u << 25;  // 2^28 bits
constexpr u32 kFarTable = 0x110000;

TEST_F(Map0FBigRam, BitTestsReachUnits2To28BitsAwayAndNeverTheirOwn) {
    // [eDI] (kData + 80h) with eDX = 2^28 + 5: the dword 32 MB up, bit 5.
    // Under paging the page of [eDI] is not present (its unit is never
    // read) and the page 32 MB up maps to itself.
    const u32 unit = kData + 0x80 + kFar;
    setup = [this, unit](Mode m) {
        machine->Put<u32>(unit, 0x5A5A5A5A);
        if (m == Mode::Paged32) {
            std::memset(machine->Ram() + kFarTable, 0, 0x1000);
            machine->Put<u32>(guest::kPageTables + 4 * (unit >> 22), kFarTable | 7);
            machine->Put<u32>(kFarTable + 4 * ((unit >> 12) & 1023), (unit & ~0xFFFu) | 7);
            const u32 own = guest::kPageTables + 0x1000 + 4 * ((kData + 0x80) >> 12);
            machine->Put<u32>(own, machine->Get<u32>(own) & ~1u);
            PageWriteCr3(guest::kPageTables, false);
        } else if (m == Mode::Long64) {
            std::memset(machine->Ram() + kFarTable, 0, 0x1000);
            machine->Put<u64>(guest::kPageTables + 0x2000 + 8 * (unit >> 21), kFarTable | 7);
            machine->Put<u64>(kFarTable + 8 * ((unit >> 12) & 511), (unit & ~0xFFFu) | 7);
            const u32 own = guest::kPageTables + 0x3000 + 8 * ((kData + 0x80) >> 12);
            machine->Put<u64>(own, machine->Get<u64>(own) & ~1ull);
            PageWriteCr3(guest::kPageTables, false);
        }
    };
    for (Mode m : {Mode::Protected32, Mode::Paged32, Mode::Long64}) {
        std::vector<Row> rows;
        for (u8 op : {0xA3, 0xAB, 0xB3, 0xBB}) {
            // MOV EDX,2^28+5; op [eDI],EDX; MOV EAX,[eDI+2^25] (the unit).
            rows.push_back({"bit test " + std::to_string(op) + " 2^28 up",
                            Cat({MovDx(m, kFar * 8 + 5), {0x0F, op, 0x17, 0x8B, 0x87}, Iz(m, kFar)})});
        }
        RunRows(rows, &m);
    }
    // Below: 2^28 bits under [EDI] wraps to FE00_3080h in flat 32-bit code,
    // above RAM (reads all ones, writes dropped) in both engines.
    const Mode flat = Mode::Protected32;
    std::vector<Row> below;
    for (u8 op : {0xA3, 0xAB, 0xB3, 0xBB})
        below.push_back({"bit test " + std::to_string(op) + " 2^28 down", Cat({MovDx(flat, 0u - kFar * 8 + 5), {0x0F, op, 0x17}})});
    RunRows(below, &flat);
}

}  // namespace

namespace {

// The frame's outcomes for every second byte, as the first instruction of
// a block and behind MOV eAX,eAX, from the driver called directly on code
// in a page the interpreter has bound.
enum Out : u8 { kT = 1, kD = 2, kN = 4, kUD = 8 };  // translated, declined, not translated, #UD

class Map0FProtocol : public Map0F {
protected:
    static constexpr u32 kArea = kCode + 2;  // behind the JMP that binds the page

    // The declines of the plain code shape: the speed mechanisms off.
    void SetUp() override {
        Map0F::SetUp();
        ASSERT_TRUE(JitSetDisabled(kJitSpeedMechanismsOff));
        model = CpuModelCode;
        features = X86FeatureWords;
    }
    void TearDown() override {
        CpuModelCode = model;
        X86FeatureWords = features;
        Map0F::TearDown();
    }

    struct Translation {
        u8 out = 0;
        u8 length = 0;
        std::vector<u8> code;
    };
    u32 model = 0;
    X86FeatureWordsBlock features{};

    void Bind(Mode m) {
        Bytes code = {0xEB, 0x30};
        code.resize(0x32, 0x90);
        code.insert(code.end(), {0xFA, 0xF4});
        Run(m, code, false);
    }
    // Translates the block at `at` after putting `bytes` at kArea.
    Translation TranslateAt(const Bytes& bytes, u32 at) {
        std::memcpy(machine->Ram() + kArea, bytes.data(), bytes.size());
        for (u32 p = kArea; p < kArea + 0x30; ++p) {
            CodeCacheEntry& entry = Entry(p);
            entry.Handler = JitStubTranslate;
            entry.Link = &entry;
            entry.Length = 0;
        }
        Translation t;
        const JitBlock b = Translate(at, &t.code);
        t.length = b.length;
        const bool first = at != kArea;
        if (b.result == JitBlock::Result::Aborted) {
            t.out = kUD;
        } else if (b.result == JitBlock::Result::NotTranslated) {
            t.out = kN;
        } else {
            t.out = first || b.length > 2 ? kT : kD;
        }
        X86ResetPendingExceptions();
        X86InstructionAborted = 0;
        return t;
    }
};

// Which part of the map each byte is, as the frame dispatches it: the
// expected outcomes first in a block and behind another instruction, for
// a register (ModRM C0) and a memory operand (ModRM 07).
struct Expectation {
    u8 regFirst, regFollow, memFirst, memFollow;
};

Expectation Expected(u8 op, Mode m, u32 size, bool prefix66) {
    const bool lm = m == Mode::Long64;
    constexpr Expectation kAnywhere = {kT, kT, kT, kD};      // register forms anywhere, memory first
    constexpr Expectation kHint = {kT, kT, kT, kT};          // no access: anywhere
    constexpr Expectation kFirst = {kT, kD, kT, kD};         // first in its block
    constexpr Expectation kLeft = {kN, kD, kN, kD};          // the interpreter's
    constexpr Expectation kMemoryFirst = {kN, kD, kT, kD};   // a register operand is #UD
    // Another translator's (the SIMD bytes, the system instructions and
    // groups): never a block given up behind another instruction.
    constexpr Expectation kOther = {kT | kN | kUD, kT | kD, kT | kN | kUD, kT | kD};
    constexpr Expectation kSystem = {kT | kN, kD, kT | kN, kD};
    if (op >= 0x40 && op <= 0x4F) return kAnywhere;
    if (op >= 0x80 && op <= 0x8F) return kFirst;
    if (op >= 0x90 && op <= 0x9F) return kAnywhere;
    if (op >= 0xC8 && op <= 0xCF) return kHint;
    if (op >= 0x19 && op <= 0x1F) return kHint;
    switch (op) {
    case 0x00: case 0x01: case 0x02: case 0x03: case 0xBA: return kOther;
    case 0x05: case 0x06: case 0x08: case 0x09: case 0x0B: case 0x20: case 0x21: case 0x22: case 0x23:
    case 0x30: case 0x31: case 0x32: case 0x34: case 0x78: case 0x79: case 0xA2: return kSystem;
    case 0x07: case 0x24: case 0x26: case 0x33: case 0x35: case 0x37: case 0xAA: return kLeft;
    case 0x0D: return prefix66 ? kLeft : kMemoryFirst;
    case 0x0E: case 0x0F: return kLeft;  // FEMMS and 3DNow! on an Intel model
    case 0x18: return {kN, kD, kT, kT};  // /0: PREFETCHNTA, memory only
    case 0xA0: case 0xA8: return kFirst;
    case 0xA1: case 0xA9: return lm ? kLeft : kFirst;
    case 0xA3: case 0xAB: case 0xB3: case 0xBB: case 0xA4: case 0xA5: case 0xAC: case 0xAD: case 0xAF:
    case 0xB0: case 0xB1: case 0xB6: case 0xB7: case 0xBE: case 0xBF: case 0xBC: case 0xBD: case 0xC0:
    case 0xC1: return kAnywhere;
    case 0xB2: case 0xB4: case 0xB5: return size == kSizeCode64 ? kLeft : kMemoryFirst;
    case 0xC7: return kLeft;  // /0: no instruction
    default: return {kT | kN, kD, kT | kN, kD};  // the SIMD bytes: declined behind another
    }
}

std::string Outs(u8 set) {
    std::string s;
    if (set & kT) s += "translated ";
    if (set & kD) s += "declined ";
    if (set & kN) s += "not-translated ";
    if (set & kUD) s += "#UD ";
    return s;
}

TEST_F(Map0FProtocol, EverySecondByteFirstAndBehindAnotherGivesTheFramesOutcome) {
    const Bytes lead = {0x89, 0xC0};     // MOV eAX,eAX
    const Bytes refusedMemory = {0x00, 0x00};  // ADD [mem],AL: first in its block only
    for (Mode m : {Mode::Real, Mode::Protected32, Mode::Long64}) {
        Bind(m);
        // A decline emits nothing: the block is the lead's alone, as when a
        // memory instruction follows it.
        const Translation reference = TranslateAt(Cat({lead, refusedMemory}), kArea);
        ASSERT_EQ(reference.out, kD);
        struct Size {
            u32 code;
            Bytes prefix;
        };
        std::vector<Size> sizes = {{Wide(m) ? kSizeCode32 : kSizeCode16, {}}, {Wide(m) ? kSizeCode16 : kSizeCode32, {0x66}}};
        if (m == Mode::Long64) sizes.push_back({kSizeCode64, {0x48}});
        for (const Size& size : sizes) {
            for (u32 op = 0; op < 256; ++op) {
                const Expectation x = Expected(static_cast<u8>(op), m, size.code, !size.prefix.empty() && size.prefix[0] == 0x66);
                for (bool memory : {false, true}) {
                    const Bytes insn = Cat({size.prefix, {0x0F, static_cast<u8>(op), static_cast<u8>(memory ? 0x07 : 0xC0)},
                                            Bytes(8, 0x00)});
                    const Translation first = TranslateAt(Cat({lead, insn}), kArea + 2);
                    const Translation follow = TranslateAt(Cat({lead, insn}), kArea);
                    char name[64];
                    std::snprintf(name, sizeof name, "%s size %x 0F %02X %s", guest::ModeName(m), size.code, op,
                                  memory ? "memory" : "register");
                    const u8 wantFirst = memory ? x.memFirst : x.regFirst, wantFollow = memory ? x.memFollow : x.regFollow;
                    EXPECT_TRUE(first.out & wantFirst) << name << " first: " << Outs(first.out) << "wanted " << Outs(wantFirst);
                    EXPECT_TRUE(follow.out & wantFollow)
                        << name << " behind another: " << Outs(follow.out) << "wanted " << Outs(wantFollow);
                    if (follow.out == kD) {
                        EXPECT_EQ(follow.code, reference.code) << name << ": a decline left code behind";
                    }
                }
            }
        }
    }
}

TEST_F(Map0FProtocol, EntriesOfModelFeaturesGiveTheirOutcomes) {
    const Bytes lead = {0x89, 0xC0};
    Bind(Mode::Protected32);
    const struct {
        const char* name;
        bool amd;
        bool counts;  // the model has TZCNT and LZCNT
        Bytes insn;
        u8 first, follow;
    } rows[] = {
        {"FEMMS on AMD", true, true, {0x0F, 0x0E}, kT, kD},
        {"3DNow! on AMD", true, true, {0x0F, 0x0F, 0xC0, 0x9E}, kT, kD},
        {"RDPID", false, true, {0xF3, 0x0F, 0xC7, 0xF8}, kT, kD},
        {"RDPID with 66", false, true, {0x66, 0xF3, 0x0F, 0xC7, 0xF8}, kN, kD},
        {"0F 18 /4 register", false, true, {0x0F, 0x18, 0xE0}, kT, kT},
        {"BSF with F3 (TZCNT's)", false, true, {0xF3, 0x0F, 0xBC, 0xC0}, kT, kT},
        {"BSR with F3 (LZCNT's)", false, true, {0xF3, 0x0F, 0xBD, 0xC0}, kT, kT},
        {"BSF with F3 ignored", false, false, {0xF3, 0x0F, 0xBC, 0xC0}, kT, kT},
        {"BSR with F3 ignored", false, false, {0xF3, 0x0F, 0xBD, 0xC0}, kT, kT},
    };
    for (const auto& r : rows) {
        CpuModelCode = r.amd ? 0x7221 : model;
        X86FeatureWords = features;
        X86FeatureWords.ext1Edx |= 1u << 31;
        X86FeatureWords.leaf7Ecx |= 1u << 22;
        X86FeatureWords.leaf7Ebx = (X86FeatureWords.leaf7Ebx & ~(1u << 3)) | (r.counts ? 1u << 3 : 0);
        X86FeatureWords.ext1Ecx = (X86FeatureWords.ext1Ecx & ~(1u << 5)) | (r.counts ? 1u << 5 : 0);
        const Bytes code = Cat({lead, r.insn, Bytes(8, 0x00)});
        EXPECT_EQ(TranslateAt(code, kArea + 2).out, r.first) << r.name;
        EXPECT_EQ(TranslateAt(code, kArea).out, r.follow) << r.name;
    }
    CpuModelCode = model;
    X86FeatureWords = features;
}

TEST_F(Map0FProtocol, LockOldModelsAndModelsWithoutMmxLeaveTheBytesToTheInterpreterButLockedMemoryForms) {
    const Bytes lead = {0x89, 0xC0};
    Bind(Mode::Protected32);
    const struct {
        const char* name;
        u32 model;
        bool mmx;
        bool lock;
    } cases[] = {
        {"LOCK", model, true, true},
        {"model 2F00h", 0x2F00, true, false},
        {"no MMX", model, false, false},
    };
    for (const auto& c : cases) {
        CpuModelCode = c.model;
        X86FeatureWords = features;
        if (!c.mmx) X86FeatureWords.leaf1Edx &= ~(1u << 23);
        for (u32 op = 0; op < 256; ++op) {
            // The groups and, before the 80386, the bytes that exist then
            // are their translators' own.
            const bool groups = op == 0x00 || op == 0x01 || op == 0xBA;
            const bool old = op <= 0x03 || op == 0x06;
            if (groups || (c.model <= 0x2FFF && old)) continue;
            // Without MMX only the bytes the FP/SIMD group owns go; LOCK
            // and the old model take every byte.
            const X86TwoByteRow* row = X86TwoByteRowAt(kSizeCode32 | op);
            if (!c.lock && c.model > 0x2FFF && row->gate != X86Gate::kMmx) continue;
            // LOCK BTS, BTR, BTC, XADD and CMPXCHG on memory are their
            // unlocked forms' code.
            const bool lockable = op == 0xAB || op == 0xB3 || op == 0xBB || op == 0xC0 || op == 0xC1 || op == 0xB0 ||
                                  op == 0xB1;
            for (u8 modrm : {0xC0, 0x07}) {
                const Bytes insn = Cat({c.lock ? Bytes{0xF0} : Bytes{}, {0x0F, static_cast<u8>(op), modrm}, Bytes(8, 0x00)});
                char name[64];
                std::snprintf(name, sizeof name, "%s: 0F %02X /%02X", c.name, op, modrm);
                const bool translated = c.lock && lockable && modrm == 0x07;
                EXPECT_EQ(TranslateAt(Cat({lead, insn}), kArea + 2).out, translated ? kT : kN) << name;
                EXPECT_EQ(TranslateAt(Cat({lead, insn}), kArea).out, kD) << name;
            }
        }
    }
    CpuModelCode = model;
    X86FeatureWords = features;
}

}  // namespace
