#include "jit/speed/links.h"

#include <cstddef>
#include <cstring>

#include "cpu/core/code_cache.h"
#include "jit/cache/chain_builder.h"
#include "jit/cache/code_buffer.h"
#include "jit/cache/perf_map.h"
#include "jit/onebyte/driver.h"
#include "jit/switches.h"
#include "jit/speed/host_state.h"

namespace jit {

namespace {

constexpr i32 kEntryLink = static_cast<i32>(offsetof(CodeCacheEntry, Link));
constexpr i32 kEntryHandler = static_cast<i32>(offsetof(CodeCacheEntry, Handler));
constexpr i32 kEntryCycles = static_cast<i32>(offsetof(CodeCacheEntry, Cycles));
constexpr i32 kEntryLength = static_cast<i32>(offsetof(CodeCacheEntry, Length));

constexpr i32 kSlotLinear = static_cast<i32>(offsetof(JitLinkSlot, linear));
constexpr i32 kSlotStamp = static_cast<i32>(offsetof(JitLinkSlot, stamp));
constexpr i32 kSlotCode = static_cast<i32>(offsetof(JitLinkSlot, code));
constexpr i32 kSlotEntry = static_cast<i32>(offsetof(JitLinkSlot, entry));
constexpr i32 kSlotRecord = static_cast<i32>(offsetof(JitLinkSlot, record));
constexpr i32 kSlotEntries = static_cast<i32>(offsetof(JitLinkSlot, entries));
constexpr i32 kSlotPosition = static_cast<i32>(offsetof(JitLinkSlot, position));
constexpr i32 kSlotRecordIndex = static_cast<i32>(offsetof(JitLinkSlot, recordIndex));
constexpr i32 kSlotGeneration = static_cast<i32>(offsetof(JitLinkSlot, generation));
constexpr i32 kSlotCpl = static_cast<i32>(offsetof(JitLinkSlot, cpl));
static_assert(sizeof(CodeCacheEntry) == 24 && sizeof(JitLinkSlot) == 64);

// A direct link's patched parts, measured back from the end of its JE's
// rel32 (JitLinkSite): the generation's imm32 ends right before the JE.
constexpr u64 kDirectGenerationEnd = 6;

constexpr Reg r8d = D(8);

// To `go` when the event flag is clear or, with IF clear and the CPU not
// halted, stands for an interrupt request that must wait (the runner's
// quiet loop runs entries without looking at the flag then); on otherwise.
void EmitFlagWouldWait(Emitter& e, Label go, Reach reach) {
    const Label seen = e.NewLabel(), set = e.NewLabel();
    e.Cmp(Rm(JIT_CELL(CpuLeaveBlockFlag)), 1, 0);
    e.Jcc(Cond::Ne, set, Reach::Short);
    // Or parked by the runner's quiet loop: a routine may have set IF since.
    e.Cmp(Rm(JIT_CELL(JitLeaveParked)), 1, 0);
    e.Jcc(Cond::E, go, reach);
    e.Bind(set);
    e.Test(Rm(CellPlus(JIT_CELL(X86Rflags), 1)), 1, 0x02);
    e.Jcc(Cond::Ne, seen, Reach::Short);
    e.Cmp(Rm(JIT_CELL(X86Halted)), 1, 0);
    e.Jcc(Cond::E, go, reach);
    e.Bind(seen);
}

// Jumps to `stay` unless the runner would go on to the next entry without
// looking at anything: not inside the builder's run of a block, no abort,
// nothing pending, and the event flag one that waits.
void EmitRunnerWouldGoOn(Emitter& e, Label stay) {
    const Label goOn = e.NewLabel();
    e.Cmp(Rm(JIT_CELL(JitTranslating)), 1, 0);
    e.Jcc(Cond::Ne, stay, Reach::Near);
    e.Cmp(Rm(JIT_CELL(X86InstructionAborted)), 1, 0);
    e.Jcc(Cond::Ne, stay, Reach::Near);
    e.Cmp(Rm(JIT_CELL(X86PendingExceptionStack.topVector)), 4, 0);
    e.Jcc(Cond::Ge, stay, Reach::Near);
    EmitFlagWouldWait(e, goOn, Reach::Short);
    e.Jmp(stay, Reach::Near);
    e.Bind(goOn);
}

// The code chains share (exec addresses; 0: none) and the code cache it
// was emitted for.
struct SharedCode {
    u64 gate = 0;
    u64 routine[2] = {};  // legacy, 64-bit
    u64 directSlow = 0;
    u64 siteSlow = 0;
    u32 cacheEpoch = 0;
    const u8* buffer = nullptr;
} s_shared;

bool SharedCodeReady() { return s_shared.gate != 0 && s_shared.cacheEpoch == JitCodeCacheEpoch; }

// A call of a routine from shared code, which a site called: the stack
// stays aligned for it.
void EmitAlignedCall(Emitter& e, Routine routine) {
    e.Sub(Rm(Q(reg::kRsp)), 8, 8);
    e.Call(routine);
    e.Add(Rm(Q(reg::kRsp)), 8, 8);
}

// The budget in R8D left in JitLinkBudget, then a call of `routine`
// (JitLinkMiss, JitLinkDirect): RAX JitLinkHandler when it returns
// true, 0 otherwise and at `none`, bound here.
void EmitSlowCall(Emitter& e, Routine routine, Label none) {
    e.Mov(Rm(JIT_CELL(JitLinkBudget)), r8d);
    EmitAlignedCall(e, routine);
    e.Test(reg::al, reg::al);
    e.Jcc(Cond::E, none, Reach::Short);
    e.Mov(reg::rax, Rm(JIT_CELL(JitLinkHandler)));
    e.Ret();
    e.Bind(none);
    e.Xor(reg::eax, reg::eax);
    e.Ret();
}

// A pass is quiet when no bracketed routine ran since its chain was entered
// (the exit information still the 0 its entry left), outside the builder's
// run, with TF clear and the event flag clear or waiting for IF: then
// nothing else the runner looks at can have changed (aborts, exceptions,
// HLT and moves of the position come from routines only).
//
// EAX := the builder's run (unless the caller ORs in the word that holds
// it next), the exit information and TF, ORed (ZF: all clear).
void EmitQuietBits(Emitter& e, bool translating = true) {
    {
        // TF, which the flags the host may hold leave alone: they need not
        // be in X86Rflags before the load.
        const JitHostState::Unseen unseen(e.HostState());
        e.Movzx(reg::eax, Rm(CellPlus(JIT_CELL(X86Rflags), 1)), 1);
    }
    e.And(Rm(reg::eax), 4, 1);
    if (translating) e.Or(reg::al, Rm(JIT_CELL(JitTranslating)));
    e.Or(reg::eax, Rm(JIT_CELL(JitExitInfo)));
}

// The builder's run sits right behind the event flag: one word of both.
static_assert(offsetof(X86CpuState, JitTranslating) == offsetof(X86CpuState, CpuLeaveBlockFlag) + 1);

// EAX := the event flag and the builder's run (one word read) ORed with the
// exit information (ZF: all clear), a link's one test on its hot path.
void EmitHeldBits(Emitter& e) {
    e.Movzx(reg::eax, Rm(JIT_CELL(CpuLeaveBlockFlag)), 2);
    e.Or(reg::eax, Rm(JIT_CELL(JitExitInfo)));
}

// With the event flag set: to `waits` when IF is clear (the request waits
// and the CPU runs on), else on to the runner's full tests.
void EmitEventWaits(Emitter& e, Label waits, Reach reach) {
    // IF, which the flags the host may hold leave alone.
    const JitHostState::Unseen unseen(e.HostState());
    e.Test(Rm(CellPlus(JIT_CELL(X86Rflags), 1)), 1, 0x02);
    e.Jcc(Cond::E, waits, reach);
}

// With one of EmitHeldBits's set: to `full` when the builder's run or the
// exit information is; else, the event flag alone, as EmitEventWaits.
void EmitWhichHeld(Emitter& e, Label full, Label waits, Reach reach) {
    e.Movzx(reg::eax, Rm(JIT_CELL(JitTranslating)), 1);
    e.Or(reg::eax, Rm(JIT_CELL(JitExitInfo)));
    e.Jcc(Cond::Ne, full, Reach::Short);
    EmitEventWaits(e, waits, reach);
}

// EDX holds the chain's totals (cycles in bits 0-15, bytes in bits 16-23):
// to `none` unless the budget left after the chain's charge, in R8D, is
// positive.
void EmitCharge(Emitter& e, Label none, Reach reach = Reach::Near) {
    e.Movzx(reg::eax, Rm(reg::dx), 2);
    e.Mov(r8d, Rm(JIT_CELL(CpuCycleBudget)));
    e.Sub(r8d, Rm(reg::eax));
    e.Jcc(Cond::Le, none, reach);
}

// The same with the chain's cycles as an imm32, completed with the chain:
// EDX is left alone.
void EmitChainCharge(Emitter& e, Label none, Reach reach) {
    e.Mov(r8d, Rm(JIT_CELL(CpuCycleBudget)));
    const u32 placeholder = JitChainTotalsPlaceholder();
    e.Sub(Rm(r8d), 4, 0x7FFFFFFF);
    e.PatchImm(e.Position(), 4, placeholder);
    JitNoteChainTotals(e.Position(), placeholder, true);
    e.Jcc(Cond::Le, none, reach);
}

// To `none` unless the runner would go on (and, with `position`, the
// position is still ECX: a routine may have left the entry walk,
// BreakExecution) and the charge leaves budget. A quiet pass (no bracketed
// routine ran since the chain was entered: the exit information is still
// the 0 its entry left, outside the builder's run, the event flag clear or
// waiting for IF) changed nothing else the runner looks at (aborts,
// exceptions, HLT and moves of the position come from routines only): it
// is only charged.
void EmitGate(Emitter& e, Label none, bool position = false) {
    const Label charge = e.NewLabel(), full = e.NewLabel();
    EmitHeldBits(e);
    e.Jcc(Cond::E, charge, Reach::Short);
    EmitWhichHeld(e, full, charge, Reach::Short);
    e.Bind(full);
    EmitRunnerWouldGoOn(e, none);
    if (position) {
        e.Cmp(Rm(JIT_CELL(JitCodePos)), reg::ecx);
        e.Jcc(Cond::Ne, none, Reach::Near);
    }
    e.Bind(charge);
    EmitCharge(e, none);
}

// The gate, called with EDX the chain's totals and ECX the position the
// link was made for: AL 1 and ZF clear when the link may be taken (R8D the
// budget after it), else AL 0 and ZF set. The exit information is made 0
// for the chain a link enters (the seat does not store it; the runner
// makes it 0 when the link is not taken).
void EmitGateRoutine(Emitter& e) {
    const Label none = e.NewLabel();
    EmitGate(e, none, true);
    e.MovImm(Rm(JIT_CELL(JitExitInfo)), 4, 0);
    e.MovImm(Rm(reg::eax), 4, 1);
    e.Test(reg::eax, reg::eax);
    e.Ret();
    e.Bind(none);
    e.Xor(reg::eax, reg::eax);
    e.Ret();
}

// rcx := the linear address of CS:RIP.
void EmitCodeLinear(Emitter& e, bool longCode) {
    if (longCode) {
        e.Mov(reg::rcx, Rm(JIT_CELL(X86Rip)));
    } else {
        e.Mov(reg::ecx, Rm(JIT_CELL(X86Rip)));
        e.Add(reg::ecx, Rm(JIT_CELL(X86SegCs.Base)));
    }
}

constexpr i32 kPageGranule = static_cast<i32>(offsetof(JitLinkPage, granule));
constexpr i32 kPageStamp = static_cast<i32>(offsetof(JitLinkPage, stamp));
constexpr i32 kPageRecord = static_cast<i32>(offsetof(JitLinkPage, record));
constexpr i32 kPageCpl = static_cast<i32>(offsetof(JitLinkPage, cpl));

// To `miss` unless the slot's record generation and the CPL it was filled
// under hold. `slot(field)` is the field's operand.
template <typename SlotField>
void EmitSlotChecks(Emitter& e, SlotField slot, Label miss) {
    e.Movzx(reg::eax, slot(kSlotRecordIndex), 2);
    e.Mov(reg::eax, Rm(Mem{-1, reg::kRax, 2, static_cast<i32>(JIT_CELL(JitRecordGeneration).Address())}));
    e.Cmp(reg::eax, slot(kSlotGeneration));
    e.Jcc(Cond::Ne, miss, Reach::Near);
    // The fetch's privilege: a slot filled under another CPL may name a
    // page this one may not run.
    e.Movzx(reg::eax, Rm(JIT_CELL(X86Cpl)), 1);
    e.Cmp(reg::eax, slot(kSlotCpl));
    e.Jcc(Cond::Ne, miss, Reach::Near);
}

// Where a slot's hit enters: where the slot says (a hit under the stamp
// that filled it), or the chain's own code, whose key check and touch run
// (a slot that takes a new stamp).
enum class SlotEntry : u8 { Slot, Chain };

// The chain the slot names and its page made current (R8D the budget after
// the charge), RAX the code to enter by.
template <typename SlotField>
void EmitSlotEnter(Emitter& e, SlotField slot, SlotEntry entry = SlotEntry::Slot) {
    e.Mov(Rm(JIT_CELL(CpuCycleBudget)), r8d);
    e.Mov(reg::rax, slot(kSlotEntry));
    e.Mov(Rm(JIT_CELL(JitCurEntry)), reg::rax);
    e.Mov(reg::eax, slot(kSlotPosition));
    e.Mov(Rm(JIT_CELL(JitCodePos)), reg::eax);
    e.Mov(reg::rax, slot(kSlotRecord));
    e.Mov(Rm(JIT_CELL(JitCurPage)), reg::rax);
    e.Mov(reg::rax, slot(kSlotEntries));
    e.Mov(Rm(JIT_CELL(JitPageEntries)), reg::rax);
    e.MovImm(Rm(JIT_CELL(JitBlockMayContinue)), 1, 0);
    e.MovImm(Rm(JIT_CELL(JitExitInfo)), 4, 0);
    if (entry == SlotEntry::Chain) {
        e.Mov(reg::rax, slot(kSlotEntry));
        e.Mov(reg::rax, BaseDisp(reg::kRax, kEntryHandler));
        return;
    }
    e.Mov(reg::rax, slot(kSlotCode));
}

// The global stamp's mark picks the stamp a slot is compared with, so that
// one branch decides either way.
static_assert(offsetof(X86CpuState, JitGlobalLinkStamp) == offsetof(X86CpuState, JitLinkStamp) + 8);
static_assert(kJitGlobalLinkMark == 1ull << 63);

// A slot that names CS:RIP (rcx its linear address), R8D the budget after
// the charge: to `miss` unless it holds (the link stamp or, for a global
// code page, the global one, its record's generation and the CPL it was
// filled under), else the chain it names and its page made current and RAX
// its code. A stamp that differs goes to `stale` instead when it is given.
// RSI is clobbered.
template <typename SlotField>
void EmitSlotHit(Emitter& e, SlotField slot, Label miss, const Label* stale = nullptr) {
    e.Mov(reg::rax, slot(kSlotStamp));
    e.Mov(reg::rsi, reg::rax);
    e.Shr(Rm(reg::rsi), 8, 63);
    e.Cmp(reg::rax, Rm(Mem{-1, reg::kRsi, 3, static_cast<i32>(JIT_CELL(JitLinkStamp).Address())}));
    e.Jcc(Cond::Ne, stale ? *stale : miss, Reach::Near);
    EmitSlotChecks(e, slot, miss);
    EmitSlotEnter(e, slot);
}

// A slot that names CS:RIP (rcx its linear address) under an older stamp:
// it holds again, and takes the link stamp,
// when the link page of its address holds under the stamp for the slot's
// record and the current CPL (a miss found that granule of the linear
// address running that record's code since the stamp last moved) and the
// slot's own generation and CPL hold; then as EmitSlotHit, but entering by
// the chain's own code: this first entry under the stamp runs its key
// check and touch. To `miss` otherwise. RSI, RDI are clobbered.
template <typename SlotField>
void EmitSlotRestamp(Emitter& e, SlotField slot, Label miss) {
    e.Mov(reg::rax, Rm(JIT_CELL(JitLinkStamp)));
    e.Mov(reg::rsi, reg::rcx);
    e.Shr(Rm(reg::rsi), 8, 10);
    e.Mov(D(reg::kRdi), Rm(D(reg::kRsi)));
    e.And(Rm(D(reg::kRdi)), 4, kJitLinkPages - 1);
    e.Shl(Rm(D(reg::kRdi)), 4, 5);
    const i32 pages = static_cast<i32>(JIT_CELL(JitLinkPages).Address());
    auto page = [&](i32 field) { return BaseDisp(reg::kRdi, pages + field); };
    e.Cmp(reg::rsi, page(kPageGranule));
    e.Jcc(Cond::Ne, miss, Reach::Near);
    e.Cmp(reg::rax, page(kPageStamp));
    e.Jcc(Cond::Ne, miss, Reach::Near);
    e.Mov(reg::rsi, page(kPageRecord));
    e.Test(reg::rsi, reg::rsi);
    e.Jcc(Cond::E, miss, Reach::Near);
    e.Cmp(reg::rsi, slot(kSlotRecord));
    e.Jcc(Cond::Ne, miss, Reach::Near);
    e.Movzx(D(reg::kRsi), Rm(JIT_CELL(X86Cpl)), 1);
    e.Cmp(reg::rsi, page(kPageCpl));
    e.Jcc(Cond::Ne, miss, Reach::Near);
    EmitSlotChecks(e, slot, miss);
    e.Mov(reg::rax, Rm(JIT_CELL(JitLinkStamp)));
    e.Mov(slot(kSlotStamp), reg::rax);
    EmitSlotEnter(e, slot, SlotEntry::Chain);
}

// The link routine: RAX the code of the chain to enter, made current, or 0.
void EmitLinkRoutine(Emitter& e, bool longCode, const CodeBuffer& buffer) {
    const Label none = e.NewLabel(), across = e.NewLabel(), miss = e.NewLabel();
    EmitGate(e, none);
    // ecx: the next position.
    e.Mov(reg::ecx, reg::edx);
    e.Shr(Rm(reg::ecx), 4, 16);
    e.Add(reg::ecx, Rm(JIT_CELL(JitCodePos)));
    e.Cmp(reg::ecx, Rm(JIT_CELL(JitCodePageLimit)));
    e.Jcc(Cond::Ae, across, Reach::Near);
    // In the page: rsi the entry there, a head whose handler lies in the
    // code buffer (no stub).
    e.Lea(reg::rsi, Mem{reg::kRcx, reg::kRcx, 1, 0});
    e.Shl(Rm(reg::rsi), 8, 3);
    e.Add(reg::rsi, Rm(JIT_CELL(JitPageEntries)));
    e.Cmp(BaseDisp(reg::kRsi, kEntryLink), reg::rsi);
    e.Jcc(Cond::Ne, none, Reach::Near);
    e.Mov(reg::rax, BaseDisp(reg::kRsi, kEntryHandler));
    e.Mov(reg::rdx, reg::rax);
    e.Sub(Rm(reg::rdx), 8, static_cast<i64>(buffer.ExecAddress(0)));
    e.Cmp(Rm(reg::rdx), 8, static_cast<i64>(buffer.Size()));
    e.Jcc(Cond::Ae, none, Reach::Near);
    e.Mov(Rm(JIT_CELL(CpuCycleBudget)), r8d);
    e.Mov(Rm(JIT_CELL(JitCodePos)), reg::ecx);
    e.Mov(Rm(JIT_CELL(JitCurEntry)), reg::rsi);
    e.MovImm(Rm(JIT_CELL(JitExitInfo)), 4, 0);
    e.Ret();
    // Elsewhere: rcx the linear address of CS:RIP, rdx its slot.
    e.Bind(across);
    EmitCodeLinear(e, longCode);
    e.Mov(reg::rdx, reg::rcx);
    e.Shr(Rm(reg::rdx), 8, 12);
    e.Xor(reg::edx, reg::ecx);
    e.And(Rm(reg::edx), 4, kJitLinkSlots - 1);
    e.Shl(Rm(reg::edx), 4, 6);
    const i32 table = static_cast<i32>(JIT_CELL(JitLinkTable).Address());
    auto slot = [&](i32 field) { return BaseDisp(reg::kRdx, table + field); };
    e.Cmp(reg::rcx, slot(kSlotLinear));
    e.Jcc(Cond::Ne, miss, Reach::Near);
    const Label stale = e.NewLabel();
    EmitSlotHit(e, slot, miss, &stale);
    e.Ret();
    e.Bind(stale);
    EmitSlotRestamp(e, slot, miss);
    e.Ret();
    e.Bind(miss);
    EmitSlowCall(e, AsRoutine(&JitLinkMiss), none);
}

// A direct link's slow path, called from the link with ECX the target's
// position, RAX the end of the link's JE and R8D the budget: RAX the code
// to enter, or 0.
void EmitDirectSlow(Emitter& e) {
    const Label none = e.NewLabel();
    e.Mov(Rm(JIT_CELL(JitLinkSite)), reg::rax);
    e.Mov(Rm(JIT_CELL(JitLinkTarget)), reg::ecx);
    EmitSlowCall(e, AsRoutine(&JitLinkDirect), none);
}

// A site link's slow path, called from the link with ECX its slot's number
// plus one and R8D the budget: that slot restamped or filled as the link
// routine's are; RAX the code to enter, or 0.
void EmitSiteSlow(Emitter& e) {
    const Label none = e.NewLabel(), miss = e.NewLabel();
    e.Mov(Rm(JIT_CELL(JitLinkSiteSlot)), reg::ecx);
    // A slot of the right address under an older stamp: restamped.
    // rdx: the slot.
    e.Mov(reg::edx, reg::ecx);
    e.Sub(Rm(reg::edx), 4, 1);
    e.Shl(Rm(reg::edx), 4, 6);
    const i32 sites = static_cast<i32>(JIT_CELL(JitSiteSlots).Address());
    auto slot = [&](i32 field) { return BaseDisp(reg::kRdx, sites + field); };
    // Shared by the code of both sizes.
    const Label legacy = e.NewLabel(), linear = e.NewLabel();
    e.Cmp(Rm(JIT_CELL(X86LongSubMode)), 4, 0);
    e.Jcc(Cond::Le, legacy, Reach::Short);
    EmitCodeLinear(e, true);
    e.Jmp(linear, Reach::Short);
    e.Bind(legacy);
    EmitCodeLinear(e, false);
    e.Bind(linear);
    e.Cmp(reg::rcx, slot(kSlotLinear));
    e.Jcc(Cond::Ne, miss, Reach::Near);
    e.Mov(reg::rax, Rm(JIT_CELL(JitLinkStamp)));
    e.Cmp(reg::rax, slot(kSlotStamp));
    e.Jcc(Cond::E, miss, Reach::Near);
    EmitSlotRestamp(e, slot, miss);
    e.MovImm(Rm(JIT_CELL(JitLinkSiteSlot)), 4, 0);
    e.Ret();
    e.Bind(miss);
    EmitSlowCall(e, AsRoutine(&JitLinkMiss), none);
}

// How a link gets its totals in EDX: the chain's, emitted by the link, or
// a side exit's, which EDX holds already.
enum class Totals : u8 { Chain, InEdx };

// MOV EDX with the chain's totals, completed when the chain is.
void EmitTotals(Emitter& e, Totals totals) {
    if (totals == Totals::InEdx) return;
    const u32 placeholder = JitChainTotalsPlaceholder();
    e.MovImm(reg::edx, placeholder);
    JitNoteChainTotals(e.Position(), placeholder);
}

// The inline form, without the link table.
void EmitInlineLink(Emitter& e) {
    constexpr Reg r9q = Q(9);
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

// Behind a call that left RAX the code of the chain to enter, or 0: the
// jump there, else to `stay`.
void EnterReturnedCodeElse(Emitter& e, Label stay, Reach reach) {
    e.Test(reg::rax, reg::rax);
    e.Jcc(Cond::E, stay, reach);
    e.JmpReg(reg::rax);
}

// The same with `stay` bound right behind.
void EnterReturnedCode(Emitter& e, Label stay) {
    EnterReturnedCodeElse(e, stay, Reach::Short);
    e.Bind(stay);
}

// The first part of a direct link made for `position`: the budget charged
// (R8D the budget left); to `stay` when the link may not be taken. A quiet
// pass is charged in line, with the event flag clear or waiting for IF,
// by the chain's cycles as an immediate (a side exit's totals are in EDX
// already); any other calls the gate, out of line, with the totals in EDX
// and the position in ECX.
void EmitDirectGate(Emitter& e, i32 position, Totals totals, Label stay, Reach reach) {
    // What the gate's call writes back, before the test.
    if (JitHostState* host = e.HostState()) host->BeforeCall(e);
    const Label charge = e.NewLabel(), charged = e.NewLabel(), held = e.NewLabel(), gate = e.NewLabel();
    EmitHeldBits(e);
    e.Jcc(Cond::Ne, held, Reach::Near);
    e.Bind(charge);
    if (totals == Totals::InEdx) {
        EmitCharge(e, stay, reach);
    } else {
        EmitChainCharge(e, stay, reach);
    }
    e.BeginCold(charged);
    e.Bind(held);
    EmitWhichHeld(e, gate, charge, Reach::Near);
    e.Bind(gate);
    EmitTotals(e, totals);
    e.MovImm(reg::ecx, static_cast<u32>(position));
    e.Call(reinterpret_cast<Routine>(s_shared.gate));
    e.Jcc(Cond::E, stay, Reach::Near);
    e.EndCold(charged);
    e.Bind(charged);
}

// The direct link to `target` reached at `position`; false (nothing
// emitted) when the emitter failed. Its JE goes to the chain there once
// the slow path (out of line) has patched the JE and the generation's
// imm32 beside it; until then, and when the record's generation moved, the
// link falls through to the slow path.
bool EmitDirectLink(Emitter& e, u32 target, i32 position, u32 record, Totals totals) {
    const size_t start = e.Position();
    const Label stay = e.NewLabel(), slow = e.NewLabel();
    EmitDirectGate(e, position, totals, stay, Reach::Short);
    // The imm32 form, completed by the slow path (0 is no generation).
    e.Cmp(Rm(CellPlus(JIT_CELL(JitRecordGeneration), 4 * record)), 4, 0x7FFFFFFF);
    const size_t generationEnd = e.Position();
    e.PatchImm(generationEnd, 4, 0);
    e.Jcc(Cond::E, slow, Reach::Near);
    const size_t jumpEnd = e.Position();
    const Label site = e.NewLabel();
    e.Bind(site);
    e.Jmp(slow, Reach::Near);
    e.BeginCold(stay);
    e.Bind(slow);
    e.Lea(reg::rax, site);
    e.MovImm(reg::ecx, target);
    e.Call(reinterpret_cast<Routine>(s_shared.directSlow));
    EnterReturnedCodeElse(e, stay, Reach::Near);
    e.EndCold(stay, false);
    e.Bind(stay);
    if (e.Failed() || jumpEnd - generationEnd != kDirectGenerationEnd) {
        e.Rewind(start);
        return false;
    }
    return true;
}

// Site links emitted so far: each takes the next site slot.
u32 s_siteLinks = 0;

// A link to a known position in another page, made for `position`
// ("site-links"): the link routine's slot test and hit made inline on a
// slot of the site's own (JitSiteSlots, the sites taking them in turn),
// which the slow path fills as the routine's miss fills a table slot. The
// slot is keyed by the linear address as a table slot is: the same code
// may run at another address (a page mapped twice), and sites that share
// a slot take each other's fills only for the same address.
void EmitSiteLink(Emitter& e, i32 position, Totals totals) {
    const Label stay = e.NewLabel(), slow = e.NewLabel();
    const u32 index = s_siteLinks++ % kJitSiteSlots;
    const u32 base = CellPlus(JIT_CELL(JitSiteSlots), index * static_cast<u32>(sizeof(JitLinkSlot))).offset;
    auto slot = [&](i32 field) { return Rm(Cell{base + static_cast<u32>(field)}); };
    EmitDirectGate(e, position, totals, stay, Reach::Near);
    EmitCodeLinear(e, g_x86.X86LongSubMode > 0);
    e.Cmp(reg::rcx, slot(kSlotLinear));
    e.Jcc(Cond::Ne, slow, Reach::Near);
    EmitSlotHit(e, slot, slow);
    e.JmpReg(reg::rax);
    e.BeginCold(stay);
    e.Bind(slow);
    e.MovImm(reg::ecx, index + 1);
    e.Call(reinterpret_cast<Routine>(s_shared.siteSlow));
    EnterReturnedCodeElse(e, stay, Reach::Near);
    e.EndCold(stay, false);
    e.Bind(stay);
}

// The pass's charge: the head's cycles off the budget, which must still
// exceed `figure`, else to `stay`. The branch stands last in the chain's
// last block, so the head's cycles are the chain's through this block,
// which its end completes.
void EmitLoopCharge(Emitter& e, u32 figure, Label stay) {
    // The budget must exceed the figure after the pass's charge: it is
    // compared with their sum, then charged (both completed with the block).
    e.Cmp(Rm(JIT_CELL(CpuCycleBudget)), 4, 0x7FFFFFFF);
    JitPatchChainCyclesAtBlockEnd(e.Position(), figure);
    if (JitChainTestsOnce()) JitNoteChainFigureInInsn(e.Position(), true);
    e.Jcc(Cond::Le, stay, Reach::Near);
    e.Sub(Rm(JIT_CELL(CpuCycleBudget)), 4, 0x7FFFFFFF);
    JitPatchChainCyclesAtBlockEnd(e.Position());
}

}  // namespace

bool JitEnsureLinkRoutines(CodeBuffer& buffer) {
    SharedCode& s = s_shared;
    if (SharedCodeReady() && s.buffer == buffer.ExecBase()) return true;
    s = SharedCode{};
    u64 bytes = 0;
    u8* const area = JitSpareCodeArea(&bytes);
    if (area == nullptr || buffer.ExecBase() == nullptr) return false;
    const size_t start = buffer.OffsetOf(area);
    Emitter e(buffer, start, start + bytes);
    SharedCode made;
    made.gate = e.ExecAddress();
    EmitGateRoutine(e);
    for (int longCode = 0; longCode < 2; ++longCode) {
        made.routine[longCode] = e.ExecAddress();
        EmitLinkRoutine(e, longCode != 0, buffer);
    }
    made.directSlow = e.ExecAddress();
    EmitDirectSlow(e);
    made.siteSlow = e.ExecAddress();
    EmitSiteSlow(e);
    if (e.Failed() || !e.Finish()) return false;
    CodeBuffer::Serialize();
    if (JitPerfMapOn()) {
        const u64 end = e.ExecAddress();
        JitMapCode(made.gate, made.routine[0] - made.gate, "zan shared gate");
        JitMapCode(made.routine[0], made.routine[1] - made.routine[0], "zan shared link routine");
        JitMapCode(made.routine[1], made.directSlow - made.routine[1], "zan shared link routine 64");
        JitMapCode(made.directSlow, made.siteSlow - made.directSlow, "zan shared direct link slow path");
        JitMapCode(made.siteSlow, end - made.siteSlow, "zan shared site link slow path");
    }
    made.cacheEpoch = JitCodeCacheEpoch;
    made.buffer = buffer.ExecBase();
    s = made;
    return true;
}

namespace {

void ChainLink(Emitter& e, Totals totals) {
    if (JitLinksDisabled() || JitChainingDisabled()) return;
    if (JitLinkTableDisabled() || !SharedCodeReady()) {
        EmitInlineLink(e);
        return;
    }
    const Label stay = e.NewLabel();
    EmitTotals(e, totals);
    e.Call(reinterpret_cast<Routine>(s_shared.routine[g_x86.X86LongSubMode > 0 ? 1 : 0]));
    EnterReturnedCode(e, stay);
}

void LinkTo(Emitter& e, u32 target, i32 position, Totals totals) {
    if (JitLinksDisabled() || JitChainingDisabled()) return;
    if (JitDirectLinksHere() && target < g_x86.JitCodePageLimit &&
        EmitDirectLink(e, target, position, g_x86.JitCurPage->index, totals))
        return;
    if (target >= g_x86.JitCodePageLimit && !JitSiteLinksDisabled() && !JitLinkTableDisabled() && SharedCodeReady()) {
        EmitSiteLink(e, position, totals);
        return;
    }
    ChainLink(e, totals);
}

}  // namespace

void JitEmitChainLink(Emitter& e) { ChainLink(e, Totals::Chain); }

bool JitDirectLinksHere() {
    const CodePageRecord* record = g_x86.JitCurPage;
    return !JitLinksDisabled() && !JitChainingDisabled() && !JitDirectLinksDisabled() && SharedCodeReady() &&
           g_x86.JitChainHead != nullptr && record != nullptr && record->seats && record->index < kJitLinkedRecords;
}

void JitEmitLinkTo(Emitter& e, u32 target, i32 position) { LinkTo(e, target, position, Totals::Chain); }

u32 JitFollowingOffset(const JitInsn& insn) { return insn.pageOffset + JitInsnLength(insn); }

void JitPrefetchReturnSlot(Emitter& e, const JitInsn& insn) {
    if (JitLinkTableDisabled() || JitLinksDisabled() || JitChainingDisabled() || !SharedCodeReady()) return;
    const u64 rip = JitCurrentChainLoop().blockRip + insn.blockBytesBefore + JitInsnLength(insn);
    const u32 slot = JitLinkSlotIndex(JitCodeLinearOf(rip)) * static_cast<u32>(sizeof(JitLinkSlot));
    e.Prefetch(CellPlus(JIT_CELL(JitLinkTable), slot));
}

i32 JitBranchPosition(i64 displacement) {
    const CodeCacheEntry* head = g_x86.JitChainHead;
    const CodePageRecord* record = g_x86.JitCurPage;
    if (head == nullptr || record == nullptr) return kJitNoPosition;
    return static_cast<i32>(head - record->entries) + static_cast<i32>(displacement);
}

void JitEmitOutcomeLinks(JitInsn& insn, Label notTaken, bool hostFlags, i64 displacement) {
    Emitter& e = *insn.e;
    if (!JitDirectLinksHere()) {
        JitBindOutcomes(e, notTaken, hostFlags);
        JitEmitChainLink(e);
        return;
    }
    const u32 next = JitFollowingOffset(insn);
    const Label done = e.NewLabel();
    JitEmitLinkTo(e, static_cast<u32>(next + displacement), JitBranchPosition(displacement));
    e.Jmp(done, Reach::Near);
    e.Bind(notTaken);
    if (hostFlags) e.HostState()->MergeFlags(e);
    JitEmitLinkTo(e, next, JitBranchPosition(0));
    e.Bind(done);
}

void JitEmitTakenLink(JitInsn& insn, i64 displacement) {
    if (!JitDirectLinksHere()) {
        JitEmitChainLink(*insn.e);
        return;
    }
    JitEmitLinkTo(*insn.e, static_cast<u32>(JitFollowingOffset(insn) + displacement), JitBranchPosition(displacement));
}

bool JitTakeSideExit(const JitInsn& insn, i64 displacement) {
    if (JitSideExitsDisabled() || JitLinksDisabled() || JitChainingDisabled() || JitLinkTableDisabled() ||
        !SharedCodeReady() || !insn.longMode || JitBranchWidthOf(insn) != JitBranchWidth::W64 || displacement == 0 ||
        ((g_x86.X86Rflags >> 8) & 1))
        return false;
    const CodeCacheEntry* head = g_x86.JitChainHead;
    const CodePageRecord* record = g_x86.JitCurPage;
    if (head == nullptr || record == nullptr) return false;
    const i64 headIndex = head - record->entries;
    const i64 next = JitFollowingOffset(insn);
    const i64 target = next + displacement;
    if (target > headIndex && target < next) return false;
    return target < next || target >= g_x86.JitCodePageLimit || JitNoteSideExitTarget(static_cast<u32>(target));
}

void JitEmitSideExit(JitInsn& insn, Label notTaken, i64 displacement) {
    Emitter& e = *insn.e;
    const u32 headIndex = static_cast<u32>(g_x86.JitChainHead - g_x86.JitCurPage->entries);
    const u32 next = JitFollowingOffset(insn);
    const u32 bytes = next - headIndex;
    // EDX: the chain's cycles through this block, its bytes through the branch.
    e.MovImm(reg::edx, 0x7FFFFFFFu);
    JitPatchChainCyclesAtBlockEnd(e.Position(), bytes << 16);
    LinkTo(e, static_cast<u32>(next + displacement), JitBranchPosition(displacement), Totals::InEdx);
    // Not taken (rarely): this outcome ran the chain through this block
    // only. Out of line.
    const Label leave = e.NewLabel(), rejoin = e.NewLabel();
    e.Jmp(leave, Reach::Near);
    e.BeginCold(rejoin);
    e.Bind(leave);
    JitEmitLeaveChain(e, bytes, kJitCyclesThroughBlock);
    e.EndCold(rejoin, false);
    // Nothing rejoins: the code behind takes the state of the branch's
    // not-taken outcome.
    e.Bind(notTaken);
    e.Bind(rejoin);
    JitEndBlockAfterInsn();
}

namespace {
// The end of a seat's jump, counted from the seat's first byte (the same
// for every seat); 0 until a seat was made, ~0 if two seats differed.
size_t s_seatJumpEnd = 0;
}  // namespace

size_t JitEmitChainSeat(Emitter& e, CodeCacheEntry* head, u32 position) {
    const size_t start = e.Position();
    const Label chain = e.NewLabel();
    e.Mov(Rm(JIT_CELL(CpuCycleBudget)), r8d);
    e.MovImm(Rm(JIT_CELL(JitCodePos)), 4, position);
    e.Movabs(reg::rax, reinterpret_cast<u64>(head));
    e.Mov(Rm(JIT_CELL(JitCurEntry)), reg::rax);
    // With seat-entry off it stays at the chain's first byte.
    e.Jmp(chain, Reach::Near);
    const size_t jumpEnd = e.Position();
    while (!e.Failed() && e.Position() < start + kJitSeatBytes) e.Nop();
    e.Bind(chain);
    if (!e.Failed() && s_seatJumpEnd != ~size_t{0}) {
        if (s_seatJumpEnd == 0) s_seatJumpEnd = jumpEnd - start;
        if (s_seatJumpEnd != jumpEnd - start) s_seatJumpEnd = ~size_t{0};
    }
    return jumpEnd;
}

CodeCacheHandler JitSeatTarget(const CodePageRecord& record, CodeCacheHandler chain) {
    if (!record.seats || s_seatJumpEnd == 0 || s_seatJumpEnd == ~size_t{0}) return chain;
    const u8* const jumpEnd = reinterpret_cast<const u8*>(chain) - kJitSeatBytes + s_seatJumpEnd;
    i32 rel;
    std::memcpy(&rel, jumpEnd - 4, 4);
    return reinterpret_cast<CodeCacheHandler>(const_cast<u8*>(jumpEnd + rel));
}

void JitCompleteChainSeat(CodeBuffer& buffer, size_t jumpEnd, size_t body) {
    if (JitSeatEntryDisabled()) return;
    const i32 rel = static_cast<i32>(static_cast<i64>(body) - static_cast<i64>(jumpEnd));
    buffer.Store(jumpEnd - 4, &rel, 4);
}

bool JitLinkDirect() noexcept {
    CodePageRecord* const r = g_x86.JitCurPage;
    CodeBuffer* const buffer = JitChainBuffer();
    const u32 t = g_x86.JitLinkTarget;
    if (r == nullptr || !r->valid || !r->seats || r->index >= kJitLinkedRecords || t >= g_x86.JitCodePageLimit ||
        buffer == nullptr)
        return false;
    CodeCacheEntry* const target = r->entries + t;
    if (target->Link != target || JitIsStub(target->Handler)) return false;
    const u64 jumpEnd = g_x86.JitLinkSite;
    const u64 generationEnd = jumpEnd - kDirectGenerationEnd;
    const u32 generation = g_x86.JitRecordGeneration[r->index];
    const i32 rel = static_cast<i32>(reinterpret_cast<u64>(target->Handler) - kJitSeatBytes - jumpEnd);
    buffer->Store(buffer->OffsetOf(reinterpret_cast<const void*>(generationEnd - 4)), &generation, 4);
    buffer->Store(buffer->OffsetOf(reinterpret_cast<const void*>(jumpEnd - 4)), &rel, 4);
    CodeBuffer::Serialize();
    g_x86.CpuCycleBudget = g_x86.JitLinkBudget;
    g_x86.JitCodePos = static_cast<i32>(t);
    g_x86.JitCurEntry = target;
    g_x86.JitExitInfo = 0;
    g_x86.JitLinkHandler = target->Handler;
    return true;
}

namespace {

// The distance a taken branch by `displacement` goes back to its chain's
// head by, when JitEmitLoopBack makes it a loop back (0 otherwise).
u64 LoopBackDistance(JitBranchWidth w, i32 displacement) {
    if (JitLinksDisabled() || JitChainingDisabled() || ((g_x86.X86Rflags >> 8) & 1)) return 0;
    const JitChainLoop& loop = JitCurrentChainLoop();
    if (loop.bodyEntry == 0 || JitCurrentInsn() == nullptr || g_x86.JitChainCodeStart == nullptr ||
        g_x86.JitCurEntry == nullptr)
        return 0;
    const u64 end = loop.blockRip + g_x86.JitCurEntry->Length;
    u64 target = end + static_cast<u64>(static_cast<i64>(displacement));
    if (w == JitBranchWidth::W16) target &= 0xFFFF;
    if (w == JitBranchWidth::W32) target &= 0xFFFFFFFF;
    if (target != loop.headRip) return 0;
    u64 distance = end - loop.headRip;
    if (loop.ripWidth == 2) distance &= 0xFFFF;
    if (loop.ripWidth == 4) distance &= 0xFFFFFFFF;
    return distance < g_x86.JitCodePageLimit ? distance : 0;
}

}  // namespace

bool JitBranchLoopsBack(JitBranchWidth w, i32 displacement) { return LoopBackDistance(w, displacement) != 0; }

void JitEmitLoopBack(Emitter& e, JitBranchWidth w, i32 displacement) {
    const u64 distance = LoopBackDistance(w, displacement);
    if (distance == 0) return;
    const JitChainLoop& loop = JitCurrentChainLoop();
    const JitInsn* insn = JitCurrentInsn();
    // The first block's budget test, made here: the branch stands last in
    // its block, so inside the first block its figure is the cycles before
    // the branch.
    const u32 figure = loop.inFirstBlock ? insn->cyclesBefore : loop.headFigure;
    // Past the first block's prologue RIP is the head's plus that block's
    // length; the branch ends the first block when it stands in it.
    const bool pastPrologue = !JitLoopTestsDisabled() && loop.bodyPastRip != 0 &&
                              (loop.inFirstBlock || loop.firstLength != 0);
    const u64 firstLength = loop.inFirstBlock ? distance : loop.firstLength;

    const Label slow = e.NewLabel(), full = e.NewLabel(), go = e.NewLabel(), quiet = e.NewLabel();
    JitHostState* host = e.HostState();
    // In the body's state the jump there writes nothing back.
    auto jumpToBody = [&](u64 target) {
        const bool conformed = host != nullptr && host->ConformToLoopBody(e, loop.deadAtHead);
        const JitHostState::Unseen unseen(conformed ? host : nullptr);
        e.JmpAddress(target);
    };
    // Flags the head's first instruction writes before anything can see
    // them are not written back.
    if (host != nullptr) host->DropFlags(e, loop.deadAtHead);
    if (pastPrologue) {
        // A pass that called no bracketed routine (the exit information is
        // still the 0 the last loop back or the chain's entry left) changed
        // none of what the full tests look at but the event flag, which
        // another thread sets: with it, the builder's run and TF (the first
        // pass of a chain run may come with either) the budget decides.
        // One test of all of them with the event flag in the hot path;
        // the event test and the full tests run out of line.
        const Label held = e.NewLabel();
        // The event flag's word holds the builder's run too.
        EmitQuietBits(e, false);
        e.Or(reg::ax, Rm(JIT_CELL(CpuLeaveBlockFlag)));
        e.Jcc(Cond::Ne, held, Reach::Near);
        e.BeginCold(quiet);
        e.Bind(held);
        EmitQuietBits(e);
        e.Jcc(Cond::Ne, full, Reach::Near);
        // The event flag alone.
        EmitEventWaits(e, quiet, Reach::Near);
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
        e.EndCold(quiet, false);
        e.Bind(quiet);
        EmitLoopCharge(e, figure, slow);
        e.Bind(go);
        if (distance != firstLength) e.Sub(Rm(JIT_CELL(X86Rip)), loop.ripWidth, static_cast<i64>(distance - firstLength));
        jumpToBody(loop.bodyPastRip);
    } else {
        e.Sub(Rm(JIT_CELL(X86Rip)), loop.ripWidth, static_cast<i64>(distance));
        jumpToBody(loop.bodyEntry);
    }
    e.Bind(slow);
}

}  // namespace jit
