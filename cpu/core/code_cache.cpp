#include "cpu/core/code_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cpu/core/caches.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/interp.h"
#include "framework/memory_map.h"

namespace {

constexpr u64 k4G = 0x100000000ull;
constexpr u8 kRet = 0xC3, kNop = 0x90;

std::thread::id s_emulationThread;
// The page table JitInitCodeCache allocated; a table installed over it
// (a test's fake one) belongs to whoever installed it.
CodePageRecord** s_ownedPageTable = nullptr;
JitCodeOps s_ops = {};
u8* s_codeBase = nullptr;
u64 s_codeBytes = 0;
// Nesting of generated code on the host stack (a chain from the runner, a
// block the builder runs).
u32 s_chainDepth = 0;
bool s_debugWalk = false;
u32 s_walkFailures = 0;
std::string s_firstWalkFailure;

u32 PageBytes() { return JitPageSizeKb * 1024; }

bool Translating() { return JitTranslatorOn && s_ops.build != nullptr; }

// With the translator on the fresh handler leads to translation; off, every
// entry is interpreted as the interpret-only cache always did.
CodeCacheHandler InitialHandler() { return JitTranslatorOn ? JitStubInterpretModified : X86StubInterpretOne; }

// ---- write pressure
//
// A record whose chains guest writes keep taking away (kPressureLosses
// times within kPressureWindow cycles: code that patches itself, a loader
// that writes beside the code it runs) is not translated anew after each
// write, which would cost more than interpreting it: it cools, its entries
// run on the interpret stub, until kFirstCooling cycles have passed. Then
// it translates again; one that cools again soon cools twice as long, up to
// kLastCooling.
constexpr u32 kPressureLosses = 8;
constexpr u64 kPressureWindow = 1u << 18;
constexpr u64 kFirstCooling = 1u << 20;
constexpr u64 kLastCooling = 1u << 26;

struct WritePressure {
    u64 windowStart = 0;
    u32 losses = 0;
    bool cooling = false;
    u64 coolStart = 0;
    u64 coolLength = kFirstCooling;
    // When the last cooling ended (no cooling yet: none).
    bool cooledBefore = false;
    u64 coolEnd = 0;
    // The record filled its code area once: its code is translated compact
    // from then on (JitCompactCode); when it last filled it.
    bool compact = false;
    u64 lastFill = 0;
};
WritePressure* s_pressure = nullptr;
u32 s_coolingRecords = 0;
// The earliest end of a cooling.
u64 s_nextThaw = ~0ull;

// The cycle count now, inside a slice as well.
u64 CycleNow() { return CpuBaseCycles + static_cast<u64>(static_cast<i64>(CpuSliceTotal) - CpuCycleBudget); }

bool Cooling(const CodePageRecord* r) { return s_coolingRecords != 0 && r && s_pressure[r->index].cooling; }

// Over once its time has passed, or when the count went back (a state load).
bool CoolingOver(const WritePressure& w, u64 now) { return now < w.coolStart || now - w.coolStart >= w.coolLength; }

void ForgetPressure(const CodePageRecord& r) {
    if (!s_pressure) return;
    if (s_pressure[r.index].cooling) --s_coolingRecords;
    s_pressure[r.index] = WritePressure{};
}

// The record translates again: its interpreted entries go back to the
// interpret-modified stub, which translates them when they run next.
void Thaw(CodePageRecord& r, u64 now) {
    WritePressure& w = s_pressure[r.index];
    w.cooling = false;
    --s_coolingRecords;
    w.losses = 0;
    w.windowStart = now;
    w.cooledBefore = true;
    w.coolEnd = now;
    for (u32 k = r.lowestUsed; k <= r.highestUsed && k < PageBytes(); ++k)
        if (r.entries[k].Handler == X86StubInterpretOne) r.entries[k].Handler = JitStubInterpretModified;
}

// Every record whose cooling is over.
void ThawExpired() {
    const u64 now = CycleNow();
    s_nextThaw = ~0ull;
    for (u32 i = 0; i < JitRecordCount && s_coolingRecords != 0; ++i) {
        WritePressure& w = s_pressure[i];
        if (!w.cooling) continue;
        if (CoolingOver(w, now)) {
            Thaw(JitRecords[i], now);
        } else {
            s_nextThaw = std::min(s_nextThaw, w.coolStart + w.coolLength);
        }
    }
}

void StartCooling(WritePressure& w, u64 now);

// A guest write took code away from the record.
void NoteCodeLoss(CodePageRecord& r) {
    if (!s_pressure) return;
    WritePressure& w = s_pressure[r.index];
    const u64 now = CycleNow();
    if (w.cooling) return;
    if (w.losses == 0 || now < w.windowStart || now - w.windowStart > kPressureWindow) {
        w.windowStart = now;
        w.losses = 0;
    }
    if (++w.losses < kPressureLosses) return;
    StartCooling(w, now);
}

// The record's code filled its area, which starts again empty: code that
// runs across more entries of the page than the area holds would else be
// translated anew without end, each pass costing more than interpreting it.
// The first time the record goes on with compact code (no inline hits,
// which make a memory access several times larger); filled with compact
// code as well within kFillWindow cycles of the fill before, it cools as a
// record under write pressure does (a page that fills seldom pays for its
// translations many times over in between).
constexpr u64 kFillWindow = 1u << 22;

void NoteAreaFull(CodePageRecord& r) {
    if (!s_pressure) return;
    WritePressure& w = s_pressure[r.index];
    if (w.cooling) return;
    const u64 now = CycleNow();
    const bool soon = w.compact && now >= w.lastFill && now - w.lastFill < kFillWindow;
    w.compact = true;
    w.lastFill = now;
    if (soon) StartCooling(w, now);
}

void StartCooling(WritePressure& w, u64 now) {
    const bool soonAgain = w.cooledBefore && now >= w.coolEnd && now - w.coolEnd < 2 * w.coolLength;
    w.coolLength = soonAgain ? std::min(2 * w.coolLength, kLastCooling) : kFirstCooling;
    w.cooling = true;
    w.coolStart = now;
    ++s_coolingRecords;
    s_nextThaw = std::min(s_nextThaw, now + w.coolLength);
}

void FreshEntry(CodeCacheEntry& e, u32 index, CodeCacheHandler handler) {
    e.Link = &e;
    e.Handler = handler;
    e.Cycles = 0;
    e.TakenCycleDelta = 0;
    e.Flags = static_cast<u16>(index & 0xFFF);
    e.Length = 0;
    e.Opcode = 0;
}

bool InTable(u64 base) { return JitPageTable && base <= JitDirectLimit; }
// Pages whose table slots name their record: RAM pages, and with the
// translator on every page below 4 GB, so that guest writes reach the high
// records as well.
bool HasSlots(u64 base) { return JitPageTable && (base <= JitDirectLimit || (JitTranslatorOn && base < k4G)); }

void MarkPages(const CodePageRecord& record, bool holdsCode) {
    const u64 first = record.base >> 10;
    for (u32 i = 0; i < JitPageSizeKb; ++i) {
        const u64 page = first + i;
        if (page >= JitPageTableSlots) break;
        JitPageTable[page] = holdsCode ? const_cast<CodePageRecord*>(&record) : nullptr;
        emu::MemoryMapTables& t = emu::g_memoryTables;
        if (t.fineTable && t.finePageCount && page <= t.lastFinePage) {
            if (holdsCode) {
                t.fineTable[page].flags |= emu::kPageHoldsCode;
            } else {
                t.fineTable[page].flags &= ~emu::kPageHoldsCode;
            }
        }
    }
}

bool IsCode(CodeCacheHandler h) { return h != nullptr && !JitIsStub(h); }

// The record of an entry of the records' entry block, by its place there.
const CodePageRecord* RecordOfEntry(const CodeCacheEntry* e) {
    if (!JitAllEntries || e < JitAllEntries) return nullptr;
    const u64 record = static_cast<u64>(e - JitAllEntries) / PageBytes();
    return record < JitRecordCount ? &JitRecords[record] : nullptr;
}

CodePageRecord* RecordOf(const CodeCacheEntry* e) {
    if (!JitRecords || !e) return nullptr;
    for (u32 i = 0; i < JitRecordCount; ++i) {
        const CodePageRecord& r = JitRecords[i];
        if (e >= r.entries && e < r.entries + PageBytes()) return &JitRecords[i];
    }
    return nullptr;
}

void Widen(CodePageRecord& r, u32 index) {
    if (index < r.lowestUsed) r.lowestUsed = static_cast<u16>(index);
    if (index > r.highestUsed) r.highestUsed = static_cast<u16>(index);
}

void WidenCurrent(const CodeCacheEntry* e) {
    CodePageRecord* r = JitCurPage;
    if (!r || !e || e < r->entries || e >= r->entries + PageBytes()) return;
    Widen(*r, static_cast<u32>(e - r->entries));
}

// A record whose code runs now loses it: the running chain stops at its
// next joint first.
void CutIfRunning(const CodePageRecord& record) {
    if (s_chainDepth == 0 || !JitCurEntry || RecordOf(JitCurEntry) != &record) return;
    JitCutRunningChain();
}

void Unbind(CodePageRecord& record) {
    JitStaleRecordLinks(record);
    if (record.valid) CutIfRunning(record);
    if (record.valid && HasSlots(record.base)) MarkPages(record, false);
    record.valid = 0;
    ForgetPressure(record);
    if (&record == JitCurPage) JitBlockMayContinue = 0;
}

void SeatPosition(u64 physical) {
    JitPageEntries = JitCurPage->entries;
    JitCodePos = static_cast<i32>(physical - JitCurPage->base);
    JitCurEntry = &JitCurPage->entries[JitCodePos];
}

void AssignCodeArea(CodePageRecord& r) {
    r.codeArea = nullptr;
    if (!s_codeBase || !JitTranslatorOn) return;
    const u64 share = JitRecordCodeSize & ~7ull;
    r.codeArea = s_codeBase + r.index * share + 8;
}

}  // namespace

u64 JitCodeBufferBytes(u32 totalKb) { return static_cast<u64>(totalKb) * 1024 / 4 * 5; }

namespace {
// The spare area's share that stays with it when the tail area is carved
// (the shared link routines take under 2 KB), and the least tail area.
constexpr u64 kSpareKept = 16 * 1024;
constexpr u64 kLeastTailArea = 1ull << 20;

u64 RecordsCodeBytes() { return (JitRecordCodeSize & ~7ull) * JitRecordCount + 8; }

// The tail area's bytes: up to kJitTailAreaBytes of the spare area's end.
u64 TailAreaBytes() {
    const u64 used = RecordsCodeBytes();
    if (!s_codeBase || !JitRecords || s_codeBytes < used + kSpareKept + kLeastTailArea) return 0;
    return std::min(kJitTailAreaBytes, s_codeBytes - used - kSpareKept);
}
}  // namespace

u8* JitSpareCodeArea(u64* bytes) {
    const u64 used = RecordsCodeBytes();
    *bytes = 0;
    if (!s_codeBase || !JitRecords || s_codeBytes <= used) return nullptr;
    *bytes = s_codeBytes - used - TailAreaBytes();
    return s_codeBase + used;
}

u8* JitTailCodeArea(u64* bytes) {
    *bytes = TailAreaBytes();
    return *bytes != 0 ? s_codeBase + s_codeBytes - *bytes : nullptr;
}

namespace {
// What the link stamp was last advanced for.
struct LinkSources {
    u64 tlbEpoch = ~0ull;
    u64 globalEpoch = ~0ull;
    u64 cs = ~0ull;
    u32 cacheEpoch = 0;
} s_linkSources;

// CS's part of the stamp: its generation, or in 64-bit code a value no
// generation takes.
u64 LinkStampCs() {
    if (X86LongSubMode > 0) return 1ull << 32;
    return X86SegCs.Generation;
}
}  // namespace

namespace {

// The counts the stamps were last given (bits 33-62; bit 63 marks the
// global stamp), each stale event the next one.
constexpr u64 kStampCounts = ~kJitGlobalLinkMark & ~(kJitLinkStampCount - 1);
u64 s_localCount = 0, s_globalCount = 0;
// Advanced by every emptying of all slots.
u64 s_linkDrops = 0;

void EmptyLinkSlots() {
    std::memset(JitLinkTable, 0, sizeof(JitLinkTable));
    std::memset(JitSiteSlots, 0, sizeof(JitSiteSlots));
    std::memset(JitLinkPages, 0, sizeof(JitLinkPages));
    ++s_linkDrops;
}

// The next count of `count`; past the last, every slot is emptied and the
// counts start again.
u64 NextCount(u64& count) {
    count = (count + kJitLinkStampCount) & kStampCounts;
    if (count == 0) {
        EmptyLinkSlots();
        count = kJitLinkStampCount;
    }
    return count;
}

constexpr u64 kStampCs = kJitLinkStampCount - 1;

}  // namespace

void JitStaleGlobalLinks() {
    JitGlobalLinkStamp = NextCount(s_globalCount) | kJitGlobalLinkMark | (JitGlobalLinkStamp & kStampCs);
    JitGlobalLinkLow = ~0ull;
    JitGlobalLinkHigh = 0;
}

void JitStaleLocalLinks() { JitLinkStamp = NextCount(s_localCount) | (JitLinkStamp & kStampCs); }

JitKeptLinkStamp JitKeepLinkStamp() {
    JitRefreshLinkStamp();
    return {JitLinkStamp & ~kStampCs, JitCodeCacheEpoch, s_linkDrops};
}

void JitResumeLinkStamp(const JitKeptLinkStamp& kept) {
    JitRefreshLinkStamp();
    if (kept.stamp == 0 || kept.cacheEpoch != JitCodeCacheEpoch || kept.drops != s_linkDrops) return;
    JitLinkStamp = kept.stamp | (JitLinkStamp & kStampCs);
}

void JitRefreshLinkStamp() {
    LinkSources& l = s_linkSources;
    const u64 cs = LinkStampCs();
    if (l.tlbEpoch == X86TlbEpoch && l.cs == cs && l.cacheEpoch == JitCodeCacheEpoch) return;
    const bool cache = l.cacheEpoch != JitCodeCacheEpoch;
    if (l.tlbEpoch != X86TlbEpoch || cache) JitStaleLocalLinks();
    if (l.globalEpoch != X86TlbGlobalEpoch || cache) JitStaleGlobalLinks();
    l = {X86TlbEpoch, X86TlbGlobalEpoch, cs, JitCodeCacheEpoch};
    JitLinkStamp = (JitLinkStamp & ~(kJitLinkStampCount - 1)) | cs;
    JitGlobalLinkStamp = (JitGlobalLinkStamp & ~(kJitLinkStampCount - 1)) | cs;
}

u64 JitRecordCodeRoom() { return (JitRecordCodeSize & ~7ull) > 8 ? (JitRecordCodeSize & ~7ull) - 8 : 0; }

void JitMarkEmulationThread() { s_emulationThread = std::this_thread::get_id(); }
bool JitOnEmulationThread() { return s_emulationThread == std::this_thread::get_id(); }

namespace {
JitStartCheckFn g_startCheck = nullptr;
JitDisableListFn g_disableList = nullptr;
}  // namespace

void JitSetStartCheck(JitStartCheckFn check) { g_startCheck = check; }
void JitSetDisableList(JitDisableListFn apply) { g_disableList = apply; }

bool JitApplyDisableList(const char* list, std::string* unknown) {
    if (list == nullptr || *list == 0 || g_disableList == nullptr) return true;
    return g_disableList(list, unknown);
}

bool JitDecideTranslator(u64 codeBytes, const char** reason) {
    const char* why = nullptr;
    const bool on = g_startCheck != nullptr && g_startCheck(codeBytes, &why);
    JitTranslatorOn = on ? 1 : 0;
    if (!on) s_codeBase = nullptr, s_codeBytes = 0;
    if (reason != nullptr) *reason = on ? nullptr : why;
    return on;
}

void JitInstallCodeOps(const JitCodeOps* ops) { s_ops = ops ? *ops : JitCodeOps{}; }

CodeCacheHandler JitSlotCode(const CodePageRecord& record, CodeCacheHandler chain) {
    return s_ops.slotCode ? s_ops.slotCode(record, chain) : chain;
}

void JitSetCodeArea(u8* execBase, u64 bytes) {
    s_codeBase = execBase;
    s_codeBytes = bytes;
}

u32 JitCodeCacheEpoch = 1;
bool JitJumpCacheOff = false;
bool JitDirectLinksOff = false;
bool JitJumpHeadsOff = false;

void JitStaleRecordLinks(const CodePageRecord& record) {
    if (record.index >= kJitLinkedRecords) return;
    u32& g = JitRecordGeneration[record.index];
    if (++g == 0) g = 1;
}

void JitNoteCodeLost(const CodeCacheEntry* e) {
    if (const CodePageRecord* r = RecordOfEntry(e)) JitStaleRecordLinks(*r);
}

namespace {

// What names chains outside the records goes with them, whenever every
// record goes (a start, a release, a state load or a resynchronized
// processor): every slot of the link table, of the sites and of the link
// pages is emptied, and every record generation moves on. Records, entries
// and the code buffer's views are made anew at each start, often at the
// addresses the last start had, and the generations would begin again at
// the same values: a slot filled before would then pass the tests that let
// a slot whose stamp alone is old hold again, and name code the buffer no
// longer holds.
void DropLinks() {
    EmptyLinkSlots();
    JitStaleLinks();
    for (u32& g : JitRecordGeneration)
        if (++g == 0) g = 1;
}

}  // namespace

bool JitInitCodeCache(u32 records, u32 pageKb, u32 codeKb) {
    JitReleaseCodeCache();
    ++JitCodeCacheEpoch;
    DropLinks();
    if (records <= kHighCodeRecords || pageKb < 1 || pageKb > 4 || codeKb == 0) return false;
    JitRecordCount = records;
    JitPageSizeKb = pageKb;
    JitCodePageLimit = pageKb * 1024;
    JitRecordCodeSize = static_cast<u64>(codeKb) * 1024 / (records + 1);
    // Keys are whole 64-bit page bases: pages 4 GB apart never share one.
    JitPageMask = ~static_cast<u64>(PageBytes() - 1);
    if (s_codeBase && s_codeBytes < (JitRecordCodeSize & ~7ull) * records + 8) s_codeBase = nullptr;
    JitRecords = new CodePageRecord[records];
    JitAllEntries = new CodeCacheEntry[static_cast<size_t>(records) * PageBytes()];
    s_pressure = new WritePressure[records];
    s_coolingRecords = 0;
    s_nextThaw = ~0ull;
    for (u32 i = 0; i < records; ++i) {
        CodePageRecord& r = JitRecords[i];
        r.index = static_cast<u16>(i);
        r.valid = 0;
        r.base = 0;
        r.codeFill = 0;
        r.lowestUsed = static_cast<u16>(PageBytes() - 1);
        r.highestUsed = 0;
        r.seats = JitDirectLinksOff ? 0 : 1;
        r.testsCalls = 0;
        AssignCodeArea(r);
        r.entries = JitAllEntries + static_cast<size_t>(i) * PageBytes();
        for (u32 e = 0; e < PageBytes(); ++e) FreshEntry(r.entries[e], e, InitialHandler());
    }
    const emu::MemoryMapTables& t = emu::g_memoryTables;
    const u32 lastFine = t.finePageCount ? t.lastFinePage : 0;
    JitDirectLimit = (static_cast<u64>(lastFine) << 10) | 0x3FF;
    JitPageTableSlots = lastFine + pageKb + 2;
    if (JitTranslatorOn && JitPageTableSlots < (k4G >> 10)) JitPageTableSlots = static_cast<u32>(k4G >> 10);
    JitPageTable = static_cast<CodePageRecord**>(std::calloc(JitPageTableSlots, sizeof(CodePageRecord*)));
    s_ownedPageTable = JitPageTable;
    JitNextHighRecord = static_cast<u16>(records - kHighCodeRecords);
    JitNextDirectRecord = 0;
    JitLastAssignedRecord = 0;
    JitCurEntry = nullptr;
    JitCurPage = &JitRecords[0];
    JitPageEntries = JitCurPage->entries;
    JitCodePos = kJitNoPosition;
    JitActive = 1;
    JitTranslating = 0;
    JitStubInterpreting = 0;
    JitInterpretModifiedOnly = 0;
    JitPatchedExitByte = nullptr;
    JitChainHead = nullptr;
    JitExitInfo = 0;
    JitExitRest = 0;
    JitInterpretTail = 0;
    JitEntryTlbEpoch = 0;
    JitForgetTouchedCodePages();
    JitTouchedTlbEpoch = 0;
    s_chainDepth = 0;
    JitMarkEmulationThread();
    return true;
}

void JitReleaseCodeCache() {
    ++JitCodeCacheEpoch;
    DropLinks();
    if (JitRecords) {
        for (u32 i = 0; i < JitRecordCount; ++i) {
            if (JitRecords[i].valid && HasSlots(JitRecords[i].base)) MarkPages(JitRecords[i], false);
        }
        delete[] JitRecords;
        delete[] JitAllEntries;
    }
    delete[] s_pressure;
    s_pressure = nullptr;
    s_coolingRecords = 0;
    std::free(s_ownedPageTable);
    s_ownedPageTable = nullptr;
    JitRecords = nullptr;
    JitAllEntries = nullptr;
    JitPageTable = nullptr;
    JitPageTableSlots = 0;
    JitCurPage = nullptr;
    JitCurEntry = nullptr;
    JitPageEntries = nullptr;
    JitActive = 0;
    JitCodePos = kJitNoPosition;
    JitPatchedExitByte = nullptr;
    JitChainHead = nullptr;
}

CodePageRecord* JitFindCodePage(u64 physical) {
    if (!JitActive) return nullptr;
    const u64 base = physical & JitPageMask;
    if (JitCurPage && JitCurPage->valid && JitCurPage->base == base) return JitCurPage;
    if (physical <= JitDirectLimit) {
        const u64 slot = physical >> 10;
        if (slot >= JitPageTableSlots) return nullptr;
        CodePageRecord* r = JitPageTable[slot];
        return r && r->valid ? r : nullptr;
    }
    for (u32 i = JitRecordCount - kHighCodeRecords; i < JitRecordCount; ++i) {
        if (JitRecords[i].valid && JitRecords[i].base == base) return &JitRecords[i];
    }
    return nullptr;
}

void JitBindCodePage(u64 physical, bool checkPrevious) {
    CodePageRecord& r = *JitCurPage;
    JitBlockMayContinue = 0;
    JitStaleRecordLinks(r);
    r.seats = JitDirectLinksOff ? 0 : 1;
    r.testsCalls = 0;
    if (r.valid) CutIfRunning(r);
    if (r.valid && HasSlots(r.base)) MarkPages(r, false);
    for (u32 i = r.lowestUsed; i <= r.highestUsed && i < PageBytes(); ++i) {
        FreshEntry(r.entries[i], i, JitStubInterpretModified);
    }
    ForgetPressure(r);
    r.base = physical & JitPageMask;
    r.valid = 1;
    r.codeFill = 0;
    r.lowestUsed = static_cast<u16>(PageBytes() - 1);
    r.highestUsed = 0;
    SeatPosition(physical);
    if (HasSlots(r.base)) MarkPages(r, true);
    if (InTable(r.base)) X86OnCodePageBound();
    (void)checkPrevious;  // a chain checks the bytes it has past its page itself
}

void JitAssignCodePage(u64 physical) {
    if (!JitCurPage || JitCurPage->valid) {
        if (JitNextDirectRecord == JitLastAssignedRecord) ++JitNextDirectRecord;
        u16 index = JitNextDirectRecord < JitRecordCount - kHighCodeRecords ? JitNextDirectRecord : 0;
        if (index == JitLastAssignedRecord && JitRecordCount - kHighCodeRecords > 1)
            index = static_cast<u16>((index + 1) % (JitRecordCount - kHighCodeRecords));
        JitLastAssignedRecord = index;
        JitNextDirectRecord = static_cast<u16>(index + 1);
        JitCurPage = &JitRecords[index];
    }
    JitBindCodePage(physical, true);
}

void JitLookupHighCodePage(u64 physical) {
    const u64 base = physical & JitPageMask;
    for (u32 i = JitRecordCount - kHighCodeRecords; i < JitRecordCount; ++i) {
        if (JitRecords[i].base != base) continue;
        JitCurPage = &JitRecords[i];
        if (JitRecords[i].valid) {
            SeatPosition(physical);
        } else {
            JitBindCodePage(physical, true);
        }
        return;
    }
    u16 index = JitNextHighRecord;
    if (index == JitLastAssignedRecord) ++index;
    if (static_cast<u32>(index) >= JitRecordCount) index = static_cast<u16>(JitRecordCount - kHighCodeRecords);
    JitNextHighRecord = static_cast<u16>(index + 1u >= JitRecordCount ? JitRecordCount - kHighCodeRecords : index + 1);
    JitCurPage = &JitRecords[index];
    JitBindCodePage(physical, true);
}

bool JitDropCodePage(u32 index) {
    if (!JitActive || index >= JitRecordCount || !JitRecords[index].valid) return false;
    const bool current = &JitRecords[index] == JitCurPage;
    Unbind(JitRecords[index]);
    return current;
}

bool JitInvalidateCodePage(i32 page1k) {
    if (!JitActive) return false;
    bool current = false;
    if (page1k < 0) {
        for (u32 i = 0; i < JitRecordCount; ++i) {
            if (JitRecords[i].valid && &JitRecords[i] == JitCurPage) current = true;
            Unbind(JitRecords[i]);
        }
        DropLinks();
    } else {
        auto drop = [&](u64 a) {
            if (a <= JitDirectLimit) {
                const u64 slot = a >> 10;
                if (slot < JitPageTableSlots && JitPageTable[slot]) current |= JitDropCodePage(JitPageTable[slot]->index);
                return;
            }
            const u64 base = a & JitPageMask;
            for (u32 i = JitRecordCount - kHighCodeRecords; i < JitRecordCount; ++i) {
                if (JitRecords[i].valid && JitRecords[i].base == base) current |= JitDropCodePage(i);
            }
        };
        const u64 address = static_cast<u64>(page1k) << 10;
        drop(address);
        // Below 4 KB records, the record below a page that begins one goes
        // too: a chain of it may read the page's first bytes through their
        // old host address.
        if (PageBytes() < 0x1000 && (address & ~JitPageMask) == 0 && address != 0) drop(address - PageBytes());
    }
    if (current) JitCodePos = kJitNoPosition;
    return current;
}

void JitFlushCodeCache() {
    if (!JitActive || !JitPageTable || JitRecordCount < 2) return;
    const CodeCacheEntry* cur = JitCurEntry;
    const CodeCacheEntry* chain = cur ? cur->Link : nullptr;
    for (u32 i = 0; i < JitRecordCount; ++i) {
        CodePageRecord& r = JitRecords[i];
        if (&r != JitCurPage) {
            if (r.valid) Unbind(r);
            continue;
        }
        JitStaleRecordLinks(r);
        for (u32 k = r.lowestUsed; k <= r.highestUsed && k < PageBytes(); ++k) {
            CodeCacheEntry& e = r.entries[k];
            if (&e == cur || e.Link == cur || (chain && (e.Link == chain || &e == chain))) continue;
            e.Link = &e;
            JitSetStubHandler(&e, JitStubInterpretModified);
        }
    }
}

void JitResetPageCode() {
    CodePageRecord* r = JitCurPage;
    if (!r) return;
    JitStaleRecordLinks(*r);
    r->seats = JitDirectLinksOff ? 0 : 1;
    for (u32 k = r->lowestUsed; k <= r->highestUsed && k < PageBytes(); ++k) {
        r->entries[k].Link = &r->entries[k];
        r->entries[k].Handler = JitStubInterpretModified;
    }
    r->lowestUsed = static_cast<u16>(PageBytes() - 1);
    r->highestUsed = 0;
    r->codeFill = 0;
}

void JitSetInterpretModifiedOnly(bool on) {
    const u8 value = on ? 1 : 0;
    if (value == JitInterpretModifiedOnly) return;
    JitInterpretModifiedOnly = value;
    if (!JitActive) return;
    JitCodePos = kJitNoPosition;
    bool current = false;
    for (u32 i = 0; i < JitRecordCount; ++i) current |= JitDropCodePage(i);
    if (current) JitBindCurrentPosition();
}

void JitBindCurrentPosition() {
    if (!JitActive || !X86CurrentCpu) return;
    const u64 p = X86CurrentCpu->TranslateCodeAddress();
    if (p == ~0ull) return;
    if (JitCurPage && JitCurPage->valid && JitCurPage->base == (p & JitPageMask) && p < k4G) {
        SeatPosition(p);
        return;
    }
    JitBlockMayContinue = 0;
    if (p > JitDirectLimit || p >= k4G) {
        JitLookupHighCodePage(p);
        return;
    }
    const u64 slot = p >> 10;
    CodePageRecord* r = slot < JitPageTableSlots ? JitPageTable[slot] : nullptr;
    if (r && r->valid) {
        JitCurPage = r;
        SeatPosition(p);
    } else {
        if (r) JitCurPage = r;
        JitAssignCodePage(p);
    }
}

// ---- handlers

bool JitChainRunning() { return s_chainDepth != 0; }

u64 g_jitRunnerChainEntries = 0;

void X86StubInterpretOne() { X86InterpretEntry<false>(JitCurEntry); }

namespace {

// Whether the code page is RAM the processor reads directly. A device page
// (a video window, memory-mapped registers, memory nothing answers) may
// give other bytes at every fetch with no write to tell of it, and code
// there is seldom run twice alike: it is interpreted, never translated.
bool PlainRamPage(u64 base) {
    const emu::MemoryMapTables& t = emu::g_memoryTables;
    if (!t.fineTable || t.finePageCount == 0) return false;
    for (u32 i = 0; i < JitPageSizeKb; ++i) {
        const u64 page = (base >> 10) + i;
        if (page > t.lastFinePage) return false;
        if ((t.fineTable[page].flags & emu::kDirectReadMask) != emu::kDirectReadValue) return false;
    }
    return true;
}

// Pages at or above 4 GB are never translated, nor pages of device memory.
bool MayTranslate(const CodeCacheEntry* e) {
    if (!Translating() || JitInterpretModifiedOnly) return false;
    const CodePageRecord* r = JitCurPage;
    return r && e >= r->entries && e < r->entries + PageBytes() && r->base < k4G && r->codeArea && !Cooling(r) &&
           PlainRamPage(r->base);
}

// What an entry that may not translate runs next: the interpret stub while
// its record cools or on a device page, else the interpret-modified stub
// again.
CodeCacheHandler Untranslated() {
    const CodePageRecord* r = JitCurPage;
    const bool device = r && Translating() && !JitInterpretModifiedOnly && !PlainRamPage(r->base);
    return Cooling(r) || device ? X86StubInterpretOne : JitStubInterpretModified;
}

}  // namespace

void JitReleaseCovered(CodeCacheEntry* head) {
    if (head->Link != head) return;
    // A length may run past the page (a chain with blocks elsewhere in it,
    // an instruction fetched across its end): the scan stops at the page's
    // last entry.
    CodeCacheEntry* const pageEnd = head - (head->Flags & 0xFFF) + PageBytes();
    CodeCacheEntry* const end = std::min(head + head->Length, pageEnd);
    for (CodeCacheEntry* e = head + 1; e < end; ++e)
        if (e->Link == head) e->Link = e;
}

namespace {

// The entry behind the waiting entry last interpreted, when that one fell
// through to it (null: none), and the runner's chain entries then: it
// holds while no chain ran since.
const CodeCacheEntry* s_fallThroughNext = nullptr;
u64 s_fallThroughChains = 0;
// Entries lately interpreted for that instead of heading a chain, by their
// page offset's low bits.
constexpr u32 kPassedOverSlots = 64;
const CodeCacheEntry* s_passedOver[kPassedOverSlots] = {};

void InterpretRecorded() {
    JitFlagClassRecording = 1;
    CodeCacheEntry* const entry = JitCurEntry;
    const X86EntryOutcome outcome = X86InterpretEntry<false>(entry);
    JitFlagClassRecording = 0;
    s_fallThroughNext = nullptr;
    if (outcome == X86EntryOutcome::FellThrough && entry && entry->Link == entry &&
        entry->Handler == JitStubTranslate && entry->Length != 0 &&
        static_cast<u32>(entry->Flags & 0xFFF) + entry->Length < PageBytes())
        s_fallThroughNext = entry + entry->Length;
    s_fallThroughChains = g_jitRunnerChainEntries;
}

}  // namespace

// Interprets the instruction once with its flag class recorded; the entry
// is translated when it runs next (with the translator off, or while
// overwritten code is to be interpreted, it stays interpreted).
void JitStubInterpretModified() {
    CodeCacheEntry* const entry = JitCurEntry;
    if (entry) {
        if (!JitTranslatorOn) {
            JitSetStubHandler(entry, X86StubInterpretOne);
        } else {
            if (entry->Link != entry) JitSetStubHandler(entry->Link, JitStubInterpretModified);
            JitSetStubHandler(entry, MayTranslate(entry) ? JitStubTranslate : Untranslated());
            WidenCurrent(entry);
        }
        JitReleaseCovered(entry);
        entry->Link = entry;
        entry->Length = 0;
    }
    InterpretRecorded();
}

void JitStubRetranslate() {
    CodeCacheEntry* const entry = JitCurEntry;
    if (entry) {
        JitSetStubHandler(entry->Link, JitStubInterpretModified);
        JitReleaseCovered(entry);
        entry->Link = entry;
        JitSetStubHandler(entry, MayTranslate(entry) ? JitStubTranslate : Untranslated());
        entry->Length = 0;
        entry->Flags &= 0x1FFF;
        WidenCurrent(entry);
    }
    InterpretRecorded();
}

void JitStubTranslate() {
    CodeCacheEntry* const entry = JitCurEntry;
    CodePageRecord* const r = JitCurPage;
    if (!entry || !MayTranslate(entry)) {
        JitStubInterpretModified();
        return;
    }
    // User code reached by falling through from a waiting entry: the chain
    // that entry's way in gets covers this one, which heading a chain of its
    // own would cut short. Once: that entry may never make a chain. (Kernel
    // code keeps its heads: there the longer chains cost more interpreted
    // tails, up to the next head, than they spare.)
    if (!JitJumpHeadsOff && entry == s_fallThroughNext && s_fallThroughChains == g_jitRunnerChainEntries &&
        entry->Link == entry && X86Cpl == 3) {
        const CodeCacheEntry*& passed = s_passedOver[entry->Flags & (kPassedOverSlots - 1)];
        if (passed != entry) {
            passed = entry;
            JitStubInterpretModified();
            return;
        }
    }
    JitTranslating = 1;
    if (JitRecordCodeRoom() - r->codeFill > kJitAreaReserve - 1) {
        entry->TakenCycleDelta = 0;
        entry->Cycles = 0;
        JitReleaseCovered(entry);
        entry->Length = 0;
        if (entry->Link != entry) {
            CodeCacheEntry* head = entry->Link;
            if (head->Link == head && head->Handler != JitStubTranslate && head->Handler != JitStubRetranslate)
                JitSetStubHandler(head, JitStubInterpretModified);
            entry->Link = entry;
        }
        JitBlockMayContinue = 1;
        s_ops.build();
        JitTranslating = 0;
        return;
    }
    // The area is nearly full: it starts again empty and this instruction
    // is interpreted.
    NoteAreaFull(*r);
    JitResetPageCode();
    JitTranslating = 0;
    JitStubInterpretModified();
}

bool JitCompactCode() {
    const CodePageRecord* r = JitCurPage;
    return s_pressure && r && r->index < JitRecordCount && s_pressure[r->index].compact;
}

namespace {

// The runner's entry into a chain's code at `code`.
void EnterChainCode(const void* code) {
    ++g_jitRunnerChainEntries;
    JitRefreshLinkStamp();
    JitEnterBlockForBuilder(code);
}

// Where a resume point or a tail's block holds: at its entry, while the
// head of the chain over it still runs the code it had then (the head's
// handler, the record's generation, which moves whenever a chain of the
// record loses its code, and the code cache's epoch), under the code kind
// it was made for.
struct ChainPlace {
    const CodeCacheEntry* entry = nullptr;
    const CodeCacheEntry* head = nullptr;
    CodeCacheHandler chainCode = nullptr;
    u32 generation = 0;
    u32 epoch = 0;
    u32 record = 0;
    JitResumeKey key{};

    static JitResumeKey KeyNow() { return {X86LongSubMode, (X86SegCs.Attributes & kSegBig) != 0, X86PagingOn}; }
    ChainPlace() = default;
    ChainPlace(const CodeCacheEntry* e, const CodeCacheEntry* h, const CodePageRecord& r, const JitResumeKey& k)
        : entry(e), head(h), chainCode(h->Handler), generation(JitRecordGeneration[r.index]),
          epoch(JitCodeCacheEpoch), record(r.index), key(k) {}
    bool Holds(const CodeCacheEntry* e, const CodeCacheEntry* h) const {
        const JitResumeKey now = KeyNow();
        return entry == e && head == h && h->Handler == chainCode && epoch == JitCodeCacheEpoch &&
               JitRecordGeneration[record] == generation && key.longSubMode == now.longSubMode &&
               key.big == now.big && key.pagingOn == now.pagingOn;
    }
};

// A table of `Bits` bits of index, one slot per entry by its index.
template <typename T, u32 Bits>
T& SlotOf(T (&table)[1u << Bits], const CodeCacheEntry* e) {
    const u32 index = static_cast<u32>(reinterpret_cast<uintptr_t>(e) / sizeof(CodeCacheEntry));
    return table[(index * 0x9E3779B1u) >> (32 - Bits)];
}

// The resume points.
struct ResumePoint {
    ChainPlace place;
    const void* code = nullptr;
    u32 cyclesBefore = 0;
    u32 figure = 0;
};
constexpr u32 kResumeBits = 15;
ResumePoint s_resumePoints[1u << kResumeBits];

ResumePoint& ResumeSlot(const CodeCacheEntry* e) { return SlotOf<ResumePoint, kResumeBits>(s_resumePoints, e); }

}  // namespace

void JitNoteResumePoint(const CodeCacheEntry* entry, const CodeCacheEntry* head, const void* code,
                        u32 cyclesBefore, u32 figure, const JitResumeKey& key) {
    const CodePageRecord* r = RecordOfEntry(head);
    if (r == nullptr || r->index >= kJitLinkedRecords || RecordOfEntry(entry) != r) return;
    ResumeSlot(entry) = {ChainPlace(entry, head, *r, key), code, cyclesBefore, figure};
}

bool JitResumeChain(CodeCacheEntry* head) {
    const CodeCacheEntry* const entry = JitCurEntry;
    // With the leave flag and IF set the runner counts instructions (an
    // interrupt's hold-off, a request to take): the tail stays interpreted.
    // A later block's first entry holds the block's code offset in the
    // chain (LinkBlock); the other entries a chain covers hold 0.
    if (entry == nullptr || entry == head || entry->TakenCycleDelta == 0 ||
        (CpuLeaveRequested() && (X86Rflags & 0x200) != 0))
        return false;
    const ResumePoint& p = ResumeSlot(entry);
    // The head still runs the code the point was noted for (never a stub).
    if (!p.place.Holds(entry, head) || ((X86Rflags >> 8) & 1)) return false;
    // The budget, with the blocks before given back, must exceed what the
    // head's test asks for.
    if (static_cast<i64>(CpuCycleBudget) + p.cyclesBefore <= static_cast<i64>(p.figure)) return false;
    CpuCycleBudget += static_cast<i32>(p.cyclesBefore);
    JitCurEntry = head;
    JitCodePos = static_cast<i32>(head - JitPageEntries);
    JitExitInfo = 0;
    // The head's code-page touch did not run: a loop back goes through it.
    JitEntryTlbEpoch = 0;
    const u8 interpreting = JitStubInterpreting;
    JitStubInterpreting = 0;
    EnterChainCode(p.code);
    JitStubInterpreting = interpreting;
    return true;
}

u64 g_jitTailBlockRuns = 0;
u64 g_jitTailBlockBuilds = 0;

namespace {

// The blocks translated for tails, kept as the resume points are. Until
// `code` is made a slot counts the tails that came to its entry.
struct TailBlock {
    ChainPlace place;
    const void* code = nullptr;
    u16 cycles = 0;
    u8 length = 0;
    u8 seen = 0;
    bool failed = false;
};
constexpr u32 kTailBlockBits = 13;
TailBlock s_tailBlocks[1u << kTailBlockBits];
// Tails that come to an entry before its block is made: making one costs
// about as much as interpreting a few hundred instructions, and most
// places a tail starts at see only a few tails.
constexpr u8 kTailBlockAfter = 64;
// The entries the blocks run under, each at its block's position, so that
// what walks a running chain's entries from its head (a cut, a refund)
// stays inside this page of entries, where no other entry names it.
CodeCacheEntry s_tailEntries[0x1000];
// While a tail's block runs: the head of the chain that covers its bytes,
// whose bytes a store then meets as the running chain's.
const CodeCacheEntry* s_tailCover = nullptr;

// The chain that covers the running tail's block (null when none runs,
// also while a chain it linked to runs).
const CodeCacheEntry* TailCover() { return JitIsTailBlockEntry(JitCurEntry) ? s_tailCover : nullptr; }

TailBlock& TailSlot(const CodeCacheEntry* e) { return SlotOf<TailBlock, kTailBlockBits>(s_tailBlocks, e); }

}  // namespace

void JitForgetTailBlocks() { std::fill(std::begin(s_tailBlocks), std::end(s_tailBlocks), TailBlock{}); }

bool JitIsTailBlockEntry(const CodeCacheEntry* e) {
    return e >= s_tailEntries && e < s_tailEntries + std::size(s_tailEntries);
}

bool JitRunTailBlock(CodeCacheEntry* head, u8* length) {
    CodeCacheEntry* const entry = JitCurEntry;
    const CodePageRecord* const r = JitCurPage;
    auto inPage = [r](const CodeCacheEntry* e) { return e >= r->entries && e < r->entries + PageBytes(); };
    if (s_ops.buildTail == nullptr || entry == nullptr || r == nullptr || r->index >= kJitLinkedRecords ||
        !inPage(entry) || !inPage(head) || ((X86Rflags >> 8) & 1) ||
        (CpuLeaveRequested() && (X86Rflags & 0x200) != 0) || X86AnythingPending())
        return false;
    TailBlock& t = TailSlot(entry);
    if (!t.place.Holds(entry, head)) {
        t = TailBlock{};
        t.place = ChainPlace(entry, head, *r, ChainPlace::KeyNow());
    }
    if (t.failed) return false;
    if (t.code == nullptr) {
        if (++t.seen < kTailBlockAfter) return false;
        if (!MayTranslate(entry)) {
            t.failed = true;
            return false;
        }
        const u32 end = static_cast<u32>(head - r->entries) + head->Length;
        JitTailCode made;
        const u8 translating = JitTranslating;
        JitTranslating = 1;
        const bool built = s_ops.buildTail(entry, end, &made);
        JitTranslating = translating;
        // Making it may have started the record's code area again.
        if (!built || made.code == nullptr || made.length == 0 || !t.place.Holds(entry, head)) {
            t.failed = true;
            return false;
        }
        ++g_jitTailBlockBuilds;
        t.code = made.code;
        t.cycles = made.cycles;
        t.length = made.length;
    }
    const u32 position = static_cast<u32>(entry - r->entries);
    CodeCacheEntry& run = s_tailEntries[position];
    run.Link = &run;
    run.Handler = reinterpret_cast<CodeCacheHandler>(const_cast<void*>(t.code));
    run.Cycles = t.cycles;
    run.TakenCycleDelta = 0;
    run.Flags = static_cast<u16>((entry->Flags & ~0xFFFu) | position);
    run.Length = t.length;
    run.Opcode = entry->Opcode;
    JitCurEntry = &run;
    JitExitInfo = 0;
    *length = t.length;
    s_tailCover = head;
    const u8 interpreting = JitStubInterpreting;
    JitStubInterpreting = 0;
    EnterChainCode(t.code);
    JitStubInterpreting = interpreting;
    s_tailCover = nullptr;
    ++g_jitTailBlockRuns;
    // Cut while it ran (a store into its chain's bytes), or entered under
    // another code kind: made again only once its chain has changed.
    if (run.Handler != reinterpret_cast<CodeCacheHandler>(const_cast<void*>(t.code))) {
        t.code = nullptr;
        t.failed = true;
    }
    return true;
}

void JitRunHandler(CodeCacheHandler handler) {
    if (s_coolingRecords != 0 && CycleNow() >= s_nextThaw) [[unlikely]]
        ThawExpired();
    if (JitIsStub(handler)) {
        handler();
    } else {
        EnterChainCode(reinterpret_cast<const void*>(handler));
    }
    if (s_debugWalk) {
        std::string why;
        if (!JitCheckEntryStates(&why) && s_walkFailures++ == 0) s_firstWalkFailure = why;
    }
}

void JitEnterBlockForBuilder(const void* code) {
    ++s_chainDepth;
    s_ops.enter(code);
    --s_chainDepth;
    JitExitInfo = 0;
    JitExitRest = 0;
    JitRestorePatchedExit();
}

void JitRestorePatchedExit() {
    if (!JitPatchedExitByte) return;
    if (s_ops.patch) s_ops.patch(JitPatchedExitByte, kNop);
    JitPatchedExitByte = nullptr;
}

namespace {

// A cut or a fault in a bracketed call of a running chain leaves the
// blocks behind the call unrun, while the runner charges the head's cycles,
// which count them: their shares (in their first entries) are given back,
// so that the chain costs what the interpreter charges. A chain that is cut
// gives them back once (forget); one that stays keeps them for its next
// exit there.
void RefundBlocksBehindCall(CodeCacheEntry* head, bool forget) {
    const i32 at = static_cast<i32>(JitExitInfo >> 16);
    if (s_chainDepth == 0 || at == 0 || X86Interpreting || JitStubInterpreting) return;
    const u32 index = head->Flags & 0xFFF;
    CodeCacheEntry* const end = head - index + PageBytes();
    for (CodeCacheEntry* e = head + 1; e < end; ++e) {
        if (e->Link != head || e->TakenCycleDelta <= at) continue;
        CpuCycleBudget += e->Cycles;
        if (forget) e->Cycles = 0;
    }
}

}  // namespace

void JitCutRunningBlock() {
    CodeCacheEntry* const head = JitCurEntry;
    if (!head) return;
    if (IsCode(head->Handler)) RefundBlocksBehindCall(head, true);
    if (IsCode(head->Handler) && s_ops.patch) {
        u8* const code = reinterpret_cast<u8*>(head->Handler);
        const u32 index = head->Flags & 0xFFF;
        CodeCacheEntry* const end = head - index + PageBytes();
        for (CodeCacheEntry* e = head + 1; e < end; ++e) {
            if (e->Link == head && e->TakenCycleDelta > 0) s_ops.patch(code + e->TakenCycleDelta, kRet);
        }
    }
    JitSetStubHandler(head, JitStubInterpretModified);
    JitCodePos = kJitNoPosition;
}

void JitCutRunningChain() {
    if (s_chainDepth == 0 || !JitCurEntry) return;
    CodeCacheEntry* const saved = JitCurEntry;
    JitCurEntry = JitCurEntry->Link;
    if (IsCode(JitCurEntry->Handler)) JitCutRunningBlock();
    JitCurEntry = saved;
    JitBlockMayContinue = 0;
}

bool JitCutAtHelperReturn(u8* sizeTag, u8* length, bool* noBlock, u8** patched) {
    *patched = nullptr;
    CodeCacheEntry* const cur = JitCurEntry;
    if (cur) cur->Flags &= 0x1FFF;
    const bool translating = JitTranslating != 0;
    if (JitStubInterpreting || X86Interpreting || !cur || JitExitInfo == 0) {
        JitBlockMayContinue = 0;
        *length = 0;
        *sizeTag = 0;
        *noBlock = true;
        JitCodePos = kJitNoPosition;
        return translating;
    }
    *sizeTag = static_cast<u8>(JitExitInfo >> 8);
    *length = static_cast<u8>(JitExitInfo);
    *noBlock = false;
    const u16 offset = static_cast<u16>(JitExitInfo >> 16);
    if (offset != 0) {
        CodeCacheEntry* const head = cur->Link;
        if (JitIsStub(head->Handler)) {
            *length = 0;
            *sizeTag = 0;
            *noBlock = true;
            return translating;
        }
        RefundBlocksBehindCall(head, false);
        // And the instructions behind the call in its own block.
        if (s_chainDepth != 0 && !X86Interpreting && !JitStubInterpreting) {
            CpuCycleBudget += static_cast<i32>(JitExitRest);
            // A checked call's stop: the interpreter charges the instruction.
            if (JitCheckedStop && JitCheckedAccess != 0) CpuCycleBudget += static_cast<i32>(JitCheckedAccess - 1);
        }
        JitExitRest = 0;
        u8* const at = reinterpret_cast<u8*>(head->Handler) + offset;
        if (s_ops.patch) s_ops.patch(at, kRet);
        *patched = at;
    }
    JitBlockMayContinue = 0;
    JitCodePos = kJitNoPosition;
    return translating;
}

void JitSetRestartFromExit(u8 sizeTag, u8 length) {
    switch (sizeTag) {
    case 0x10: X86RestartPc = static_cast<u16>(X86Rip - length); break;
    case 0x20: X86RestartPc = static_cast<u32>(X86Rip - length); break;
    case 0x40: X86RestartPc = X86Rip - length; break;
    default: break;
    }
}

// ---- guest writes

namespace {

// The retranslate rule: a head keeps the interpret-modified stub, else it
// gets the retranslate stub.
CodeCacheHandler RetranslateRule(CodeCacheHandler h) {
    return h == JitStubInterpretModified ? JitStubInterpretModified : JitStubRetranslate;
}

// The byte belongs to the chain that runs now, or to the block the builder
// runs: it stops after the writing instruction.
void RunningChainTest(CodeCacheEntry* e) {
    CodeCacheEntry* const cur = JitCurEntry;
    // A tail's block meets the bytes of the chain that covers it.
    const CodeCacheEntry* const cover = TailCover();
    if (!cur || (e->Link != cur && (cover == nullptr || e->Link != cover))) return;
    JitBlockMayContinue = 0;
    cur->Flags &= 0x1FFF;
    if (JitTranslating) {
        if (JitChainHead) JitSetStubHandler(JitChainHead, JitStubInterpretModified);
        JitSetStubHandler(cur, JitStubInterpretModified);
    } else if (cur->Handler != JitStubRetranslate && cur->Handler != JitStubInterpretModified && !JitStubInterpreting &&
               IsCode(cur->Handler)) {
        JitCutRunningBlock();
    }
}

// A head loses its code by the family's rule, with the running-chain test.
void DemoteHead(CodeCacheEntry* head, bool slowPath) {
    if (head->Link != head) return;
    RunningChainTest(head);
    JitSetStubHandler(head, slowPath ? JitStubInterpretModified : RetranslateRule(head->Handler));
}

CodeCacheEntry* EntryOf(u64 physical, CodePageRecord** record) {
    if (physical >= k4G || !JitPageTable) return nullptr;
    const u64 page = physical >> 10;
    if (page >= JitPageTableSlots) return nullptr;
    CodePageRecord* r = JitPageTable[page];
    if (!r || !r->valid || (physical & JitPageMask) != r->base) return nullptr;
    *record = r;
    return &r->entries[physical - r->base];
}

}  // namespace

bool JitCodeWriteMeetsRunningChain(u64 physical) {
    CodePageRecord* r = nullptr;
    const CodeCacheEntry* const e = JitCurEntry ? EntryOf(physical, &r) : nullptr;
    const CodeCacheEntry* const cover = TailCover();
    return e != nullptr &&
           (e->Link == JitCurEntry || (cover != nullptr && e->Link == cover) || (e->Flags & kJitHorizonBit) != 0);
}

void JitCodeWriteByte(u64 physical, bool first, bool slowPath) {
    // Interpreted entries need nothing (a hook left from a start with the
    // translator on stays inert).
    if (!JitTranslatorOn) return;
    CodePageRecord* r = nullptr;
    CodeCacheEntry* const e = EntryOf(physical, &r);
    if (!e) return;
    if (Cooling(r) && CoolingOver(s_pressure[r->index], CycleNow())) Thaw(*r, CycleNow());
    const u32 index = static_cast<u32>(physical - r->base);
    // Whether the write takes code away: the running chain or a head's.
    bool lost = e->Link == JitCurEntry && JitCurEntry && IsCode(JitCurEntry->Handler);
    RunningChainTest(e);
    CodeCacheEntry* const head = e->Link;
    lost |= IsCode(head->Handler);
    if (first && !slowPath) {
        const CodeCacheHandler next = RetranslateRule(head->Handler);
        JitSetStubHandler(e, JitStubInterpretModified);
        JitSetStubHandler(head, next);
    } else if (first) {
        JitSetStubHandler(head, JitStubInterpretModified);
        JitSetStubHandler(e, JitStubInterpretModified);
    } else {
        // Every chain a written byte meets loses its code, also behind a
        // live operand byte that stood first.
        if (head != e) DemoteHead(head, slowPath);
        JitSetStubHandler(e, JitStubInterpretModified);
    }
    e->Link = e;
    // An instruction that covers the written byte keeps no flag class.
    for (u32 k = 1; k <= 14 && k <= index; ++k) {
        CodeCacheEntry& before = r->entries[index - k];
        if (before.Length > k) before.Flags &= 0x1FFF;
    }
    // A byte a chain's look-ahead read past its end: every chain of the
    // page below it is built anew.
    if (e->Flags & kJitHorizonBit) {
        e->Flags &= static_cast<u16>(~kJitHorizonBit);
        for (u32 k = 0; k < index; ++k) {
            CodeCacheEntry& h = r->entries[k];
            if (h.Link == &h && IsCode(h.Handler)) {
                lost = true;
                DemoteHead(&h, false);
            }
        }
    }
    if (lost) NoteCodeLoss(*r);
}

void JitCodeWriteRange(u64 physical, u32 size, u64 mask, bool slowPath) {
    for (u32 k = 0; k < size; ++k) {
        const u64 p = k == 0 ? physical : ((physical + k) & mask);
        JitCodeWriteByte(p, k == 0, slowPath);
    }
}

// ---- the debug walker

namespace {

bool Fail(std::string* why, const CodePageRecord& r, u32 k, const char* what) {
    if (why) {
        char text[160];
        std::snprintf(text, sizeof(text), "record %u page %llx entry %x: %s", r.index,
                      static_cast<unsigned long long>(r.base), k, what);
        *why = text;
    }
    return false;
}

}  // namespace

bool JitCheckEntryStates(std::string* why) {
    if (!JitActive || !JitRecords) return true;
    if (JitPatchedExitByte) {
        if (why) *why = "a patched exit byte is left";
        return false;
    }
    for (u32 i = 0; i < JitRecordCount; ++i) {
        const CodePageRecord& r = JitRecords[i];
        if (!r.valid) continue;
        const u8* codeEnd = r.codeArea ? r.codeArea + r.codeFill : nullptr;
        for (u32 k = 0; k < PageBytes(); ++k) {
            const CodeCacheEntry& e = r.entries[k];
            if ((e.Flags & 0xFFF) != (k & 0xFFF)) return Fail(why, r, k, "index bits");
            const bool inRange = k >= r.lowestUsed && k <= r.highestUsed;
            if (e.Link != &e) {
                // A covered byte or the first byte of a later block.
                if (e.Link < r.entries || e.Link >= r.entries + k) return Fail(why, r, k, "link outside the page");
                if (e.Link->Link != e.Link) return Fail(why, r, k, "link to a byte that is no head");
                if (e.Handler != JitStubTranslate) return Fail(why, r, k, "covered byte not on the translate stub");
                if (!inRange) return Fail(why, r, k, "covered byte outside the used range");
                continue;
            }
            if (JitIsStub(e.Handler)) {
                if (!inRange && e.Handler != InitialHandler() && e.Handler != JitStubInterpretModified)
                    return Fail(why, r, k, "changed entry outside the used range");
                continue;
            }
            // A chain head.
            const u8* code = reinterpret_cast<const u8*>(e.Handler);
            if (!r.codeArea || code < r.codeArea || code >= codeEnd) return Fail(why, r, k, "code outside the area");
            // Only an instruction whose tail the chain checks runs past the
            // page.
            if (e.Length == 0 || k + e.Length >= PageBytes() + kMaxInstructionLength)
                return Fail(why, r, k, "head length");
            if (!inRange) return Fail(why, r, k, "head outside the used range");
            for (u32 c = k + 1; c < std::min(k + e.Length, PageBytes()); ++c) {
                const CodeCacheEntry& b = r.entries[c];
                const bool live = b.Link == &b && b.TakenCycleDelta == -1;
                if (b.Link != &e && !live) return Fail(why, r, c, "byte of a live chain not linked to its head");
            }
        }
    }
    return true;
}

void JitSetDebugWalk(bool on) {
    s_debugWalk = on;
    s_walkFailures = 0;
    s_firstWalkFailure.clear();
}

u32 JitDebugWalkFailures(std::string* first) {
    if (first) *first = s_firstWalkFailure;
    return s_walkFailures;
}
