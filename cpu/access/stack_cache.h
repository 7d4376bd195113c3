// The last-stack-page read and write caches outside 64-bit code, the stack
// reads and writes at an explicit SS offset that use them, and the POP and
// PUSH slot forms over those. The cache is the one-entry stack
// write cache that the 64-bit stack writes share, keyed here by the SS
// offset's 1 KB page while SS has a page-cache kind (its base a multiple of
// 1 KB) and by the linear page otherwise. A hit stores with no bound test,
// translation or map lookup: an offset-keyed page is filled only when it
// lies, with 16 bytes of slack, inside SS's bounds under the generation it
// keys, and every SS load and linear-cache invalidation empties the entry.
//
// The read cache holds plain RAM pages only (a device page is read in place
// each time, through its handler); the two caches never serve each other.
//
// Every form gives the checked access's result in every state: outside
// legacy paging or paging off, in 64-bit code, with alignment checking on,
// for 8086-class word offsets and for every access the page dispatch does
// not serve (a TLB miss, a page crossing, translated code, ROM, the
// megabyte directory) it is that access. The stack selectors install them
// while X86StackFormsFit() holds.
#pragma once

#include "cpu/access/forms.h"
#include "cpu/core/state.h"
#include "foundation/types.h"

namespace emu {
class CX86CpuCore;
}

bool MemWriteStackWordCached(emu::CX86CpuCore* cpu, u32 offset, u16 value);
bool MemWriteStackDwordCached(emu::CX86CpuCore* cpu, u32 offset, u32 value);
bool MemWriteStackQwordCached(emu::CX86CpuCore* cpu, u32 offset, u64 value);
bool MemReadStackWordCached(emu::CX86CpuCore* cpu, u32 offset, u16* out);
bool MemReadStackDwordCached(emu::CX86CpuCore* cpu, u32 offset, u32* out);
bool MemReadStackQwordCached(emu::CX86CpuCore* cpu, u32 offset, u64* out);

// POP and PUSH of a word or dword through X86Operand.value at SP or ESP by
// SS.B over the cached accesses; the stack pointer moves only after the
// access succeeded; in 64-bit code they are the generic POP and PUSH.
bool MemPopWordSsCached();
bool MemPopDwordSsCached();
bool MemPushWordSsCached();
bool MemPushDwordSsCached();

// The routine of a stack form; null for any other form.
X86AccessorFn X86StackFormRoutine(X86Form form);
// Whether the stack selectors may choose the cached forms now: not forced
// generic, not 64-bit code, not PAE paging.
bool X86StackFormsFit();
