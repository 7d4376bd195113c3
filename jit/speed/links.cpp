#include "jit/speed/links.h"

#include <cstddef>

#include "cpu/access/access.h"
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
        e.Call(AsRoutine(&JitLinkAcrossPages));
        e.Test(reg::al, reg::al);
        e.Jcc(Cond::E, stay, Reach::Short);
        e.Mov(reg::rdi, Rm(JIT_CELL(JitLinkHandler)));
        e.JmpReg(reg::rdi);
    }
    e.Bind(stay);
}

namespace {

// The pass's charge: the head's cycles off the budget, which must still
// exceed `figure`, else to `stay`. The branch stands last in the chain's
// last block, so the head's cycles are the chain's through this block,
// which its end completes.
void EmitLoopCharge(Emitter& e, u32 figure, Label stay) {
    constexpr Reg r8d = D(8);
    e.Mov(r8d, Rm(JIT_CELL(CpuCycleBudget)));
    e.Sub(Rm(r8d), 4, 0x7FFFFFFF);
    JitPatchChainCyclesAtBlockEnd(e.Position());
    e.Cmp(Rm(r8d), 4, figure);
    e.Jcc(Cond::Le, stay, Reach::Near);
    e.Mov(Rm(JIT_CELL(CpuCycleBudget)), r8d);
}

}  // namespace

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
    // Past the first block's prologue RIP is the head's plus that block's
    // length; the branch ends the first block when it stands in it.
    const bool pastPrologue = !JitLoopTestsDisabled() && loop.bodyPastRip != 0 &&
                              (loop.inFirstBlock || loop.firstLength != 0);
    const u64 firstLength = loop.inFirstBlock ? distance : loop.firstLength;

    const Label slow = e.NewLabel(), full = e.NewLabel(), go = e.NewLabel();
    JitHostState* host = e.HostState();
    // Flags the head's first instruction writes before anything can see
    // them are not written back.
    if (host != nullptr) host->DropFlags(e, loop.deadAtHead);
    if (pastPrologue) {
        // A pass that called no bracketed routine (the exit information is
        // still the 0 the last loop back or the chain's entry left) changed
        // none of what the full tests look at but the event flag, which
        // another thread sets: with it, the builder's run and TF (the first
        // pass of a chain run may come with either) the budget decides.
        e.Movzx(reg::eax, Rm(CellPlus(JIT_CELL(X86Rflags), 1)), 1);
        e.And(Rm(reg::eax), 4, 1);
        e.Or(reg::al, Rm(JIT_CELL(JitTranslating)));
        e.Or(reg::al, Rm(JIT_CELL(CpuLeaveBlockFlag)));
        e.Or(reg::eax, Rm(JIT_CELL(JitExitInfo)));
        e.Jcc(Cond::Ne, full, Reach::Near);
        EmitLoopCharge(e, figure, slow);
        e.Bind(go);
        if (distance != firstLength) e.Sub(Rm(JIT_CELL(X86Rip)), loop.ripWidth, static_cast<i64>(distance - firstLength));
        if (host != nullptr) host->ConformToLoopBody(e);
        e.JmpAddress(loop.bodyPastRip);
        e.Bind(full);
    }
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
    EmitLoopCharge(e, figure, slow);
    e.MovImm(Rm(JIT_CELL(JitExitInfo)), 4, 0);
    if (pastPrologue) {
        e.Jmp(go, Reach::Near);
    } else {
        e.Sub(Rm(JIT_CELL(X86Rip)), loop.ripWidth, static_cast<i64>(distance));
        if (host != nullptr) host->ConformToLoopBody(e);
        e.JmpAddress(loop.bodyEntry);
    }
    e.Bind(slow);
}

bool JitHeadClosesALoop(u32 headPos) {
    if (JitLinksDisabled() || JitChainingDisabled() || JitLoopTestsDisabled() || JitRegistersDisabled()) return false;
    const CodePageRecord* record = g_x86.JitCurPage;
    const CodeCacheEntry* head = g_x86.JitCurEntry;
    if (record == nullptr || head == nullptr) return false;
    const CodeCacheEntry* const entries = head - headPos;
    const u32 limit = g_x86.JitCodePageLimit;
    const bool longMode = g_x86.X86LongSubMode > 0;
    u32 at = headPos;
    for (u32 n = 0; n < kJitMaxBlockInsns && at < limit; ++n) {
        const CodeCacheEntry& e = entries[at];
        u32 length = e.Length;
        if (n == 0) {
            // The builder has cleared the head's length: the next byte the
            // interpreter ran an instruction at ends it.
            length = 1;
            while (length < 15 && at + length < limit && entries[at + length].Length == 0) ++length;
        }
        // Behind the head, bytes the interpreter ran and nothing covers.
        if ((n != 0 && e.Handler != JitStubTranslate) || length == 0 || length > 15 || at + length > limit) return false;
        u8 bytes[16] = {};
        X86ReadPhysical(record->base + at, length, bytes, true);
        u32 i = 0;
        while (i < length && (bytes[i] == 0x66 || bytes[i] == 0x67 || (longMode && (bytes[i] & 0xF0) == 0x40))) ++i;
        if (i < length) {
            const u8 op = bytes[i];
            const bool twoByte = op == 0x0F && i + 1 < length && (bytes[i + 1] & 0xF0) == 0x80;
            const bool branch = (op & 0xF0) == 0x70 || op == 0xEB || op == 0xE9 || (op >= 0xE0 && op <= 0xE3) || twoByte;
            const u32 dispAt = i + (twoByte ? 2 : 1);
            const u32 dispBytes = length - dispAt;
            if (branch && (dispBytes == 1 || dispBytes == 2 || dispBytes == 4)) {
                i64 rel = static_cast<i8>(bytes[dispAt]);
                if (dispBytes == 2) rel = static_cast<i16>(bytes[dispAt] | bytes[dispAt + 1] << 8);
                if (dispBytes == 4)
                    rel = static_cast<i32>(bytes[dispAt] | bytes[dispAt + 1] << 8 | bytes[dispAt + 2] << 16 |
                                           static_cast<u32>(bytes[dispAt + 3]) << 24);
                return static_cast<i64>(at + length) + rel == static_cast<i64>(headPos);
            }
        }
        at += length;
    }
    return false;
}

}  // namespace jit
