#include "jit/onebyte/switches.h"

#include "cpu/core/code_cache.h"
#include "jit/onebyte/flags.h"

namespace jit {

namespace {

bool s_classOff[static_cast<unsigned>(JitClass::Count)] = {};
bool s_chainingOff = false;
bool s_liveOff = false;
bool s_guardedOff = false;
bool s_inlineHitsOff = false;
bool s_blockMemoryOff = false;
bool s_linksOff = false;
bool s_registersOff = false;
bool s_lazyFlagsOff = false;
bool s_inlineHits64Off = false;
bool s_jumpCacheOff = false;
bool s_native64Off = false;
bool s_inlineShiftsOff = false;
bool s_exitFlagsOff = false;
bool s_slowPathTestsOff = false;

}  // namespace

bool JitSetDisabled(std::string_view list, std::string* unknown) {
    for (bool& c : s_classOff) c = false;
    s_chainingOff = s_liveOff = s_guardedOff = false;
    s_inlineHitsOff = s_blockMemoryOff = s_linksOff = false;
    s_registersOff = s_lazyFlagsOff = false;
    s_inlineHits64Off = s_jumpCacheOff = s_native64Off = s_inlineShiftsOff = s_exitFlagsOff = s_slowPathTestsOff = false;
    JitJumpCacheOff = false;
    JitSetLookAheadEnabled(true);
    bool ok = true;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (name.empty()) continue;
        const bool all = name == "all";
        bool known = all;
        if (all || name == "alu") known = s_classOff[static_cast<unsigned>(JitClass::Alu)] = true;
        if (all || name == "muldiv") known = s_classOff[static_cast<unsigned>(JitClass::MulDiv)] = true;
        if (all || name == "stack") known = s_classOff[static_cast<unsigned>(JitClass::Stack)] = true;
        if (all || name == "branch") known = s_classOff[static_cast<unsigned>(JitClass::Branch)] = true;
        if (all || name == "string") known = s_classOff[static_cast<unsigned>(JitClass::String)] = true;
        if (all || name == "system") known = s_classOff[static_cast<unsigned>(JitClass::System)] = true;
        if (all || name == "shift") known = s_classOff[static_cast<unsigned>(JitClass::Shift)] = true;
        if (all || name == "bit") known = s_classOff[static_cast<unsigned>(JitClass::Bit)] = true;
        if (all || name == "x87") known = s_classOff[static_cast<unsigned>(JitClass::X87)] = true;
        if (all || name == "mmx") known = s_classOff[static_cast<unsigned>(JitClass::Mmx)] = true;
        if (all || name == "sse-move") known = s_classOff[static_cast<unsigned>(JitClass::SseMove)] = true;
        if (all || name == "sse-int") known = s_classOff[static_cast<unsigned>(JitClass::SseInt)] = true;
        if (all || name == "sse-fp") known = s_classOff[static_cast<unsigned>(JitClass::SseFp)] = true;
        if (all || name == "lookahead") {
            JitSetLookAheadEnabled(false);
            known = true;
        }
        if (all || name == "chaining") known = s_chainingOff = true;
        if (all || name == "live-operands") known = s_liveOff = true;
        if (all || name == "guarded-reads") known = s_guardedOff = true;
        if (all || name == "inline-hits") known = s_inlineHitsOff = true;
        if (all || name == "block-memory") known = s_blockMemoryOff = true;
        if (all || name == "links") known = s_linksOff = true;
        if (all || name == "registers") known = s_registersOff = true;
        if (all || name == "lazy-flags") known = s_lazyFlagsOff = true;
        if (all || name == "inline-hits-64") known = s_inlineHits64Off = true;
        if (all || name == "jump-cache") known = s_jumpCacheOff = true;
        if (all || name == "inline-shifts") known = s_inlineShiftsOff = true;
        if (all || name == "exit-flags") known = s_exitFlagsOff = true;
        if (all || name == "slow-path-tests") known = s_slowPathTestsOff = true;
        JitJumpCacheOff = s_jumpCacheOff;
        if (all || name == "3dnow") known = s_classOff[static_cast<unsigned>(JitClass::Amd3dnow)] = true;
        if (all || name == "native64") known = s_native64Off = true;
        if (!known) {
            if (ok && unknown) *unknown = std::string(name);
            ok = false;
        }
    }
    return ok;
}

bool JitClassDisabled(JitClass c) { return s_classOff[static_cast<unsigned>(c)]; }
bool JitChainingDisabled() { return s_chainingOff; }
bool JitLiveOperandsDisabled() { return s_liveOff; }
bool JitGuardedReadsDisabled() { return s_guardedOff; }
bool JitInlineHitsDisabled() { return s_inlineHitsOff; }
bool JitBlockMemoryDisabled() { return s_blockMemoryOff; }
bool JitLinksDisabled() { return s_linksOff; }
bool JitRegistersDisabled() { return s_registersOff; }
bool JitLazyFlagsDisabled() { return s_lazyFlagsOff; }
bool JitInlineHits64Disabled() { return s_inlineHits64Off; }
bool JitJumpCacheDisabled() { return s_jumpCacheOff; }
bool JitNative64Disabled() { return s_native64Off; }
bool JitInlineShiftsDisabled() { return s_inlineShiftsOff; }
bool JitExitFlagsDisabled() { return s_exitFlagsOff; }
bool JitSlowPathTestsDisabled() { return s_slowPathTestsOff; }

}  // namespace jit
