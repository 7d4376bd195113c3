// The run-time guards of the translated SIMD forms (the fixture of
// jit/simd_diff.h): #NM on chains translated before CR0.TS was set with the
// FPU image as it was, one guard call per kind in a chain and another after
// x87 code, EMMS or FEMMS, a guarded move entered after a declined form, and
// the MMX state the guards enter and EMMS leaves.
#include "cpu/interp/simd/simd_guards.h"
#include "cpu/system/system.h"
#include "jit/disasm.h"
#include "jit/simd_diff.h"

using namespace simd_diff;

namespace {

constexpr u16 kAmdModel = 0x7221;
constexpr u32 kExt1Edx3DNow = 1u << 31, kExt1Edx3DNowExt = 1u << 30;

class SimdGuards : public SimdFaults {
protected:
    void SetUp() override {
        SimdFaults::SetUp();
        ownModel = CpuModelCode;
    }
    void TearDown() override {
        CpuModelCode = ownModel;
        SimdFaults::TearDown();
    }
    // An AMD model with 3DNow! and its extensions (call from onStart).
    void Amd() {
        CpuModelCode = kAmdModel;
        X86FeatureWords.ext1Edx |= kExt1Edx3DNow | kExt1Edx3DNowExt;
    }
    u16 ownModel = 0;
};

TEST_F(SimdGuards, ChainsTranslatedBeforeTsWasSetRaiseNoDeviceWithTheFpuImageAsItWas) {
    // Translated with CR0.TS clear, run with it set: #NM at the chain's
    // head, before the MMX transition or the save of x87 state; control,
    // status and tag words and the registers of the image unchanged.
    const struct {
        const char* name;
        Bytes bytes;
        bool amd;
    } rows[] = {
        {"MOVUPS xmm6,xmm1", Op({}, 0x10, ModrmRegs(6, 1)), false},
        {"MOVSD xmm6,[mem]", Op({0xF2}, 0x10, ModrmMem(6)), false},
        {"ADDPS xmm6,xmm1", Op({}, 0x58, ModrmRegs(6, 1)), false},
        {"SQRTSD xmm6,xmm1", Op({0xF2}, 0x51, ModrmRegs(6, 1)), false},
        {"PADDD mm6,mm1", Op({}, 0xFE, ModrmRegs(6, 1)), false},
        {"PSHUFW mm6,[mem],1Bh", Cat({Op({}, 0x70, ModrmMem(6)), {0x1B}}), false},
        {"MOVQ2DQ xmm6,mm1", Op({0xF3}, 0xD6, ModrmRegs(6, 1)), false},
        {"PFADD mm6,mm1", {0x0F, 0x0F, ModrmRegs(6, 1), 0x9E}, true},
    };
    u32 turn = 0;
    for (const auto& r : rows) {
        for (Mode m : {kRunModes[turn++ % std::size(kRunModes)], Mode::Long64}) {
            u8 image[108];
            const u32 count = FaultOnChains(
                r.name, m, r.bytes,
                [&] {
                    if (r.amd) Amd();
                    TsOverImage(0x0263, 0x2D01, 0x5A3C, image);  // TOP 5
                },
                [&] {
                    X86SaveGuestFpuState();
                    EXPECT_EQ(ImageWord(kImageControl), 0x0263);
                    EXPECT_EQ(ImageWord(kImageStatus), 0x2D01);
                    EXPECT_EQ(ImageWord(kImageTags), 0x5A3C);
                    EXPECT_EQ(std::memcmp(X86GuestFpuImage.fsave + kImageRegisters, image + kImageRegisters,
                                          sizeof image - kImageRegisters),
                              0);
                    EXPECT_EQ(X86MmxActive, 0);
                    // Halted at the handler's HLT (after INC eSI).
                    EXPECT_EQ(X86Rip, kHandler + (m == Mode::Long64 ? 3u : 1u));
                });
            EXPECT_EQ(count, 1u) << r.name << " in " << guest::ModeName(m);
        }
    }
}

TEST_F(SimdGuards, ChainsTranslatedBeforeEmWasSetOrOsfxsrClearedRaiseInvalidOpcode) {
    // Translated with CR0.EM clear and CR4.OSFXSR set, run with one of them
    // changed: the fault at the chain's head, as the interpreter raises it.
    const Bytes movups = Op({}, 0x10, ModrmRegs(6, 1)), addpsMem = Op({}, 0x58, ModrmMem(6));
    const struct {
        const char* name;
        void (*condition)();
    } conditions[] = {
        {"EM set", [] { X86Cr0 |= 4; }},
        {"OSFXSR clear", [] { X86Cr4 &= ~(1ull << 9); }},
    };
    for (const auto& c : conditions) {
        for (const Bytes& body : {movups, addpsMem}) {
            for (Mode m : {Mode::Paged32, Mode::Long64}) {
                const u32 count = FaultOnChains(c.name, m, body, c.condition, [&] {
                    // Halted at the handler's HLT (after INC eSI).
                    EXPECT_EQ(X86Rip, kHandler + (m == Mode::Long64 ? 3u : 1u));
                });
                EXPECT_EQ(count, 1u) << c.name << " in " << guest::ModeName(m);
            }
        }
    }
}

// The guard routines and their names.
struct GuardRoutine {
    const char* name;
    bool (*routine)() noexcept;
};
const GuardRoutine kGuards[] = {
    {"SSE", &X86SseGuard},         {"SSE with x87 save", &X86SseFpuGuard}, {"MMX entry", &X86EnterMmxState},
    {"MMX extension", &X86MmxGuard}, {"MMX-SSE", &X86MmxSseGuard},
};

class SimdGuardCalls : public SimdGuards {
protected:
    // The loop run once interpreted (the entries hold the lengths); then
    // its body translated block by block as one chain, from its first
    // instruction to the DEC of the counter: the calls of each guard
    // routine in the host code.
    std::vector<u32> GuardCalls(Mode m, const Bytes& body) {
        u32 top = 0;
        const Bytes code = Loop(m, body, 1, &top);
        Run(m, code, false);
        std::vector<u32> calls(std::size(kGuards), 0);
        if (HasFailure()) return calls;
        u32 at = top;
        bool first = true;
        while (at < top + body.size()) {
            std::vector<u8> host;
            const jit::JitBlock b = Translate(at, &host, first);
            EXPECT_EQ(b.result, JitBlockResult::Translated) << "at " << std::hex << at;
            if (b.result != JitBlockResult::Translated || b.length == 0) break;
            for (const auto& [address, line] : Disassemble(buffer, 0, host.size())) {
                for (size_t g = 0; g < std::size(kGuards); ++g) {
                    if (line.text == "call TARGET" && line.target == reinterpret_cast<u64>(kGuards[g].routine)) {
                        ++calls[g];
                    }
                }
            }
            at += b.length;
            first = false;
        }
        return calls;
    }
};

TEST_F(SimdGuardCalls, EachGuardRunsOncePerChainAndAgainAfterX87CodeOrEmms) {
    const Bytes movups = Op({}, 0x10, ModrmRegs(1, 2)), movssMem = Op({0xF3}, 0x10, ModrmMem(3)),
                xorps = Op({}, 0x57, ModrmRegs(4, 5)), addps = Op({}, 0x58, ModrmRegs(1, 2)),
                mulsd = Op({0xF2}, 0x59, ModrmRegs(3, 4)), paddd = Op({}, 0xFE, ModrmRegs(1, 2)),
                psubbMem = Op({}, 0xF8, ModrmMem(3)), pminub = Op({}, 0xDA, ModrmRegs(4, 5)),
                pshufw = Cat({Op({}, 0x70, ModrmRegs(1, 2)), {0x1B}}), movq2dq = Op({0xF3}, 0xD6, ModrmRegs(1, 2)),
                movdq2q = Op({0xF2}, 0xD6, ModrmRegs(3, 4)), cvtps2pi = Op({}, 0x2D, ModrmRegs(1, 2)),
                fnop = {0xD9, 0xD0}, fld1 = {0xD9, 0xE8}, fstp = {0xDD, 0xD8}, emms = {0x0F, 0x77},
                femms = {0x0F, 0x0E}, pfadd = {0x0F, 0x0F, 0xCA, 0x9E}, pfmul = {0x0F, 0x0F, 0xD9, 0xB4},
                pfsubMem = {0x0F, 0x0F, 0x27, 0x9A};
    // Calls of SSE, SSE with x87 save, MMX entry, MMX extension, MMX-SSE.
    const struct {
        const char* name;
        Bytes body;
        std::vector<u32> calls;
        bool amd = false;
    } rows[] = {
        {"MOVUPS; MOVSS [mem]; XORPS; MOVSS [mem]", Cat({movups, movssMem, xorps, movssMem}), {1, 0, 0, 0, 0}},
        {"ADDPS; MULSD; MOVUPS", Cat({addps, mulsd, movups}), {1, 1, 0, 0, 0}},
        // x87 code may put x87 state into the host unit again: the saving
        // guard runs again, the SSE guard not.
        {"ADDPS; FNOP; MULSD", Cat({addps, fnop, mulsd}), {0, 2, 0, 0, 0}},
        {"MOVUPS; FLD1; FSTP ST0; XORPS", Cat({movups, fld1, fstp, xorps}), {1, 0, 0, 0, 0}},
        {"PADDD mm; PSUBB mm,[mem]; PADDD mm", Cat({paddd, psubbMem, paddd}), {0, 0, 1, 0, 0}},
        {"PADDD mm; EMMS; PADDD mm", Cat({paddd, emms, paddd}), {0, 0, 2, 0, 0}},
        {"PADDD mm; FNOP; PADDD mm; MOVUPS", Cat({paddd, fnop, paddd, movups}), {1, 0, 2, 0, 0}},
        {"PSHUFW; PMINUB; PSHUFW; EMMS; PMINUB", Cat({pshufw, pminub, pshufw, emms, pminub}), {0, 0, 0, 2, 0}},
        {"MOVQ2DQ; MOVDQ2Q; FNOP; MOVQ2DQ", Cat({movq2dq, movdq2q, fnop, movq2dq}), {0, 0, 0, 0, 2}},
        // The conversions into MMX registers check before each one.
        {"CVTPS2PI; CVTPS2PI", Cat({cvtps2pi, cvtps2pi}), {0, 0, 0, 0, 2}},
        {"PFADD; PFMUL; PFSUB [mem]; PFADD", Cat({pfadd, pfmul, pfsubMem, pfadd}), {0, 0, 1, 0, 0}, true},
        {"PFADD; FEMMS; PFMUL", Cat({pfadd, femms, pfmul}), {0, 0, 2, 0, 0}, true},
    };
    for (const auto& r : rows) {
        for (Mode m : {Mode::Real, Mode::Paged32, Mode::Long64}) {
            SCOPED_TRACE(std::string(r.name) + " in " + guest::ModeName(m));
            onStart = [this, &r] {
                if (r.amd) Amd();
            };
            seed = ++runs * 0x5EED;
            const std::vector<u32> calls = GuardCalls(m, r.body);
            for (size_t g = 0; g < std::size(kGuards); ++g) EXPECT_EQ(calls[g], r.calls[g]) << kGuards[g].name;
            onStart = nullptr;
        }
    }
}

// CMP eCX,1; JNE over `change`: the change made in the loop's last pass
// only.
Bytes InLastPass(const Bytes& change) {
    Bytes b = {0x83, 0xF9, 0x01, 0x75, static_cast<u8>(change.size())};
    b.insert(b.end(), change.begin(), change.end());
    return b;
}

TEST_F(SimdGuards, AMoveEnteredAfterADeclinedFormRaisesNoDevice) {
    // MOVUPS xmm1,xmm2; a form the translator leaves to the interpreter;
    // MOVUPS xmm3,xmm4 (B). Earlier passes translate them with CR0.TS
    // clear; the last sets TS and jumps to B, which must raise #NM (the
    // handler clears TS and returns to it).
    const struct {
        const char* name;
        Bytes bytes;
    } declined[] = {
        {"ADDPS xmm5,[mem]", Op({}, 0x58, ModrmMem(5))},
        {"CVTSI2SS xmm5,eDX", Op({0xF3}, 0x2A, ModrmRegs(5, 2))},
        {"STMXCSR [mem]", {0x0F, 0xAE, 0x1F}},
    };
    const Bytes first = Op({}, 0x10, ModrmRegs(1, 2)), second = Op({}, 0x10, ModrmRegs(3, 4));
    for (const auto& d : declined) {
        for (Mode m : kRunModes) {
            // MOV eAX,CR0; OR eAX,8; MOV CR0,eAX; JMP B.
            Bytes change = {0x0F, 0x20, 0xC0};
            if (m == Mode::Real) change.push_back(0x66);
            change.insert(change.end(), {0x83, 0xC8, 0x08, 0x0F, 0x22, 0xC0, 0xEB,
                                         static_cast<u8>(first.size() + d.bytes.size())});
            const Bytes body = Cat({InLastPass(change), first, d.bytes, second});
            seed = ++runs * 0x5EED;
            const std::string name = std::string("MOVUPS; ") + d.name + "; MOVUPS";
            CompareSimd(name, m, Loop(m, body), 0, false);
            EXPECT_EQ(X86Gpr[kRegRsi] - (entryGpr[kRegRsi] & 0xFFFFFFFF), 1u) << name << " in " << guest::ModeName(m);
        }
    }
}

TEST_F(SimdGuards, MmxFormsEnterMmxStateAndEmmsLeavesIt) {
    // From the seeded tags and TOP: after the first MMX form every tag
    // valid (0) and TOP 0, MMX state on; EMMS after it leaves every tag
    // empty (FFFFh) and TOP 0, MMX state off. Both engines.
    const struct {
        const char* name;
        Bytes body;
        u16 tags;
        bool active, amd;
    } rows[] = {
        {"PADDD mm1,mm2", Op({}, 0xFE, ModrmRegs(1, 2)), 0x0000, true, false},
        {"MOVQ mm1,[mem]", Op({}, 0x6F, ModrmMem(1)), 0x0000, true, false},
        {"PSHUFW mm1,mm2,1Bh", Cat({Op({}, 0x70, ModrmRegs(1, 2)), {0x1B}}), 0x0000, true, false},
        {"PADDD; EMMS", Cat({Op({}, 0xFE, ModrmRegs(1, 2)), {0x0F, 0x77}}), 0xFFFF, false, false},
        {"EMMS; MOVD mm3,eDX", Cat({{0x0F, 0x77}, Op({}, 0x6E, ModrmRegs(3, 2))}), 0x0000, true, false},
        {"PFADD; PFMUL; PFSUB [mem]", {0x0F, 0x0F, 0xCA, 0x9E, 0x0F, 0x0F, 0xD9, 0xB4, 0x0F, 0x0F, 0x27, 0x9A},
         0x0000, true, true},
        {"PFADD; FEMMS", {0x0F, 0x0F, 0xCA, 0x9E, 0x0F, 0x0E}, 0xFFFF, false, true},
    };
    for (const auto& r : rows) {
        for (Mode m : kRunModes) {
            for (bool translate : {false, true}) {
                SCOPED_TRACE(std::string(r.name) + " in " + guest::ModeName(m) + (translate ? ", translated" : ""));
                onStart = [this, &r] {
                    if (r.amd) Amd();
                    X86SaveGuestFpuState();
                    const u16 status = 6 << 11, tags = 0x9C31;
                    std::memcpy(X86GuestFpuImage.fsave + kImageStatus, &status, 2);
                    std::memcpy(X86GuestFpuImage.fsave + kImageTags, &tags, 2);
                };
                seed = ++runs * 0x5EED;
                u32 top = 0;
                Run(m, Loop(m, r.body, 2, &top), translate);
                if (translate) {
                    EXPECT_TRUE(IsHead(top)) << "not translated";
                }
                X86SaveGuestFpuState();
                EXPECT_EQ(ImageWord(kImageTags), r.tags);
                EXPECT_EQ(ImageWord(kImageStatus) & kStatusTop, 0);
                EXPECT_EQ(X86MmxActive, r.active ? 1 : 0);
                onStart = nullptr;
            }
        }
    }
}

}  // namespace
