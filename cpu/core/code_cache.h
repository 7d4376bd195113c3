// The code cache: page records bound to physical code pages round-robin,
// one entry per guest byte. With the translator off every entry stays on
// the interpret stub; with it on, entries go fresh -> interpreted once ->
// waiting -> chain head or covered byte, and guest writes send them back.
// A page whose chains guest writes keep taking away cools for a while: its
// entries run on the interpret stub, and it translates again afterwards.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "cpu/core/exceptions.h"
#include "cpu/core/state.h"
#include "foundation/types.h"

inline constexpr u32 kHighCodeRecords = 16;
// The code a page's area keeps free for the next chain; below it the area
// is reset.
inline constexpr u64 kJitAreaReserve = 0x2000;
// Host code of one chain at most.
inline constexpr u64 kJitMaxChainCode = 0x5FFF;
// The builder adds a block only while the chain covers at most this many
// guest bytes (a block adds at most 15), so a chain stays within 199.
inline constexpr u32 kJitChainContinueLength = 184;
inline constexpr u32 kJitMaxChainBlocks = 32;
// Bit 12 of an entry's Flags: a byte a chain's flag look-ahead classified
// beyond the chain's end.
inline constexpr u16 kJitHorizonBit = 0x1000;

// The code buffer grows by a quarter over the setting's figure: x86-64 code
// is 10-25 % larger than the code the figures were made for.
u64 JitCodeBufferBytes(u32 totalKb);

// Builds the records and the page table for the current memory map;
// codeKb is the code buffer's size.
bool JitInitCodeCache(u32 records, u32 pageKb, u32 codeKb);
void JitReleaseCodeCache();
// Advanced whenever the records are made or freed: what holds a record's
// address outside the cache compares it first.
extern u32 JitCodeCacheEpoch;
// The runner finds the page record of a guest linear code page it ran
// before without translating the address (the "jump-cache" switch).
extern bool JitJumpCacheOff;
// Records bound from now on get no seats before their chains (the
// "direct-links" switch).
extern bool JitDirectLinksOff;
// An entry of user code waiting for translation heads a chain also when it
// is reached by falling through from another waiting entry (the
// "jump-heads" switch).
extern bool JitJumpHeadsOff;
// The valid record of the page of physical, or null.
CodePageRecord* JitFindCodePage(u64 physical);
void JitAssignCodePage(u64 physical);
void JitLookupHighCodePage(u64 physical);
void JitBindCodePage(u64 physical, bool checkPrevious);
// Drops the record of a 1 KB page (-1: all, and every link slot with
// them); true when the current page was dropped.
bool JitInvalidateCodePage(i32 page1k);
bool JitDropCodePage(u32 index);
// Every record but the current one is dropped; the current one keeps the
// chain in progress and its other used entries become fresh.
void JitFlushCodeCache();
// The current page's used entries become fresh and its code area empty.
void JitResetPageCode();
// Whether the current page's code is translated compact: its record filled
// its code area before (no inline hits then; filled again, it runs
// interpreted for a while).
bool JitCompactCode();
// While on, overwritten code is interpreted every time.
void JitSetInterpretModifiedOnly(bool on);
// Points the position at the entry of CS:RIP's physical address.
void JitBindCurrentPosition();
// Bytes of host code a record's area holds.
u64 JitRecordCodeRoom();
// A head that loses its chain, or that a later block covers, lets go of the
// bytes its chain covered: none stays linked to an entry that is no head.
void JitReleaseCovered(CodeCacheEntry* head);

// ---- entry handlers (plain functions on JitCurEntry)
void X86StubInterpretOne();
void JitStubInterpretModified();
void JitStubTranslate();
void JitStubRetranslate();
inline bool JitIsStub(CodeCacheHandler h) {
    return h == X86StubInterpretOne || h == JitStubInterpretModified || h == JitStubTranslate ||
           h == JitStubRetranslate;
}
// The runner's call of any handler but the interpret stub: a stub
// directly, a chain through JitEnter; then the patched exit byte goes back.
void JitRunHandler(CodeCacheHandler handler);
// The builder's run of the block it just built.
void JitEnterBlockForBuilder(const void* code);
// A later block of the chain headed by head, whose code at `code` holds
// nothing in the host from the block before it, starts at entry: a tail
// that reaches it may run the chain from there. cyclesBefore: the chain's
// cycles before the block; figure: the largest the head's test asks for;
// the key the chain was translated under.
struct JitResumeKey {
    i32 longSubMode;
    bool big;
    u8 pagingOn;
};
void JitNoteResumePoint(const CodeCacheEntry* entry, const CodeCacheEntry* head, const void* code,
                        u32 cyclesBefore, u32 figure, const JitResumeKey& key);
// The runner's tail at JitCurEntry, inside the chain headed by head: when a
// resume point of that chain's code starts there, the key holds and the
// budget covers the chain from there, the chain runs from that block as if
// entered at its head (JitCurEntry the head, the position the head's, the
// cycles of the blocks before given back, which the tail charged). False,
// with nothing run, otherwise.
bool JitResumeChain(CodeCacheEntry* head);
// The runner's tail at JitCurEntry, inside the chain headed by head (or at
// head itself): runs a block translated for the tail from there, which
// tests the budget before each of its instructions and so stops where the
// interpreter would. The block is made once the tail has come to the same
// place a few times, and holds while head still runs the code it had then,
// under the same record generation, code cache epoch and code kind. True
// when it ran (*length: the block's guest bytes): JitCurEntry is then an
// entry of the block's own (or the head of a chain it linked to), whose
// cycles the runner charges and whose length moves the position as after
// any chain. False, with nothing run, otherwise.
bool JitRunTailBlock(CodeCacheEntry* head, u8* length);
// Whether e is the entry a tail's block runs under.
bool JitIsTailBlockEntry(const CodeCacheEntry* e);
// True while generated code runs (a chain from the runner or a block the
// builder runs).
bool JitChainRunning();

// Stops the chain headed by JitCurEntry at its next joint.
void JitCutRunningBlock();
// The same for whatever chain runs now (none: nothing happens).
void JitCutRunningChain();
// The abort step: stops the running chain after the helper call in
// progress and reports the restart length and size tag from the exit
// information (both 0 while a stub interprets or no code is left to cut).
// Returns the translating flag.
bool JitCutAtHelperReturn(u8* sizeTag, u8* length, bool* noBlock, u8** patched);
// Restart address of an aborted instruction: RIP less the length, wrapped
// by the size tag; tag 0 leaves it alone.
void JitSetRestartFromExit(u8 sizeTag, u8 length);
// Puts the NOP back into a return placeholder an abort made RET.
void JitRestorePatchedExit();

// A tail's block as the translator made it: its code, its guest bytes and
// the cycles the runner charges when it runs through.
struct JitTailCode {
    const void* code = nullptr;
    u16 cycles = 0;
    u8 length = 0;
};

// What the translator library gives the code cache: entering a chain, the
// chain builder, one byte written into code (serialized), and where the
// code buffer's exec view lies. Null operations: interpret only.
struct JitCodeOps {
    void (*enter)(const void* code);
    void (*build)();
    void (*patch)(u8* execAddress, u8 byte);
    // Where a link slot that names the chain at `chain` of `record` enters
    // it (JitSlotCode).
    CodeCacheHandler (*slotCode)(const CodePageRecord& record, CodeCacheHandler chain);
    // Translates the block of a tail at `at` (an entry of the current page,
    // inside a chain whose bytes end at page offset `end`) into the record's
    // code area, naming it in no entry; false when it could not.
    bool (*buildTail)(CodeCacheEntry* at, u32 end, JitTailCode* made);
};
void JitInstallCodeOps(const JitCodeOps* ops);
// The code a link slot naming the chain whose code is `chain` enters by
// once its first entry, through the chain's code, has run the chain's key
// check and code-page touch: past them where the record has seats, the
// chain's code otherwise.
CodeCacheHandler JitSlotCode(const CodePageRecord& record, CodeCacheHandler chain);
void JitSetCodeArea(u8* execBase, u64 bytes);

// The guest-write step for one byte at a physical address: entries of the
// byte (table pages and the high records below 4 GB) leave their chains,
// the running chain is cut. first: the lowest byte of the write; slowPath:
// the string and read-modify-write owner rule. A write that takes code away
// counts toward its page's cooling.
void JitCodeWriteByte(u64 physical, bool first, bool slowPath);
// Whether a store to the byte takes code from the running chain (its
// own bytes, or a byte a look-ahead of its page read).
bool JitCodeWriteMeetsRunningChain(u64 physical);
// The same for size bytes from physical, the later ones at (a + k) & mask.
void JitCodeWriteRange(u64 physical, u32 size, u64 mask, bool slowPath);

// Debug: every entry of every valid record is in one of the entry states;
// false with the first entry that is not.
bool JitCheckEntryStates(std::string* why);
// Debug setting: the runner walks the entries after every return from a
// chain or stub; failures are counted with the first message kept.
void JitSetDebugWalk(bool on);
u32 JitDebugWalkFailures(std::string* first);

void X86InterpretInstruction();

// How an interpreted entry ended for the runner's position.
enum class X86EntryOutcome : u8 {
    Lookup,       // the entry is to be looked up again
    FellThrough,  // the position is the runner's: it adds the length
    Jumped,       // a near jump moved the position by its distance
};

// The body of X86StubInterpretOne, inline for the runner. The interpreter
// charges the budget itself; the entry's cycles stay 0. An instruction that
// fell through (nothing pending, RIP right behind its bytes without a wrap,
// CS and the TLB epoch as they were) leaves the position to the runner, which
// adds the length and stays in its page walk; any other outcome has the
// entry looked up again. A lookup that a step of the instruction asked for
// stands either way. With kFollowJumps a near jump whose distance the
// position moved by (nothing else having touched it) keeps the position
// too, and the result says so: the runner then makes the event check the
// lookup would have made.
template <bool kFollowJumps>
inline X86EntryOutcome X86InterpretEntry(CodeCacheEntry* entry) {
    const u64 start = g_x86.X86Rip;
    const i32 position = g_x86.JitCodePos;
    const u32 csGeneration = g_x86.X86SegCs.Generation;
    const u64 tlbEpoch = g_x86.X86TlbEpoch;
    // The runner (kFollowJumps) holds JitStubInterpreting at 1 itself.
    if constexpr (kFollowJumps) {
        X86InterpretInstruction();
    } else {
        const u8 wasInterpreting = g_x86.JitStubInterpreting;
        g_x86.JitStubInterpreting = 1;
        X86InterpretInstruction();
        g_x86.JitStubInterpreting = wasInterpreting;
    }
    if (!entry) {
        g_x86.JitCodePos = kJitNoPosition;
        return X86EntryOutcome::Lookup;
    }
    entry->Cycles = 0;
    const bool unchanged = !X86AnythingPending() && !g_x86.X86InstructionAborted && entry == g_x86.JitCurEntry &&
                           g_x86.X86SegCs.Generation == csGeneration && g_x86.X86TlbEpoch == tlbEpoch;
    if (unchanged) [[likely]] {
        const u64 next = start + entry->Length;
        if (g_x86.X86Rip == next) [[likely]]
            return X86EntryOutcome::FellThrough;
        if constexpr (kFollowJumps) {
            const i64 distance = static_cast<i64>(g_x86.X86Rip - next);
            const i64 moved = static_cast<i32>(static_cast<u32>(g_x86.JitCodePos) - static_cast<u32>(position));
            if (static_cast<u32>(position) < g_x86.JitCodePageLimit && distance == moved) return X86EntryOutcome::Jumped;
        }
    }
    g_x86.JitCodePos = kJitNoPosition;
    return X86EntryOutcome::Lookup;
}

// ---- the link table (JitLinkTable) and the record generations
// Every slot filled before is looked up again.
inline constexpr u64 kJitLinkStampCount = 1ull << 33;
// Set in JitGlobalLinkStamp only: no slot of one stamp holds under the other.
inline constexpr u64 kJitGlobalLinkMark = 1ull << 63;
// The slots of global code pages are looked up again: the global stamp
// takes a count never handed out before (a wrap of the counts empties
// every slot first).
void JitStaleGlobalLinks();
// Those of the other pages, as the same for the link stamp.
void JitStaleLocalLinks();
inline void JitStaleLinks() {
    JitStaleLocalLinks();
    JitStaleGlobalLinks();
}
// The link stamp an address space being left keeps (JitRefreshLinkStamp
// brings it up to date first: an epoch moved since gives it a new count),
// with the code cache's epoch and the count of emptyings of every slot,
// on which its slots depend besides the TLB's contents.
struct JitKeptLinkStamp {
    u64 stamp = 0;  // 0: none
    u32 cacheEpoch = 0;
    u64 drops = 0;
};
JitKeptLinkStamp JitKeepLinkStamp();
// An address space taken back with every entry its walks read (the TLB
// holds what it held when the space was left): the link stamp it kept is
// the link stamp again, so that the slots and link pages filled under it
// hold, unless the code cache started again or every slot was emptied
// since. The next stale event gives a new count either way.
void JitResumeLinkStamp(const JitKeptLinkStamp& kept);
// The record's direct links are made again: its generation advances.
void JitStaleRecordLinks(const CodePageRecord& record);
// A chain's entry lost its code: the link table's slots and the direct
// links into its record go stale (its record's generation advances).
void JitNoteCodeLost(const CodeCacheEntry* e);
// A stub made an entry's handler; when the entry held a chain's code,
// what may link to that code goes stale.
inline void JitSetStubHandler(CodeCacheEntry* e, CodeCacheHandler stub) {
    if (e->Handler != nullptr && !JitIsStub(e->Handler)) JitNoteCodeLost(e);
    e->Handler = stub;
}
// Before generated code runs: the slots go stale when the TLB epoch or the
// code cache epoch moved since the last look (a slot names the chain a
// linear address reached under them); those of global code pages only when
// the global TLB epoch or the code cache epoch did. Outside 64-bit code
// CS's generation is part of the stamp too; in 64-bit code, where CS adds
// no base or limit and chains test the code kind they were built for, a CS
// load keeps the slots of the CPL it returns to.
void JitRefreshLinkStamp();
// The linear address of code at `rip` of CS: RIP itself in 64-bit code,
// else CS's base plus EIP modulo 4 GB.
inline u64 JitCodeLinearOf(u64 rip) {
    return g_x86.X86LongSubMode > 0 ? rip : static_cast<u32>(g_x86.X86SegCs.Base + static_cast<u32>(rip));
}
// The slot of a guest linear address.
inline u32 JitLinkSlotIndex(u64 linear) { return static_cast<u32>((linear >> 12) ^ linear) & (kJitLinkSlots - 1); }
// The link page of a guest linear address.
inline u32 JitLinkPageIndex(u64 linear) { return static_cast<u32>(linear >> 10) & (kJitLinkPages - 1); }
// Called from the link routine of generated code when the slot of CS:RIP's
// linear address does not hold: finds the chain there as the runner's
// lookup would (without giving a page a record) and, when one heads a
// built chain, fills the slot, makes the page and the entry current,
// charges the budget to JitLinkBudget and leaves the chain's code in
// JitLinkHandler. false, nothing changed, otherwise. With JitLinkSiteSlot
// set (a site link's slow path) that site slot is filled instead of the
// address's table slot; the cell is cleared. The address's link page is
// filled too.
bool JitLinkMiss() noexcept;
// Chains the runner entered itself (each is a return to the runner after).
extern u64 g_jitRunnerChainEntries;
// The code buffer's room behind the records' areas (exec view), where the
// translator keeps code that chains share; null when there is none.
u8* JitSpareCodeArea(u64* bytes);
// The code buffer's last bytes, past the spare area, hold the blocks made
// for tails (JitRunTailBlock): up to kJitTailAreaBytes where the buffer
// has room for at least 1 MB of them, else null. The translator asks for
// kJitTailAreaBytes more when it opens the buffer; it forgets every tail's
// block when it starts the area again.
inline constexpr u64 kJitTailAreaBytes = 8ull << 20;
u8* JitTailCodeArea(u64* bytes);
void JitForgetTailBlocks();

// Called from translated code at the end of a chain whose next position
// lies outside its page, when the runner would go on without looking at
// events: does what the runner does next when the jump cache holds CS:RIP's
// page (still valid: its record, the TLB epoch, the CS generation) and the
// entry there heads a built chain: charges the ending chain, makes the page
// and the entry current and leaves the chain's code in JitLinkHandler.
// false, nothing changed, when any of that fails or the budget would be
// spent.
bool JitLinkAcrossPages() noexcept;
// Links across pages taken (JitLinkAcrossPages answering true).
extern u64 g_jitCrossPageLinks;
// Instructions the runner interpreted in the tail of a chain that stopped
// inside its code.
extern u64 g_jitTailSteps;
// Tails that ran the rest of their chain from a later block (JitResumeChain).
extern u64 g_jitTailResumes;
// Guest bytes the tails ran, interpreted or in their blocks (an instruction
// that jumps counts its length).
extern u64 g_jitTailBytes;
// Runs of blocks translated for tails, and those blocks made.
extern u64 g_jitTailBlockRuns;
extern u64 g_jitTailBlockBuilds;
// Instructions a memory routine with no test behind it stopped (a device,
// a store into its chain's code), each then interpreted.
extern u64 g_jitCheckedStops;

// The emulation thread is the one that started the CPU.
void JitMarkEmulationThread();
bool JitOnEmulationThread();

// The translator's start check, installed by the translator library (which
// sits above the CPU): given the code area's size, true when the translator
// may run, else false with the reason. Without one the CPU is interpreted.
using JitStartCheckFn = bool (*)(u64 codeBytes, const char** reason);
void JitSetStartCheck(JitStartCheckFn check);
// Runs the check once, sets JitTranslatorOn; false with the reason (null
// when no check is installed) when the translator stays off.
bool JitDecideTranslator(u64 codeBytes, const char** reason);
// The translator's off switches by name, also installed by the translator
// library: the CPU's "JitDisable" setting goes through it at start. False
// when a name is unknown (*unknown gets it; the rest still applies).
using JitDisableListFn = bool (*)(const char* list, std::string* unknown);
void JitSetDisableList(JitDisableListFn apply);
// Applies a non-empty list through the installed function; true when there
// is nothing to apply.
bool JitApplyDisableList(const char* list, std::string* unknown);
