// The interpreter as the oracle of the 0F 10-FE map, on the catalogue's
// most featured Intel and AMD models with CR0, CR4 and XCR0 opening every
// gate: the sweep of the map (every covered opcode, class and ModRM byte)
// and random 0F 10-FE streams in every code mode. A length shown is the
// interpreter's fetched count, an interpreter #UD is a refusal, and a
// completed instruction refused here is a form left undecoded. On models
// with fewer features (SSE without SSE2, MMX without SSE, AMD's MMX
// extensions) the same judge ties what exists to what the processor runs.
#include <cstring>
#include <random>
#include <vector>
#include <sstream>

#include "cpu/models/catalogue.h"
#include "gaps.h"
#include "simd_classes.h"

namespace dasm_test {
namespace {

constexpr u32 kKabyLake = 0x7D90, kZen = 0x8111;
constexpr u32 kKatmai = 0x6310, kKlamath = 0x6210, kAthlon = 0x7161;

class DasmSimdCpuLength : public DasmFixture {
protected:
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
    // The entry state is built afresh every 64 cases; in between, what the
    // forms can change is put back: low RAM, the registers, the flags, the
    // pending exceptions, the FS and GS bases and MXCSR.
    void Compare(Mode mode, u32 model, Bytes code, u8 fill, LengthTally& t) {
        while (code.size() < 16) code.push_back(fill);
        if (mode != open_.mode || model != open_.model || ++open_.uses == 64) {
            EnterOpen(mode, model);
            open_ = {mode, model, 0, X86Rflags, X86SegFs.Base, X86SegGs.Base, X86Mxcsr};
            lowRam_.assign(machine->Ram(), machine->Ram() + kLowRam);
        } else {
            std::memcpy(machine->Ram(), lowRam_.data(), kLowRam);
            SmallGprs();
            X86Gpr[kRegRsp] = kStack;
            X86Rflags = open_.rflags;
            X86SegFs.Base = open_.fsBase;
            X86SegGs.Base = open_.gsBase;
            X86Mxcsr = open_.mxcsr;
            X86ResetPendingExceptions();
            X86InstructionAborted = 0;
        }
        const u64 at = Place(code, 0x2000);
        const Outcome o = Disassemble();
        u32 length = 0;
        const i32 vector = InterpretLength(at, length);
        std::ostringstream where;
        where << " (" << ModeName(mode) << std::hex << ", model " << model << ")";
        JudgeLength(code, mode, o, vector, length, t, where.str());
    }

    static constexpr u32 kLowRam = 0x20000;
    struct Open {
        Mode mode = Mode::Real;
        u32 model = 0, uses = 0;
        u64 rflags = 0, fsBase = 0, gsBase = 0;
        u32 mxcsr = 0;
    } open_;
    std::vector<u8> lowRam_;
};

const Mode kModes[] = {Mode::Real, Mode::Flat32, Mode::Long64, Mode::Compat};

std::vector<Bytes> Further(Mode mode) {
    if (mode == Mode::Long64) return {{}, {0x67}, {0x41}, {0x44}, {0x48}, {0x4D}};
    return {{}, {0x67}};
}

TEST_F(DasmSimdCpuLength, SweepOfTheMap) {
    checkRam = false;
    for (const u32 model : {kKabyLake, kZen}) {
        for (const Mode mode : kModes) {
            SCOPED_TRACE(ModeName(mode));
            LengthTally t;
            SweepSimdMap(Further(mode), [&](const Bytes& code, u8 fill) {
                if (t.failures < 100) Compare(mode, model, code, fill, t);
            });
            EXPECT_GT(t.compared, 30000u);
            std::printf("[ cpu ] sweep %s model %X: %u compared, %u refused by both\n", ModeName(mode), model,
                        t.compared, t.refused);
        }
    }
}

TEST_F(DasmSimdCpuLength, RandomStreams) {
    checkRam = false;
    std::mt19937_64 rng(0x10FE);
    static constexpr u8 kFill[4] = {0x00, 0x7F, 0x80, 0xFF};
    static constexpr u8 kPrefixes[] = {0x66, 0x67, 0xF2, 0xF3, 0x26, 0x64, 0xF0, 0x41, 0x44, 0x48, 0x4C};
    for (const u32 model : {kKabyLake, kZen}) {
        for (const Mode mode : kModes) {
            SCOPED_TRACE(ModeName(mode));
            LengthTally t;
            for (u32 i = 0; i < 4000 && t.failures < 100; ++i) {
                Bytes code;
                const u32 prefixes = static_cast<u32>(rng() % 3);
                for (u32 k = 0; k < prefixes; ++k) code.push_back(kPrefixes[rng() % (mode == Mode::Long64 ? 11 : 7)]);
                code.push_back(0x0F);
                code.push_back(static_cast<u8>(0x10 + rng() % 0xEF));
                code.push_back(static_cast<u8>(rng()));
                code.push_back(static_cast<u8>(rng()));
                Compare(mode, model, code, kFill[rng() % 4], t);
            }
            EXPECT_GT(t.compared, 1000u);
            std::printf("[ cpu ] random %s model %X: %u compared, %u refused by both\n", ModeName(mode), model,
                        t.compared, t.refused);
        }
    }
}

// The models with fewer features: a register form and a memory form of
// every covered opcode and class.
TEST_F(DasmSimdCpuLength, ModelsWithFewerFeatures) {
    checkRam = false;
    for (const u32 model : {kKatmai, kKlamath, kAthlon}) {
        SCOPED_TRACE(model);
        LengthTally t;
        SweepSimdMap({{}}, [&](const Bytes& code, u8 fill) {
            const u8 modrm = code[code.size() - 2];
            if (t.failures < 100 && (modrm == 0xC1 || modrm == 0x03 || modrm == 0xE8 || modrm == 0xF8))
                Compare(Mode::Flat32, model, code, fill, t);
        });
        std::printf("[ cpu ] model %X: %u compared, %u refused by both\n", model, t.compared, t.refused);
    }
}

}  // namespace
}  // namespace dasm_test
