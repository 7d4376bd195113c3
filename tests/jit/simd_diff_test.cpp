// The SIMD translator against the interpreter: the moves, fences, EMMS
// and the run-time guards (the fixture: simd_diff.h).
#include "jit/simd_diff.h"

using namespace simd_diff;

namespace {

TEST_F(SimdDiff, FullAndScalarMovesCopyTheirWidthAndNoMore) {
    const Form forms[] = {{"MOVUPS", {}}, {"MOVUPD", {0x66}}, {"MOVSD", {0xF2}}, {"MOVSS", {0xF3}}};
    std::vector<Row> rows;
    for (const Form& f : forms) {
        for (u8 opcode : {0x10, 0x11}) {
            const std::string n = std::string(f.name) + (opcode == 0x10 ? " load" : " store");
            rows.push_back({n + " xmm1,xmm2", Op(f.prefix, opcode, ModrmRegs(1, 2))});
            rows.push_back({n + " xmm3,xmm3", Op(f.prefix, opcode, ModrmRegs(3, 3))});
            rows.push_back({n + " xmm7,xmm0", Op(f.prefix, opcode, ModrmRegs(7, 0))});
            rows.push_back({n + " memory xmm5", Op(f.prefix, opcode, ModrmMem(5))});
            // REX.R and REX.B reach XMM8-15 (after the mandatory prefix).
            Bytes rexR(f.prefix), rexB(f.prefix), rexRB(f.prefix), rexMem(f.prefix);
            rexR.insert(rexR.end(), {0x44, 0x0F, opcode, ModrmRegs(1, 2)});
            rexB.insert(rexB.end(), {0x41, 0x0F, opcode, ModrmRegs(1, 2)});
            rexRB.insert(rexRB.end(), {0x45, 0x0F, opcode, ModrmRegs(1, 2)});
            rexMem.insert(rexMem.end(), {0x44, 0x0F, opcode, ModrmMem(6)});
            rows.push_back({n + " xmm9,xmm2", rexR, true});
            rows.push_back({n + " xmm1,xmm10", rexB, true});
            rows.push_back({n + " xmm9,xmm10", rexRB, true});
            rows.push_back({n + " memory xmm14", rexMem, true});
        }
    }
    RunRows(rows);
}

TEST_F(SimdDiff, MovesInOneLoopStoreAndReadBackEachOthersValues) {
    RunRows({
        // Store, reload at another width, move between registers.
        {"MOVUPS [mem],xmm1; MOVSS xmm2,[mem]; MOVAPS-like xmm3,xmm2",
         Cat({Op({}, 0x11, ModrmMem(1)), Op({0xF3}, 0x10, ModrmMem(2)), Op({}, 0x10, ModrmRegs(3, 2))})},
        {"MOVSD [mem],xmm4; MOVUPD xmm5,[mem]; MOVSD xmm4,xmm5",
         Cat({Op({0xF2}, 0x11, ModrmMem(4)), Op({0x66}, 0x10, ModrmMem(5)), Op({0xF2}, 0x10, ModrmRegs(4, 5))})},
        {"register moves in a row",
         Cat({Op({}, 0x10, ModrmRegs(0, 1)), Op({0xF3}, 0x11, ModrmRegs(2, 0)), Op({0xF2}, 0x10, ModrmRegs(3, 2)),
              Op({0x66}, 0x11, ModrmRegs(4, 3))})},
    });
}

// The inline moves on every register pair in one loop each: the other
// MMX slots, bytes 16-63 of every vector slot and the bytes a narrower move
// keeps are canaries. REX.R and REX.B reach XMM8-15; MMX numbers ignore
// them.
TEST_F(SimdDiff, InlineMovesOnEveryRegisterPairChangeOnlyTheirDestination) {
    enum Kind : u8 { XmmXmm, MmMm, XmmMm, MmXmm };
    const struct {
        const char* name;
        std::initializer_list<u8> prefix;
        u8 opcode;
        Kind kind;
    } forms[] = {
        {"MOVUPS", {}, 0x10, XmmXmm},          {"MOVSS", {0xF3}, 0x10, XmmXmm},
        {"MOVSD", {0xF2}, 0x10, XmmXmm},       {"MOVSS store form", {0xF3}, 0x11, XmmXmm},
        {"MOVHLPS", {}, 0x12, XmmXmm},         {"MOVLHPS", {}, 0x16, XmmXmm},
        {"MOVDDUP", {0xF2}, 0x12, XmmXmm},     {"MOVAPS", {}, 0x28, XmmXmm},
        {"MOVDQA", {0x66}, 0x6F, XmmXmm},      {"MOVDQU store form", {0xF3}, 0x7F, XmmXmm},
        {"MOVQ xmm", {0xF3}, 0x7E, XmmXmm},    {"MOVQ xmm store form", {0x66}, 0xD6, XmmXmm},
        {"MOVQ mm", {}, 0x6F, MmMm},           {"MOVQ mm store form", {}, 0x7F, MmMm},
        {"MOVQ2DQ", {0xF3}, 0xD6, XmmMm},      {"MOVDQ2Q", {0xF2}, 0xD6, MmXmm},
    };
    std::vector<Row> rows;
    for (const auto& f : forms) {
        const u32 dests = f.kind == XmmXmm || f.kind == XmmMm ? 16 : 8;
        const u32 sources = f.kind == XmmXmm || f.kind == MmXmm ? 16 : 8;
        // A quarter of the destinations per loop keeps the loops short.
        for (u32 from = 0; from < dests; from += 4) {
            Bytes b;
            for (u32 d = from; d < from + 4; ++d) {
                for (u32 src = 0; src < sources; ++src) {
                    b.insert(b.end(), f.prefix);
                    b.insert(b.end(), {static_cast<u8>(0x40 | (d >= 8 ? 4 : 0) | (src >= 8 ? 1 : 0)), 0x0F, f.opcode,
                                       ModrmRegs(d, src)});
                }
            }
            rows.push_back({std::string(f.name) + " destinations from " + std::to_string(from), b, true});
        }
    }
    RunRows(rows);
}

TEST_F(SimdDiff, ADisabledClassIsInterpreted) {
    const Bytes body = Cat({Op({}, 0x10, ModrmRegs(1, 2)), Op({0xF3}, 0x10, ModrmRegs(3, 4))});
    ASSERT_TRUE(JitSetDisabled("sse-move"));
    for (Mode m : kRunModes) {
        u32 top = 0;
        const Bytes code = Loop(m, body, 3, &top);
        CompareSimd("sse-move off", m, code);
        EXPECT_FALSE(IsHead(top));
    }
    ASSERT_TRUE(JitSetDisabled(""));
}

TEST_F(SimdDiff, FencesAndCacheLineFlushesChangeNothing) {
    RunRows({
        {"LFENCE", {0x0F, 0xAE, 0xE8}},
        {"MFENCE", {0x0F, 0xAE, 0xF0}},
        {"66 MFENCE", {0x66, 0x0F, 0xAE, 0xF0}},
        {"SFENCE", {0x0F, 0xAE, 0xF8}},
        {"CLFLUSH [mem]", {0x0F, 0xAE, 0x3F}},
    });
}

TEST_F(SimdDiff, EmmsEmptiesTheTagsAfterMmxStateWasEntered) {
    // The seeded image has arbitrary tags and TOP; EMMS leaves every tag
    // empty and TOP 0, before and after an SSE move.
    RunRows({
        {"EMMS", {0x0F, 0x77}},
        {"66 EMMS", {0x66, 0x0F, 0x77}},
        {"F3 F2 EMMS", {0xF3, 0xF2, 0x0F, 0x77}},
        {"MOVUPS; EMMS; MOVSS", Cat({Op({}, 0x10, ModrmRegs(1, 2)), {0x0F, 0x77}, Op({0xF3}, 0x10, ModrmRegs(3, 1))})},
    });
}

}  // namespace

namespace {

// CMP eCX,1; JNE over `change`: the change made in the loop's last pass
// only, after earlier passes translated what follows with it not made.
Bytes InLastPass(const Bytes& change) {
    Bytes b = {0x83, 0xF9, 0x01, 0x75, static_cast<u8>(change.size())};
    b.insert(b.end(), change.begin(), change.end());
    return b;
}
// eAX := CR0 or CR4, the operation with a dword immediate (66 in real
// mode), back into the register.
Bytes ChangeControl(Mode m, u8 cr, u8 modrmOp, u32 imm) {
    Bytes b = {0x0F, 0x20, static_cast<u8>(0xC0 | (cr << 3))};
    if (m == Mode::Real) b.push_back(0x66);
    b.insert(b.end(), {0x81, modrmOp, static_cast<u8>(imm), static_cast<u8>(imm >> 8), static_cast<u8>(imm >> 16),
                       static_cast<u8>(imm >> 24), 0x0F, 0x22, static_cast<u8>(0xC0 | (cr << 3))});
    return b;
}

TEST_F(SimdDiff, GuardsRaiseWhatTheControlRegistersSayWhenTheCodeRuns) {
    // Translated while CR0.TS, CR0.EM and CR4.OSFXSR allow SSE, then run in
    // the last pass with one of them changed: the guard at the head of the
    // chain raises #NM or #UD with nothing changed, the handler mends the
    // cause and the instruction runs again. One translated run: in a second
    // the handler runs translated too, which charges 2 cycles more than
    // interpreted (its INC and IRET, not the SIMD code).
    const struct {
        const char* name;
        u8 cr, op;
        u32 imm;
    } changes[] = {
        {"CR0.TS set: #NM", 0, 0xC8, 8},
        {"CR0.EM set: #UD", 0, 0xC8, 4},
        {"CR4.OSFXSR clear: #UD", 4, 0xE0, ~kCr4Osfxsr},
    };
    const struct {
        const char* name;
        Bytes bytes;
        bool xmm;
    } insns[] = {
        {"MOVUPS xmm1,xmm2", Op({}, 0x10, ModrmRegs(1, 2)), true},
        {"MOVSS [mem],xmm3", Op({0xF3}, 0x11, ModrmMem(3)), true},
        {"MOVSD xmm4,[mem]", Op({0xF2}, 0x10, ModrmMem(4)), true},
        {"EMMS", {0x0F, 0x77}, false},
    };
    for (const auto& c : changes) {
        for (const auto& i : insns) {
            // OSFXSR is not EMMS's business.
            const bool faults = i.xmm || c.cr == 0;
            for (Mode m : kRunModes) {
                const Bytes body = Cat({InLastPass(ChangeControl(m, c.cr, c.op, c.imm)), i.bytes});
                const std::string name = std::string(i.name) + ", " + c.name;
                CompareSimd(name, m, Loop(m, body), 0, false);
                EXPECT_EQ(X86Gpr[kRegRsi] - (entryGpr[kRegRsi] & 0xFFFFFFFF), faults ? 1u : 0u) << name;
            }
        }
    }
}

}  // namespace

#include "cpu/interp/simd/sse_fp.h"

namespace {

// Specials for the element formats: signed zeros, denormals, infinities,
// quiet and signalling NaNs with payloads, the rounding ties, values beyond
// the 32-bit integers and their edges.
constexpr u32 kSingles[] = {0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x7F800000, 0xFF800000,
                            0x7FC12345, 0xFF812345, 0x3FC00000, 0x40200000, 0xC0200000, 0x4F32D05E,
                            0x4F000000, 0xCF000000, 0x3F800000, 0x7F7FFFFF, 0xC0800000, 0x00800000};
constexpr u64 kDoubles[] = {0x0000000000000000, 0x8000000000000000, 0x0000000000000001, 0x800FFFFFFFFFFFFF,
                            0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000012345, 0xFFF4000000012345,
                            0x3FF8000000000000, 0x4004000000000000, 0xC004000000000000, 0x41E65A0BC0000000,
                            0x41E0000000000000, 0xC1E0000000000000, 0x3FF0000000000000, 0xC010000000000000};

// The guest MXCSR values the rows run under: each rounding control, with
// FTZ and DAZ, every exception masked.
constexpr u32 kMxcsrs[] = {0x1F80, 0x3F80, 0x5F80, 0x7F80, 0x9FC0};

class SimdFp : public SimdDiff {
protected:
    void SetUp() override {
        SimdDiff::SetUp();
        extraSetup = [this] { Specials(); };
    }
    void Specials() { PutSpecials(seed ^ 0xF00D, kSingles, kDoubles, kMxcsrs); }
};

// The prefix byte of a mandatory-prefix class (the prefix flags' bits).
Bytes Prefixed(u8 prefixClass, std::initializer_list<u8> rest) {
    Bytes b;
    if (prefixClass != 0) b.push_back(prefixClass == 0x01 ? 0x66 : prefixClass == 0x04 ? 0xF2 : 0xF3);
    b.insert(b.end(), rest);
    return b;
}

class SimdFpForms : public RowShards<SimdFp, 6> {};

TEST_P(SimdFpForms, GiveTheSharedRoutinesResults) {
    std::vector<Row> rows;
    for (const x86simd::PackedForm& f : x86ssefp::kFpForms) {
        const std::string n = f.mnemonic;
        const std::vector<u8> imms = f.immediate ? std::vector<u8>{0x01, 0x03, 0x1E}
                                                 : std::vector<u8>{};
        auto add = [&](const std::string& name, Bytes bytes, bool longOnly) {
            if (imms.empty()) {
                rows.push_back({name, bytes, longOnly});
                return;
            }
            for (u8 imm : imms) {
                Bytes b = bytes;
                b.push_back(imm);
                rows.push_back({name + " imm " + std::to_string(imm), b, longOnly});
            }
        };
        add(n + " xmm1,xmm2", Prefixed(f.prefix, {0x0F, f.opcode, ModrmRegs(1, 2)}), false);
        add(n + " xmm4,xmm4", Prefixed(f.prefix, {0x0F, f.opcode, ModrmRegs(4, 4)}), false);
        add(n + " xmm6,[mem]", Prefixed(f.prefix, {0x0F, f.opcode, ModrmMem(6)}), false);
        add(n + " xmm9,xmm13", Prefixed(f.prefix, {0x45, 0x0F, f.opcode, ModrmRegs(1, 5)}), true);
        add(n + " xmm10,[mem]", Prefixed(f.prefix, {0x44, 0x0F, f.opcode, ModrmMem(2)}), true);
        // RIP-relative: the loop's own code bytes after the instruction.
        add(n + " xmm3,[rip]", Prefixed(f.prefix, {0x0F, f.opcode, 0x1D, 0, 0, 0, 0}), true);
    }
    RunRows(rows, true);
}
ZAN_SHARDS(SimdFpForms, SimdFpForms::kShards);

}  // namespace

namespace {

TEST_F(SimdDiff, HalfAlignedAndVectorMovesCopyWhatTheInterpreterCopies) {
    std::vector<Row> rows;
    const struct {
        const char* name;
        Bytes bytes;
    } forms[] = {
        {"MOVLPS/MOVHLPS", {0x0F, 0x12}}, {"MOVLPD", {0x66, 0x0F, 0x12}},   {"MOVDDUP", {0xF2, 0x0F, 0x12}},
        {"MOVSLDUP", {0xF3, 0x0F, 0x12}}, {"MOVLPS store", {0x0F, 0x13}}, {"MOVLPD store", {0x66, 0x0F, 0x13}},
        {"MOVHPS/MOVLHPS", {0x0F, 0x16}}, {"MOVHPD", {0x66, 0x0F, 0x16}},   {"MOVSHDUP", {0xF3, 0x0F, 0x16}},
        {"MOVHPS store", {0x0F, 0x17}},   {"MOVHPD store", {0x66, 0x0F, 0x17}}, {"MOVAPS", {0x0F, 0x28}},
        {"MOVAPD", {0x66, 0x0F, 0x28}},   {"MOVAPS store", {0x0F, 0x29}},   {"MOVAPD store", {0x66, 0x0F, 0x29}},
        {"MOVNTPS", {0x0F, 0x2B}},        {"MOVNTPD", {0x66, 0x0F, 0x2B}},  {"MOVMSKPS", {0x0F, 0x50}},
        {"MOVMSKPD", {0x66, 0x0F, 0x50}}, {"MOVD mm", {0x0F, 0x6E}},        {"MOVD xmm", {0x66, 0x0F, 0x6E}},
        {"MOVQ mm", {0x0F, 0x6F}},        {"MOVDQA", {0x66, 0x0F, 0x6F}},   {"MOVDQU", {0xF3, 0x0F, 0x6F}},
        {"MOVD from mm", {0x0F, 0x7E}},   {"MOVD from xmm", {0x66, 0x0F, 0x7E}}, {"MOVQ xmm", {0xF3, 0x0F, 0x7E}},
        {"MOVQ mm store", {0x0F, 0x7F}},  {"MOVDQA store", {0x66, 0x0F, 0x7F}}, {"MOVDQU store", {0xF3, 0x0F, 0x7F}},
        {"MOVQ xmm store", {0x66, 0x0F, 0xD6}}, {"MOVQ2DQ", {0xF3, 0x0F, 0xD6}}, {"MOVDQ2Q", {0xF2, 0x0F, 0xD6}},
        {"MOVNTQ", {0x0F, 0xE7}},         {"MOVNTDQ", {0x66, 0x0F, 0xE7}},  {"LDDQU", {0xF2, 0x0F, 0xF0}},
        {"MOVNTI", {0x0F, 0xC3}},
    };
    for (const auto& f : forms) {
        Bytes reg = f.bytes, mem = f.bytes;
        // MOVMSKPS/PD write a general register: EDX, not the loop's ECX.
        reg.push_back(std::string(f.name).rfind("MOVMSK", 0) == 0 ? ModrmRegs(2, 1) : ModrmRegs(1, 2));
        mem.push_back(ModrmMem(5));
        rows.push_back({std::string(f.name) + " register", reg});
        rows.push_back({std::string(f.name) + " memory", mem});
    }
    // The forms a class refuses (a register for a memory-only form, memory
    // for MOVMSKPS) are the interpreter's #UD, which the handler cannot
    // mend: those rows are left out by running only what exists.
    std::vector<Row> valid;
    for (Row& r : rows) {
        const std::string& n = r.name;
        const bool memOnly = n.find("store") != std::string::npos && n.find("MOVAP") == std::string::npos &&
                             n.find("MOVDQ") == std::string::npos && n.find("MOVQ") == std::string::npos;
        const bool memOnly2 = n.rfind("MOVLPD ", 0) == 0 || n.rfind("MOVHPD ", 0) == 0 || n.rfind("MOVNT", 0) == 0 ||
                              n.rfind("LDDQU", 0) == 0;
        const bool regOnly = n.rfind("MOVMSK", 0) == 0 || n.rfind("MOVQ2DQ", 0) == 0 || n.rfind("MOVDQ2Q", 0) == 0;
        const bool isReg = n.find(" register") != std::string::npos;
        if (((memOnly || memOnly2) && isReg) || (regOnly && !isReg)) continue;
        valid.push_back(r);
    }
    // With REX.W in 64-bit code the general-register forms move 64 bits.
    valid.push_back({"MOVQ mm,RDX", {0x48, 0x0F, 0x6E, 0xC2}, true});
    valid.push_back({"MOVQ xmm9,RDX", {0x66, 0x4C, 0x0F, 0x6E, 0xCA}, true});
    valid.push_back({"MOVQ R10,xmm1", {0x66, 0x49, 0x0F, 0x7E, 0xCA}, true});
    valid.push_back({"MOVQ [mem],mm1", {0x48, 0x0F, 0x7E, 0x0F}, true});
    valid.push_back({"MOVNTI [mem],RDX", {0x48, 0x0F, 0xC3, 0x17}, true});
    RunRows(valid, true);
}

}  // namespace

namespace {

// A handler that drops the error code (outside real mode), returns past
// the faulting instruction of `length` bytes and counts in eSI.
Bytes SkippingHandler(Mode m, u8 length) {
    if (m == Mode::Real) return {0x55, 0x89, 0xE5, 0x83, 0x46, 0x02, length, 0x5D, 0x46, 0xCF};
    if (m == Mode::Long64) return {0x48, 0x83, 0xC4, 0x08, 0x48, 0x83, 0x04, 0x24, length, 0x48, 0xFF, 0xC6, 0x48, 0xCF};
    return {0x83, 0xC4, 0x04, 0x83, 0x04, 0x24, length, 0x46, 0xCF};
}

TEST_F(SimdDiff, MisalignedAlignedMovesRaiseGeneralProtectionBeforeTheAccess) {
    // [rDI+1] ([BX+1] in 16-bit code): off the 16-byte line.
    const struct {
        const char* name;
        Bytes bytes;
        bool faults;
    } rows[] = {
        {"MOVAPS xmm1,[mem+1]", {0x0F, 0x28, 0x4F, 0x01}, true},
        {"MOVAPD xmm1,[mem+1]", {0x66, 0x0F, 0x28, 0x4F, 0x01}, true},
        {"MOVAPS [mem+1],xmm1", {0x0F, 0x29, 0x4F, 0x01}, true},
        {"MOVNTPS [mem+1],xmm1", {0x0F, 0x2B, 0x4F, 0x01}, true},
        {"MOVNTPD [mem+1],xmm1", {0x66, 0x0F, 0x2B, 0x4F, 0x01}, true},
        {"MOVDQA xmm1,[mem+1]", {0x66, 0x0F, 0x6F, 0x4F, 0x01}, true},
        {"MOVDQA [mem+1],xmm1", {0x66, 0x0F, 0x7F, 0x4F, 0x01}, true},
        {"MOVNTDQ [mem+1],xmm1", {0x66, 0x0F, 0xE7, 0x4F, 0x01}, true},
        {"MOVUPS xmm1,[mem+1]", {0x0F, 0x10, 0x4F, 0x01}, false},
        {"MOVDQU [mem+1],xmm1", {0xF3, 0x0F, 0x7F, 0x4F, 0x01}, false},
    };
    for (const auto& r : rows) {
        extraSetup = [this, &r] {
            const Bytes h = SkippingHandler(mode, static_cast<u8>(r.bytes.size()));
            std::memcpy(machine->Ram() + kHandler, h.data(), h.size());
        };
        for (Mode m : kRunModes) {
            seed = ++runs;
            u32 top = 0;
            const Bytes code = Loop(m, r.bytes, 3, &top);
            CompareSimd(r.name, m, code, top);
            EXPECT_EQ(X86Gpr[kRegRsi] - (entryGpr[kRegRsi] & 0xFFFFFFFF), r.faults ? 3u : 0u) << r.name;
        }
    }
    extraSetup = nullptr;
}

// Memory forms behind other instructions of their block: loads, a
// compare with a memory operand and a store between integer instructions;
// then an aligned load off its line between two of them, whose #GP a
// handler steps over (the chain that faulted keeps the code before it).
TEST_F(SimdDiff, MemoryFormsStandBehindOtherInstructionsOfTheirBlock) {
    RunRows({
        {"ADD; MOVDQU xmm1,[mem+1]; PCMPEQB xmm1,[mem+10h]; PMOVMSKB; ADD; MOVUPS [mem+20h],xmm1",
         Cat({{0x83, 0xC5, 0x01}, {0xF3, 0x0F, 0x6F, 0x4F, 0x01}, {0x66, 0x0F, 0x74, 0x4F, 0x10},
              {0x66, 0x0F, 0xD7, 0xC1}, {0x01, 0xC5}, {0x0F, 0x11, 0x4F, 0x20}})},
        {"ADD; MOVSS xmm2,[mem+4]; MOVD mm1,[mem+8]; MOVQ [mem+30h],mm1; ADD",
         Cat({{0x83, 0xC5, 0x01}, {0xF3, 0x0F, 0x10, 0x57, 0x04}, {0x0F, 0x6E, 0x4F, 0x08}, {0x0F, 0x7F, 0x4F, 0x30},
              {0x83, 0xC5, 0x02}})},
    });
    const Bytes faulting = {0x66, 0x0F, 0x6F, 0x4F, 0x01};  // MOVDQA xmm1,[mem+1]
    extraSetup = [this, &faulting] {
        const Bytes h = SkippingHandler(mode, static_cast<u8>(faulting.size()));
        std::memcpy(machine->Ram() + kHandler, h.data(), h.size());
    };
    for (Mode m : kRunModes) {
        seed = ++runs;
        u32 top = 0;
        const Bytes code = Loop(m, Cat({{0x83, 0xC5, 0x01}, faulting, {0x83, 0xC5, 0x02}}), 3, &top);
        CompareSimd("ADD; MOVDQA xmm1,[mem+1]; ADD", m, code, top);
        EXPECT_EQ(X86Gpr[kRegRsi] - (entryGpr[kRegRsi] & 0xFFFFFFFF), 3u);
    }
    extraSetup = nullptr;
}

}  // namespace

#include <xmmintrin.h>

namespace {

// What a case expects: XMM0's four dwords, the low dword of EAX, or the
// low bytes of AL, BL, DL after SETZ/SETP/SETC.
enum class Check : u8 { Xmm0, Eax, Flags };

struct Special {
    const char* name;
    u32 mxcsr;
    u32 xmm0[4];
    u32 xmm1[4];
    Bytes code;
    Check check;
    u32 expect[4];
};

constexpr u32 kNan = 0x7FC00000, kOnePointFive = 0x3FC00000, kTwoPointFive = 0x40200000,
              kMinusTwoPointFive = 0xC0200000, kThreeE9 = 0x4F32D05E, kOne = 0x3F800000, kTwo = 0x40000000,
              kMinusZero = 0x80000000, kIndefinite = 0x80000000;
// Doubles as dword pairs (low, high).
constexpr u32 kD25Lo = 0, kD25Hi = 0x40040000, kDm25Hi = 0xC0040000, kDNanHi = 0x7FF80000, kD3e9Hi = 0x41E65A0B,
              kD3e9Lo = 0xC0000000, kD1Hi = 0x3FF00000;

// SETZ AL; SETP BL; SETC DL after a compare into RFLAGS.
Bytes WithFlagBytes(Bytes b) {
    b.insert(b.end(), {0x0F, 0x94, 0xC0, 0x0F, 0x9A, 0xC3, 0x0F, 0x92, 0xC2});
    return b;
}

TEST_F(SimdDiff, FloatingPointSpecialsGiveTheValuesWorkedOutByHand) {
    const Special cases[] = {
        // Conversions by the rounding control; NaN and 3e9 give the indefinite integer.
        {"CVTPS2DQ nearest", 0x1F80, {}, {kOnePointFive, kTwoPointFive, kMinusTwoPointFive, kNan},
         {0x66, 0x0F, 0x5B, 0xC1}, Check::Xmm0, {2, 2, static_cast<u32>(-2), kIndefinite}},
        {"CVTPS2DQ down", 0x3F80, {}, {kOnePointFive, kTwoPointFive, kMinusTwoPointFive, kThreeE9},
         {0x66, 0x0F, 0x5B, 0xC1}, Check::Xmm0, {1, 2, static_cast<u32>(-3), kIndefinite}},
        {"CVTPS2DQ up", 0x5F80, {}, {kOnePointFive, kTwoPointFive, kMinusTwoPointFive, kNan},
         {0x66, 0x0F, 0x5B, 0xC1}, Check::Xmm0, {2, 3, static_cast<u32>(-2), kIndefinite}},
        {"CVTPS2DQ toward zero", 0x7F80, {}, {kOnePointFive, kTwoPointFive, kMinusTwoPointFive, kNan},
         {0x66, 0x0F, 0x5B, 0xC1}, Check::Xmm0, {1, 2, static_cast<u32>(-2), kIndefinite}},
        {"CVTTPS2DQ under round up", 0x5F80, {}, {kOnePointFive, kTwoPointFive, kMinusTwoPointFive, kThreeE9},
         {0xF3, 0x0F, 0x5B, 0xC1}, Check::Xmm0, {1, 2, static_cast<u32>(-2), kIndefinite}},
        {"CVTPD2DQ nearest", 0x1F80, {~0u, ~0u, ~0u, ~0u}, {kD25Lo, kD25Hi, kD25Lo, kDm25Hi},
         {0xF2, 0x0F, 0xE6, 0xC1}, Check::Xmm0, {2, static_cast<u32>(-2), 0, 0}},
        {"CVTPD2DQ down", 0x3F80, {~0u, ~0u, ~0u, ~0u}, {kD25Lo, kD25Hi, kD25Lo, kDm25Hi},
         {0xF2, 0x0F, 0xE6, 0xC1}, Check::Xmm0, {2, static_cast<u32>(-3), 0, 0}},
        {"CVTTPD2DQ NaN, 3e9", 0x1F80, {~0u, ~0u, ~0u, ~0u}, {0, kDNanHi, kD3e9Lo, kD3e9Hi},
         {0x66, 0x0F, 0xE6, 0xC1}, Check::Xmm0, {kIndefinite, kIndefinite, 0, 0}},
        {"CVTSS2SI nearest", 0x1F80, {}, {kTwoPointFive}, {0xF3, 0x0F, 0x2D, 0xC1}, Check::Eax, {2}},
        {"CVTSS2SI up", 0x5F80, {}, {kTwoPointFive}, {0xF3, 0x0F, 0x2D, 0xC1}, Check::Eax, {3}},
        {"CVTSS2SI NaN", 0x1F80, {}, {kNan}, {0xF3, 0x0F, 0x2D, 0xC1}, Check::Eax, {kIndefinite}},
        {"CVTTSS2SI -2.5 under down", 0x3F80, {}, {kMinusTwoPointFive}, {0xF3, 0x0F, 0x2C, 0xC1}, Check::Eax,
         {static_cast<u32>(-2)}},
        {"CVTTSS2SI 3e9", 0x1F80, {}, {kThreeE9}, {0xF3, 0x0F, 0x2C, 0xC1}, Check::Eax, {kIndefinite}},
        {"CVTSD2SI -2.5 down", 0x3F80, {}, {kD25Lo, kDm25Hi}, {0xF2, 0x0F, 0x2D, 0xC1}, Check::Eax,
         {static_cast<u32>(-3)}},
        {"CVTSD2SI 2.5 nearest", 0x1F80, {}, {kD25Lo, kD25Hi}, {0xF2, 0x0F, 0x2D, 0xC1}, Check::Eax, {2}},
        {"CVTTSD2SI 3e9", 0x1F80, {}, {kD3e9Lo, kD3e9Hi}, {0xF2, 0x0F, 0x2C, 0xC1}, Check::Eax, {kIndefinite}},
        // Unordered compares set ZF, PF and CF; an ordered less-than CF only.
        {"COMISS NaN, 1.0", 0x1F80, {}, {kNan}, WithFlagBytes({0x0F, 0x2F, 0xC8}), Check::Flags, {1, 1, 1}},
        {"UCOMISS NaN, itself", 0x1F80, {}, {kNan}, WithFlagBytes({0x0F, 0x2E, 0xC9}), Check::Flags, {1, 1, 1}},
        {"COMISD NaN, itself", 0x1F80, {}, {0, kDNanHi}, WithFlagBytes({0x66, 0x0F, 0x2F, 0xC9}), Check::Flags,
         {1, 1, 1}},
        {"UCOMISD 1.0, NaN", 0x1F80, {0, kD1Hi}, {0, kDNanHi}, WithFlagBytes({0x66, 0x0F, 0x2E, 0xC1}),
         Check::Flags, {1, 1, 1}},
        {"COMISS 1.0, 2.0", 0x1F80, {kOne}, {kTwo}, WithFlagBytes({0x0F, 0x2F, 0xC1}), Check::Flags, {0, 0, 1}},
        // MIN and MAX return the source for a NaN on either side and for +0/-0.
        {"MINPS", 0x1F80, {kNan, kOne, 0, kMinusZero}, {kOne, kNan, kMinusZero, 0}, {0x0F, 0x5D, 0xC1},
         Check::Xmm0, {kOne, kNan, kMinusZero, 0}},
        {"MAXPS", 0x1F80, {kNan, kOne, 0, kMinusZero}, {kOne, kNan, kMinusZero, 0}, {0x0F, 0x5F, 0xC1},
         Check::Xmm0, {kOne, kNan, kMinusZero, 0}},
        {"MINSD +0, -0", 0x1F80, {0, 0, 5, 6}, {0, 0x80000000, 7, 8}, {0xF2, 0x0F, 0x5D, 0xC1}, Check::Xmm0,
         {0, 0x80000000, 5, 6}},
        {"MAXSS -0, NaN", 0x1F80, {kMinusZero, 1, 2, 3}, {kNan, 4, 5, 6}, {0xF3, 0x0F, 0x5F, 0xC1}, Check::Xmm0,
         {kNan, 1, 2, 3}},
        // Reciprocal edges: 1/+0 = +inf, 1/-inf = -0, a signalling NaN made
        // quiet, 1/2^127 flushed to +0; 1/sqrt: -1 the default NaN, +inf
        // +0, -0 -inf, the smallest denormal +inf.
        {"RCPPS edges", 0x1F80, {}, {0, 0xFF800000, 0x7F812345, 0x7F000000}, {0x0F, 0x53, 0xC1}, Check::Xmm0,
         {0x7F800000, 0x80000000, 0x7FC12345, 0}},
        {"RSQRTPS edges", 0x1F80, {}, {0xBF800000, 0x7F800000, 0x80000000, 1}, {0x0F, 0x52, 0xC1}, Check::Xmm0,
         {0xFFC00000, 0, 0xFF800000, 0x7F800000}},
        // 1/-0 = -inf, 1/+inf = +0; 1/sqrt: -4 and -inf the default NaN, +0
        // +inf, a quiet NaN itself.
        {"RCPPS signed zeros and infinities", 0x1F80, {}, {0x80000000, 0, 0x7F800000, 0xFF800000}, {0x0F, 0x53, 0xC1},
         Check::Xmm0, {0xFF800000, 0x7F800000, 0, 0x80000000}},
        {"RSQRTPS negatives", 0x1F80, {}, {0xC0800000, 0x7FC00000, 0, 0xFF800000}, {0x0F, 0x52, 0xC1}, Check::Xmm0,
         {0xFFC00000, 0x7FC00000, 0x7F800000, 0xFFC00000}},
        // ROUNDPS by imm8 (nearest, down, up, toward zero) and by MXCSR.RC
        // (imm8 bit 2) on 1.5, 2.5, -2.5, -0.5; ROUNDSS keeps the upper
        // three dwords of the destination.
        {"ROUNDPS nearest", 0x1F80, {}, {kOnePointFive, kTwoPointFive, kMinusTwoPointFive, 0xBF000000},
         {0x66, 0x0F, 0x3A, 0x08, 0xC1, 0x00}, Check::Xmm0, {0x40000000, 0x40000000, 0xC0000000, 0x80000000}},
        {"ROUNDPS down", 0x1F80, {}, {kOnePointFive, kTwoPointFive, kMinusTwoPointFive, 0xBF000000},
         {0x66, 0x0F, 0x3A, 0x08, 0xC1, 0x01}, Check::Xmm0, {0x3F800000, 0x40000000, 0xC0400000, 0xBF800000}},
        {"ROUNDPS up", 0x1F80, {}, {kOnePointFive, kTwoPointFive, kMinusTwoPointFive, 0xBF000000},
         {0x66, 0x0F, 0x3A, 0x08, 0xC1, 0x02}, Check::Xmm0, {0x40000000, 0x40400000, 0xC0000000, 0x80000000}},
        {"ROUNDPS toward zero", 0x1F80, {}, {kOnePointFive, kTwoPointFive, kMinusTwoPointFive, 0xBF000000},
         {0x66, 0x0F, 0x3A, 0x08, 0xC1, 0x03}, Check::Xmm0, {0x3F800000, 0x40000000, 0xC0000000, 0x80000000}},
        {"ROUNDPS by MXCSR down", 0x3F80, {}, {kOnePointFive, kTwoPointFive, kMinusTwoPointFive, 0xBF000000},
         {0x66, 0x0F, 0x3A, 0x08, 0xC1, 0x04}, Check::Xmm0, {0x3F800000, 0x40000000, 0xC0400000, 0xBF800000}},
        {"ROUNDSS up", 0x1F80, {1, 2, 3, 4}, {kMinusTwoPointFive, 5, 6, 7}, {0x66, 0x0F, 0x3A, 0x0A, 0xC1, 0x02},
         Check::Xmm0, {0xC0000000, 2, 3, 4}},
        {"ROUNDSS by MXCSR toward zero", 0x7F80, {1, 2, 3, 4}, {kTwoPointFive, 5, 6, 7},
         {0x66, 0x0F, 0x3A, 0x0A, 0xC1, 0x04}, Check::Xmm0, {0x40000000, 2, 3, 4}},
        // The guest's rounding reaches the routine: 1 + 1.5 ulp/2 is 1 under
        // round toward zero after LDMXCSR (the nearest value is 1 + 1 ulp).
        {"LDMXCSR 0x7F80; ADDPS", 0x1F80, {kOne, kOne, kOne, kOne}, {0x33C00000, 0x33C00000, 0, 0},
         {0xC7, 0x07, 0x80, 0x7F, 0, 0, 0x0F, 0xAE, 0x17, 0x0F, 0x58, 0xC1}, Check::Xmm0,
         {kOne, kOne, kOne, kOne}},
        {"ADDPS nearest", 0x1F80, {kOne, kOne, kOne, kOne}, {0x33C00000, 0x33C00000, 0, 0}, {0x0F, 0x58, 0xC1},
         Check::Xmm0, {0x3F800001, 0x3F800001, kOne, kOne}},
    };
    for (const Special& c : cases) {
        extraSetup = [this, &c] {
            std::memcpy(X86VectorFile, c.xmm0, 16);
            std::memcpy(X86VectorFile + kVectorRegisterBytes, c.xmm1, 16);
            std::memcpy(X86VectorFile + 2 * kVectorRegisterBytes, c.xmm1, 16);
            X86Mxcsr = c.mxcsr;
            for (u32 k = 0; k < 4; ++k) {
                machine->Put<u32>(kData + 0xA0 + 4 * k, c.xmm0[k]);
                machine->Put<u32>(kData + 0xB0 + 4 * k, c.xmm1[k]);
            }
        };
        for (Mode m : {Mode::Paged32, Mode::Long64}) {
            for (bool translate : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " in " + guest::ModeName(m) + (translate ? ", translated" : ""));
                seed = ++runs * 0x5EED;
                // Each pass loads XMM0-2 again ([eDI+20h], [eDI+30h]), so
                // the passes run on chains give the first pass's values.
                u32 top = 0;
                const Bytes code = Loop(m, Cat({{0x0F, 0x10, 0x47, 0x20, 0x0F, 0x10, 0x4F, 0x30, 0x0F, 0x10, 0x57, 0x30},
                                                c.code}),
                                        3, &top);
                // Translated: again on the chains the first run built.
                Outcome o = Run(m, code, translate);
                if (translate) {
                    o = Run(m, code, true, 0x0801, 100000, true);
                    EXPECT_TRUE(IsHead(top)) << "not translated";
                }
                u32 got[4] = {};
                switch (c.check) {
                case Check::Xmm0: std::memcpy(got, X86VectorFile, 16); break;
                case Check::Eax: got[0] = static_cast<u32>(o.gpr[0]); break;
                case Check::Flags:
                    got[0] = o.gpr[0] & 0xFF;
                    got[1] = o.gpr[3] & 0xFF;
                    got[2] = o.gpr[2] & 0xFF;
                    break;
                }
                for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], c.expect[k]) << std::hex << "dword " << k;
                // The host's MXCSR is its own again whatever the guest loaded.
                EXPECT_EQ(_mm_getcsr() & 0xFFC0, 0x1F80u);
            }
        }
    }
}

}  // namespace
