#include "jit/speed/block_memory.h"

#include <cstddef>

#include "cpu/core/code_cache.h"
#include "jit/cache/chain_builder.h"
#include "jit/decode/translation_state.h"
#include "jit/onebyte/driver.h"
#include "jit/speed/host_state.h"
#include "jit/switches.h"

namespace jit {

bool JitTakesMemoryHere(JitInsn& insn) {
    const bool on = !JitBlockMemoryDisabled();
    if (!insn.firstInBlock && !on) return false;
    insn.insideBlock = on;
    return true;
}

bool JitTakesCallsHere(JitInsn& insn) { return JitTakesMemoryHere(insn); }

namespace {
JitInsideBlock* s_building = nullptr;
}  // namespace

Label JitRepeatExit(Emitter& e) { return s_building->RepeatExit(e); }

Label JitInsideBlock::RepeatExit(Emitter& e) {
    Site& s = sites_[count_];
    if (!s.repeatExit) {
        s.repeatExit = true;
        s.repeat = e.NewLabel();
        ++repeats_;
    }
    return s.repeat;
}

void JitInsideBlock::EmitCutTest(Emitter& e, Label cutExit) const {
    e.Mov(reg::rax, Rm(JIT_CELL(JitCurEntry)));
    e.MovImm(reg::rdx, static_cast<i64>(chainCode_));
    e.Cmp(BaseDisp(reg::kRax, static_cast<i32>(offsetof(CodeCacheEntry, Handler))), reg::rdx);
    e.Jcc(Cond::Ne, cutExit, Reach::Near);
}

void JitInsideBlock::EmitGiveBack(Emitter& e, u32 cyclesKept, u32 bytesBefore, bool tail) const {
    JitEmitLeaveChain(e, chainBytes_ + bytesBefore, chainCycles_ + cyclesKept, tail);
}

// The budget compared with the block's figure, which the chain builder
// raises to the chain's largest.
void JitInsideBlock::EmitFigureTest(Emitter& e, u32 lastCycles) const {
    e.Cmp(Rm(JIT_CELL(CpuCycleBudget)), 4, 0x7FFFFFFF);
    e.PatchImm(e.Position(), 4, chainCycles_ + lastCycles);
    if (JitChainTestsOnce()) JitNoteChainFigure(e.Position());
}

void JitInsideBlock::EmitColdTests(Emitter& e, const Site& s, u32 lastCycles) const {
    e.Bind(s.coldTests);
    e.MovImm(Rm(JIT_CELL(JitBracketedCallRan)), 1, 0);
    if (!s.keepsFlags) {
        if (s.cutTest) EmitCutTest(e, s.cutExit);
        EmitFigureTest(e, lastCycles);
        e.Jcc(Cond::Le, s.budgetExit, Reach::Near);
        e.Jmp(s.back, Reach::Near);
        return;
    }
    // The host flags hold guest flags here, and so they do back at `back`:
    // the stack keeps them while the tests run, and either exit takes them
    // back first, then leaves as the others do.
    JitHostState* host = e.HostState();
    const JitHostState::State held = host->Current();
    const Label cut = e.NewLabel(), budget = e.NewLabel();
    {
        const JitHostState::Unseen unseen(host);
        e.Pushfq();
        if (s.cutTest) EmitCutTest(e, cut);
        EmitFigureTest(e, lastCycles);
        e.Jcc(Cond::Le, budget, Reach::Near);
        e.Popfq();
        e.Jmp(s.back, Reach::Near);
    }
    auto toExit = [&](Label from, Label exit) {
        {
            const JitHostState::Unseen unseen(host);
            e.Bind(from);
            e.Popfq();
        }
        host->Adopt(e, held);
        e.Jmp(exit, Reach::Near);
    };
    if (s.cutTest) toExit(cut, s.cutExit);
    toExit(budget, s.budgetExit);
}

void JitInsideBlock::EmitCutRest(Emitter& e, u32 rest) {
    e.Add(Rm(JIT_CELL(CpuCycleBudget)), 4, rest);
    e.MovImm(Rm(JIT_CELL(JitCodePos)), 4, kJitNoPosition);
    e.Ret();
}

void JitInsideBlock::Start(bool on, u32 chainCycles, u32 chainBytes, const void* chainCode, u8 ripWidth) {
    on_ = on;
    exact_ = false;
    chainCycles_ = chainCycles;
    chainBytes_ = chainBytes;
    chainCode_ = reinterpret_cast<u64>(chainCode);
    ripWidth_ = ripWidth;
    count_ = 0;
    repeats_ = 0;
    keeping_ = 0;
    JitSetBracketRestStores(on);
    g_jitTranslation.JitRipDispEnd = 0;
    g_jitTranslation.JitBuildingInsideBlock = on;
    s_building = this;
}

JitInsideBlock::~JitInsideBlock() {
    if (s_building != this) return;
    s_building = nullptr;
    g_jitTranslation.JitBuildingInsideBlock = false;
}

void JitInsideBlock::BeforeInsn(Emitter& e, const JitInsn& insn) {
    Site& s = sites_[count_];
    s = Site{};
    s.bytesBefore = insn.blockBytesBefore;
    s.cyclesBefore = insn.cyclesBefore;
    s.bracketFirst = JitBracketedCallCount();
    s.testedFirst = JitTestedCallCount();
    // The block's own budget test covers its first instruction.
    if ((!on_ && !exact_) || count_ == 0) return;
    const Site& previous = sites_[count_ - 1];
    const bool called = on_ && previous.testedEnd != previous.testedFirst;
    if (!called && !exact_) return;
    if (!JitSlowPathTestsDisabled() && !exact_) {
        // The tests run at the block's end, only when a call ran.
        s.cold = true;
        s.coldTests = e.NewLabel();
        s.back = e.NewLabel();
        s.budgetTest = true;
        s.budgetExit = e.NewLabel();
        s.cutTest = chainCode_ != 0;
        if (s.cutTest) s.cutExit = e.NewLabel();
        const JitHostState* host = e.HostState();
        s.keepsFlags = host != nullptr && host->PendingFlags() != 0;
        if (s.keepsFlags) {
            ++keeping_;
            e.Movzx(reg::ecx, Rm(JIT_CELL(JitBracketedCallRan)), 1);
            e.JnzRcx(s.coldTests);
        } else {
            e.Cmp(Rm(JIT_CELL(JitBracketedCallRan)), 1, 0);
            e.Jcc(Cond::Ne, s.coldTests, Reach::Near);
        }
        e.Bind(s.back);
        return;
    }
    if (chainCode_ != 0 && called) {
        s.cutTest = true;
        s.cutExit = e.NewLabel();
        EmitCutTest(e, s.cutExit);
    }
    // A routine may have charged cycles: the budget must still exceed what
    // the chain charges before the block's last instruction (known when the
    // block ends), or before this one.
    s.budgetTest = true;
    s.exact = exact_;
    s.budgetExit = e.NewLabel();
    e.Cmp(Rm(JIT_CELL(CpuCycleBudget)), 4, 0x7FFFFFFF);
    s.budgetImmEnd = e.Position();
    e.Jcc(Cond::Le, s.budgetExit, Reach::Near);
}

void JitInsideBlock::DropInsn(Emitter& e, size_t testsStart) {
    e.Rewind(testsStart);
    g_jitTranslation.JitRipDispEnd = 0;
    Site& s = sites_[count_];
    if (s.repeatExit) {
        s.repeatExit = false;
        --repeats_;
    }
    if (s.keepsFlags) {
        s.keepsFlags = false;
        --keeping_;
    }
}

void JitInsideBlock::AfterInsn(u32 cycles) {
    Site& s = sites_[count_];
    s.cyclesThrough = cycles;
    s.bracketEnd = JitBracketedCallCount();
    s.testedEnd = JitTestedCallCount();
    JitTranslationState& t = g_jitTranslation;
    s.ripDispEnd = t.JitRipDispEnd;
    s.ripDisp = t.JitRipDisp;
    t.JitRipDispEnd = 0;
    ++count_;
}

void JitInsideBlock::Finish(Emitter& e, u32 blockLength, u32 blockCycles) {
    if (!on_ && !exact_) return;
    for (u32 k = 0; k < count_; ++k) {
        const Site& s = sites_[k];
        if (s.ripDispEnd == 0) continue;
        const u32 end = k + 1 < count_ ? sites_[k + 1].bytesBefore : blockLength;
        e.PatchImm(s.ripDispEnd, 4, static_cast<u32>(s.ripDisp - static_cast<i32>(blockLength - end)));
    }
    bool exits = false;
    const u32 lastCycles = count_ != 0 ? sites_[count_ - 1].cyclesBefore : 0;
    for (u32 k = 0; k < count_; ++k) {
        const Site& s = sites_[k];
        if (on_) {
            for (u32 b = s.bracketFirst; b < s.bracketEnd; ++b)
                JitSetBracketExit(b, static_cast<u8>(blockLength - s.bytesBefore), blockCycles - s.cyclesThrough);
        }
        if (s.budgetTest && !s.cold)
            e.PatchImm(s.budgetImmEnd, 4, chainCycles_ + (s.exact ? s.cyclesBefore : lastCycles));
        exits = exits || s.budgetTest || s.cutTest || s.repeatExit;
    }
    if (!exits) return;
    // The tests and exits run out of line; each leaves by a jump or a RET.
    const Label end = e.NewLabel();
    e.BeginCold(end);
    for (u32 k = 0; k < count_; ++k) {
        const Site& s = sites_[k];
        const u32 back = blockLength - s.bytesBefore;
        if (s.cold) EmitColdTests(e, s, lastCycles);
        if (s.budgetTest) {
            // Before the instruction: it and what follows are given back.
            e.Bind(s.budgetExit);
            e.Sub(Rm(JIT_CELL(X86Rip)), ripWidth_, back);
            EmitGiveBack(e, s.cyclesBefore, s.bytesBefore, true);
        }
        if (s.cutTest) {
            e.Bind(s.cutExit);
            e.Sub(Rm(JIT_CELL(X86Rip)), ripWidth_, back);
            EmitCutRest(e, blockCycles - s.cyclesBefore);
        }
        if (s.repeatExit) {
            // The instruction ran (its chunk charged its cycles): what
            // follows it is given back. Only a later one than the chain's
            // head, or one in a tail's block, is run again in the chain's
            // tail.
            e.Bind(s.repeat);
            e.Sub(Rm(JIT_CELL(X86Rip)), ripWidth_, back);
            const Label cut = e.NewLabel();
            if (chainCode_ != 0) EmitCutTest(e, cut);
            EmitGiveBack(e, s.cyclesThrough, s.bytesBefore, exact_ || chainBytes_ + s.bytesBefore != 0);
            if (chainCode_ != 0) {
                e.Bind(cut);
                EmitCutRest(e, blockCycles - s.cyclesThrough);
            }
        }
    }
    e.EndCold(end, false);
    e.Bind(end);
}

}  // namespace jit
