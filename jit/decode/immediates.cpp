#include "jit/decode/immediates.h"

#include <cstring>

#include "cpu/paging/paging.h"
#include "jit/decode/fetch.h"
#include "jit/decode/translation_state.h"
#include "jit/emit/address.h"

namespace jit {

namespace {

bool TakeLiveImm(const u8* host, int size) {
    JitTranslationState& t = g_jitTranslation;
    if (!t.JitLiveImmEnabled || host == nullptr || t.JitLiveImmOffset >= 0) return false;
    t.JitLiveImmSize = size;
    t.JitLiveImmOffset = static_cast<i32>(t.BlockLength()) - size;
    t.JitImmSource = host;
    return true;
}

void Store(u32 value, u8 size, bool direct, bool* storedDirect) {
    g_jitTranslation.JitImmSource = g_x86.X86ImmediateBuffer;
    if (direct) {
        std::memcpy(g_x86.X86ImmediateBuffer, &value, size);
        *storedDirect = true;
        return;
    }
    g_jitEmitter->MovImm(JIT_CELL(X86ImmediateBuffer), size, value);
}

}  // namespace

bool JitFetchImm8Operand(bool direct, bool* storedDirect) {
    u8 v;
    const u8* host = nullptr;
    if (!PageFetchCodeByteNoCache(v, host)) return false;
    *storedDirect = false;
    if (!TakeLiveImm(host, 1)) Store(v, 1, direct, storedDirect);
    return true;
}

bool JitFetchImm16Operand(bool direct, bool* storedDirect) {
    u16 v;
    const u8* host = nullptr;
    if (!PageFetchCodeWordNoCache(v, host)) return false;
    *storedDirect = false;
    if (!TakeLiveImm(host, 2)) Store(v, 2, direct, storedDirect);
    return true;
}

bool JitFetchImm32Operand(bool direct, bool* storedDirect) {
    u32 v;
    const u8* host = nullptr;
    if (!PageFetchCodeDwordJit(v, host)) return false;
    *storedDirect = false;
    if (!TakeLiveImm(host, 4)) Store(v, 4, direct, storedDirect);
    return true;
}

bool JitFetchImm8Sx16Operand(bool direct, bool* storedDirect) {
    u8 v;
    if (!PageFetchCodeByte(v)) return false;
    *storedDirect = false;
    Store(static_cast<u16>(static_cast<i16>(static_cast<i8>(v))), 2, direct, storedDirect);
    return true;
}

bool JitFetchImm8Sx32Operand(bool direct, bool* storedDirect) {
    u8 v;
    if (!PageFetchCodeByte(v)) return false;
    *storedDirect = false;
    Store(static_cast<u32>(static_cast<i32>(static_cast<i8>(v))), 4, direct, storedDirect);
    return true;
}

}  // namespace jit
