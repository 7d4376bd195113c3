// The translated 3DNow! instructions against the interpreter (the fixture
// of jit/simd_diff.h) on an AMD model with 3DNow! and its extensions: every
// suffix on registers (the destination equal to the source or not) and
// memory, in legacy and 64-bit code, on seeded MMX registers and data with
// special values in their lanes; the gates with what the block charges
// when they fault; 0F 0F on another maker's model.
#include "cpu/interp/simd/simd_helpers_3dnow.h"
#include "cpu/system/system.h"
#include "jit/simd_diff.h"

using namespace jit;
using namespace onebyte_runs;
using namespace simd_diff;

namespace {

// Signed zeros, denormals, infinities, quiet and signalling NaNs with
// payloads, -4 and 4 (reciprocal square roots), the int32 and int16
// conversion edges, the largest finite value, integer lanes.
constexpr u32 kSingles[] = {0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x7F800000, 0xFF800000,
                            0x7FC12345, 0xFF812345, 0xC0800000, 0x40800000, 0x3F800000, 0xBF000000,
                            0x4F000000, 0xCF000000, 0x47000000, 0x7F7FFFFF, 0x00007FFF, 0xFFFF8000};

constexpr u16 kAmdModel = 0x7221;
constexpr u32 kExt1Edx3DNow = 1u << 31, kExt1Edx3DNowExt = 1u << 30;

// The suffixes the interpreter knows.
std::vector<u8> Suffixes() {
    std::vector<u8> out;
    for (u32 k = 0; k < 256; ++k) {
        if (x86simd::Amd3DNowOpOf(static_cast<u8>(k)).helper != nullptr) out.push_back(static_cast<u8>(k));
    }
    return out;
}

Bytes Amd3DNow(u8 modrm, u8 suffix) { return {0x0F, 0x0F, modrm, suffix}; }

class Amd3DNowDiff : public SimdDiff {
protected:
    void SetUp() override {
        SimdDiff::SetUp();
        ownModel = CpuModelCode;
        extraSetup = [this] { Specials(); };
    }
    void TearDown() override {
        CpuModelCode = ownModel;
        SimdDiff::TearDown();
    }
    // The model, 3DNow! and its extensions on; the MMX registers (bytes
    // 0-7) and the data get specials in seeded lanes.
    void Specials() {
        CpuModelCode = amd ? kAmdModel : ownModel;
        X86FeatureWords.ext1Edx |= kExt1Edx3DNow | kExt1Edx3DNowExt;
        std::memcpy(X86EaCycles, ownEa, sizeof ownEa);
        u64 state = seed ^ 0x3D;
        for (u32 r = 0; r < 8; ++r) {
            u8* slot = X86GetMmxRegister(r);
            for (u32 lane = 0; lane < 2; ++lane) {
                if (SplitMix(state) % 4 == 0) continue;  // keep some seeded lanes
                const u32 f = kSingles[SplitMix(state) % std::size(kSingles)];
                std::memcpy(slot + 4 * lane, &f, 4);
            }
        }
        for (u32 k = 0; k < kDataBytes; k += 4) {
            if (SplitMix(state) % 4 == 0) continue;
            const u32 f = kSingles[SplitMix(state) % std::size(kSingles)];
            for (u32 b = 0; b < 4; ++b) machine->Put<u8>(kData + k + b, static_cast<u8>(f >> (8 * b)));
        }
        if (gate) gate();
    }
    std::function<void()> gate;
    u16 ownModel = 0;
    bool amd = true;
};

class Amd3DNowSuffixes : public RowShards<Amd3DNowDiff, 2> {};

TEST_P(Amd3DNowSuffixes, EachGivesTheInterpretersResults) {
    const std::vector<u8> suffixes = Suffixes();
    ASSERT_EQ(suffixes.size(), 24u);
    std::vector<Row> rows;
    char name[48];
    for (u8 suffix : suffixes) {
        const char* m = x86simd::Amd3DNowOpOf(suffix).mnemonic;
        snprintf(name, sizeof name, "%s mm1,mm2", m);
        rows.push_back({name, Amd3DNow(ModrmRegs(1, 2), suffix)});
        snprintf(name, sizeof name, "%s mm3,mm3", m);
        rows.push_back({name, Amd3DNow(ModrmRegs(3, 3), suffix)});
        snprintf(name, sizeof name, "%s mm4,[mem]", m);
        rows.push_back({name, Amd3DNow(ModrmMem(4), suffix)});
    }
    RunRows(rows);
}
ZAN_SHARDS(Amd3DNowSuffixes, Amd3DNowSuffixes::kShards);

TEST_F(Amd3DNowDiff, FormsInOneChainReadEachOthersResults) {
    // PFRCP, PFRCPIT1, PFRCPIT2; PFRSQRT, PFRSQIT1; PFMUL [mem], PF2ID;
    // PI2FD, an MMX move, PFACC [mem].
    RunRows({
        {"PFRCP; PFRCPIT1; PFRCPIT2",
         Cat({Amd3DNow(ModrmRegs(1, 2), 0x96), Amd3DNow(ModrmRegs(2, 1), 0xA6), Amd3DNow(ModrmRegs(2, 1), 0xB6)})},
        {"PFRSQRT; PFRSQIT1; PFMUL [mem]; PF2ID",
         Cat({Amd3DNow(ModrmRegs(0, 5), 0x97), Amd3DNow(ModrmRegs(5, 0), 0xA7), Amd3DNow(ModrmMem(5), 0xB4),
              Amd3DNow(ModrmRegs(6, 5), 0x1D)})},
        {"PI2FD; MOVQ mm; PFACC [mem]",
         Cat({Amd3DNow(ModrmRegs(7, 1), 0x0D), {0x0F, 0x6F, ModrmRegs(2, 7)}, Amd3DNow(ModrmMem(2), 0xAE)})},
    });
}

TEST_F(Amd3DNowDiff, GatesRaiseOrTranslateAsTheInterpreterDoes) {
    // Form x condition x register or memory, in both engines: the fault on
    // every pass (#UD, #NM, counted in eSI by the handler, which skips the
    // instruction, so the condition holds when the loop is translated),
    // the cycles to the time-stamp counter read, and the loop's first
    // instruction heading a translated chain only when no gate holds.
    // OSFXSR is no gate of 3DNow!; on another maker's model 0F 0F is #UD.
    const struct {
        const char* name;
        u8 suffix;
        u32 feature;
    } forms[] = {{"PFADD", 0x9E, kExt1Edx3DNow}, {"PSWAPD", 0xBB, kExt1Edx3DNowExt}};
    CountCyclesByTimeStamp();
    u32 turn = 0;
    auto run = [&](const char* form, u32 feature, const Bytes& insn, const char* cond, Gate g, bool otherMaker,
                   bool memory) {
        const Mode m = kRunModes[turn++ % std::size(kRunModes)];
        seed = ++runs * 0x5EED;
        const std::string name = std::string(form) + ", " + cond + (memory ? ", memory" : "");
        const bool faults = otherMaker || (g != Gate::None && g != Gate::NoOsfxsr);
        amd = !otherMaker;
        CompareGateRow(name, m, insn, g, [feature] { X86FeatureWords.ext1Edx &= ~feature; }, faults, !faults);
        amd = true;
    };
    for (const auto& f : forms) {
        for (bool memory : {false, true}) {
            const Bytes insn = Amd3DNow(memory ? ModrmMem(1) : ModrmRegs(1, 2), f.suffix);
            for (const GateCondition& c : kGateConditions) run(f.name, f.feature, insn, c.name, c.gate, false, memory);
            run(f.name, f.feature, insn, "another maker's model", Gate::None, true, memory);
        }
    }
}

}  // namespace

namespace {

TEST_F(Amd3DNowDiff, GuardFaultsOnChainsTranslatedBeforeChargeAsTheInterpreter) {
    // Translated with CR0.TS clear, then run on those chains with TS set:
    // the guard raises #NM (the handler clears TS and counts), charged as
    // the interpreter charges it, with address cycles for a memory form.
    for (bool memory : {false, true}) {
        for (Mode m : kRunModes) {
            seed = ++runs * 0x5EED;
            bool ts = true;
            gate = [&ts] {
                X86EaCycles[0] = 2;
                X86EaCycles[1] = 3;
                X86EaCycles[2] = 4;
                if (ts) X86Cr0 |= 8;
            };
            u32 top = 0;
            const Bytes code = Loop(m, Amd3DNow(memory ? ModrmMem(1) : ModrmRegs(1, 2), 0x9E), 3, &top);
            SCOPED_TRACE(std::string(memory ? "PFADD mm1,[mem]" : "PFADD mm1,mm2") + " in " + guest::ModeName(m));
            const Outcome a = Run(m, code, false);
            const VectorState va = Snapshot();
            ts = false;
            Run(m, code, true);
            ASSERT_TRUE(IsHead(top)) << "not translated";
            ts = true;
            const Outcome c = Run(m, code, true, 0x0801, 100000, true);
            const VectorState vc = Snapshot();
            EXPECT_EQ(Diff(a, c), "");
            EXPECT_EQ(VectorDiff(va, vc), "");
            EXPECT_EQ(X86Gpr[kRegRsi] - (entryGpr[kRegRsi] & 0xFFFFFFFF), 1u);
            gate = nullptr;
        }
    }
}

}  // namespace
