// The code cache in its interpret-only form: page records bound to
// physical code pages round-robin, one entry per guest byte, every entry on
// the interpret stub. The translator later fills entries with host code.
#pragma once

#include "cpu/core/exceptions.h"
#include "cpu/core/state.h"
#include "foundation/types.h"

inline constexpr u32 kHighCodeRecords = 16;

// Builds the records and the page table for the current memory map.
bool JitInitCodeCache(u32 records, u32 pageKb, u32 totalKb);
void JitReleaseCodeCache();
// The valid record of the page of physical, or null.
CodePageRecord* JitFindCodePage(u64 physical);
void JitAssignCodePage(u64 physical);
void JitLookupHighCodePage(u64 physical);
void JitBindCodePage(u64 physical, bool checkPrevious);
// Drops the record of a 1 KB page (-1: all); true when the current page
// was dropped.
bool JitInvalidateCodePage(i32 page1k);
bool JitDropCodePage(u32 index);
// Points the position at the entry of CS:RIP's physical address.
void JitBindCurrentPosition();

// Entry handlers: interpret one instruction; the modified-code stub goes
// back to the interpret stub in this form.
void X86StubInterpretOne(CodeCacheEntry* entry);
void JitStubInterpretModified(CodeCacheEntry* entry);

void X86InterpretInstruction();

// The body of X86StubInterpretOne, inline for the runner. The interpreter
// charges the budget itself; the entry's cycles stay 0. An instruction that
// fell through (nothing pending, RIP right behind its bytes without a wrap,
// CS and both TLBs as they were) leaves the position to the runner, which
// adds the length and stays in its page walk; any other outcome has the
// entry looked up again. A lookup that a step of the instruction asked for
// stands either way. With kFollowJumps a near jump whose distance the
// position moved by (nothing else having touched it) keeps the position
// too, and the result says so: the runner then makes the event check the
// lookup would have made.
template <bool kFollowJumps>
inline bool X86InterpretEntry(CodeCacheEntry* entry) {
    const u64 start = g_x86.X86Rip;
    const i32 position = g_x86.JitCodePos;
    const u32 csGeneration = g_x86.X86SegCs.Generation;
    const u32 legacyTlb = g_x86.X86LegacyTlbGeneration;
    const u32 paeTlb = g_x86.X86PaeTlbGeneration;
    X86InterpretInstruction();
    if (!entry) {
        g_x86.JitCodePos = 0x7FFFFFFF;
        return false;
    }
    entry->Cycles = 0;
    const bool unchanged = !X86AnythingPending() && !g_x86.X86InstructionAborted && entry == g_x86.JitCurEntry &&
                           g_x86.X86SegCs.Generation == csGeneration && g_x86.X86LegacyTlbGeneration == legacyTlb &&
                           g_x86.X86PaeTlbGeneration == paeTlb;
    if (unchanged) {
        const u64 next = start + entry->Length;
        if (g_x86.X86Rip == next) return false;
        if constexpr (kFollowJumps) {
            const i64 distance = static_cast<i64>(g_x86.X86Rip - next);
            const i64 moved = static_cast<i32>(static_cast<u32>(g_x86.JitCodePos) - static_cast<u32>(position));
            if (static_cast<u32>(position) < g_x86.JitCodePageLimit && distance == moved) return true;
        }
    }
    g_x86.JitCodePos = 0x7FFFFFFF;
    return false;
}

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
