// Shared pieces of the disassembler's maps (the class members are in
// cpu/core/x86_cpu.h, on CX86CpuDebug).
#pragma once

#include <cstring>

#include "foundation/types.h"

namespace emu {

// The sixteen byte-register names without or with a REX prefix.
const char* const* DasmByteNames(bool rex);
// A general register's name at width 8, 16, 32 or 64.
const char* DasmRegisterName(u32 width, u32 n, const char* const* byteNames);
// "ES" .. "GS" by segment number 0-5; null for 6 and 7.
const char* DasmSegmentName(u32 n);
// Whether condition cc (0-15, as in Jcc and SETcc) holds on the guest's RFLAGS.
bool DasmConditionTaken(u32 cc);

// bytes (1-8) of a little-endian operand buffer as a value.
inline u64 DasmLoad(const u8* at, u32 bytes) {
    u64 v = 0;
    std::memcpy(&v, at, bytes);
    return v;
}

}  // namespace emu
