#include "jit/speed/mechanisms.h"

#include "jit/onebyte/switches.h"

namespace jit {

std::string JitSpeedMechanismsOn() {
    std::string out;
    auto add = [&](bool off, const char* name) {
        if (off) return;
        if (!out.empty()) out += ", ";
        out += name;
    };
    add(JitInlineHitsDisabled(), "inline-hits");
    add(JitBlockMemoryDisabled(), "block-memory");
    add(JitLinksDisabled() || JitChainingDisabled(), "links");
    add(JitRegistersDisabled(), "registers");
    add(JitLazyFlagsDisabled(), "lazy-flags");
    add(JitInlineHits64Disabled(), "inline-hits-64");
    add(JitJumpCacheDisabled(), "jump-cache");
    add(JitInlineShiftsDisabled(), "inline-shifts");
    add(JitExitFlagsDisabled() || JitLazyFlagsDisabled(), "exit-flags");
    add(JitSlowPathTestsDisabled() || JitBlockMemoryDisabled(), "slow-path-tests");
    add(JitHitRegistersDisabled() || JitInlineHits64Disabled(), "hit-registers");
    const bool links = JitLinksDisabled() || JitChainingDisabled();
    add(JitEndLinksDisabled() || links, "end-links");
    add(JitLinkTableDisabled() || links, "link-table");
    add(JitDirectLinksDisabled() || links, "direct-links");
    return out.empty() ? "none" : out;
}

}  // namespace jit
