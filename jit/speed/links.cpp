#include "jit/speed/links.h"

#include <cstddef>

#include "cpu/core/code_cache.h"
#include "jit/onebyte/switches.h"

namespace jit {

namespace {

constexpr i32 kEntryLink = static_cast<i32>(offsetof(CodeCacheEntry, Link));
constexpr i32 kEntryHandler = static_cast<i32>(offsetof(CodeCacheEntry, Handler));
constexpr i32 kEntryCycles = static_cast<i32>(offsetof(CodeCacheEntry, Cycles));
constexpr i32 kEntryLength = static_cast<i32>(offsetof(CodeCacheEntry, Length));

}  // namespace

void JitEmitChainLink(Emitter& e) {
    if (JitLinksDisabled() || JitChainingDisabled()) return;
    constexpr Reg r8d = D(8), r9q = Q(9);
    const Label stay = e.NewLabel();
    // The runner looks at events, faults and aborts between chains.
    e.Cmp(Rm(JIT_CELL(JitTranslating)), 1, 0);
    e.Jcc(Cond::Ne, stay, Reach::Near);
    e.Cmp(Rm(JIT_CELL(CpuLeaveBlockFlag)), 1, 0);
    e.Jcc(Cond::Ne, stay, Reach::Near);
    e.Cmp(Rm(JIT_CELL(X86InstructionAborted)), 1, 0);
    e.Jcc(Cond::Ne, stay, Reach::Near);
    e.Cmp(Rm(JIT_CELL(X86PendingExceptionStack.topVector)), 4, 0);
    e.Jcc(Cond::Ge, stay, Reach::Near);
    // ecx: the next position, r8d: the budget after the chain's charge.
    e.Mov(reg::rax, Rm(JIT_CELL(JitCurEntry)));
    e.Movzx(reg::ecx, BaseDisp(reg::kRax, kEntryLength), 1);
    e.Add(reg::ecx, Rm(JIT_CELL(JitCodePos)));
    e.Cmp(reg::ecx, Rm(JIT_CELL(JitCodePageLimit)));
    e.Jcc(Cond::Ae, stay, Reach::Near);
    e.Movzx(reg::edx, BaseDisp(reg::kRax, kEntryCycles), 2);
    e.Mov(r8d, Rm(JIT_CELL(CpuCycleBudget)));
    e.Sub(r8d, Rm(reg::edx));
    e.Jcc(Cond::Le, stay, Reach::Near);
    // rsi: the entry there, rdi: its handler.
    e.Mov(D(reg::kRsi), Rm(reg::ecx));
    e.MovImm(r9q, static_cast<i64>(sizeof(CodeCacheEntry)));
    e.Imul(reg::rsi, Rm(r9q));
    e.Add(reg::rsi, Rm(JIT_CELL(JitPageEntries)));
    e.Cmp(BaseDisp(reg::kRsi, kEntryLink), reg::rsi);
    e.Jcc(Cond::Ne, stay, Reach::Near);
    e.Mov(reg::rdi, BaseDisp(reg::kRsi, kEntryHandler));
    for (CodeCacheHandler stub : {X86StubInterpretOne, JitStubTranslate, JitStubRetranslate, JitStubInterpretModified}) {
        e.MovImm(r9q, static_cast<i64>(reinterpret_cast<u64>(stub)));
        e.Cmp(reg::rdi, Rm(r9q));
        e.Jcc(Cond::E, stay, Reach::Near);
    }
    e.Mov(Rm(JIT_CELL(CpuCycleBudget)), r8d);
    e.Mov(Rm(JIT_CELL(JitCodePos)), reg::ecx);
    e.Mov(Rm(JIT_CELL(JitCurEntry)), reg::rsi);
    e.MovImm(Rm(JIT_CELL(JitExitInfo)), 4, 0);
    e.JmpReg(reg::rdi);
    e.Bind(stay);
}

}  // namespace jit
