// perf's views of translated code. The map: every block the chain builder
// completes, and each chain's seat, is written as one line "START SIZE
// name" (hex host address and byte count), named by the guest code it
// runs. perf reads that file for anonymous memory only, and the code buffer
// is a memory file, so the same ranges also go to a jitdump file (perf's
// JIT_CODE_LOAD records with the code bytes), which `perf inject --jit`
// turns into symbols that `perf report` groups the samples of generated
// code by.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "foundation/types.h"

namespace jit {

// Where the map and the dump go; null (the default) turns each off.
void JitSetPerfMap(std::FILE* map, std::FILE* dump = nullptr);
bool JitPerfMapOn();
// The files perf reads for this process: /tmp/perf-PID.map and
// /tmp/jit-PID.dump.
std::string JitPerfMapPath();
std::string JitDumpPath();
// Opens (truncates) both files; the dump stays mapped executable, which
// is how `perf record` learns of it. false when either cannot be written.
bool JitOpenPerfMapFile();

// One block: its host range, the linear address of its first guest
// instruction and of its chain's head, and its code size (16, 32 or 64).
// The name reads "zan64 LINEAR chain HEAD".
void JitMapBlock(u64 hostAddress, size_t hostBytes, u64 guestLinear, u64 chainLinear, u32 codeBits);
// The cold paths of that block: "zanBITS cold GUEST chain CHAIN".
void JitMapColdPaths(u64 hostAddress, size_t hostBytes, u64 guestLinear, u64 chainLinear, u32 codeBits);
// The seat in front of a chain, where its direct links enter it:
// "zanN seat chain HEAD".
void JitMapSeat(u64 hostAddress, size_t hostBytes, u64 chainLinear, u32 codeBits);
// Any other range of generated code (the routines chains share) by `name`.
void JitMapCode(u64 hostAddress, size_t hostBytes, const char* name);

}  // namespace jit
