// The conversions into MMX registers (CVTTPS2PI, CVTPS2PI, CVTTPD2PI,
// CVTPD2PI) and MOVNTDQA translated, against the interpreter (the fixture
// of jit/simd_diff.h): register and memory operands in legacy and 64-bit
// code, special values under each rounding control worked out by hand, the
// gates, the guard of each conversion on chains translated before CR0.TS
// was set, and faulting reads that leave the destination.
#include <xmmintrin.h>

#include "jit/simd_diff.h"

using namespace simd_diff;

namespace {

// Lanes for conversions to dwords: signed zeros, a denormal, infinities,
// quiet and signalling NaNs, the ties 0.5, 1.5, 2.5, -2.5, the 2^31 edges
// (2^31, -2^31, the largest single below 2^31, 2^31 - 0.5 and -2^31 - 0.5
// as doubles) and 3e9.
constexpr u32 kSingles[] = {0x00000000, 0x80000000, 0x00000001, 0x7F800000, 0xFF800000, 0x7FC12345,
                            0xFF812345, 0x3F000000, 0x3FC00000, 0x40200000, 0xC0200000, 0x4F000000,
                            0xCF000000, 0x4EFFFFFF, 0x4F32D05E, 0xBFC00000};
constexpr u64 kDoubles[] = {0x0000000000000000, 0x8000000000000000, 0x800FFFFFFFFFFFFF, 0x7FF0000000000000,
                            0xFFF0000000000000, 0x7FF8000000012345, 0xFFF4000000012345, 0x3FE0000000000000,
                            0x3FF8000000000000, 0x4004000000000000, 0xC004000000000000, 0x41E0000000000000,
                            0xC1E0000000000000, 0x41DFFFFFFFE00000, 0xC1E0000000100000, 0x41E65A0BC0000000};
// Each rounding control, and FTZ with DAZ.
constexpr u32 kMxcsrs[] = {0x1F80, 0x3F80, 0x5F80, 0x7F80, 0x9FC0};

constexpr u32 kLeaf1EdxSse = 1u << 25, kLeaf1EdxSse2 = 1u << 26;

struct Conversion {
    const char* name;
    std::initializer_list<u8> prefix;
    u8 opcode;
    u32 feature;  // the leaf 1 EDX bit
};
constexpr Conversion kConversions[] = {
    {"CVTTPS2PI", {}, 0x2C, kLeaf1EdxSse},
    {"CVTPS2PI", {}, 0x2D, kLeaf1EdxSse},
    {"CVTTPD2PI", {0x66}, 0x2C, kLeaf1EdxSse2},
    {"CVTPD2PI", {0x66}, 0x2D, kLeaf1EdxSse2},
};

// 66, `before` (REX, 67), 0F 38 2A, the ModRM byte and its displacement.
Bytes Movntdqa(std::initializer_list<u8> before, u8 modrm, std::initializer_list<u8> disp = {}) {
    Bytes b = {0x66};
    b.insert(b.end(), before);
    b.insert(b.end(), {0x0F, 0x38, 0x2A, modrm});
    b.insert(b.end(), disp);
    return b;
}

// The prefix, then `rest` (REX, 67), then 0F, the opcode and `tail`.
Bytes Convert(const Conversion& c, std::initializer_list<u8> rest, std::initializer_list<u8> tail) {
    Bytes b(c.prefix);
    b.insert(b.end(), rest);
    b.push_back(0x0F);
    b.push_back(c.opcode);
    b.insert(b.end(), tail);
    return b;
}

class SimdConvert : public SimdFaults {
protected:
    void SetUp() override {
        SimdFaults::SetUp();
        extraSetup = [this] {
            PutSpecials(seed ^ 0xC0DE, kSingles, kDoubles, kMxcsrs, 4);
            if (onStart) onStart();
        };
    }

    // FaultOnChains with one fault in each run.
    void FaultOnceOnChains(const std::string& name, Mode m, const Bytes& body, const std::function<void()>& condition,
                           const std::function<void()>& check) {
        EXPECT_EQ(FaultOnChains(name, m, body, condition, check), 1u);
    }

    // The page of [eDI] (the data's middle) made not present.
    void DataPageNotPresent() { PageNotPresent(kData + 0x80); }
};

TEST_F(SimdConvert, ConversionsIntoMmxGiveTheInterpretersResults) {
    std::vector<Row> rows;
    for (const Conversion& c : kConversions) {
        const std::string n = c.name;
        rows.push_back({n + " mm1,xmm2", Convert(c, {}, {ModrmRegs(1, 2)})});
        rows.push_back({n + " mm0,xmm7", Convert(c, {}, {ModrmRegs(0, 7)})});
        rows.push_back({n + " mm3,xmm3", Convert(c, {}, {ModrmRegs(3, 3)})});
        rows.push_back({n + " mm5,[mem]", Convert(c, {}, {ModrmMem(5)})});
        // The other address size: [EDI] in 16-bit code, [BX] in 32-bit
        // code, [EDI] in 64-bit code.
        rows.push_back({n + " mm4,[mem] 67", Convert(c, {0x67}, {ModrmMem(4)})});
        // REX.B reaches XMM8-15; REX.R leaves the MMX register as it is.
        rows.push_back({n + " mm1,xmm10", Convert(c, {0x41}, {ModrmRegs(1, 2)}), true});
        rows.push_back({n + " mm1 (REX.R),xmm2", Convert(c, {0x44}, {ModrmRegs(1, 2)}), true});
        rows.push_back({n + " mm7 (REX.R),xmm15", Convert(c, {0x45}, {ModrmRegs(7, 7)}), true});
        rows.push_back({n + " mm6 (REX.R),[mem]", Convert(c, {0x44}, {ModrmMem(6)}), true});
        // RIP-relative: the loop's own code bytes after the instruction.
        rows.push_back({n + " mm2,[rip]", Convert(c, {}, {0x15, 0, 0, 0, 0}), true});
    }
    RunRows(rows);
}

TEST_F(SimdConvert, ConversionsInOneChainEachEnterMmxState) {
    // With MMX code, SSE code, EMMS and x87 code between them: each
    // conversion enters MMX state again after EMMS and FLD1 left it.
    RunRows({
        {"CVTPS2PI; PADDD mm; CVTTPD2PI [mem]; MOVQ2DQ",
         Cat({Op({}, 0x2D, ModrmRegs(1, 2)), Op({}, 0xFE, ModrmRegs(1, 1)), Op({0x66}, 0x2C, ModrmMem(2)),
              Op({0xF3}, 0xD6, ModrmRegs(3, 2))})},
        {"CVTTPS2PI; EMMS; CVTPD2PI; FLD1; CVTTPS2PI [mem]",
         Cat({Op({}, 0x2C, ModrmRegs(0, 1)), {0x0F, 0x77}, Op({0x66}, 0x2D, ModrmRegs(1, 3)), {0xD9, 0xE8},
              Op({}, 0x2C, ModrmMem(2))})},
        {"MOVUPS; CVTTPD2PI; CVTPS2PI in a row",
         Cat({Op({}, 0x10, ModrmRegs(4, 5)), Op({0x66}, 0x2C, ModrmRegs(4, 4)), Op({}, 0x2D, ModrmRegs(5, 4))})},
    });
}

TEST_F(SimdConvert, OtherFormsOfTheConversionOpcodesAreTheInterpreters) {
    // The general-register forms (into EDX, not the loop's ECX) and every
    // form of 0F 2A.
    RunRows({
        {"CVTTSS2SI edx,xmm1", Op({0xF3}, 0x2C, ModrmRegs(2, 1)), false, true},
        {"CVTTSD2SI edx,[mem]", Op({0xF2}, 0x2C, ModrmMem(2)), false, true},
        {"CVTSS2SI edx,xmm1", Op({0xF3}, 0x2D, ModrmRegs(2, 1)), false, true},
        {"CVTSD2SI edx,xmm1", Op({0xF2}, 0x2D, ModrmRegs(2, 1)), false, true},
        {"CVTSD2SI rdx,xmm1", {0xF2, 0x48, 0x0F, 0x2D, ModrmRegs(2, 1)}, true, true},
        {"CVTPI2PS xmm1,mm2", Op({}, 0x2A, ModrmRegs(1, 2)), false, true},
        {"CVTPI2PD xmm1,[mem]", Op({0x66}, 0x2A, ModrmMem(1)), false, true},
        {"CVTSI2SS xmm1,edx", Op({0xF3}, 0x2A, ModrmRegs(1, 2)), false, true},
        {"CVTSI2SD xmm1,[mem]", Op({0xF2}, 0x2A, ModrmMem(1)), false, true},
    }, true);
    // Prefix mixes and LOCK: the interpreter's #UD (the handler counts and
    // halts).
    onStart = [this] { InstallHaltingHandler(); };
    RunRows({
        {"66 F3 CVTTPS2PI", Op({0x66, 0xF3}, 0x2C, ModrmRegs(1, 2)), false, true},
        {"F2 F3 CVTPS2PI", Op({0xF2, 0xF3}, 0x2D, ModrmRegs(1, 2)), false, true},
        {"LOCK F3 CVTTSS2SI", Op({0xF0, 0xF3}, 0x2C, ModrmRegs(2, 1)), false, true},
    });
}

TEST_F(SimdConvert, GatesRaiseOrTranslateAsTheInterpreterDoes) {
    // Form x condition x register or memory, in both engines: the fault on
    // every pass (#UD, #NM, counted in eSI by the handler, which skips the
    // instruction, so the condition holds when the loop is translated),
    // the cycles to the time-stamp counter read, and the loop's first
    // instruction heading a translated chain only when no gate holds.
    CountCyclesByTimeStamp();
    u32 turn = 0;
    for (const Conversion& f : kConversions) {
        for (const GateCondition& c : kGateConditions) {
            for (bool memory : {false, true}) {
                const Mode m = kRunModes[turn++ % std::size(kRunModes)];
                seed = ++runs * 0x5EED;
                const u32 feature = f.feature;
                const Bytes insn = Convert(f, {}, {memory ? ModrmMem(1) : ModrmRegs(1, 2)});
                const std::string name = std::string(f.name) + ", " + c.name + (memory ? ", memory" : "");
                // The XMM source makes OSFXSR a gate as well.
                const bool faults = c.gate != Gate::None;
                CompareGateRow(name, m, insn, c.gate, [feature] { X86FeatureWords.leaf1Edx &= ~feature; }, faults,
                               !faults);
            }
        }
    }
}

TEST_F(SimdConvert, EveryConversionRaisesNoDeviceOnChainsTranslatedBeforeTsWasSet) {
    // Translated with CR0.TS clear, run with it set: #NM at the conversion,
    // at the chain's head or after an instruction of the same chain, with
    // the FPU image as it was (the MMX transition not made), charged as the
    // interpreter charges it.
    // The modes in turn, so that each form meets each mode.
    u32 turn = 0;
    for (const Conversion& f : kConversions) {
        for (bool memory : {false, true}) {
            for (bool head : {true, false}) {
                const Bytes convert = Convert(f, {}, {memory ? ModrmMem(6) : ModrmRegs(6, 1)});
                // MOV eDX,eAX before it in the same chain (no flags, which
                // a translated writer may leave to a later one).
                const Bytes body = head ? convert : Cat({{0x89, 0xC2}, convert});
                for (Mode m : {kRunModes[turn++ % std::size(kRunModes)]}) {
                    u8 image[108];
                    const std::string name =
                        std::string(f.name) + (memory ? " [mem]" : " xmm") + (head ? " heading its chain" : " later");
                    FaultOnceOnChains(
                        name, m, body,
                        [&] {
                            // Tags, TOP and the flag of another state than MMX's.
                            TsOverImage(-1, 5 << 11, 0x5A3C, image);
                        },
                        [&] {
                            // The control, status and tag words and the
                            // registers (the last-instruction pointers
                            // between them aside).
                            EXPECT_EQ(std::memcmp(X86GuestFpuImage.fsave, image, 12), 0);
                            EXPECT_EQ(std::memcmp(X86GuestFpuImage.fsave + kImageRegisters, image + kImageRegisters,
                                                  sizeof image - kImageRegisters),
                                      0);
                            EXPECT_EQ(ImageWord(kImageStatus) & kStatusTop, 5u << 11);
                            EXPECT_EQ(ImageWord(kImageTags), 0x5A3C);
                            EXPECT_EQ(X86MmxActive, 0);
                        });
                    // After MOV eCX,imm and MOV eDX,eAX.
                    const u32 at = kCode + (Wide(m) ? 5 : 3) + 2;
                    if (!head) {
                        EXPECT_FALSE(IsHead(at)) << "the conversion heads a chain of its own";
                    }
                }
            }
        }
    }
}

TEST_F(SimdConvert, AFaultingReadLeavesTheMmxDestination) {
    // [eDI] on a page not present: #PF after the MMX transition (tags 0,
    // TOP 0, MMX state on), with the destination's ten bytes as they were.
    for (const Conversion& f : kConversions) {
        for (Mode m : {Mode::Paged32, Mode::Long64}) {
            u8 before[10];
            FaultOnceOnChains(
                std::string(f.name) + " mm3,[mem]", m, Convert(f, {}, {ModrmMem(3)}),
                [&] {
                    DataPageNotPresent();
                    X86SaveGuestFpuState();
                    std::memcpy(before, X86GuestFpuImage.fsave + kImageRegisters + 3 * 10, 10);
                },
                [&] {
                    EXPECT_EQ(std::memcmp(X86GuestFpuImage.fsave + kImageRegisters + 3 * 10, before, 10), 0);
                    EXPECT_EQ(ImageWord(kImageTags), 0);
                    EXPECT_EQ(ImageWord(kImageStatus) & kStatusTop, 0);
                    EXPECT_EQ(X86MmxActive, 1);
                });
        }
    }
}

}  // namespace

namespace {

constexpr u32 kNan = 0x7FC00000, kOnePointFive = 0x3FC00000, kTwoPointFive = 0x40200000,
              kMinusTwoPointFive = 0xC0200000, kMinusOnePointFive = 0xBFC00000, kThreeE9 = 0x4F32D05E,
              kIndefinite = 0x80000000;
// Doubles as dword pairs (low, high).
constexpr u32 kD15Hi = 0x3FF80000, kDm15Hi = 0xBFF80000, kD25Hi = 0x40040000, kDm25Hi = 0xC0040000,
              kDNanHi = 0x7FF80000, kD3e9Lo = 0xC0000000, kD3e9Hi = 0x41E65A0B;
constexpr u32 kMinus(u32 v) { return 0u - v; }

TEST_F(SimdConvert, SpecialsGiveTheValuesWorkedOutByHandUnderEachRounding) {
    // mm0 from xmm1, or from [eDI] ([BX] in 16-bit code) holding the same
    // bytes: the two dwords, and the MMX state the conversion entered
    // (bytes 8-9 all ones, every tag valid, TOP 0).
    const struct {
        const char* name;
        u8 prefix;  // 0 or 66
        u8 opcode;
        u32 mxcsr;
        u32 source[4];
        u32 expect[2];
    } cases[] = {
        {"CVTPS2PI nearest", 0, 0x2D, 0x1F80, {kOnePointFive, kTwoPointFive}, {2, 2}},
        {"CVTPS2PI down", 0, 0x2D, 0x3F80, {kOnePointFive, kTwoPointFive}, {1, 2}},
        {"CVTPS2PI up", 0, 0x2D, 0x5F80, {kOnePointFive, kTwoPointFive}, {2, 3}},
        {"CVTPS2PI toward zero", 0, 0x2D, 0x7F80, {kOnePointFive, kTwoPointFive}, {1, 2}},
        {"CVTPS2PI -2.5, NaN nearest", 0, 0x2D, 0x1F80, {kMinusTwoPointFive, kNan}, {kMinus(2), kIndefinite}},
        {"CVTPS2PI -2.5, 3e9 down", 0, 0x2D, 0x3F80, {kMinusTwoPointFive, kThreeE9}, {kMinus(3), kIndefinite}},
        {"CVTPS2PI -2.5, NaN up", 0, 0x2D, 0x5F80, {kMinusTwoPointFive, kNan}, {kMinus(2), kIndefinite}},
        {"CVTPS2PI -2.5, -1.5 toward zero", 0, 0x2D, 0x7F80, {kMinusTwoPointFive, kMinusOnePointFive},
         {kMinus(2), kMinus(1)}},
        {"CVTTPS2PI under up", 0, 0x2C, 0x5F80, {kOnePointFive, kMinusTwoPointFive}, {1, kMinus(2)}},
        {"CVTTPS2PI under down", 0, 0x2C, 0x3F80, {kTwoPointFive, kMinusOnePointFive}, {2, kMinus(1)}},
        {"CVTTPS2PI 3e9, NaN", 0, 0x2C, 0x1F80, {kThreeE9, kNan}, {kIndefinite, kIndefinite}},
        {"CVTPD2PI nearest", 0x66, 0x2D, 0x1F80, {0, kD25Hi, 0, kDm25Hi}, {2, kMinus(2)}},
        {"CVTPD2PI down", 0x66, 0x2D, 0x3F80, {0, kD25Hi, 0, kDm25Hi}, {2, kMinus(3)}},
        {"CVTPD2PI up", 0x66, 0x2D, 0x5F80, {0, kD25Hi, 0, kDm25Hi}, {3, kMinus(2)}},
        {"CVTPD2PI toward zero", 0x66, 0x2D, 0x7F80, {0, kD15Hi, 0, kDm25Hi}, {1, kMinus(2)}},
        {"CVTPD2PI 1.5, NaN nearest", 0x66, 0x2D, 0x1F80, {0, kD15Hi, 0, kDNanHi}, {2, kIndefinite}},
        {"CVTPD2PI 3e9 up", 0x66, 0x2D, 0x5F80, {kD3e9Lo, kD3e9Hi, 0, kDm15Hi}, {kIndefinite, kMinus(1)}},
        {"CVTTPD2PI NaN, 3e9", 0x66, 0x2C, 0x1F80, {0, kDNanHi, kD3e9Lo, kD3e9Hi}, {kIndefinite, kIndefinite}},
        {"CVTTPD2PI under down", 0x66, 0x2C, 0x3F80, {0, kD25Hi, 0, kDm25Hi}, {2, kMinus(2)}},
        {"CVTTPD2PI under up", 0x66, 0x2C, 0x5F80, {0, kD15Hi, 0, kDm15Hi}, {1, kMinus(1)}},
    };
    u32 turn = 0;
    for (const auto& c : cases) {
        for (bool memory : {false, true}) {
            onStart = [this, &c] {
                std::memcpy(X86VectorFile + kVectorRegisterBytes, c.source, 16);
                for (u32 k = 0; k < 16; ++k) {
                    const u8 b = static_cast<u8>(c.source[k / 4] >> (8 * (k % 4)));
                    machine->Put<u8>(kData + k, b);
                    machine->Put<u8>(kData + 0x80 + k, b);
                }
                X86Mxcsr = c.mxcsr;
            };
            // EMMS first: the last pass's conversion enters MMX state itself.
            Bytes insn = {0x0F, 0x77};
            if (c.prefix) insn.push_back(c.prefix);
            insn.insert(insn.end(), {0x0F, c.opcode, memory ? ModrmMem(0) : ModrmRegs(0, 1)});
            // The modes in turn from row to row.
            for (Mode m : {kRunModes[turn++ % std::size(kRunModes)]}) {
                for (bool translate : {false, true}) {
                    SCOPED_TRACE(std::string(c.name) + (memory ? " [mem]" : " xmm1") + " in " + guest::ModeName(m) +
                                 (translate ? ", translated" : ""));
                    seed = ++runs * 0x5EED;
                    u32 top = 0;
                    Run(m, Loop(m, insn, 2, &top), translate);
                    if (translate) {
                        EXPECT_TRUE(IsHead(top)) << "not translated";
                    }
                    X86SaveGuestFpuState();
                    u32 got[2];
                    std::memcpy(got, X86GuestFpuImage.fsave + kImageRegisters, 8);
                    EXPECT_EQ(got[0], c.expect[0]) << std::hex << got[0];
                    EXPECT_EQ(got[1], c.expect[1]) << std::hex << got[1];
                    EXPECT_EQ(ImageWord(kImageRegisters + 8), 0xFFFF);
                    EXPECT_EQ(ImageWord(kImageTags), 0);
                    EXPECT_EQ(ImageWord(kImageStatus) & kStatusTop, 0);
                    EXPECT_EQ(X86MmxActive, 1);
                    EXPECT_EQ(_mm_getcsr() & 0xFFC0, 0x1F80u);
                }
            }
        }
    }
    onStart = nullptr;
}

}  // namespace

namespace {

TEST_F(SimdConvert, MovntdqaLoadsSixteenBytesAsTheInterpreterDoes) {
    RunRows({
        {"MOVNTDQA xmm1,[mem]", Movntdqa({}, ModrmMem(1))},
        {"MOVNTDQA xmm7,[mem+1]", Movntdqa({}, 0x7F, {0x01})},
        {"MOVNTDQA xmm2,[mem] 67", Movntdqa({0x67}, ModrmMem(2))},
        {"MOVNTDQA xmm9,[mem]", Movntdqa({0x44}, ModrmMem(1)), true},
        {"MOVNTDQA xmm3,[rip]", Movntdqa({}, 0x1D, {0, 0, 0, 0}), true},
        // Loaded, then read by the next instruction of the chain.
        {"MOVNTDQA xmm2,[mem]; PMINSB xmm1,xmm2",
         Cat({Movntdqa({}, ModrmMem(2)), {0x66, 0x0F, 0x38, 0x38, ModrmRegs(1, 2)}})},
    });
}

TEST_F(SimdConvert, MovntdqaFromARegisterIsInvalid) {
    // #UD in both engines (the handler counts and halts).
    onStart = [this] { InstallHaltingHandler(); };
    for (Mode m : kRunModes) {
        seed = ++runs * 0x5EED;
        CompareSimd("MOVNTDQA xmm1,xmm2", m, Loop(m, Movntdqa({}, ModrmRegs(1, 2))), 0, false);
        EXPECT_EQ(X86Gpr[kRegRsi] - (entryGpr[kRegRsi] & 0xFFFFFFFF), 1u) << guest::ModeName(m);
    }
    onStart = nullptr;
}

TEST_F(SimdConvert, MovntdqaFaultingReadLeavesTheDestination) {
    for (Mode m : {Mode::Paged32, Mode::Long64}) {
        u8 before[16];
        FaultOnceOnChains(
            "MOVNTDQA xmm4,[mem]", m, Movntdqa({}, ModrmMem(4)),
            [&] {
                DataPageNotPresent();
                std::memcpy(before, X86VectorFile + 4 * kVectorRegisterBytes, 16);
            },
            [&] { EXPECT_EQ(std::memcmp(X86VectorFile + 4 * kVectorRegisterBytes, before, 16), 0); });
    }
}

}  // namespace
