// Random bytes after 0F, C4 and C5 in every mode, on Intel and AMD models
// with random feature words, registers and CPL: the result is -1 or a
// length of 1-15 with status 1 or 3, and the guest sees nothing (the
// fixture's checks, RAM compared on a sample of the cases).
#include <random>

#include "cpu/models/catalogue.h"
#include "dasm_fixture.h"

namespace dasm_test {
namespace {

class DasmTwoByteRandom : public DasmFixture {
protected:
    void TearDown() override { CpuModelCode = kX86DefaultModelCode; }
};

TEST_F(DasmTwoByteRandom, AnyBytesAfterTheEscapes) {
    std::mt19937_64 rng(0x0FC4C5);
    const Mode modes[] = {Mode::Real, Mode::Flat32, Mode::Long64, Mode::Compat};
    static constexpr u32 kModels[] = {0x3100, 0x4101, 0x7161, 0x7411, 0x7D90, 0x8111};
    static constexpr u8 kEscapes[] = {0x0F, 0x0F, 0x0F, 0xC4, 0xC5};
    for (Mode mode : modes) {
        SCOPED_TRACE(ModeName(mode));
        for (int i = 0; i < 3000; ++i) {
            // The first three have no long mode.
            const bool wide = mode == Mode::Long64 || mode == Mode::Compat;
            CpuModelCode = kModels[wide ? 3 + rng() % 3 : rng() % 6];
            Enter(mode);
            checkRam = (i % 100) == 0;
            X86FeatureWords.leaf1Ecx ^= static_cast<u32>(rng());
            X86FeatureWords.leaf7Ebx ^= static_cast<u32>(rng());
            X86FeatureWords.leaf7Ecx ^= static_cast<u32>(rng());
            X86FeatureWords.ext1Ecx ^= static_cast<u32>(rng());
            X86FeatureWords.ext1Edx ^= static_cast<u32>(rng());
            X86Cpl = static_cast<u8>(rng() % 4 == 0 ? 3 : 0);
            ScatterGprs(rng, 7);
            X86Rflags = (rng() & 0x0CD5) | 2;
            Bytes code;
            static constexpr u8 kPrefixes[] = {0x66, 0x67, 0xF2, 0xF3, 0xF0, 0x64, 0x48, 0x41};
            for (u64 k = rng() % 3; k > 0; --k) code.push_back(kPrefixes[rng() % 8]);
            code.push_back(kEscapes[rng() % 5]);
            for (u64 k = rng() % 14; k > 0 && code.size() < 16; --k) code.push_back(static_cast<u8>(rng()));
            Place(code, (i & 1) ? 0 : 0x3000);
            const Outcome o = Disassemble();
            X86Cpl = 0;
            ASSERT_TRUE(AnyBytesOutcome(o));
        }
    }
}

}  // namespace
}  // namespace dasm_test
