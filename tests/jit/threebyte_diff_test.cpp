// The translated forms of the three-byte maps 0F 38 and 0F 3A against the
// interpreter (the fixture of jit/simd_diff.h): every vector form of the
// interpreter's SSSE3 and SSE4 rows on registers and memory, with the
// destination equal to the source or not, in legacy and 64-bit code, on
// seeded registers with special values in their lanes; the gates and what
// the block charges when they fault; reads that follow a DS reload.
#include "cpu/interp/simd/map38_3a_rows.h"
#include "jit/simd_diff.h"

using namespace jit;
using namespace onebyte_runs;
using namespace simd_diff;

namespace {

// Lane values: signed zeros, denormals, infinities, quiet and signalling
// NaNs with payloads, the rounding ties, integer edges (0x80, 0x8000 lanes).
constexpr u32 kSingles[] = {0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x7F800000, 0xFF800000,
                            0x7FC12345, 0xFF812345, 0x3FC00000, 0x40200000, 0xC0200000, 0x4F32D05E,
                            0x80008000, 0x7FFF8080, 0x3F800000, 0xBF000000};
constexpr u64 kDoubles[] = {0x0000000000000000, 0x8000000000000000, 0x0000000000000001, 0x800FFFFFFFFFFFFF,
                            0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000012345, 0xFFF4000000012345,
                            0x3FF8000000000000, 0x4004000000000000, 0xC004000000000000, 0xBFE0000000000000};
// Each rounding control, with FTZ and DAZ.
constexpr u32 kMxcsrs[] = {0x1F80, 0x3F80, 0x5F80, 0x7F80, 0x9FC0};

constexpr u32 kLeaf1EcxPclmulqdq = 1u << 1, kLeaf1EcxSsse3 = 1u << 9, kLeaf1EcxSse41 = 1u << 19,
              kLeaf1EcxSse42 = 1u << 20;

class ThreeByteDiff : public SimdDiff {
protected:
    void SetUp() override {
        SimdDiff::SetUp();
        const u32 needed = kLeaf1EcxSsse3 | kLeaf1EcxSse41 | kLeaf1EcxSse42;
        ASSERT_EQ(X86FeatureWords.leaf1Ecx & needed, needed) << "the test machine's model has SSSE3 to SSE4.2";
        // The carry-less product too.
        features = X86FeatureWords.leaf1Ecx | kLeaf1EcxPclmulqdq;
        extraSetup = [this] { Specials(); };
    }
    // Special lanes with some seeded ones kept, under the features the rows need.
    void Specials() {
        X86FeatureWords.leaf1Ecx = features;
        PutSpecials(seed ^ 0x3B7E, kSingles, kDoubles, kMxcsrs, 4);
        if (gate) gate();
    }
    std::function<void()> gate;
    u32 features = 0;
};

// prefixes, 0F, the map byte, the opcode, ModRM, the imm8 of the 0F 3A map.
Bytes ThreeByte(std::initializer_list<u8> prefixes, u16 key, u8 modrm, u8 imm = 0) {
    Bytes b(prefixes);
    b.insert(b.end(), {0x0F, static_cast<u8>((key & kMap0F3A) ? 0x3A : 0x38), static_cast<u8>(key), modrm});
    if (key & kMap0F3A) b.push_back(imm);
    return b;
}

// The sign and zero extensions are left to the interpreter.
bool Interpreted(u16 key) { return (key >= 0x20 && key <= 0x25) || (key >= 0x30 && key <= 0x35); }

// The immediates a 0F 3A row runs with: rounding by imm8 (0-3), by
// MXCSR.RC (4), with the precision bit (8); blend and dot-product masks;
// the string compares' formats and the carry-less product's halves.
std::vector<u8> Immediates(u16 key) {
    if (!(key & kMap0F3A)) return {0};
    switch (key & 0xFF) {
    case 0x08: case 0x09: case 0x0A: case 0x0B: return {0x00, 0x01, 0x02, 0x03, 0x04, 0x0C};
    case 0x0F: return {0x00, 0x03, 0x0F, 0x10, 0x20};
    case 0x44: return {0x00, 0x01, 0x10, 0x11};
    case 0x60: case 0x61: case 0x62: case 0x63: return {0x00, 0x0C, 0x3A, 0x45};
    default: return {0x00, 0x31, 0xA5, 0xF1};
    }
}

std::vector<const X86ThreeByteRow*> VectorRows() {
    std::vector<const X86ThreeByteRow*> rows;
    for (const X86ThreeByteRow& r : x86ssse3::kRows) rows.push_back(&r);
    // PCMPESTRI and PCMPISTRI write ECX, the loop's counter: in their own
    // rows.
    for (const X86ThreeByteRow& r : x86sse4::kRows) {
        if (r.body == X86MapXmmForm && r.value != 0x161 && r.value != 0x163) rows.push_back(&r);
    }
    return rows;
}

class ThreeByteVectorForms : public RowShards<ThreeByteDiff, 4> {};

TEST_P(ThreeByteVectorForms, GiveTheInterpretersResults) {
    // Each form runs in one mode, the modes taken in turn from row to row,
    // so every mode meets every kind of form; REX forms in 64-bit code.
    u32 turn = 0;
    auto run = [&](const std::string& name, const Bytes& insn, bool longOnly, bool interpreted) {
        const Mode m = longOnly ? Mode::Long64 : kRunModes[turn++ % std::size(kRunModes)];
        seed = ++runs * 0x5EED;
        if (!(*rowShard)()) return;
        u32 top = 0;
        const Bytes code = Loop(m, insn, 3, &top);
        CompareSimd(name, m, code, interpreted ? 0 : top);
    };
    for (const X86ThreeByteRow* r : VectorRows()) {
        const bool mmx = r->body == X86MapMmxForm;
        const std::initializer_list<u8> p66 = {0x66};
        const std::initializer_list<u8> none = {};
        const std::initializer_list<u8>& pre = mmx ? none : p66;
        const bool interpreted = Interpreted(r->value);
        const std::vector<u8> imms = Immediates(r->value);
        for (std::size_t i = 0; i < imms.size(); ++i) {
            const u8 imm = imms[i];
            const std::string n = std::string(r->mnemonic) + (mmx ? " mm" : " xmm") + " imm " + std::to_string(imm);
            run(n + " 1,2", ThreeByte(pre, r->value, ModrmRegs(1, 2), imm), false, interpreted);
            run(n + " 5,[mem]", ThreeByte(pre, r->value, ModrmMem(5), imm), false, interpreted);
            if (i > 0) continue;
            run(n + " 0,7", ThreeByte(pre, r->value, ModrmRegs(0, 7), imm), false, interpreted);
            run(n + " 3,3", ThreeByte(pre, r->value, ModrmRegs(3, 3), imm), false, interpreted);
            // REX.R and REX.B reach XMM8-15 and are ignored for MMX.
            Bytes rexRB(pre), rexMem(pre);
            const Bytes rb = ThreeByte({0x45}, r->value, ModrmRegs(1, 2), imm);
            const Bytes rm = ThreeByte({0x44}, r->value, ModrmMem(6), imm);
            rexRB.insert(rexRB.end(), rb.begin(), rb.end());
            rexMem.insert(rexMem.end(), rm.begin(), rm.end());
            run(n + " 9,10", rexRB, true, interpreted);
            run(n + " 14,[mem]", rexMem, true, interpreted);
        }
    }
}
ZAN_SHARDS(ThreeByteVectorForms, ThreeByteVectorForms::kShards);

// PTEST's flags read by PUSHF after it (the loop's DEC writes all but CF):
// ZF 0 and 1, CF 0 and 1, and OF, SF, AF and PF left set by the ALU
// instruction before it, which PTEST clears; register, memory and REX
// operands.
TEST_F(ThreeByteDiff, PtestFlagsAreReadBehindIt) {
    const Bytes pushfPop = {0x9C, 0x58};
    const Bytes ptest12 = ThreeByte({0x66}, 0x17, ModrmRegs(1, 2));
    const Bytes ptestZero = Cat({{0x66, 0x0F, 0xEF, 0xE4}, ThreeByte({0x66}, 0x17, ModrmRegs(4, 1))});  // PXOR xmm4,xmm4
    RunRows({
        {"PTEST xmm1,xmm2", Cat({ptest12, pushfPop})},
        {"PTEST xmm4,xmm1 after PXOR xmm4", Cat({ptestZero, pushfPop})},
        {"PTEST xmm1,xmm1", Cat({ThreeByte({0x66}, 0x17, ModrmRegs(1, 1)), pushfPop})},
        {"PTEST xmm5,[mem]", Cat({ThreeByte({0x66}, 0x17, ModrmMem(5)), pushfPop})},
        {"CMP AL,80h; PTEST xmm1,xmm2", Cat({{0x3C, 0x80}, ptest12, pushfPop})},
        {"ADD eAX,-127; PTEST after PXOR", Cat({{0x83, 0xC0, 0x81}, ptestZero, pushfPop})},
        {"PTEST xmm9,xmm10", Cat({{0x66, 0x45, 0x0F, 0x38, 0x17, 0xCA}, pushfPop}), true},
    });
}

TEST_F(ThreeByteDiff, FormsInOneChainReadEachOthersResults) {
    RunRows({
        {"PSHUFB; ROUNDPS by MXCSR; PTEST; BLENDVPS with XMM0",
         Cat({ThreeByte({0x66}, 0x00, ModrmRegs(1, 2)), ThreeByte({0x66}, 0x108, ModrmRegs(2, 1), 4),
              ThreeByte({0x66}, 0x17, ModrmRegs(2, 3)), ThreeByte({0x66}, 0x14, ModrmRegs(0, 2))})},
        {"PALIGNR mm; PABSW mm; ROUNDSD xmm; PMULLD xmm",
         Cat({ThreeByte({}, 0x10F, ModrmRegs(1, 2), 3), ThreeByte({}, 0x1D, ModrmRegs(2, 1)),
              ThreeByte({0x66}, 0x10B, ModrmRegs(4, 5), 1), ThreeByte({0x66}, 0x40, ModrmRegs(4, 4))})},
        {"ROUNDSS [mem]; PCMPISTRM; DPPS",
         Cat({ThreeByte({0x66}, 0x10A, ModrmMem(1), 2), ThreeByte({0x66}, 0x162, ModrmRegs(1, 2), 0x0C),
              ThreeByte({0x66}, 0x140, ModrmRegs(3, 1), 0xF1)})},
        // ECX saved around the index compares (PUSH eCX; ...; MOV eBP,eCX; POP eCX).
        {"PCMPISTRI; PCMPESTRI",
         Cat({{0x51}, ThreeByte({0x66}, 0x163, ModrmRegs(1, 2), 0x0C), ThreeByte({0x66}, 0x161, ModrmMem(3), 0x45),
              {0x89, 0xCD, 0x59}})},
    });
}

TEST_F(ThreeByteDiff, GatesRaiseOrTranslateAsTheInterpreterDoes) {
    // One row per form x condition, run in both engines: the fault on every
    // pass (#UD, #NM, counted in eSI by the handler, which skips the
    // instruction, so the condition holds when the loop is translated),
    // the cycles to the time-stamp counter read, and the loop's first
    // instruction heading a translated chain only when no gate holds.
    const struct {
        const char* name;
        std::initializer_list<u8> prefix;
        u16 key;
        u32 feature;
        bool mmx;
    } forms[] = {
        {"PSHUFB xmm", {0x66}, 0x00, kLeaf1EcxSsse3, false},
        {"PSHUFB mm", {}, 0x00, kLeaf1EcxSsse3, true},
        {"PALIGNR mm", {}, 0x10F, kLeaf1EcxSsse3, true},
        {"PTEST", {0x66}, 0x17, kLeaf1EcxSse41, false},
        {"PCMPGTQ", {0x66}, 0x37, kLeaf1EcxSse42, false},
        {"ROUNDSS", {0x66}, 0x10A, kLeaf1EcxSse41, false},
        {"DPPD", {0x66}, 0x141, kLeaf1EcxSse41, false},
        {"PCLMULQDQ", {0x66}, 0x144, kLeaf1EcxPclmulqdq, false},
        {"PCMPISTRM", {0x66}, 0x162, kLeaf1EcxSse42, false},
    };
    CountCyclesByTimeStamp();
    // The modes in turn from row to row.
    u32 turn = 0;
    for (const auto& f : forms) {
        for (const GateCondition& c : kGateConditions) {
            for (bool memory : {false, true}) {
                const Mode m = kRunModes[turn++ % std::size(kRunModes)];
                seed = ++runs * 0x5EED;
                const u32 feature = f.feature;
                const Bytes insn = ThreeByte(f.prefix, f.key, memory ? ModrmMem(1) : ModrmRegs(1, 2), 0x01);
                const std::string name = std::string(f.name) + ", " + c.name + (memory ? ", memory" : "");
                // OSFXSR is not a gate of the MMX forms.
                const bool faults = c.gate != Gate::None && !(f.mmx && c.gate == Gate::NoOsfxsr);
                CompareGateRow(name, m, insn, c.gate, [feature] { X86FeatureWords.leaf1Ecx &= ~feature; }, faults,
                               !faults);
            }
        }
    }
}

TEST_F(ThreeByteDiff, PrefixFormsWithoutARowAreTheInterpreters) {
    // F3 PALIGNR, F2 PSHUFB, 66 F2 ROUNDPS and the extracts, inserts and
    // extensions: the interpreter raises #UD (the handler counts and halts)
    // or runs them.
    gate = [this] { InstallHaltingHandler(); };
    RunRows({
        {"F3 PALIGNR", ThreeByte({0xF3}, 0x10F, ModrmRegs(1, 2), 1), false, true},
        {"F2 PSHUFB", ThreeByte({0xF2}, 0x00, ModrmRegs(1, 2)), false, true},
        {"66 F2 ROUNDPS", ThreeByte({0x66, 0xF2}, 0x108, ModrmRegs(1, 2), 1), false, true},
        {"PEXTRD", ThreeByte({0x66}, 0x116, ModrmRegs(1, 2), 1), false, true},
        {"PINSRB", ThreeByte({0x66}, 0x120, ModrmRegs(1, 2), 1), false, true},
        {"PMOVZXBW [mem]", ThreeByte({0x66}, 0x30, ModrmMem(3)), false, true},
    });
}

TEST_F(ThreeByteDiff, RoundScalarsReadThroughTheSegmentAsItIsWhenTheCodeRuns) {
    // ROUNDSS and ROUNDSD xmm1,[disp] translated in earlier passes; in the
    // last pass DS is loaded with another base (real mode) first: the
    // translated read follows it.
    const Bytes reload = {0xB8, 0x10, 0x00, 0x8E, 0xD8};  // MOV AX,0010h; MOV DS,AX
    auto cmp = [](u8 e) { return Bytes{0x83, 0xF9, 0x01, 0x75, e}; };  // CMP CX,1; JNE
    for (u16 key : {u16{0x10A}, u16{0x10B}}) {
        // 67: [disp32] in 16-bit code.
        Bytes insn = {0x66, 0x67, 0x0F, 0x3A, static_cast<u8>(key), 0x0D, 0x20, 0x30, 0x00, 0x00, 0x04};
        const Bytes body = Cat({cmp(static_cast<u8>(reload.size())), reload, insn});
        seed = ++runs * 0x5EED;
        CompareSimd(key == 0x10A ? "ROUNDSS after a DS reload" : "ROUNDSD after a DS reload", Mode::Real,
                    Loop(Mode::Real, body), 0, false);
    }
}

}  // namespace
