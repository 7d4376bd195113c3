#include "jit/speed/block_memory.h"

#include <cstddef>

#include "cpu/core/code_cache.h"
#include "jit/cache/chain_builder.h"
#include "jit/onebyte/switches.h"

namespace jit {

bool JitTakesMemoryHere(JitInsn& insn) {
    const bool on = !JitBlockMemoryDisabled();
    if (!insn.firstInBlock && !on) return false;
    insn.insideBlock = on;
    return true;
}

bool JitTakesCallsHere(JitInsn& insn) { return JitTakesMemoryHere(insn); }

void JitInsideBlock::EmitCutTest(Emitter& e, Label cutExit) const {
    e.Mov(reg::rax, Rm(JIT_CELL(JitCurEntry)));
    e.MovImm(reg::rdx, static_cast<i64>(chainCode_));
    e.Cmp(BaseDisp(reg::kRax, static_cast<i32>(offsetof(CodeCacheEntry, Handler))), reg::rdx);
    e.Jcc(Cond::Ne, cutExit, Reach::Near);
}

void JitInsideBlock::Start(bool on, u32 chainCycles, u32 chainBytes, const void* chainCode, u8 ripWidth) {
    on_ = on;
    chainCycles_ = chainCycles;
    chainBytes_ = chainBytes;
    chainCode_ = reinterpret_cast<u64>(chainCode);
    ripWidth_ = ripWidth;
    count_ = 0;
    JitSetBracketRestStores(on);
}

void JitInsideBlock::BeforeInsn(Emitter& e, const JitInsn& insn) {
    Site& s = sites_[count_];
    s = Site{};
    s.bytesBefore = insn.blockBytesBefore;
    s.cyclesBefore = insn.cyclesBefore;
    s.bracketFirst = JitBracketedCallCount();
    // The block's own budget test covers its first instruction.
    if (!on_ || count_ == 0) return;
    const Site& previous = sites_[count_ - 1];
    if (previous.bracketEnd == previous.bracketFirst) return;
    if (!JitSlowPathTestsDisabled()) {
        // The tests run at the block's end, only when a call ran.
        s.cold = true;
        s.coldTests = e.NewLabel();
        s.back = e.NewLabel();
        s.budgetTest = true;
        s.budgetExit = e.NewLabel();
        s.cutTest = chainCode_ != 0;
        if (s.cutTest) s.cutExit = e.NewLabel();
        e.Cmp(Rm(JIT_CELL(JitBracketedCallRan)), 1, 0);
        e.Jcc(Cond::Ne, s.coldTests, Reach::Near);
        e.Bind(s.back);
        return;
    }
    if (chainCode_ != 0) {
        s.cutTest = true;
        s.cutExit = e.NewLabel();
        EmitCutTest(e, s.cutExit);
    }
    // A routine may have charged cycles: the budget must still exceed what
    // the chain charges before the block's last instruction (known when the
    // block ends).
    s.budgetTest = true;
    s.budgetExit = e.NewLabel();
    e.Cmp(Rm(JIT_CELL(CpuCycleBudget)), 4, 0x7FFFFFFF);
    s.budgetImmEnd = e.Position();
    e.Jcc(Cond::Le, s.budgetExit, Reach::Near);
}

void JitInsideBlock::DropInsn(Emitter& e, size_t testsStart) {
    e.Rewind(testsStart);
}

void JitInsideBlock::AfterInsn(u32 cycles) {
    Site& s = sites_[count_];
    s.cyclesThrough = cycles;
    s.bracketEnd = JitBracketedCallCount();
    ++count_;
}

void JitInsideBlock::Finish(Emitter& e, u32 blockLength, u32 blockCycles) {
    if (!on_) return;
    bool exits = false;
    const u32 lastCycles = count_ != 0 ? sites_[count_ - 1].cyclesBefore : 0;
    for (u32 k = 0; k < count_; ++k) {
        const Site& s = sites_[k];
        for (u32 b = s.bracketFirst; b < s.bracketEnd; ++b)
            JitSetBracketExit(b, static_cast<u8>(blockLength - s.bytesBefore), blockCycles - s.cyclesThrough);
        if (s.budgetTest && !s.cold) e.PatchImm(s.budgetImmEnd, 4, chainCycles_ + lastCycles);
        exits = exits || s.budgetTest || s.cutTest;
    }
    if (!exits) return;
    const Label end = e.NewLabel();
    e.Jmp(end, Reach::Near);
    for (u32 k = 0; k < count_; ++k) {
        const Site& s = sites_[k];
        const u32 back = blockLength - s.bytesBefore;
        if (s.cold) {
            e.Bind(s.coldTests);
            e.MovImm(Rm(JIT_CELL(JitBracketedCallRan)), 1, 0);
            if (s.cutTest) EmitCutTest(e, s.cutExit);
            e.Cmp(Rm(JIT_CELL(CpuCycleBudget)), 4, chainCycles_ + lastCycles);
            e.Jcc(Cond::Le, s.budgetExit, Reach::Near);
            e.Jmp(s.back, Reach::Near);
        }
        if (s.budgetTest) {
            // The runner charges the head's totals: what this and the later
            // instructions and blocks hold is given back.
            e.Bind(s.budgetExit);
            e.Sub(Rm(JIT_CELL(X86Rip)), ripWidth_, back);
            e.Mov(reg::rax, Rm(JIT_CELL(JitCurEntry)));
            e.Movzx(reg::edx, BaseDisp(reg::kRax, static_cast<i32>(offsetof(CodeCacheEntry, Cycles))), 2);
            e.Sub(Rm(reg::edx), 4, chainCycles_ + s.cyclesBefore);
            e.Add(Rm(JIT_CELL(CpuCycleBudget)), reg::edx);
            e.Movzx(reg::edx, BaseDisp(reg::kRax, static_cast<i32>(offsetof(CodeCacheEntry, Length))), 1);
            e.Sub(Rm(reg::edx), 4, chainBytes_ + s.bytesBefore);
            e.Sub(Rm(JIT_CELL(JitCodePos)), reg::edx);
            e.MovImm(Rm(JIT_CELL(JitInterpretTail)), 1, 1);
            e.Ret();
        }
        if (s.cutTest) {
            // The cut gave back the later blocks; this block's rest is left.
            e.Bind(s.cutExit);
            e.Sub(Rm(JIT_CELL(X86Rip)), ripWidth_, back);
            e.Add(Rm(JIT_CELL(CpuCycleBudget)), 4, blockCycles - s.cyclesBefore);
            e.MovImm(Rm(JIT_CELL(JitCodePos)), 4, kJitNoPosition);
            e.Ret();
        }
    }
    e.Bind(end);
}

}  // namespace jit
