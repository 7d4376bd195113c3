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

}  // namespace
