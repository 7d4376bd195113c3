/*
 * Builds the report string by asking the switch getters one after another and appending each name
 * whose mechanism is in effect. A mechanism that stands on others is left out when one of those is
 * off, so the report can be shorter than the list of switches left on. The names come in the order
 * of kJitSpeedMechanismsOff.
 */
#include "jit/speed/mechanisms.h"

#include "jit/switches.h"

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
    // "chaining" has no entry of its own here, but it takes "links" and everything built on links
    // out of the report.
    add(JitLinksDisabled() || JitChainingDisabled(), "links");
    add(JitRegistersDisabled(), "registers");
    add(JitLazyFlagsDisabled(), "lazy-flags");
    add(JitInlineHits64Disabled(), "inline-hits-64");
    add(JitJumpCacheDisabled(), "jump-cache");
    add(JitSlowPathTestsDisabled() || JitBlockMemoryDisabled(), "slow-path-tests");
    add(JitHitRegistersDisabled() || JitInlineHits64Disabled(), "hit-registers");
    add(JitShortHits64Disabled() || JitInlineHits64Disabled(), "short-hits-64");
    add(JitAddressInsideDisabled() || JitBlockMemoryDisabled(), "address-inside");
    add(JitLoopTestsDisabled() || JitLinksDisabled() || JitChainingDisabled(), "loop-tests");
    add(JitLegacyHitsDisabled() || JitInlineHitsDisabled(), "legacy-hits");
    add(JitRegistersByUseDisabled() || JitRegistersDisabled(), "registers-by-use");
    add(JitFlagsAsideDisabled() || JitLazyFlagsDisabled(), "flags-aside");
    const bool links = JitLinksDisabled() || JitChainingDisabled();
    add(JitEndLinksDisabled() || links, "end-links");
    add(JitLinkTableDisabled() || links, "link-table");
    add(JitDirectLinksDisabled() || links, "direct-links");
    // With just "direct-links" disabled, "seat-entry" goes too, while "link-table" and
    // "side-exits" stay.
    add(JitSeatEntryDisabled() || JitDirectLinksDisabled() || links, "seat-entry");
    add(JitSideExitsDisabled() || JitLinkTableDisabled() || links, "side-exits");
    add(JitSiteLinksDisabled() || JitLinkTableDisabled() || links, "site-links");
    add(JitAddressInRaxDisabled(), "address-in-rax");
    add(JitTailChecksDisabled(), "tail-checks");
    add(JitJumpHeadsDisabled(), "jump-heads");
    add(JitLinearStackDisabled(), "linear-stack");
    return out.empty() ? "none" : out;
}

}  // namespace jit
