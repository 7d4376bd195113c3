#include "cpu/core/code_cache.h"

#include <thread>

#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/interp.h"
#include "framework/memory_map.h"

namespace {

std::thread::id s_emulationThread;
// The page table JitInitCodeCache allocated; a table installed over it
// (a test's fake one) belongs to whoever installed it.
CodePageRecord** s_ownedPageTable = nullptr;

void FreshEntry(CodeCacheEntry& e, u32 index) {
    e.Link = &e;
    e.Handler = X86StubInterpretOne;
    e.Cycles = 0;
    e.TakenCycleDelta = 0;
    e.Flags = static_cast<u16>(index & 0xFFF);
    e.Length = 0;
    e.Opcode = 0;
}

u32 PageBytes() { return JitPageSizeKb * 1024; }

bool InTable(u64 base) { return JitPageTable && base <= JitDirectLimit; }

void MarkPages(const CodePageRecord& record, bool holdsCode) {
    const u32 first = static_cast<u32>(record.base >> 10);
    for (u32 i = 0; i < JitPageSizeKb; ++i) {
        const u32 page = first + i;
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

void Unbind(CodePageRecord& record) {
    if (record.valid && InTable(record.base)) MarkPages(record, false);
    record.valid = 0;
    if (&record == JitCurPage) JitBlockMayContinue = 0;
}

void SeatPosition(u64 physical) {
    JitPageEntries = JitCurPage->entries;
    JitCodePos = static_cast<i32>(physical - JitCurPage->base);
    JitCurEntry = &JitCurPage->entries[JitCodePos];
}

}  // namespace

void JitMarkEmulationThread() { s_emulationThread = std::this_thread::get_id(); }
bool JitOnEmulationThread() { return s_emulationThread == std::this_thread::get_id(); }

namespace {
JitStartCheckFn g_startCheck = nullptr;
}

void JitSetStartCheck(JitStartCheckFn check) { g_startCheck = check; }

bool JitDecideTranslator(u64 codeBytes, const char** reason) {
    const char* why = nullptr;
    const bool on = g_startCheck != nullptr && g_startCheck(codeBytes, &why);
    JitTranslatorOn = on ? 1 : 0;
    if (reason != nullptr) *reason = on ? nullptr : why;
    return on;
}

bool JitInitCodeCache(u32 records, u32 pageKb, u32 totalKb) {
    JitReleaseCodeCache();
    if (records <= kHighCodeRecords || pageKb < 1 || pageKb > 4 || totalKb == 0) return false;
    JitRecordCount = records;
    JitPageSizeKb = pageKb;
    JitCodePageLimit = pageKb * 1024;
    JitRecordCodeSize = static_cast<u64>(totalKb) * 1024 / (records + 1);
    JitPageMask = ~static_cast<u64>(PageBytes() - 1);
    JitRecords = new CodePageRecord[records];
    for (u32 i = 0; i < records; ++i) {
        CodePageRecord& r = JitRecords[i];
        r.index = static_cast<u16>(i);
        r.valid = 0;
        r.base = 0;
        r.codeFill = 0;
        r.lowestUsed = static_cast<u16>(PageBytes() - 1);
        r.highestUsed = 0;
        r.codeArea = nullptr;
        r.entries = new CodeCacheEntry[PageBytes()];
        for (u32 e = 0; e < PageBytes(); ++e) FreshEntry(r.entries[e], e);
    }
    const emu::MemoryMapTables& t = emu::g_memoryTables;
    const u32 lastFine = t.finePageCount ? t.lastFinePage : 0;
    JitDirectLimit = (static_cast<u64>(lastFine) << 10) | 0x3FF;
    JitPageTableSlots = lastFine + pageKb + 2;
    JitPageTable = new CodePageRecord*[JitPageTableSlots]();
    s_ownedPageTable = JitPageTable;
    JitNextHighRecord = static_cast<u16>(records - kHighCodeRecords);
    JitNextDirectRecord = 0;
    JitLastAssignedRecord = 0;
    JitCurEntry = nullptr;
    JitCurPage = &JitRecords[0];
    JitPageEntries = JitCurPage->entries;
    JitCodePos = 0x7FFFFFFF;
    JitActive = 1;
    JitTranslating = 0;
    JitMarkEmulationThread();
    return true;
}

void JitReleaseCodeCache() {
    if (JitRecords) {
        for (u32 i = 0; i < JitRecordCount; ++i) {
            if (JitRecords[i].valid && InTable(JitRecords[i].base)) MarkPages(JitRecords[i], false);
            delete[] JitRecords[i].entries;
        }
        delete[] JitRecords;
    }
    delete[] s_ownedPageTable;
    s_ownedPageTable = nullptr;
    JitRecords = nullptr;
    JitPageTable = nullptr;
    JitPageTableSlots = 0;
    JitCurPage = nullptr;
    JitCurEntry = nullptr;
    JitPageEntries = nullptr;
    JitActive = 0;
    JitCodePos = 0x7FFFFFFF;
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
    if (r.valid && InTable(r.base)) MarkPages(r, false);
    for (u32 i = r.lowestUsed; i <= r.highestUsed && i < PageBytes(); ++i) {
        FreshEntry(r.entries[i], i);
        r.entries[i].Handler = JitStubInterpretModified;
    }
    r.base = physical & JitPageMask;
    r.valid = 1;
    r.codeFill = 0;
    r.lowestUsed = static_cast<u16>(PageBytes() - 1);
    r.highestUsed = 0;
    SeatPosition(physical);
    if (InTable(r.base)) {
        MarkPages(r, true);
        X86OnCodePageBound();
    }
    (void)checkPrevious;  // no chain crosses a page without a translator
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
    } else if (static_cast<u64>(page1k) << 10 <= JitDirectLimit) {
        if (static_cast<u32>(page1k) < JitPageTableSlots && JitPageTable[page1k])
            current = JitDropCodePage(JitPageTable[page1k]->index);
    } else {
        const u64 base = (static_cast<u64>(page1k) << 10) & JitPageMask;
        for (u32 i = JitRecordCount - kHighCodeRecords; i < JitRecordCount; ++i) {
            if (JitRecords[i].valid && JitRecords[i].base == base) current |= JitDropCodePage(i);
        }
    }
    if (current) JitCodePos = 0x7FFFFFFF;
    return current;
}

void JitBindCurrentPosition() {
    if (!JitActive || !X86CurrentCpu) return;
    const u64 p = X86CurrentCpu->TranslateCodeAddress();
    if (p == ~0ull) return;
    if (JitCurPage && JitCurPage->valid && JitCurPage->base == (p & JitPageMask) && p < 0x100000000ull) {
        SeatPosition(p);
        return;
    }
    JitBlockMayContinue = 0;
    if (p > JitDirectLimit || p >= 0x100000000ull) {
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

void X86StubInterpretOne(CodeCacheEntry* entry) { X86InterpretEntry<false>(entry); }

// Interprets the instruction once with its flag class recorded, then leaves
// the entry on the interpret stub.
void JitStubInterpretModified(CodeCacheEntry* entry) {
    if (entry) {
        entry->Handler = X86StubInterpretOne;
        entry->Link = entry;
        entry->Length = 0;
    }
    JitFlagClassRecording = 1;
    X86StubInterpretOne(entry);
    JitFlagClassRecording = 0;
}
