// The code cache in its interpret-only form: page records bound to
// physical code pages round-robin, one entry per guest byte, every entry on
// the interpret stub. The translator later fills entries with host code.
#pragma once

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
