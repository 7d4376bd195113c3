#include "jit/cache/chain_builder.h"

#include <algorithm>
#include <vector>

#include "cpu/access/access.h"
#include "cpu/core/code_cache.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/x86_cpu.h"
#include "jit/cache/block_log.h"
#include "jit/cache/code_buffer.h"
#include "jit/cache/perf_map.h"
#include "jit/emit/emitter.h"
#include "jit/onebyte/driver.h"
#include "jit/switches.h"
#include "jit/speed/links.h"

namespace jit {

namespace {

JitBlockStep s_step = nullptr;
CodeBuffer* s_buffer = nullptr;

struct Brackets {
    u32 count = 0;
    u32 tested = 0;  // the calls that set JitBracketedCallRan
    bool open = false;
    bool checked = false;  // the open call
    bool restStores = false;
    size_t storeEnd[kJitMaxBracketedCalls] = {};  // end of the exit-information store
    size_t placeholder[kJitMaxBracketedCalls] = {};
    size_t restEnd[kJitMaxBracketedCalls] = {};   // end of the JitExitRest store, 0: none
    u8 exitLength[kJitMaxBracketedCalls] = {};    // 0: the block length
    u32 rest[kJitMaxBracketedCalls] = {};
    size_t checkedEnd[kJitMaxBracketedCalls] = {};  // end of the JitCheckedAccess store, 0: none
    u32 cycles[kJitMaxBracketedCalls] = {};         // of the call's instruction
} s_brackets;

constexpr u8 kNop = 0x90;
// The most bytes of a block's tail the next block may start over.
constexpr size_t kJitTailBytes = 160;

// The imm32s that get the chain's totals: those of the block being built,
// those of the chain's blocks so far. Each holds its own placeholder until
// then; one code was rewound over holds something else and is left alone.
struct TotalsSite {
    size_t immEnd;
    u32 placeholder;
    bool cyclesOnly;
};
struct ChainTotals {
    std::vector<TotalsSite> block, chain;
    // The budget figures' sites (each imm32's end and what is added to the
    // figure there), and the largest figure.
    struct FigureSite {
        size_t immEnd;
        u32 addend;
    };
    std::vector<FigureSite> blockFigures, chainFigures;
    u32 figure = 0;
    u32 next = 0;
} s_totals;

// The sites the code as placed still holds: an imm32 inside the hot bytes
// [start, end) or the cold stream. A translation rewound and made again
// (shorter) leaves its earlier bytes behind its end, placeholders with
// them, where the next code or a NOP may begin; their sites go.
template <typename Site>
void KeepPlacedSites(std::vector<Site>& sites, const Emitter& emit, size_t start, size_t end) {
    const size_t coldStart = emit.ColdStart(), coldEnd = coldStart + emit.ColdBytes();
    auto inside = [](size_t immEnd, size_t from, size_t to) { return immEnd >= from + 4 && immEnd <= to; };
    std::erase_if(sites, [&](const Site& site) {
        return !inside(site.immEnd, start, end) && !(coldStart != 0 && inside(site.immEnd, coldStart, coldEnd));
    });
}

// The perf map's records of the chain's blocks, written once the chain is
// complete (its joints, totals and end link in place), so that the
// jitdump holds the bytes the chain runs.
struct MapRecord {
    u64 host;
    size_t bytes;
    u64 linear;
    u32 bits;
};
std::vector<MapRecord> s_maps;
// And of their cold paths.
std::vector<MapRecord> s_coldMaps;

// The cold paths of a record's chains fill its area from the top down;
// the hot code fills it from the bottom up (codeFill). The zone starts
// again at the top when the record's area did (codeFill below the mark
// the last build left). No call's exit placeholder lies there (a cold
// path's calls leave at the hot NOP where it rejoins), so the exit
// information's 16-bit offset from a chain's start never reaches it.
struct ColdZone {
    const u8* area = nullptr;
    u32 floor = 0;    // from the area's start
    u32 hotMark = 0;  // codeFill after the last build
};
std::vector<ColdZone> s_coldZones;

ColdZone& ZoneOf(const CodePageRecord& r) {
    if (s_coldZones.size() <= r.index) s_coldZones.resize(static_cast<size_t>(r.index) + 1);
    ColdZone& z = s_coldZones[r.index];
    const u32 top = static_cast<u32>(JitRecordCodeRoom());
    if (z.area != r.codeArea || r.codeFill < z.hotMark || z.floor > top) {
        z.area = r.codeArea;
        z.floor = top;
        z.hotMark = 0;
    }
    return z;
}

struct SideTargets {
    u32 offset[kJitMaxSideExitTargets];
    u32 count = 0;
} s_sideTargets;

void WriteMaps(u64 chainLinear) {
    for (const MapRecord& m : s_maps) JitMapBlock(m.host, m.bytes, m.linear, chainLinear, m.bits);
    for (const MapRecord& m : s_coldMaps) JitMapColdPaths(m.host, m.bytes, m.linear, chainLinear, m.bits);
    s_maps.clear();
    s_coldMaps.clear();
}

void CompleteTotals(CodeBuffer& buffer, const CodeCacheEntry& head) {
    const u32 cycles = head.Cycles, value = cycles | static_cast<u32>(head.Length) << 16;
    for (const TotalsSite& t : s_totals.chain) {
        u32 held = 0;
        for (u32 k = 0; k < 4; ++k) held |= static_cast<u32>(buffer.Load(t.immEnd - 4 + k)) << (8 * k);
        if (held == t.placeholder) buffer.Store(t.immEnd - 4, t.cyclesOnly ? &cycles : &value, 4);
    }
    s_totals.chain.clear();
    for (const auto& site : s_totals.chainFigures) {
        const u32 value = s_totals.figure + site.addend;
        buffer.Store(site.immEnd - 4, &value, 4);
    }
    s_totals.chainFigures.clear();
}

// The tests of a later block's start (with the tests once per chain),
// made for the builder's run before it enters the block, with the block's
// own figure: false when one fails, the chain then left before the block
// as that test's exit leaves it. `cyclesBefore` and `bytesBefore`: the
// head's totals without the block.
bool BlockMayRun(const CodeCacheEntry& head, u32 cyclesBefore, u32 bytesBefore, u32 figure) {
    const bool event = CpuLeaveRequested() && (X86Rflags & 0x200) != 0;
    const bool low = !event && CpuCycleBudget <= static_cast<i32>(figure);
    if (!event && !low) return true;
    CpuCycleBudget += static_cast<i32>(head.Cycles - cyclesBefore);
    JitCodePos -= static_cast<i32>(head.Length - bytesBefore);
    if (low) JitInterpretTail = 1;
    return false;
}

// The code size of a block's size tag, in bits.
u32 CodeBits(u8 sizeTag) { return sizeTag == 0x40 ? 64u : sizeTag == 0x20 ? 32u : 16u; }

CodeCacheHandler AsHandler(u64 execAddress) { return reinterpret_cast<CodeCacheHandler>(execAddress); }

// The linear address of CS:RIP in code of the size tag's width.
u64 CodeLinear(u8 sizeTag) {
    if (sizeTag == 0x40) return X86Rip;
    return static_cast<u32>(X86SegCs.Base + X86Rip);
}

// Each store gets the block's length and size tag and where its call's
// placeholder lies from the chain's first host byte.
bool CompleteBrackets(CodeBuffer& buffer, const Emitter& emit, size_t chainStart, u8 length, u8 sizeTag) {
    JitExitInfo = static_cast<u32>(length) | static_cast<u32>(sizeTag) << 8;
    for (u32 i = 0; i < s_brackets.count; ++i) {
        const u32 exitLength = s_brackets.exitLength[i] != 0 ? s_brackets.exitLength[i] : length;
        // Where the placeholder ended up (a call on a cold path lies below
        // the area's cold top).
        const size_t placeholder = emit.FinalPosition(s_brackets.placeholder[i]);
        if (placeholder < chainStart || placeholder - chainStart > 0xFFFF) return false;
        const u32 value = exitLength | static_cast<u32>(sizeTag) << 8 |
                          static_cast<u32>(placeholder - chainStart) << 16;
        buffer.Store(emit.FinalPosition(s_brackets.storeEnd[i]) - 4, &value, 4);
        if (s_brackets.restEnd[i] != 0)
            buffer.Store(emit.FinalPosition(s_brackets.restEnd[i]) - 4, &s_brackets.rest[i], 4);
        if (s_brackets.checkedEnd[i] != 0) {
            const u32 checked = 1 + s_brackets.cycles[i];
            buffer.Store(emit.FinalPosition(s_brackets.checkedEnd[i]) - 4, &checked, 4);
        }
    }
    s_brackets.count = 0;
    s_brackets.open = false;
    return true;
}

void LinkBlock(CodeCacheEntry* entries, CodeCacheEntry* head, const JitBlock& b, size_t jointOffset) {
    CodeCacheEntry* const first = entries + b.pageOffset;
    if (first != head) {
        first->Link = head;
        JitSetStubHandler(first, JitStubTranslate);
        first->TakenCycleDelta = static_cast<i16>(jointOffset);
        first->Length = b.length;
        // The block's share of the head's cycles, given back when a cut or
        // fault before it leaves it unrun.
        first->Cycles = b.cycles;
        first->Flags &= 0x1FFF;
        head->Length = static_cast<u8>(head->Length + b.length);
        head->Cycles = static_cast<u16>(head->Cycles + b.cycles);
    } else {
        head->Length = b.length;
        head->Cycles = b.cycles;
        head->TakenCycleDelta = b.takenCycleDelta;
    }
    // A checked tail has no entries here.
    for (u32 k = 1; k < b.length && b.pageOffset + k < JitCodePageLimit; ++k) {
        CodeCacheEntry& e = first[k];
        JitReleaseCovered(&e);
        e.Link = head;
        JitSetStubHandler(&e, JitStubTranslate);
        e.TakenCycleDelta = 0;
        e.Length = 1;
        e.Flags &= 0x1FFF;
    }
    // A byte generated code reads at run time stands alone, marked.
    auto mark = [&](u32 offset, u8 size) {
        for (u32 k = 0; k < size; ++k) {
            CodeCacheEntry& e = entries[offset + k];
            e.Link = &e;
            e.TakenCycleDelta = -1;
        }
    };
    mark(b.liveOffset, b.liveSize);
    mark(b.liveDispOffset, b.liveDispSize);
}

void Widen(CodePageRecord& r, u32 from, u32 count) {
    if (count == 0) return;
    if (from < r.lowestUsed) r.lowestUsed = static_cast<u16>(from);
    if (from + count - 1 > r.highestUsed) r.highestUsed = static_cast<u16>(from + count - 1);
}

// The first instruction is left to the interpreter: the runner calls the
// interpret stub for it directly, and it runs now.
void InterpretHead(CodeCacheEntry* head, CodePageRecord& r, u32 index) {
    head->Handler = X86StubInterpretOne;
    head->Length = 0;
    head->Cycles = 0;
    JitBlockMayContinue = 0;
    Widen(r, index, 1);
    if (X86CurrentCpu) {
        const u64 p = X86CurrentCpu->TranslateCodeAddress();
        u8 byte = 0;
        if (p != ~0ull) X86ReadPhysical(p, 1, &byte, true);
        head->Opcode = byte;
    }
    JitCurEntry = head;
    X86StubInterpretOne();
}

// The link at the end of a chain whose last block falls through: behind
// the block's RET, which becomes a NOP when the link's code fits. Its rarely
// run paths go below the cold floor, as the blocks' do.
void AppendEndLink(CodeBuffer& buffer, CodePageRecord& record, size_t areaStart, size_t coldFloor) {
    if (JitEndLinksDisabled()) return;
    const size_t start = areaStart + record.codeFill;
    const CodeCacheEntry* head = JitChainHead;
    const u32 end = static_cast<u32>(head - record.entries) + head->Length;
    Emitter emit(buffer, start, coldFloor - 1, coldFloor);
    s_totals.block.clear();
    JitEmitLinkTo(emit, end, static_cast<i32>(head - record.entries));
    if (emit.Position() == start) return;
    emit.Ret();
    if (emit.Failed() || !emit.Finish()) return;
    for (TotalsSite& t : s_totals.block) t.immEnd = emit.FinalPosition(t.immEnd);
    KeepPlacedSites(s_totals.block, emit, start, emit.Position());
    if (const size_t coldStart = emit.ColdStart(); coldStart != 0) {
        ZoneOf(record).floor = static_cast<u32>(coldStart - areaStart);
        if (JitPerfMapOn() && !s_maps.empty()) {
            const MapRecord& last = s_maps.back();
            s_coldMaps.push_back({buffer.ExecAddress(coldStart), emit.ColdBytes(), last.linear, last.bits});
        }
    }
    // The link belongs to the last block's host range.
    if (!s_maps.empty()) s_maps.back().bytes += emit.Position() - start;
    buffer.StoreByte(start - 1, kNop);
    record.codeFill = static_cast<u32>(emit.Position() - areaStart);
    s_totals.chain.insert(s_totals.chain.end(), s_totals.block.begin(), s_totals.block.end());
    CodeBuffer::Serialize();
}

}  // namespace

bool JitNoteSideExitTarget(u32 offset) {
    if (JitSideExitTarget(offset)) return true;
    if (s_sideTargets.count >= kJitMaxSideExitTargets) return false;
    s_sideTargets.offset[s_sideTargets.count++] = offset;
    return true;
}

bool JitSideExitTarget(u32 offset) {
    for (u32 k = 0; k < s_sideTargets.count; ++k) {
        if (s_sideTargets.offset[k] == offset) return true;
    }
    return false;
}

void JitSetBlockStep(JitBlockStep step) { s_step = step; }
JitBlockStep JitInstalledBlockStep() { return s_step; }
void JitSetChainBuffer(CodeBuffer* buffer) { s_buffer = buffer; }
CodeBuffer* JitChainBuffer() { return s_buffer; }

u32 JitChainTotalsPlaceholder() { return 0x7F000000u | (s_totals.next++ & 0xFFFFFFu); }
void JitNoteChainTotals(size_t immEnd, u32 placeholder, bool cyclesOnly) {
    s_totals.block.push_back({immEnd, placeholder, cyclesOnly});
}
void JitNoteChainFigure(size_t immEnd, u32 addend) { s_totals.blockFigures.push_back({immEnd, addend}); }
u32 JitBracketedCallCount() { return s_brackets.count; }
u32 JitTestedCallCount() { return s_brackets.tested; }
void JitForgetBracketedCalls() {
    // The block is translated from its start again.
    s_totals.blockFigures.clear();
    const bool restStores = s_brackets.restStores;
    s_brackets = Brackets{};
    s_brackets.restStores = restStores;
}
void JitForgetBracketedCallsFrom(u32 count, u32 tested) {
    if (count < s_brackets.count) s_brackets.count = count;
    if (tested < s_brackets.tested) s_brackets.tested = tested;
    s_brackets.open = false;
}
void JitSetBracketRestStores(bool on) { s_brackets.restStores = on; }

void JitSetBracketExit(u32 index, u8 exitLength, u32 restCycles) {
    if (index >= s_brackets.count) return;
    s_brackets.exitLength[index] = exitLength;
    s_brackets.rest[index] = restCycles;
}

void JitSetBracketCycles(u32 first, u32 end, u32 cycles) {
    for (u32 i = first; i < end && i < s_brackets.count; ++i) s_brackets.cycles[i] = cycles;
}

void JitSetBracketPlaceholder(u32 first, u32 end, size_t position) {
    for (u32 i = first; i < end && i < s_brackets.count; ++i) s_brackets.placeholder[i] = position;
}

void JitMarkColdRejoin(Emitter& e, bool cold, u32 before) {
    const u32 calls = JitBracketedCallCount();
    if (!cold || calls <= before) return;
    JitSetBracketPlaceholder(before, calls, e.Position());
    e.Nop();
}

void JitEmitBeforeHelperCall(Emitter& emit, bool checked) {
    // Checked unless the record's chains met what needs a test behind a
    // call, or the tests are in line.
    checked = checked && !JitSlowPathTestsDisabled() && JitCurPage && !JitCurPage->testsCalls;
    s_brackets.open = true;
    s_brackets.checked = checked;
    if (s_brackets.count >= kJitMaxBracketedCalls) {
        emit.MovImm(JIT_CELL(JitExitInfo), 4, 0);  // fills the emitter's error when out of room
        s_brackets.open = false;
        return;
    }
    s_brackets.restEnd[s_brackets.count] = 0;
    s_brackets.exitLength[s_brackets.count] = 0;
    s_brackets.rest[s_brackets.count] = 0;
    s_brackets.checkedEnd[s_brackets.count] = 0;
    s_brackets.cycles[s_brackets.count] = 0;
    if (s_brackets.restStores) {
        emit.MovImm(JIT_CELL(JitExitRest), 4, 0x7FFFFFFF);  // the imm32 form, completed with the block
        s_brackets.restEnd[s_brackets.count] = emit.Position();
    }
    emit.MovImm(JIT_CELL(JitExitInfo), 4, 0);
    s_brackets.storeEnd[s_brackets.count] = emit.Position();
    if (checked) {
        emit.MovImm(JIT_CELL(JitCheckedAccess), 4, 0x7FFFFFFF);  // the imm32 form, completed with the block
        s_brackets.checkedEnd[s_brackets.count] = emit.Position();
    }
}

void JitEmitAfterHelperCall(Emitter& emit) {
    if (!s_brackets.open) return;
    s_brackets.open = false;
    // Before the placeholder: a stop or a fault leaves through it.
    if (s_brackets.checked) emit.MovImm(JIT_CELL(JitCheckedAccess), 4, 0);
    s_brackets.placeholder[s_brackets.count] = emit.Position();
    emit.Nop();
    if (!s_brackets.checked) {
        if (s_brackets.restStores && !JitSlowPathTestsDisabled()) emit.MovImm(JIT_CELL(JitBracketedCallRan), 1, 1);
        ++s_brackets.tested;
    }
    ++s_brackets.count;
}

void JitBuildCodePage() {
    CodeCacheEntry* const head = JitCurEntry;
    CodePageRecord* const record = JitCurPage;
    CodeBuffer* const buffer = s_buffer;
    if (!head || !record || !record->codeArea || !buffer) return;
    CodeCacheEntry* const entries = record->entries;
    const u32 pageBytes = JitCodePageLimit;
    const u32 headIndex = static_cast<u32>(head - entries);
    const size_t areaStart = buffer->OffsetOf(record->codeArea);
    ColdZone& zone = ZoneOf(*record);
    const u32 floorBefore = zone.floor;
    // Hot code lies below the cold paths of the chains built before.
    size_t coldFloor = areaStart + zone.floor;
    const size_t seatStart = areaStart + record->codeFill;
    if (coldFloor < seatStart + kJitAreaReserve) {
        // Full with the cold paths: the next translation starts the area
        // again, as when the hot code fills it.
        record->codeFill = static_cast<u32>(JitRecordCodeRoom() - kJitAreaReserve + 1);
        InterpretHead(head, *record, headIndex);
        return;
    }
    const size_t chainStart = seatStart + (record->seats ? kJitSeatBytes : 0);
    const CodeCacheHandler chainCode = AsHandler(buffer->ExecAddress(chainStart));
    JitEnsureLinkRoutines(*buffer);
    size_t seatJumpEnd = 0;
    if (record->seats) {
        // The seat, in front of the chain's first byte.
        Emitter seat(*buffer, seatStart, coldFloor - 1);
        seatJumpEnd = JitEmitChainSeat(seat, head, headIndex);
        if (seat.Failed() || seat.Position() != chainStart) {
            InterpretHead(head, *record, headIndex);
            return;
        }
    }
    JitChainHead = head;
    JitChainCodeStart = record->codeArea + (chainStart - areaStart);
    JitForgetChainLoop();
    s_totals.chain.clear();
    s_totals.chainFigures.clear();
    s_totals.figure = 0;
    s_maps.clear();
    s_coldMaps.clear();

    // The key the head's check tests, and the later blocks a tail may resume
    // the chain at (each holding nothing from the block before it).
    const JitResumeKey key{X86LongSubMode, (X86SegCs.Attributes & kSegBig) != 0, X86PagingOn};
    struct Resume {
        const CodeCacheEntry* entry;
        u64 code;
        u32 cyclesBefore;
    };
    std::vector<Resume> resumes;
    u32 pos = headIndex;
    u32 horizon = 0;
    // The chain's last block falls through (the chain stopped at a builder
    // limit, before a chain head, an instruction the next block could not
    // take or the page's end, or where the builder's run of the block left
    // it): it links on from there.
    bool linksOn = false;
    u64 chainLinear = 0;
    size_t blockStart = chainStart;
    // The tail of the block before (its write-back and RET) when the next
    // block starts over it, kept to put back should that block not come.
    size_t tailStart = 0;
    size_t tailEnd = 0;
    u8 tail[kJitTailBytes];
    auto restoreTail = [&] {
        buffer->Store(tailStart, tail, tailEnd - tailStart);
        CodeBuffer::Serialize();
    };
    bool routineUntested = false;
    for (u32 blocks = 0;; ++blocks) {
        CodeCacheEntry* const first = entries + pos;
        if (first != head) JitReleaseCovered(first);
        first->Length = 0;
        first->Cycles = 0;
        first->TakenCycleDelta = 0;
        JitCurEntry = first;
        JitForgetBracketedCalls();
        s_totals.block.clear();
        JitExitInfo = 0;
        const bool carried = blocks > 0 && tailStart != 0 && tailEnd - tailStart <= sizeof tail;
        if (carried) {
            blockStart = tailStart;
            for (size_t k = tailStart; k < tailEnd; ++k) tail[k - tailStart] = buffer->Load(k);
        }
        // One byte stays for the block's RET; the cold paths go below the
        // floor.
        Emitter emit(*buffer, blockStart, coldFloor - 1, coldFloor);
        JitBlock block;
        block.emit = &emit;
        block.firstOfChain = blocks == 0;
        block.pageOffset = pos;
        block.carried = carried;
        block.routineUntested = routineUntested;
        if (s_step) s_step(block);
        JitCurEntry = head;
        const bool aborted = block.result == JitBlock::Result::Aborted || X86InstructionAborted;
        const bool translated = !aborted && block.result == JitBlock::Result::Translated && !emit.Failed() &&
                                emit.Finish() && block.length > 0 &&
                                (pos + block.length <= pageBytes || block.tailChecked);
        if (aborted) {
            if (blocks == 0) {
                head->Handler = JitStubInterpretModified;
                head->Cycles = 1;
                head->Length = 0;
                Widen(*record, headIndex, 1);
            }
            if (carried) restoreTail();
            break;
        }
        if (!translated) {
            if (blocks == 0) InterpretHead(head, *record, headIndex);
            if (carried) restoreTail();
            linksOn = blocks > 0;
            break;
        }
        emit.Ret();
        const size_t codeEnd = emit.Position();
        u64 entry = buffer->ExecAddress(blockStart);
        if (block.emitEntry != nullptr) {
            entry = emit.ExecAddress();
            block.emitEntry(emit, buffer->ExecAddress(blockStart));
        }
        if (emit.Failed()) {
            if (blocks == 0) InterpretHead(head, *record, headIndex);
            if (carried) restoreTail();
            break;
        }
        if (!CompleteBrackets(*buffer, emit, chainStart, block.length, block.sizeTag)) {
            if (blocks == 0) InterpretHead(head, *record, headIndex);
            if (carried) restoreTail();
            break;
        }
        for (TotalsSite& t : s_totals.block) t.immEnd = emit.FinalPosition(t.immEnd);
        for (auto& site : s_totals.blockFigures) site.immEnd = emit.FinalPosition(site.immEnd);
        KeepPlacedSites(s_totals.block, emit, blockStart, emit.Position());
        KeepPlacedSites(s_totals.blockFigures, emit, blockStart, emit.Position());
        const size_t coldStart = emit.ColdStart();
        if (coldStart != 0) {
            coldFloor = coldStart;
            zone.floor = static_cast<u32>(coldFloor - areaStart);
        }
        if (JitBlockLogOn()) {
            JitLogBlock(block.length, buffer->ExecBase() + blockStart, codeEnd - blockStart,
                        buffer->ExecAddress(blockStart));
            if (coldStart != 0) JitLogColdPaths(emit.ColdBytes(), buffer->ExecAddress(coldStart));
        }
        if (JitPerfMapOn()) {
            const u64 linear = CodeLinear(block.sizeTag);
            if (blocks == 0) chainLinear = linear;
            const u32 bits = CodeBits(block.sizeTag);
            s_maps.push_back({buffer->ExecAddress(blockStart), codeEnd - blockStart, linear, bits});
            if (coldStart != 0) s_coldMaps.push_back({buffer->ExecAddress(coldStart), emit.ColdBytes(), linear, bits});
        }
        // The joint: the previous block's RET becomes a NOP; a carried
        // block brings its own.
        const size_t joint = carried ? blockStart : blockStart - 1;
        if (blocks > 0 && !carried) buffer->StoreByte(joint, kNop);
        if (blocks == 0) {
            // A block step that made no key check leaves the seat's jump at
            // the chain's first byte.
            const size_t keyCheckEnd = JitCurrentChainLoop().keyCheckEnd;
            if (record->seats && keyCheckEnd != 0) JitCompleteChainSeat(*buffer, seatJumpEnd, keyCheckEnd);
            head->Handler = chainCode;
        }
        const u32 headCycles = head->Cycles, headLength = head->Length;
        // A tail resumes nowhere past the page's end: the block checking the
        // bytes there sends it back to the runner.
        if (blocks > 0 && !carried && block.emitEntry == nullptr && !block.tailChecked)
            resumes.push_back({first, entry, headCycles});
        if (blocks > 0 && carried && block.resumeAt != 0 && !block.tailChecked)
            resumes.push_back({first, buffer->ExecAddress(emit.FinalPosition(block.resumeAt)), headCycles});
        LinkBlock(entries, head, block, blocks == 0 ? 0 : joint - chainStart);
        s_totals.chain.insert(s_totals.chain.end(), s_totals.block.begin(), s_totals.block.end());
        s_totals.chainFigures.insert(s_totals.chainFigures.end(), s_totals.blockFigures.begin(),
                                     s_totals.blockFigures.end());
        if (block.figure > s_totals.figure) s_totals.figure = block.figure;
        Widen(*record, pos, std::min<u32>(block.length, pageBytes - pos));
        record->codeFill = static_cast<u32>(codeEnd - areaStart);
        if (block.horizon > horizon) horizon = block.horizon;
        CodeBuffer::Serialize();

        if (blocks == 0 || !JitChainTestsOnce() || BlockMayRun(*head, headCycles, headLength, block.figure))
            JitEnterBlockForBuilder(reinterpret_cast<const void*>(entry));

        if (head->Handler != chainCode) {
            // Written while it ran: nothing refers to its code any more.
            record->codeFill = static_cast<u32>(seatStart - areaStart);
            zone.floor = floorBefore;
            break;
        }
        if (blocks > 0 && block.takenCycleDelta != 0) {
            head->TakenCycleDelta = block.takenCycleDelta;
            first->TakenCycleDelta = 0;
            break;
        }
        const u32 next = pos + block.length;
        const size_t chainBytes = codeEnd - chainStart;
        const bool goOn = !X86InstructionAborted && !X86AnythingPending() && blocks + 1 < kJitMaxChainBlocks &&
                          JitBlockMayContinue && head->Length <= kJitChainContinueLength &&
                          chainBytes <= kJitMaxChainCode && coldFloor - codeEnd >= kJitAreaReserve &&
                          next < pageBytes && JitCodePos == static_cast<i32>(headIndex) && !JitSideExitTarget(next) &&
                          (entries[next].Handler == JitStubTranslate || entries[next].Link != &entries[next]);
        if (!goOn) {
            linksOn = !X86InstructionAborted && !X86AnythingPending() && JitBlockMayContinue && block.takenCycleDelta == 0;
            break;
        }
        pos = next;
        routineUntested = block.routineUntestedAtEnd;
        blockStart = codeEnd;
        tailStart = block.tailStart;
        tailEnd = codeEnd;
    }
    if (linksOn && !JitIsStub(head->Handler)) AppendEndLink(*buffer, *record, areaStart, coldFloor);
    zone.hotMark = record->codeFill;
    if (!JitIsStub(head->Handler) && (!s_totals.chain.empty() || !s_totals.chainFigures.empty())) {
        CompleteTotals(*buffer, *head);
        CodeBuffer::Serialize();
    }
    if (head->Handler == chainCode) {
        for (const Resume& r : resumes)
            JitNoteResumePoint(r.entry, head, reinterpret_cast<const void*>(r.code), r.cyclesBefore, s_totals.figure,
                               key);
    }
    s_totals.chain.clear();
    s_totals.chainFigures.clear();
    const u32 headBits = s_maps.empty() ? 0 : s_maps.front().bits;
    WriteMaps(chainLinear);
    if (headBits != 0 && record->seats && head->Handler == chainCode)
        JitMapSeat(buffer->ExecAddress(seatStart), kJitSeatBytes, chainLinear, headBits);
    // The bytes a look-ahead classified past the chain's end are marked, so
    // that a write there rebuilds the chains that rely on them.
    if (!JitIsStub(head->Handler)) {
        const u32 end = headIndex + head->Length;
        const u32 last = horizon < pageBytes ? horizon : pageBytes;
        for (u32 k = end; k < last; ++k) entries[k].Flags |= kJitHorizonBit;
        if (last > end) Widen(*record, end, last - end);
    }
    JitCurEntry = head;
    JitChainHead = nullptr;
    // The noted targets were the chain's: none outside a build.
    s_sideTargets.count = 0;
}

namespace {

// The tail area: hot code from the bottom up, cold paths from the top down,
// started again (every tail's block forgotten) when they would meet.
struct TailArea {
    u8* area = nullptr;
    size_t start = 0;
    size_t end = 0;
    size_t hot = 0;
    size_t cold = 0;
} s_tailArea;

bool TailAreaRoom(CodeBuffer& buffer) {
    u64 bytes = 0;
    u8* const area = JitTailCodeArea(&bytes);
    if (area == nullptr || bytes < 4 * kJitAreaReserve) return false;
    TailArea& t = s_tailArea;
    if (t.area != area) {
        t.area = area;
        t.start = buffer.OffsetOf(area);
        t.end = t.start + bytes;
        t.hot = t.start;
        t.cold = t.end;
        JitForgetTailBlocks();
    }
    if (t.cold < t.hot + kJitAreaReserve) {
        t.hot = t.start;
        t.cold = t.end;
        JitForgetTailBlocks();
    }
    return true;
}

}  // namespace

bool JitBuildTailBlock(CodeCacheEntry* const at, u32 end, JitTailCode* made) {
    CodePageRecord* const record = JitCurPage;
    CodeBuffer* const buffer = s_buffer;
    if (!at || !made || !record || !buffer || !s_step || X86AnythingPending()) return false;
    CodeCacheEntry* const entries = record->entries;
    const u32 pageBytes = JitCodePageLimit;
    const u32 pos = static_cast<u32>(at - entries);
    if (pos >= pageBytes || end > pageBytes || end <= pos) return false;
    if (!JitEnsureLinkRoutines(*buffer) || !TailAreaRoom(*buffer)) return false;
    TailArea& area = s_tailArea;
    const size_t coldFloor = area.cold;
    const size_t start = area.hot;
    const CodeCacheEntry saved = *at;
    const u8 mayContinue = JitBlockMayContinue;
    const u64 rip = X86Rip;
    JitChainHead = at;
    JitChainCodeStart = area.area + (start - area.start);
    JitForgetChainLoop();
    s_totals.chain.clear();
    s_totals.chainFigures.clear();
    s_totals.block.clear();
    s_totals.blockFigures.clear();
    s_totals.figure = 0;
    s_maps.clear();
    s_coldMaps.clear();
    JitForgetBracketedCalls();
    JitExitInfo = 0;
    at->Length = 0;
    at->Cycles = 0;
    at->TakenCycleDelta = 0;
    JitCurEntry = at;
    JitBlockMayContinue = 1;
    Emitter emit(*buffer, start, coldFloor - 1, coldFloor);
    JitBlock block;
    block.emit = &emit;
    block.firstOfChain = true;
    block.pageOffset = pos;
    block.tail = true;
    block.tailEnd = end;
    s_step(block);
    bool ok = block.result == JitBlock::Result::Translated && !X86InstructionAborted && !emit.Failed() &&
              emit.Finish() && block.length > 0 && pos + block.length <= end && !block.tailChecked &&
              block.emitEntry == nullptr && block.liveSize == 0 && block.liveDispSize == 0;
    if (X86InstructionAborted) {
        // The instruction raises what it raised here when it is interpreted.
        X86ResetPendingExceptions();
        X86InstructionAborted = 0;
    }
    if (ok) {
        emit.Ret();
        ok = !emit.Failed() && CompleteBrackets(*buffer, emit, start, block.length, block.sizeTag);
    }
    // Its figure is its own: nothing waits for a chain's.
    if (ok) ok = s_totals.blockFigures.empty() && s_totals.chainFigures.empty();
    // Its bytes are all its chain's: a byte the chain reads at run time
    // (a live operand, which stands alone) may change with no chain cut.
    for (u32 k = pos; ok && k < pos + block.length; ++k) ok = entries[k].Link == saved.Link;
    if (ok) {
        const size_t codeEnd = emit.Position();
        for (TotalsSite& t : s_totals.block) t.immEnd = emit.FinalPosition(t.immEnd);
        KeepPlacedSites(s_totals.block, emit, start, codeEnd);
        s_totals.chain = s_totals.block;
        CodeCacheEntry totals = saved;
        totals.Cycles = block.cycles;
        totals.Length = block.length;
        CompleteTotals(*buffer, totals);
        if (const size_t coldStart = emit.ColdStart(); coldStart != 0) area.cold = coldStart;
        area.hot = codeEnd;
        // The bytes its look-ahead classified past its end are marked, as
        // a chain's are.
        const u32 last = std::min(block.horizon, pageBytes);
        for (u32 k = pos + block.length; k < last; ++k) entries[k].Flags |= kJitHorizonBit;
        Widen(*record, pos, std::max(last, pos + block.length) - pos);
        if (JitPerfMapOn()) {
            const u64 linear = CodeLinear(block.sizeTag);
            const u32 bits = CodeBits(block.sizeTag);
            JitMapBlock(buffer->ExecAddress(start), codeEnd - start, linear, linear, bits);
            if (emit.ColdStart() != 0)
                JitMapColdPaths(buffer->ExecAddress(emit.ColdStart()), emit.ColdBytes(), linear, linear, bits);
        }
        CodeBuffer::Serialize();
        made->code = reinterpret_cast<const void*>(buffer->ExecAddress(start));
        made->cycles = block.cycles;
        made->length = block.length;
    }
    s_totals.chain.clear();
    s_totals.block.clear();
    s_totals.chainFigures.clear();
    s_totals.blockFigures.clear();
    *at = saved;
    JitCurEntry = at;
    JitChainHead = nullptr;
    JitExitInfo = 0;
    JitBlockMayContinue = mayContinue;
    X86Rip = rip;
    s_sideTargets.count = 0;
    return ok;
}

}  // namespace jit
