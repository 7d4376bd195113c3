// The interpreter as the oracle of the 0F map and the VEX moves, on the
// catalogue's most featured Intel and AMD models with every feature the
// reset's filter keeps from guests turned on and CR0/CR4/XCR0 opening the
// SIMD gates: a length shown is the interpreter's fetched count, an
// interpreter #UD is a refusal, and a completed instruction refused here
// is a form this stage leaves undecoded.
#include <random>
#include <sstream>

#include "cpu/models/catalogue.h"
#include "dasm_fixture.h"
#include "gaps.h"

namespace dasm_test {
namespace {

constexpr u32 kKabyLake = 0x7D90, kZen = 0x8111;

class DasmTwoByteCpuLength : public DasmFixture {
protected:
    // The entry state with the gates open.
    void EnterOpen(Mode mode, u32 model) {
        CpuModelCode = model;
        Enter(mode);
        FilteredFeaturesOn();
        X86WriteCr4(static_cast<u32>(X86Cr4) | (1u << 9) | (1u << 16) | (1u << 18), 0);
        X86Cr0 &= ~0xCull;
        X86Xcr0 = 7;
        SmallGprs();
        X86Gpr[kRegRsp] = kStack;
    }
    void TearDown() override { CpuModelCode = kX86DefaultModelCode; }

    // One case: the disassembler, then the interpreter over the same bytes.
    void Compare(Mode mode, u32 model, Bytes code, LengthTally& t) {
        while (code.size() < 16) code.push_back(0x90);
        EnterOpen(mode, model);
        const u64 at = Place(code, 0x2000);
        const Outcome o = Disassemble();
        u32 length = 0;
        const i32 vector = InterpretLength(at, length);
        std::ostringstream where;
        where << " (" << ModeName(mode) << std::hex << ", model " << model << ")";
        JudgeLength(code, mode, o, vector, length, t, where.str());
    }
};

const Mode kModes[] = {Mode::Real, Mode::Flat32, Mode::Long64, Mode::Compat};

TEST_F(DasmTwoByteCpuLength, RandomZeroFAndVexStreams) {
    checkRam = false;
    std::mt19937_64 rng(0x0F0F);
    static constexpr u8 kFill[4] = {0x00, 0x7F, 0x80, 0xFF};
    static constexpr u8 kPrefixes[] = {0x66, 0x67, 0xF2, 0xF3, 0x26, 0x64, 0xF0, 0x41, 0x44, 0x48, 0x4C};
    for (const u32 model : {kKabyLake, kZen}) {
        for (const Mode mode : kModes) {
            SCOPED_TRACE(ModeName(mode));
            LengthTally t;
            for (u32 i = 0; i < 3000 && t.failures < 100; ++i) {
                Bytes code;
                const u32 prefixes = static_cast<u32>(rng() % 3);
                for (u32 k = 0; k < prefixes; ++k) code.push_back(kPrefixes[rng() % (mode == Mode::Long64 ? 11 : 7)]);
                if (i % 4 == 3) {
                    // VEX: C5 or C4 map 1, mostly the moves' opcodes.
                    const bool three = rng() & 1;
                    code.push_back(three ? 0xC4 : 0xC5);
                    if (three) code.push_back(static_cast<u8>((rng() & 0xE0) | ((rng() & 3) ? 1 : rng() & 0x1F)));
                    code.push_back(static_cast<u8>((rng() & 3) ? (0x78 | (rng() & 0x83)) : rng()));
                    static constexpr u8 kOps[] = {0x7E, 0xD6, 0x6E, 0x28};
                    code.push_back((rng() & 3) ? kOps[rng() % 4] : static_cast<u8>(rng()));
                } else {
                    code.push_back(0x0F);
                    code.push_back(static_cast<u8>(i & 0xFF));
                }
                code.push_back(static_cast<u8>(rng()));
                code.push_back(static_cast<u8>(rng()));
                const u8 fill = kFill[rng() % 4];
                while (code.size() < 16) code.push_back(fill);
                Compare(mode, model, code, t);
            }
            EXPECT_GT(t.compared, 300u);
            std::printf("[ cpu ] %s model %X: %u compared, %u refused by both\n", ModeName(mode), model, t.compared,
                        t.refused);
        }
    }
}

// The 64 register forms of 0F 01 and every member of 0F C7, by the
// mandatory prefixes and the mod field, against the processor's outcome.
TEST_F(DasmTwoByteCpuLength, SystemGroupSweep) {
    checkRam = false;
    const Bytes kPrefixSets[] = {{}, {0x66}, {0xF2}, {0xF3}, {0x66, 0xF3}, {0xF0}};
    for (const u32 model : {kKabyLake, kZen}) {
        for (const Mode mode : kModes) {
            SCOPED_TRACE(ModeName(mode));
            LengthTally t;
            for (const Bytes& prefixes : kPrefixSets) {
                for (u32 modrm = 0xC0; modrm <= 0xFF; ++modrm) {
                    Bytes code = prefixes;
                    code.insert(code.end(), {0x0F, 0x01, static_cast<u8>(modrm)});
                    Compare(mode, model, code, t);
                }
                for (u32 reg = 0; reg < 8; ++reg) {
                    for (const u8 mod : {0x00, 0x40, 0xC0}) {
                        Bytes code = prefixes;
                        code.insert(code.end(), {0x0F, 0xC7, static_cast<u8>(mod | reg << 3 | 3), 0x10});
                        Compare(mode, model, code, t);
                    }
                }
            }
            std::printf("[ sweep ] %s model %X: %u compared, %u refused by both\n", ModeName(mode), model,
                        t.compared, t.refused);
        }
    }
}

}  // namespace
}  // namespace dasm_test
