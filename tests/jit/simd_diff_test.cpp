// The SIMD translator against the interpreter (the fixture in
// jit/simd_diff.h): moves, fences, EMMS and the guards.
#include "jit/simd_diff.h"

using namespace jit;
using namespace onebyte_runs;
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
