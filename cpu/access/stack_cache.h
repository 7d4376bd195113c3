// The last-stack-page write cache outside 64-bit code, and the stack writes
// at an explicit SS offset that use it. The cache is the one-entry stack
// write cache that the 64-bit stack writes share, keyed here by the SS
// offset's 1 KB page while SS has a page-cache kind (its base a multiple of
// 1 KB) and by the linear page otherwise. A hit stores with no bound test,
// translation or map lookup: an offset-keyed page is filled only when it
// lies, with 16 bytes of slack, inside SS's bounds under the generation it
// keys, and every SS load and linear-cache invalidation empties the entry.
//
// No selector installs the writes yet; they give the checked stack write's
// result in every state (outside legacy paging or paging off, in 64-bit
// code, with alignment checking on, for 8086-class word offsets and for
// every store the page dispatch does not serve they are that write).
#pragma once

#include "cpu/core/state.h"
#include "foundation/types.h"

namespace emu {
class CX86CpuCore;
}

bool MemWriteStackWordCached(emu::CX86CpuCore* cpu, u32 offset, u16 value);
bool MemWriteStackDwordCached(emu::CX86CpuCore* cpu, u32 offset, u32 value);
bool MemWriteStackQwordCached(emu::CX86CpuCore* cpu, u32 offset, u64 value);
