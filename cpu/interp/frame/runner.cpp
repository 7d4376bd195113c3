// The code-cache runner: spends a cycle budget entry by entry through the
// code cache, follows RIP across code pages, and between entries delivers
// pending exceptions, restarts aborted instructions, takes external
// interrupts and ends HLT.
#include <algorithm>

#include "cpu/core/code_cache.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/paging/paging.h"
#include "cpu/system/system.h"
#include "framework/interrupt_bus.h"

namespace {

// What restarting an aborted instruction costs.
constexpr i32 kRestartCycles = 10;
// Deliveries tried for one exception before the processor shuts down: the
// fault, #DF, and a spare for a benign fault in between.
constexpr int kDeliveryAttempts = 4;

// The entry of code that has no physical address (the fetch faults) or
// runs without a code cache: interpreted, never recorded.
CodeCacheEntry s_unplacedEntry = {&s_unplacedEntry, X86StubInterpretOne, 0, 0, 0, 0, 0};

u32 Position() { return static_cast<u32>(JitCodePos); }
bool LeaveBlock() { return CpuLeaveRequested(); }

u64 CodeAddress() { return X86SegCs.TranslateCode ? X86SegCs.TranslateCode() : X86SelectCodeTranslator(); }

void SeatInPage(u64 physical) {
    JitPageEntries = JitCurPage->entries;
    JitCodePos = static_cast<i32>(physical - JitCurPage->base);
    JitCurEntry = JitPageEntries + JitCodePos;
}

// The code page of the last translation of CS:RIP, kept while nothing
// that could change it did: the CS object (loads, modes, the A20 mask and
// every linear-cache invalidation advance its generation), the TLB epoch
// (CR3, INVLPG, INVPCID, paging changes) and the page's record.
struct LastCodePage {
    u64 linearPage = ~0ull;
    u32 csGeneration = 0;
    u64 tlbEpoch = ~0ull;
    const CodePageRecord* record = nullptr;
    u64 base = 0;
    u32 epoch = 0;
};
LastCodePage s_last;
// The jump cache: the last translations of other linear code pages, under
// the same conditions (the record still valid for the same physical page),
// so that a return, an indirect branch or a branch into another page finds
// its entry without translating the address again.
constexpr u32 kJumpCacheSlots = 64;
LastCodePage s_jumpCache[kJumpCacheSlots];

u64 CodeLinear() { return JitCodeLinearOf(X86Rip); }

bool SameCodePage(u64 linear) {
    const CodePageRecord* r = JitCurPage;
    return r == s_last.record && r && r->valid && r->base == s_last.base && s_last.epoch == JitCodeCacheEpoch &&
           (linear & JitPageMask) == s_last.linearPage && X86SegCs.Generation == s_last.csGeneration &&
           X86TlbEpoch == s_last.tlbEpoch;
}

void RememberCodePage(u64 linear) {
    s_last = {linear & JitPageMask, X86SegCs.Generation, X86TlbEpoch, JitCurPage, JitCurPage->base, JitCodeCacheEpoch};
    if (!JitJumpCacheOff) s_jumpCache[(linear >> 10) % kJumpCacheSlots] = s_last;
}

// The jump cache's record of linear's page while it still holds, or null.
const LastCodePage* JumpCacheSlot(u64 linear) {
    if (JitJumpCacheOff) return nullptr;
    const LastCodePage& j = s_jumpCache[(linear >> 10) % kJumpCacheSlots];
    if (j.linearPage != (linear & JitPageMask) || j.epoch != JitCodeCacheEpoch || j.csGeneration != X86SegCs.Generation ||
        j.tlbEpoch != X86TlbEpoch)
        return nullptr;
    const CodePageRecord* r = j.record;
    if (r == nullptr || !r->valid || r->base != j.base) return nullptr;
    return &j;
}

// A jump cache record that holds, made the current page at linear.
void SeatFromSlot(const LastCodePage& j, u64 linear) {
    CodePageRecord* r = const_cast<CodePageRecord*>(j.record);
    JitBlockMayContinue = 0;
    JitCurPage = r;
    JitPageEntries = r->entries;
    JitCodePos = static_cast<i32>(linear & ~JitPageMask);
    JitCurEntry = JitPageEntries + JitCodePos;
    s_last = j;
}

// The jump cache's record of linear's page, made the current page.
bool FromJumpCache(u64 linear) {
    const LastCodePage* slot = JumpCacheSlot(linear);
    if (slot == nullptr) return false;
    SeatFromSlot(*slot, linear);
    return true;
}

}  // namespace

u64 g_jitCrossPageLinks = 0;
u64 g_jitTailSteps = 0;
u64 g_jitTailResumes = 0;
u64 g_jitTailBytes = 0;
u64 g_jitCheckedStops = 0;

bool JitLinkAcrossPages() noexcept {
    const u64 linear = CodeLinear();
    const LastCodePage* slot = JumpCacheSlot(linear);
    if (slot == nullptr) return false;
    CodeCacheEntry* target = slot->record->entries + (linear & ~JitPageMask);
    if (target->Link != target || JitIsStub(target->Handler)) return false;
    const i32 budget = CpuCycleBudget - JitCurEntry->Cycles;
    if (budget <= 0) return false;
    CpuCycleBudget = budget;
    SeatFromSlot(*slot, linear);
    JitExitInfo = 0;
    JitLinkHandler = target->Handler;
    ++g_jitCrossPageLinks;
    return true;
}

namespace {

// The other granules of linear's 4 KB page, whose translation is linear's
// (64-bit code: no segment limit cuts the page): each holds the code of
// its physical page's record under the stamp and the CPL, as a miss there
// would find.
void NoteSiblingLinkPages(u64 linear, u64 physical) {
    const u64 page = linear & ~0xFFFull, physicalPage = physical & ~0xFFFull;
    for (u64 k = 0; k < 4; ++k) {
        const u64 at = page + k * 0x400;
        if (at == (linear & ~0x3FFull)) continue;
        CodePageRecord* r = JitFindCodePage(physicalPage + k * 0x400);
        if (r != nullptr && r->index < kJitLinkedRecords)
            JitLinkPages[JitLinkPageIndex(at)] = {at >> 10, JitLinkStamp, r, X86Cpl};
    }
}

}  // namespace

bool JitLinkMiss() noexcept {
    const u32 site = JitLinkSiteSlot;
    JitLinkSiteSlot = 0;
    JitRefreshLinkStamp();
    const u64 linear = CodeLinear();
    CodePageRecord* r = nullptr;
    if (const LastCodePage* slot = JumpCacheSlot(linear)) {
        r = const_cast<CodePageRecord*>(slot->record);
    } else {
        const u64 p = CodeAddress();
        if (p == ~0ull || p == 0xFFFFFFFFull) return false;
        r = JitFindCodePage(p);
        if (r == nullptr) return false;
    }
    const i32 position = static_cast<i32>(linear & ~JitPageMask);
    CodeCacheEntry* const target = r->entries + position;
    if (r->index >= kJitLinkedRecords) return false;
    JitLinkSlot& slot =
        site != 0 && site <= kJitSiteSlots ? JitSiteSlots[site - 1] : JitLinkTable[JitLinkSlotIndex(linear)];
    // A global page's slot holds across CR3 loads, as the TLB entry does.
    const bool global = PageTranslationGlobal(linear);
    const u64 stamp = global ? JitGlobalLinkStamp : JitLinkStamp;
    if (slot.linear == linear && slot.entry == target && slot.generation == JitRecordGeneration[r->index] &&
        slot.cpl == X86Cpl) {
        // Only the stamp moved: the record's generation says the chain the
        // slot names still has its code, so the entry (seldom in the data
        // cache by now) need not be read.
        slot.stamp = stamp;
    } else {
        if (target->Link != target || JitIsStub(target->Handler)) return false;
        slot = {linear,   stamp,    JitSlotCode(*r, target->Handler), target, r, r->entries,
                position, r->index, JitRecordGeneration[r->index],    X86Cpl};
    }
    if (global) {
        const u64 page = linear & ~0xFFFull;
        JitGlobalLinkLow = std::min(JitGlobalLinkLow, page);
        JitGlobalLinkHigh = std::max(JitGlobalLinkHigh, page);
    }
    JitLinkPages[JitLinkPageIndex(linear)] = {linear >> 10, JitLinkStamp, r, X86Cpl};
    if (X86LongSubMode > 0) NoteSiblingLinkPages(linear, r->base + static_cast<u64>(position));
    CpuCycleBudget = JitLinkBudget;
    JitBlockMayContinue = 0;
    JitCurPage = r;
    JitPageEntries = r->entries;
    JitCodePos = position;
    JitCurEntry = target;
    JitExitInfo = 0;
    // This entry, the first under the stamp, runs the key check and touch.
    JitLinkHandler = target->Handler;
    RememberCodePage(linear);
    return true;
}

namespace {

// The entry of CS:RIP, giving its page a record when it has none.
void LocateEntry() {
    const u64 linear = CodeLinear();
    if (SameCodePage(linear)) {
        JitCodePos = static_cast<i32>(linear & ~JitPageMask);
        JitCurEntry = JitPageEntries + JitCodePos;
        return;
    }
    if (JitActive && FromJumpCache(linear)) return;
    const u64 p = CodeAddress();
    if (!JitActive || p == ~0ull || p == 0xFFFFFFFFull) {
        JitCurEntry = &s_unplacedEntry;
        JitCodePos = kJitNoPosition;
        s_last.record = nullptr;
        return;
    }
    CodePageRecord* r = JitCurPage;
    if (r && r->valid && r->base == (p & JitPageMask)) {
        SeatInPage(p);
        RememberCodePage(linear);
        return;
    }
    JitBlockMayContinue = 0;
    if (p > JitDirectLimit) {
        JitLookupHighCodePage(p);
    } else {
        r = JitPageTable[p >> 10];
        if (r && r->valid) {
            JitCurPage = r;
            SeatInPage(p);
            RememberCodePage(linear);
            return;
        }
        if (r) JitCurPage = r;
        JitAssignCodePage(p);
    }
    JitPageEntries = JitCurPage->entries;
    RememberCodePage(linear);
}

// The entry runs once more interpreted, with its flag class recorded, and
// so does the entry its link names.
void PlantInterpretModified(CodeCacheEntry* entry) {
    if (entry == &s_unplacedEntry) return;
    JitSetStubHandler(entry->Link, JitStubInterpretModified);
    JitSetStubHandler(entry, JitStubInterpretModified);
    entry->Link = entry;
}

// Calls the current entry and charges it; the outcome of an interpreted
// entry (Lookup for any other handler). Jumped: the instruction took a
// near jump that the position followed. Between entries of a run,
// JitStubInterpreting is 1 (the inline step interprets as the stub does);
// it is 0 while any other handler or the event processing runs.
// A chain that stopped before one of its instructions (a block the budget
// left could not cover, a slice that ended inside the chain) is not entered
// in the middle: that would make the stopping point the head of a chain of
// its own. Its instructions run here, whatever their entries hold, while
// the position moves forward through bytes the chain covers: interpreted,
// or, where tails come again and again, by a block translated for the tail
// from there, which tests the budget before each instruction
// (JitRunTailBlock). The tail ends where the position reaches the head of
// a built chain (the stopped chain's own, a loop's way back, or another
// chain's that lies inside its bytes): that chain is entered as the runner
// enters any head. A tail that starts at a head (the chain stopped before
// its first block) runs it so. A tail that reaches a later block of the
// chain which holds nothing from the block before it runs the chain from
// there when the budget covers it (JitResumeChain), charged as an entry at
// the head.
// JitInterpretTail: 1 when set by the chain or the slice's end, 2 while
// this runs.
i32 s_tailLast = -1;

// The chain whose code covers e (e its head too), or null.
const CodeCacheEntry* LiveChainOf(const CodeCacheEntry* e) {
    const CodeCacheEntry* head = e->Link;
    return head->Link == head && !JitIsStub(head->Handler) && e < head + head->Length ? head : nullptr;
}

void KeepChainWhole();

// A memory routine with no test behind it met a device or a store into its
// chain's code and stopped its instruction (X86CheckedAccessStops), once
// the chain's charge is made: the instruction is interpreted next, as the
// interpreter runs it (no restart charge, no event check), and the chains of
// its record test behind their calls from their next translation. A fault
// the routine met after the stop is taken instead, by the events.
void TakeCheckedStop() {
    JitCheckedStop = 0;
    if (X86AnythingPending()) return;
    ++g_jitCheckedStops;
    X86InstructionAborted = 0;
    X86HostAbortRequest = 0;
    X86Rip = X86RestartPc;
    LocateEntry();
    if (JitCurPage) JitCurPage->testsCalls = 1;
    PlantInterpretModified(JitCurEntry);
}

// Set while the runner's quiet loop runs (and for a slice's first entry
// that finds it so): IF is clear and the leave flag stands for a request
// that waits for IF, which generated code would otherwise test at each of
// its exits, going out of line each time.
bool s_quiet = false;

// While quiet, the flag is parked for the chain code run in this scope.
struct ParkedLeaveFlag {
    const bool park = s_quiet && CpuLeaveBlockFlag.load(std::memory_order_relaxed) != 0;
    ParkedLeaveFlag() {
        if (park) [[unlikely]] {
            JitLeaveParked = 1;
            CpuLeaveBlockFlag.store(0, std::memory_order_relaxed);
        }
    }
    ~ParkedLeaveFlag() {
        if (park) [[unlikely]] {
            CpuLeaveBlockFlag.store(1, std::memory_order_relaxed);
            JitLeaveParked = 0;
        }
    }
    ParkedLeaveFlag(const ParkedLeaveFlag&) = delete;
    ParkedLeaveFlag& operator=(const ParkedLeaveFlag&) = delete;
};

// Behind chain code a tail ran (its chain from a later block, a tail's
// block): the position and the charge of the entry current now, as behind
// any chain.
void ChargeTailCode() {
    const CodeCacheEntry* e = JitCurEntry;
    JitCodePos = static_cast<i32>(Position() + e->Length);
    CpuCycleBudget -= e->Cycles;
    if (JitCheckedStop) [[unlikely]] {
        JitInterpretTail = 0;
        TakeCheckedStop();
        return;
    }
    if (LeaveBlock()) KeepChainWhole();
}

bool InterpretTailStep() {
    const i32 at = JitCodePos;
    const bool first = JitInterpretTail == 1;
    if (first) s_tailLast = -1;
    JitInterpretTail = 2;
    const CodeCacheEntry* chain = static_cast<u32>(at) < JitCodePageLimit ? LiveChainOf(JitCurEntry) : nullptr;
    if (chain == nullptr || (chain == JitCurEntry && !first) || at <= s_tailLast) {
        JitInterpretTail = 0;
        return false;
    }
    s_tailLast = at;
    // The position may have come without a lookup (a chain's exit after
    // links across pages): its page is remembered as the one it lies in, for
    // what looks at it once the step has left no position (an interrupt's
    // return point).
    if (first && JitCurPage && JitPageEntries == JitCurPage->entries) {
        const u64 linear = CodeLinear();
        if (!SameCodePage(linear)) RememberCodePage(linear);
    }
    bool resumed = false;
    if (chain != JitCurEntry) {
        const ParkedLeaveFlag parked;
        resumed = JitResumeChain(const_cast<CodeCacheEntry*>(chain));
    }
    if (resumed) {
        ++g_jitTailResumes;
        JitInterpretTail = JitInterpretTail == 2 ? 0 : JitInterpretTail;
        ChargeTailCode();
        return true;
    }
    bool ran = false;
    u8 length = 0;
    {
        const ParkedLeaveFlag parked;
        ran = JitRunTailBlock(const_cast<CodeCacheEntry*>(chain), &length);
    }
    if (ran) {
        // It linked to a chain, which ran: the tail is over. Otherwise the
        // tail goes on from the block's end, or stops with the slice (its
        // budget exit).
        const bool linked = !JitIsTailBlockEntry(JitCurEntry);
        if (linked) JitInterpretTail = JitInterpretTail == 2 ? 0 : JitInterpretTail;
        ChargeTailCode();
        const i64 moved = static_cast<i64>(JitCodePos) - at;
        g_jitTailBytes += linked ? length : moved > 0 && moved <= length ? static_cast<u64>(moved) : 0;
        return true;
    }
    ++g_jitTailSteps;
    JitCurEntry = &s_unplacedEntry;
    X86InterpretEntry<true>(&s_unplacedEntry);
    g_jitTailBytes += s_unplacedEntry.Length;
    JitCodePos = kJitNoPosition;
    return true;
}

// The entry an external interrupt's return comes back to, while it lies
// inside a chain and is not its head: reached again on its translate stub,
// it starts a tail, as a slice's end inside the chain does, instead of
// making itself a head (which would give the chain's code up), so that a
// loop the timer interrupts stays in one chain.
const CodeCacheEntry* s_resumeEntry = nullptr;

// The entry of the next instruction while its page is the current one
// (also after an interpreted tail step, which leaves no position); null
// otherwise.
const CodeCacheEntry* NextEntryInPage() {
    if (Position() < JitCodePageLimit) return JitPageEntries ? JitPageEntries + JitCodePos : nullptr;
    const u64 linear = CodeLinear();
    return JitPageEntries && SameCodePage(linear) ? JitPageEntries + (linear & ~JitPageMask) : nullptr;
}

void RememberResumeEntry() {
    const CodeCacheEntry* next = NextEntryInPage();
    const CodeCacheEntry* chain = next ? LiveChainOf(next) : nullptr;
    s_resumeEntry = chain != nullptr && chain != next ? next : nullptr;
}

// A chain left at one of its block ends for the events (the leave flag
// set: an interrupt's hold-off counting down, a request to check) goes on
// interpreted to its end from there, as a slice's end inside it does,
// rather than making that block end a head of its own. With IF clear the
// chains run on past the flag (a request waits for IF): a chain that
// stopped then went to a place its links could not reach (inside another
// chain), which is made a head as without the flag.
void KeepChainWhole() {
    if (JitInterpretTail != 0 || !(X86Rflags & (1u << 9)) || Position() >= JitCodePageLimit || !JitPageEntries)
        return;
    const CodeCacheEntry* next = JitPageEntries + JitCodePos;
    if (next->Handler != JitStubTranslate) return;
    const CodeCacheEntry* chain = LiveChainOf(next);
    if (chain != nullptr && chain != next) JitInterpretTail = 1;
}

// True when the entry began a tail and its instruction ran.
bool ResumeInTail(const CodeCacheEntry* entry) {
    s_resumeEntry = nullptr;
    const CodeCacheEntry* chain = LiveChainOf(entry);
    if (chain == nullptr || chain == entry) return false;
    JitInterpretTail = 1;
    return InterpretTailStep();
}

inline X86EntryOutcome Step() {
    if (JitInterpretTail != 0 && InterpretTailStep()) [[unlikely]]
        return X86EntryOutcome::Lookup;
    CodeCacheEntry* const entry = JitCurEntry;
    const CodeCacheHandler handler = entry->Handler;
    X86EntryOutcome outcome = X86EntryOutcome::Lookup;
    if (entry == s_resumeEntry && handler == JitStubTranslate && ResumeInTail(entry)) [[unlikely]]
        return outcome;
    if (handler == X86StubInterpretOne) {
        outcome = X86InterpretEntry<true>(entry);
        // The entry is still the current one and its cycles are 0.
        if (outcome == X86EntryOutcome::FellThrough) [[likely]] {
            JitCodePos = static_cast<i32>(Position() + entry->Length);
            return outcome;
        }
    } else {
        JitStubInterpreting = 0;
        {
            const ParkedLeaveFlag parked;
            JitRunHandler(handler);
        }
        JitStubInterpreting = 1;
    }
    const CodeCacheEntry* e = JitCurEntry;
    JitCodePos = static_cast<i32>(Position() + e->Length);
    CpuCycleBudget -= e->Cycles;
    if (JitCheckedStop) [[unlikely]] {
        TakeCheckedStop();
        return X86EntryOutcome::Lookup;
    }
    if (handler != X86StubInterpretOne && LeaveBlock()) [[unlikely]]
        KeepChainWhole();
    return outcome;
}

void RestoreDefaultSizes() {
    X86StackAddressSize = X86LongSubMode > 0 ? 1 : ((X86SegSs.Attributes & kSegBig) ? -1 : 0);
    X86CurrentOperandSize = (X86SegCs.Attributes & (kSegBig | kSegLong)) ? -1 : 0;
}

// After a delivery the handler's first instruction is next and has not
// started: the restart address names no instruction (RIP with bit 63
// flipped: never canonical, never a legacy offset), so neither the
// interrupted HLT nor a HLT at the handler's start, whose entry may be
// current, is taken for one waiting until a HLT runs.
void ForgetInterruptedInstruction() { X86RestartPc = X86Rip ^ (1ull << 63); }

bool AcknowledgeInterrupt(bool consume, u32* line, u32* vector, u64* address) {
    X86SaveGuestFpuState();
    emu::CInterruptBus* bus = X86CurrentCpu ? X86CurrentCpu->interruptBus : nullptr;
    return bus && bus->AcknowledgeInterrupt(consume, line, vector, address);
}

// Whether the events, looked at next, would take an external interrupt.
bool InterruptTakenNext() {
    if (X86Halted || !(X86Rflags & (1u << 9)) || X86InterruptShadow || X86InterruptHoldOff > 0 ||
        X86AnythingPending() || X86InstructionAborted)
        return false;
    u32 line = 0, vector = 0;
    u64 address = 0;
    return AcknowledgeInterrupt(false, &line, &vector, &address);
}

// Event processing between entries. true: go on in the fast path; false:
// the per-entry path.
bool ProcessEventsSlow();
// IF clear with nothing else to do, the commonest case, without the call.
inline bool ProcessEvents() {
    if (!X86Halted && !X86AnythingPending() && !X86InstructionAborted && !(X86Rflags & (1u << 9))) return false;
    return ProcessEventsSlow();
}

bool ProcessEventsSlow() {
    if (X86Halted) {
        X86EndTimeSlice();
        return false;
    }
    if (X86AnythingPending()) {
        JitCodePos = kJitNoPosition;
        JitCheckedStop = 0;
        if (X86InstructionAborted) {
            X86Rip = X86RestartPc;
            CpuCycleBudget -= kRestartCycles;
            X86HostAbortRequest = 0;
            X86InstructionAborted = 0;
        }
        RestoreDefaultSizes();
        X86Interpreting = 1;
        JitDeliverPendingException();
        X86Interpreting = 0;
        X86EndTimeSlice();
        return false;
    }
    if (X86InstructionAborted && JitCheckedStop) {
        TakeCheckedStop();
        return false;
    }
    if (X86InstructionAborted) {
        // Aborted on request: the instruction runs again from its start.
        X86Rip = X86RestartPc;
        X86HostAbortRequest = 0;
        JitCodePos = kJitNoPosition;
        X86EndTimeSlice();
        return false;
    }
    if (!(X86Rflags & (1u << 9))) return false;
    if (X86InterruptShadow) {
        X86InterruptShadow = 0;
        if (X86InterruptHoldOff != 0) --X86InterruptHoldOff;
        return false;
    }
    if (X86InterruptHoldOff > 0) {
        --X86InterruptHoldOff;
        return false;
    }
    u32 line = 0, vector = 0;
    u64 address = 0;
    if (!AcknowledgeInterrupt(false, &line, &vector, &address)) {
        CpuCycleBudget -= 1;
        CpuLeaveBlockFlag.store(0, std::memory_order_relaxed);
        return true;
    }
    X86Interpreting = 1;
    RememberResumeEntry();
    JitCodePos = kJitNoPosition;
    // A HLT waiting on itself returns behind itself; one that already let
    // RIP pass it returns where RIP is.
    const CodeCacheEntry* last = JitCurEntry;
    if (last && last->Opcode == 0xF4 && X86Rip == X86RestartPc && X86Cpl == 0)
        X86Rip = (X86RestartPc + last->Length) & X86RipMask;
    u64 cost = 0;
    const bool delivered = X86DeliverInterrupt(static_cast<u8>(vector), &cost, SourceExternal, -1, 0);
    X86Interpreting = 0;
    if (!delivered) {
        // The request stays pending; the fault of the delivery is taken now.
        if (X86AnythingPending()) {
            X86Interpreting = 1;
            JitDeliverPendingException();
            X86Interpreting = 0;
        }
        X86EndTimeSlice();
        return false;
    }
    AcknowledgeInterrupt(true, &line, &vector, &address);
    ForgetInterruptedInstruction();
    CpuCycleBudget -= static_cast<i32>(cost);
    X86InterruptShadow = 1;
    X86InterruptHoldOff = 2;
    return false;
}

// The in-page loop for pages of N entries. false: the budget is spent;
// true: events are to be processed.
template <u32 N>
bool RunPages() {
    for (;;) {
        while (Position() < N) {
            JitCurEntry = JitPageEntries + JitCodePos;
            if (CpuCycleBudget <= 0) return false;
            // After a jump, the check a lookup would have come with.
            if (Step() == X86EntryOutcome::Jumped && LeaveBlock()) return true;
        }
        if (LeaveBlock()) return true;
        LocateEntry();
        if (CpuCycleBudget <= 0) return false;
        Step();
    }
}

// IF clear with the flag set and nothing else to do: the per-entry path,
// whose event check would find nothing after each instruction until one
// sets IF, makes the check or leaves the page; this loop runs the same
// entries without it. false: the budget is spent; true: events are to be
// processed.
inline bool Quiet() {
    return !X86Halted && !X86AnythingPending() && !X86InstructionAborted && !(X86Rflags & (1u << 9));
}
bool RunQuietEntries() {
    for (;;) {
        if (Position() >= JitCodePageLimit) {
            LocateEntry();
        } else {
            JitCurEntry = JitPageEntries + JitCodePos;
        }
        if (CpuCycleBudget <= 0) return false;
        // Falling through leaves nothing pending and no abort.
        if (Step() == X86EntryOutcome::FellThrough) [[likely]] {
            if (X86Halted || (X86Rflags & (1u << 9))) return true;
        } else if (!Quiet()) {
            return true;
        }
    }
}
// The same, with the flag parked while each entry runs (Step).
bool RunQuiet() {
    s_quiet = true;
    const bool events = RunQuietEntries();
    s_quiet = false;
    return events;
}

i32 Finish() {
    // A slice that ends inside a chain goes on interpreted to its end.
    const CodeCacheEntry* stop = Position() < JitCodePageLimit && JitPageEntries ? JitPageEntries + JitCodePos : nullptr;
    const CodeCacheEntry* chain = stop ? LiveChainOf(stop) : nullptr;
    JitInterpretTail = chain != nullptr && chain != stop;
    i64 consumed = static_cast<i64>(CpuSliceTotal) - CpuCycleBudget;
    if (consumed == 0) consumed = X86InstructionAborted ? 0 : 1;
    CpuBaseCycles += static_cast<u64>(consumed);
    CpuCycleBudget = 0;
    CpuSliceTotal = 0;
    X86Executing = 0;
    X86InstructionAborted = 0;
    X86SaveGuestFpuState();
    JitFpuLoaded = 0;
    return static_cast<i32>(consumed);
}

void LocateIfNeeded() {
    if (!JitCurEntry || Position() >= JitCodePageLimit || !JitActive) LocateEntry();
}

}  // namespace

void JitDeliverPendingException() {
    if (!X86AnythingPending()) return;
    u32 vector = static_cast<u32>(X86PendingExceptionStack.topVector);
    u32 code = X86PendingExceptionStack.topErrorCode;
    X86PopPendingException();
    if (vector == kBlockExitVector) {
        if (Position() >= JitCodePageLimit || !JitCurEntry) LocateEntry();
        PlantInterpretModified(JitCurEntry);
        return;
    }
    for (int attempt = 1;; ++attempt) {
        u64 cycles = 0;
        X86InstructionAborted = 0;
        const bool delivered =
            X86DeliverInterrupt(static_cast<u8>(vector), &cycles, SourceException, static_cast<i32>(code), 0);
        JitCodePos = kJitNoPosition;
        JitBlockMayContinue = 0;
        X86InstructionAborted = 0;
        if (delivered) {
            CpuCycleBudget -= static_cast<i32>(cycles);
            ForgetInterruptedInstruction();
            return;
        }
        // The delivery queued the fault it met, already turned into #DF
        // where the rules say so; a fault during #DF has shut down.
        if (X86Halted || !X86ArchitecturalExceptionPending()) return;
        if (attempt == kDeliveryAttempts) {
            X86ResetPendingExceptions();
            X86EnterShutdown();
            return;
        }
        vector = static_cast<u32>(X86PendingExceptionStack.topVector);
        code = X86PendingExceptionStack.topErrorCode;
        X86PopPendingException();
    }
}

i32 emu::CX86CpuCore::Run(i32 budget) {
    X86CurrentCpu = this;
    X86NoteForcedGenericAccessors();
    if (X86Halted) {
        // Shut down: nothing is fetched until NMI, INIT or reset.
        const i32 consumed = budget > 0 ? budget : 1;
        CpuBaseCycles += static_cast<u64>(consumed);
        return consumed;
    }
    X86Executing = 1;
    X86InstructionAborted = 0;
    if (budget <= 0) {
        // Exactly one instruction, interpreted; its entry and the one it
        // links to are interpreted once more when next reached.
        CpuSliceTotal = CpuCycleBudget = 1;
        LocateIfNeeded();
        PlantInterpretModified(JitCurEntry);
        X86StubInterpretOne();
        const CodeCacheEntry* e = JitCurEntry;
        JitCodePos = static_cast<i32>(Position() + e->Length);
        CpuCycleBudget -= e->Cycles;
        if (LeaveBlock()) ProcessEvents();
        return Finish();
    }
    CpuSliceTotal = CpuCycleBudget = budget;
    LocateIfNeeded();
    JitStubInterpreting = 1;
    // The first entry runs whatever the flag and the budget say: a chain
    // whose entry test found too little budget ran nothing and asked for a
    // tail, whose first instruction then runs before the events are looked
    // at, as the interpreter's first entry runs.
    // A request that waits for IF is parked for it as in the quiet loop: a
    // chain that loops within itself may spend the whole slice in it.
    const u64 ripBefore = X86Rip;
    s_quiet = LeaveBlock() && Quiet();
    // An interrupt the events take behind the first entry is taken behind
    // one instruction, as the interpreter's first entry is: a chain there is
    // a tail at its head, which interprets its first instruction first.
    if (LeaveBlock() && !s_quiet && JitInterpretTail == 0 && static_cast<u32>(JitCodePos) < JitCodePageLimit &&
        LiveChainOf(JitCurEntry) == JitCurEntry && InterruptTakenNext())
        JitInterpretTail = 1;
    Step();
    if (JitInterpretTail == 1 && X86Rip == ripBefore && CpuCycleBudget == budget && !X86AnythingPending())
        Step();
    s_quiet = false;
    for (;;) {
        bool fast = true;
        if (LeaveBlock()) {
            if (Quiet()) {
                if (!RunQuiet()) break;
                continue;
            }
            JitStubInterpreting = 0;
            fast = ProcessEventsSlow();
            JitStubInterpreting = 1;
        }
        if (fast && JitCodePageLimit == 0x1000) {
            if (!RunPages<0x1000>()) break;
            continue;
        }
        if (fast && JitCodePageLimit == 0x400) {
            if (!RunPages<0x400>()) break;
            continue;
        }
        if (Position() >= JitCodePageLimit) {
            LocateEntry();
        } else {
            JitCurEntry = JitPageEntries + JitCodePos;
        }
        if (CpuCycleBudget <= 0) break;
        Step();
    }
    JitStubInterpreting = 0;
    return Finish();
}
