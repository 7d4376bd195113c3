// The perf map: every block the chain builder completes is written as one
// line "START SIZE name" (hex host address and byte count, perf's map
// format), named by the guest code it runs, so that `perf report` groups
// the samples taken in generated code by guest block.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "foundation/types.h"

namespace jit {

// Where the map goes; null (the default) turns it off.
void JitSetPerfMap(std::FILE* out);
bool JitPerfMapOn();
// The file perf reads for this process: /tmp/perf-PID.map.
std::string JitPerfMapPath();
// Opens (truncates) JitPerfMapPath() as the map; false when it cannot be
// written.
bool JitOpenPerfMapFile();

// One block: its host range, the linear address of its first guest
// instruction and of its chain's head, and its code size (16, 32 or 64).
// The name reads "zan64 LINEAR chain HEAD".
void JitMapBlock(u64 hostAddress, size_t hostBytes, u64 guestLinear, u64 chainLinear, u32 codeBits);

}  // namespace jit
