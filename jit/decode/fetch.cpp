#include "jit/decode/fetch.h"

#include "cpu/paging/paging.h"

bool PageFetchCodeDwordJit(u32& value, const u8*& hostAddress) { return PageFetchCodeDwordNoCache(value, hostAddress); }

namespace jit {

bool JitAbsoluteDispFetchesHostAddress(u64 instructionStart) {
    return (instructionStart & 0xFFFFFFFFFFF00FF8ull) == 0x00200FF8ull;
}

bool JitFetchDisp32WithHost(u64 instructionStart, u32& value, const u8*& hostAddress) {
    if (JitAbsoluteDispFetchesHostAddress(instructionStart)) return PageFetchCodeDwordJit(value, hostAddress);
    return PageFetchCodeDwordNoCache(value, hostAddress);
}

}  // namespace jit
