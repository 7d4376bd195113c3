#include "jit/cache/start.h"

#include "cpu/core/code_cache.h"
#include "jit/cache/code_buffer.h"
#include "jit/cache/enter.h"

namespace jit {

namespace {
bool g_translatorAllowed = true;
}

CodeBuffer& JitStartBuffer() {
    static CodeBuffer buffer;
    return buffer;
}

void JitSetTranslatorAllowed(bool allowed) { g_translatorAllowed = allowed; }

bool JitStartCheck(u64 codeBytes, const char** reason) {
    CodeBuffer& buffer = JitStartBuffer();
    buffer.Close();
    const char* why = nullptr;
    if (!g_translatorAllowed) {
        why = "turned off in the settings";
    } else if (codeBytes == 0 || !buffer.Open(static_cast<size_t>(codeBytes))) {
        why = "no code buffer in two views";
    } else if (!JitPlacementAllows(buffer, &why)) {
        buffer.Close();
    }
    if (reason != nullptr) *reason = why;
    return why == nullptr;
}

void JitInstallStartCheck() { JitSetStartCheck(&JitStartCheck); }

}  // namespace jit
