#include "jit/cache/start.h"

#include "cpu/access/access.h"
#include "cpu/core/code_cache.h"
#include "jit/cache/chain_builder.h"
#include "jit/cache/code_buffer.h"
#include "jit/cache/enter.h"
#include "jit/speed/links.h"

namespace jit {

namespace {
bool g_translatorAllowed = true;
}

CodeBuffer& JitStartBuffer() {
    static CodeBuffer buffer;
    return buffer;
}

void JitSetTranslatorAllowed(bool allowed) { g_translatorAllowed = allowed; }

namespace {

void EnterChain(const void* code) { JitEnter(code); }

void PatchCode(u8* execAddress, u8 byte) {
    CodeBuffer& buffer = JitStartBuffer();
    buffer.StoreByte(buffer.OffsetOf(execAddress), byte);
    CodeBuffer::Serialize();
}

void CodeWriteHook(CodePageRecord*, u64 physical, bool first, bool slowPath) {
    JitCodeWriteByte(physical, first, slowPath);
}

const JitCodeOps kOps = {&EnterChain, &JitBuildCodePage, &PatchCode, &JitSeatTarget, &JitBuildTailBlock};

// The code cache gets the buffer, the chain builder and the write step, or
// nothing when the translator stays off.
void Connect(bool on) {
    CodeBuffer& buffer = JitStartBuffer();
    if (on) {
        JitSetCodeArea(const_cast<u8*>(buffer.ExecBase()), buffer.Size());
        JitSetChainBuffer(&buffer);
        JitInstallCodeOps(&kOps);
        JitCodeWriteHook = CodeWriteHook;
        return;
    }
    JitSetCodeArea(nullptr, 0);
    JitSetChainBuffer(nullptr);
    JitInstallCodeOps(nullptr);
    if (JitCodeWriteHook == CodeWriteHook) JitCodeWriteHook = nullptr;
}

}  // namespace

bool JitStartCheck(u64 codeBytes, const char** reason) {
    CodeBuffer& buffer = JitStartBuffer();
    buffer.Close();
    const char* why = nullptr;
    if (!g_translatorAllowed) {
        why = "turned off in the settings";
    } else if (codeBytes == 0 || !buffer.Open(static_cast<size_t>(codeBytes + kJitTailAreaBytes))) {
        why = "no code buffer in two views";
    } else if (!JitPlacementAllows(buffer, &why)) {
        buffer.Close();
    }
    if (reason != nullptr) *reason = why;
    Connect(why == nullptr);
    return why == nullptr;
}

void JitInstallStartCheck() { JitSetStartCheck(&JitStartCheck); }

}  // namespace jit
