// The log mode: every block the chain builder completes is printed as its
// guest instructions, as the processor's disassembler reads them, beside
// the host bytes generated for it.
#pragma once

#include <cstddef>
#include <cstdio>

#include "foundation/types.h"

namespace jit {

// Where the log goes; null (the default) turns it off.
void JitSetBlockLog(std::FILE* out);
bool JitBlockLogOn();

// One block: its first guest instruction at CS:RIP (the processor's state
// while the block is built), its guest byte count, and its host code.
void JitLogBlock(u32 guestBytes, const u8* host, size_t hostBytes, u64 hostAddress);
// The block's cold paths, after its line.
void JitLogColdPaths(size_t bytes, u64 hostAddress);

}  // namespace jit
