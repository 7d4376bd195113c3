#include "jit/speed/links.h"

#include <cstddef>

#include "cpu/core/code_cache.h"
#include "jit/onebyte/driver.h"
#include "jit/onebyte/switches.h"
#include "jit/speed/host_state.h"

namespace jit {

namespace {

constexpr i32 kEntryLink = static_cast<i32>(offsetof(CodeCacheEntry, Link));
constexpr i32 kEntryHandler = static_cast<i32>(offsetof(CodeCacheEntry, Handler));
constexpr i32 kEntryCycles = static_cast<i32>(offsetof(CodeCacheEntry, Cycles));
constexpr i32 kEntryLength = static_cast<i32>(offsetof(CodeCacheEntry, Length));

// Jumps to `stay` unless the runner would go on to the next entry without
// looking at anything: not inside the builder's run of a block, no abort,
// nothing pending, and the event flag clear or, with IF clear and the CPU
// not halted, standing for an interrupt request that must wait (the
// runner's quiet loop runs entries without looking at the flag then).
void EmitRunnerWouldGoOn(Emitter& e, Label stay) {
    const Label flagSeen = e.NewLabel();
    e.Cmp(Rm(JIT_CELL(JitTranslating)), 1, 0);
    e.Jcc(Cond::Ne, stay, Reach::Near);
    e.Cmp(Rm(JIT_CELL(X86InstructionAborted)), 1, 0);
    e.Jcc(Cond::Ne, stay, Reach::Near);
    e.Cmp(Rm(JIT_CELL(X86PendingExceptionStack.topVector)), 4, 0);
    e.Jcc(Cond::Ge, stay, Reach::Near);
    e.Cmp(Rm(JIT_CELL(CpuLeaveBlockFlag)), 1, 0);
    e.Jcc(Cond::E, flagSeen, Reach::Short);
    e.Test(Rm(CellPlus(JIT_CELL(X86Rflags), 1)), 1, 0x02);
    e.Jcc(Cond::Ne, stay, Reach::Near);
    e.Cmp(Rm(JIT_CELL(X86Halted)), 1, 0);
    e.Jcc(Cond::Ne, stay, Reach::Near);
    e.Bind(flagSeen);
}

u32 s_nextSite = 0;

template <typename T>
i32 SiteField(T JitLinkSite::*field) {
    static const JitLinkSite probe{};
    return static_cast<i32>(reinterpret_cast<const u8*>(&(probe.*field)) - reinterpret_cast<const u8*>(&probe));
}

// The link of a site, while everything it was made under stands (CS:RIP,
// the TLB epoch, the CS generation, the code cache epoch, the record valid
// for the same page, the entry still heading the same chain) and the
// budget covers the ending chain: as JitLinkAcrossPages leaves the
// runner's state, then on to the chain. Anything else goes to `miss`, a
// spent budget to `stay`.
void EmitSiteLink(Emitter& e, JitLinkSite* site, bool longMode, Label miss, Label stay) {
    constexpr Reg r8d = D(8), r9d = D(9);
    e.MovImm(reg::rsi, static_cast<i64>(reinterpret_cast<u64>(site)));
    if (longMode) {
        e.Mov(reg::rax, Rm(JIT_CELL(X86Rip)));
    } else {
        e.Mov(reg::eax, Rm(JIT_CELL(X86Rip)));
        e.Add(reg::eax, Rm(JIT_CELL(X86SegCs.Base)));
    }
    e.Cmp(reg::rax, Rm(BaseDisp(reg::kRsi, SiteField(&JitLinkSite::linear))));
    e.Jcc(Cond::Ne, miss, Reach::Near);
    e.Mov(reg::rax, Rm(JIT_CELL(X86TlbEpoch)));
    e.Cmp(reg::rax, Rm(BaseDisp(reg::kRsi, SiteField(&JitLinkSite::tlbEpoch))));
    e.Jcc(Cond::Ne, miss, Reach::Near);
    e.Mov(reg::eax, Rm(JIT_CELL(X86SegCs.Generation)));
    e.Cmp(reg::eax, Rm(BaseDisp(reg::kRsi, SiteField(&JitLinkSite::csGeneration))));
    e.Jcc(Cond::Ne, miss, Reach::Near);
    e.MovImm(reg::rax, static_cast<i64>(reinterpret_cast<u64>(&JitCodeCacheEpoch)));
    e.Mov(reg::eax, Rm(BaseDisp(reg::kRax, 0)));
    e.Cmp(reg::eax, Rm(BaseDisp(reg::kRsi, SiteField(&JitLinkSite::codeEpoch))));
    e.Jcc(Cond::Ne, miss, Reach::Near);
    // rdx: the record, rcx: the entry, rdi: the chain.
    e.Mov(reg::rdx, Rm(BaseDisp(reg::kRsi, SiteField(&JitLinkSite::record))));
    e.Cmp(BaseDisp(reg::kRdx, static_cast<i32>(offsetof(CodePageRecord, valid))), 1, 0);
    e.Jcc(Cond::E, miss, Reach::Near);
    e.Mov(reg::rax, Rm(BaseDisp(reg::kRdx, static_cast<i32>(offsetof(CodePageRecord, base)))));
    e.Cmp(reg::rax, Rm(BaseDisp(reg::kRsi, SiteField(&JitLinkSite::base))));
    e.Jcc(Cond::Ne, miss, Reach::Near);
    e.Mov(reg::rcx, Rm(BaseDisp(reg::kRsi, SiteField(&JitLinkSite::target))));
    e.Cmp(BaseDisp(reg::kRcx, kEntryLink), reg::rcx);
    e.Jcc(Cond::Ne, miss, Reach::Near);
    e.Mov(reg::rdi, Rm(BaseDisp(reg::kRsi, SiteField(&JitLinkSite::handler))));
    e.Cmp(BaseDisp(reg::kRcx, kEntryHandler), reg::rdi);
    e.Jcc(Cond::Ne, miss, Reach::Near);
    // r8d: the budget after the ending chain's charge.
    e.Mov(reg::rax, Rm(JIT_CELL(JitCurEntry)));
    e.Movzx(r9d, BaseDisp(reg::kRax, kEntryCycles), 2);
    e.Mov(r8d, Rm(JIT_CELL(CpuCycleBudget)));
    e.Sub(r8d, Rm(r9d));
    e.Jcc(Cond::Le, stay, Reach::Near);
    e.Mov(Rm(JIT_CELL(CpuCycleBudget)), r8d);
    e.MovImm(Rm(JIT_CELL(JitBlockMayContinue)), 1, 0);
    e.Mov(Rm(JIT_CELL(JitCurPage)), reg::rdx);
    e.Mov(reg::rax, Rm(BaseDisp(reg::kRdx, static_cast<i32>(offsetof(CodePageRecord, entries)))));
    e.Mov(Rm(JIT_CELL(JitPageEntries)), reg::rax);
    e.Mov(reg::eax, Rm(BaseDisp(reg::kRsi, SiteField(&JitLinkSite::position))));
    e.Mov(Rm(JIT_CELL(JitCodePos)), reg::eax);
    e.Mov(Rm(JIT_CELL(JitCurEntry)), reg::rcx);
    e.MovImm(Rm(JIT_CELL(JitExitInfo)), 4, 0);
    e.Add(Rm(JIT_CELL(JitLinkSiteHits)), 8, 1);
    e.JmpReg(reg::rdi);
}

}  // namespace

void JitEmitChainLink(Emitter& e) {
    if (JitLinksDisabled() || JitChainingDisabled()) return;
    constexpr Reg r8d = D(8), r9q = Q(9);
    const Label stay = e.NewLabel(), across = e.NewLabel();
    const bool acrossPages = !JitJumpCacheDisabled();
    EmitRunnerWouldGoOn(e, stay);
    // ecx: the next position, r8d: the budget after the chain's charge.
    e.Mov(reg::rax, Rm(JIT_CELL(JitCurEntry)));
    e.Movzx(reg::ecx, BaseDisp(reg::kRax, kEntryLength), 1);
    e.Add(reg::ecx, Rm(JIT_CELL(JitCodePos)));
    e.Cmp(reg::ecx, Rm(JIT_CELL(JitCodePageLimit)));
    e.Jcc(Cond::Ae, acrossPages ? across : stay, Reach::Near);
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
    if (acrossPages) {
        // Another page (or a position the branch did not follow): the
        // runner's jump cache, whose record is checked on every pass.
        e.Bind(across);
        if (!JitLinkSitesDisabled()) {
            JitLinkSite* site = &g_x86.JitLinkSites[s_nextSite++ % kJitLinkSites];
            const Label miss = e.NewLabel();
            EmitSiteLink(e, site, g_x86.X86LongSubMode > 0, miss, stay);
            e.Bind(miss);
            e.MovImm(Rm(JIT_CELL(JitLinkSiteToFill)), 8, static_cast<i64>(reinterpret_cast<u64>(site)));
            e.Call(AsRoutine(&JitLinkAcrossPagesAtSite));
        } else {
            e.Call(AsRoutine(&JitLinkAcrossPages));
        }
        e.Test(reg::al, reg::al);
        e.Jcc(Cond::E, stay, Reach::Short);
        e.Mov(reg::rdi, Rm(JIT_CELL(JitLinkHandler)));
        e.JmpReg(reg::rdi);
    }
    e.Bind(stay);
}

void JitEmitLoopBack(Emitter& e, JitBranchWidth w, i32 displacement) {
    if (JitLinksDisabled() || JitChainingDisabled() || ((g_x86.X86Rflags >> 8) & 1)) return;
    const JitChainLoop& loop = JitCurrentChainLoop();
    const JitInsn* insn = JitCurrentInsn();
    if (loop.bodyEntry == 0 || insn == nullptr || g_x86.JitChainCodeStart == nullptr || g_x86.JitCurEntry == nullptr)
        return;
    const u64 end = loop.blockRip + g_x86.JitCurEntry->Length;
    u64 target = end + static_cast<u64>(static_cast<i64>(displacement));
    if (w == JitBranchWidth::W16) target &= 0xFFFF;
    if (w == JitBranchWidth::W32) target &= 0xFFFFFFFF;
    if (target != loop.headRip) return;
    u64 distance = end - loop.headRip;
    if (loop.ripWidth == 2) distance &= 0xFFFF;
    if (loop.ripWidth == 4) distance &= 0xFFFFFFFF;
    if (distance == 0 || distance >= g_x86.JitCodePageLimit) return;
    // The first block's budget test, made here: the branch stands last in
    // its block, so inside the first block its figure is the cycles before
    // the branch.
    const u32 figure = loop.inFirstBlock ? insn->cyclesBefore : loop.headFigure;

    constexpr Reg r8d = D(8);
    const Label slow = e.NewLabel();
    JitHostState* host = e.HostState();
    // Flags the head's first instruction writes before anything can see
    // them are not written back.
    if (host != nullptr) host->DropFlags(e, loop.deadAtHead);
    EmitRunnerWouldGoOn(e, slow);
    e.Test(Rm(CellPlus(JIT_CELL(X86Rflags), 1)), 1, 1);
    e.Jcc(Cond::Ne, slow, Reach::Near);
    // A routine of the pass that left the entry walk (BreakExecution) moved
    // the position.
    e.Cmp(Rm(JIT_CELL(JitCodePos)), 4, loop.headPos);
    e.Jcc(Cond::Ne, slow, Reach::Near);
    if (g_x86.X86PagingOn) {
        e.Mov(reg::rax, Rm(JIT_CELL(X86TlbEpoch)));
        e.Cmp(reg::rax, Rm(JIT_CELL(JitEntryTlbEpoch)));
        e.Jcc(Cond::Ne, slow, Reach::Near);
    }
    e.Mov(reg::rax, Rm(JIT_CELL(JitCurEntry)));
    e.MovImm(reg::rdx, static_cast<i64>(reinterpret_cast<u64>(g_x86.JitChainCodeStart)));
    e.Cmp(BaseDisp(reg::kRax, kEntryHandler), reg::rdx);
    e.Jcc(Cond::Ne, slow, Reach::Near);
    e.Movzx(reg::edx, BaseDisp(reg::kRax, kEntryCycles), 2);
    e.Mov(r8d, Rm(JIT_CELL(CpuCycleBudget)));
    e.Sub(r8d, Rm(reg::edx));
    e.Cmp(Rm(r8d), 4, figure);
    e.Jcc(Cond::Le, slow, Reach::Near);
    e.Mov(Rm(JIT_CELL(CpuCycleBudget)), r8d);
    e.Sub(Rm(JIT_CELL(X86Rip)), loop.ripWidth, static_cast<i64>(distance));
    e.MovImm(Rm(JIT_CELL(JitExitInfo)), 4, 0);
    if (host != nullptr) host->ConformToLoopBody(e);
    e.JmpAddress(loop.bodyEntry);
    e.Bind(slow);
}

}  // namespace jit
