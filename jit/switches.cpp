/*
 * Holds one global flag per instruction class and mechanism, set meaning off, and a table that
 * ties each flag to its name in the list. JitSetDisabled rewrites all of them from a list and then
 * passes some on to copies kept elsewhere, which the getters at the end do not read. The flags are
 * plain bools without locking.
 */
#include "jit/switches.h"

#include "cpu/core/caches.h"
#include "cpu/core/code_cache.h"
#include "jit/onebyte/flags.h"

namespace jit {

namespace {

// Indexed by JitClass. All flags start false, so everything is enabled until JitSetDisabled is
// called.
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
bool s_lookAheadOff = false;
bool s_slowPathTestsOff = false;
bool s_hitRegistersOff = false;
bool s_shortHits64Off = false;
bool s_addressInsideOff = false;
bool s_loopTestsOff = false;
bool s_legacyHitsOff = false;
bool s_registersByUseOff = false;
bool s_flagsAsideOff = false;
bool s_endLinksOff = false;
bool s_linkTableOff = false;
bool s_directLinksOff = false;
bool s_seatEntryOff = false;
bool s_sideExitsOff = false;
bool s_siteLinksOff = false;
bool s_addressInRaxOff = false;
bool s_tailChecksOff = false;
bool s_jumpHeadsOff = false;
bool s_linearStackOff = false;

// Returns a reference so that the table below can take the element's address. Count is one past
// the last element and must not be passed.
bool& ClassOff(JitClass c) { return s_classOff[static_cast<unsigned>(c)]; }

// One row per name. A new switch needs its flag, its row here and its getter; without the row
// neither its name nor "all" reaches it.
struct Switch {
    const char* name;
    bool* off;
};
// The classes, then the mechanisms.
const Switch kSwitches[] = {
    {"alu", &ClassOff(JitClass::Alu)},
    {"muldiv", &ClassOff(JitClass::MulDiv)},
    {"shift", &ClassOff(JitClass::Shift)},
    {"bit", &ClassOff(JitClass::Bit)},
    {"stack", &ClassOff(JitClass::Stack)},
    {"branch", &ClassOff(JitClass::Branch)},
    {"string", &ClassOff(JitClass::String)},
    {"system", &ClassOff(JitClass::System)},
    {"x87", &ClassOff(JitClass::X87)},
    {"mmx", &ClassOff(JitClass::Mmx)},
    {"sse-move", &ClassOff(JitClass::SseMove)},
    {"sse-int", &ClassOff(JitClass::SseInt)},
    {"sse-fp", &ClassOff(JitClass::SseFp)},
    {"3dnow", &ClassOff(JitClass::Amd3dnow)},
    {"lookahead", &s_lookAheadOff},
    {"chaining", &s_chainingOff},
    {"live-operands", &s_liveOff},
    {"guarded-reads", &s_guardedOff},
    {"inline-hits", &s_inlineHitsOff},
    {"block-memory", &s_blockMemoryOff},
    {"links", &s_linksOff},
    {"registers", &s_registersOff},
    {"lazy-flags", &s_lazyFlagsOff},
    {"inline-hits-64", &s_inlineHits64Off},
    {"jump-cache", &s_jumpCacheOff},
    {"native64", &s_native64Off},
    {"slow-path-tests", &s_slowPathTestsOff},
    {"hit-registers", &s_hitRegistersOff},
    {"short-hits-64", &s_shortHits64Off},
    {"address-inside", &s_addressInsideOff},
    {"loop-tests", &s_loopTestsOff},
    {"legacy-hits", &s_legacyHitsOff},
    {"registers-by-use", &s_registersByUseOff},
    {"flags-aside", &s_flagsAsideOff},
    {"end-links", &s_endLinksOff},
    {"link-table", &s_linkTableOff},
    {"direct-links", &s_directLinksOff},
    {"seat-entry", &s_seatEntryOff},
    {"side-exits", &s_sideExitsOff},
    {"site-links", &s_siteLinksOff},
    {"address-in-rax", &s_addressInRaxOff},
    {"tail-checks", &s_tailChecksOff},
    {"jump-heads", &s_jumpHeadsOff},
    {"linear-stack", &s_linearStackOff},
};

}  // namespace

// The views point at the string literals of the table, so they stay valid for the whole run. "all"
// is not among them, since JitSetDisabled handles that word itself.
std::vector<std::string_view> JitSwitchNames() {
    std::vector<std::string_view> names;
    for (const Switch& s : kSwitches) names.push_back(s.name);
    return names;
}

// Each call replaces the earlier setting, because all flags are cleared first; an empty list
// therefore enables everything. " alu, foo,shift" disables alu and shift, puts "foo" in *unknown
// and returns false.
bool JitSetDisabled(std::string_view list, std::string* unknown) {
    for (const Switch& s : kSwitches) *s.off = false;
    bool ok = true;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        // Without a comma find gives npos, and substr then takes the whole rest as the last name.
        std::string_view name = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        // Blank entries, as in "alu,,shift" or after a trailing comma, are skipped and do not
        // count as unknown.
        if (name.empty()) continue;
        const bool all = name == "all";
        bool known = all;
        // The loop has no early exit, because "all" has to reach every row.
        for (const Switch& s : kSwitches) {
            if (all || name == s.name) {
                *s.off = true;
                known = true;
            }
        }
        if (!known) {
            // ok is still true just for the first unknown name, so later ones do not overwrite it.
            // *unknown is left untouched when every name is known.
            if (ok && unknown) *unknown = std::string(name);
            ok = false;
        }
    }
    // These copies must follow the parsing, when the flags are final. A caller that changed a flag
    // without this step would leave the copies out of date. The look-ahead setter takes the
    // opposite sense, enabled instead of off.
    JitJumpCacheOff = s_jumpCacheOff;
    JitDirectLinksOff = s_directLinksOff;
    JitJumpHeadsOff = s_jumpHeadsOff;
    JitLinearStackOff = s_linearStackOff;
    JitSetLookAheadEnabled(!s_lookAheadOff);
    return ok;
}

// The same precondition as ClassOff: c must be below JitClass::Count.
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
bool JitSlowPathTestsDisabled() { return s_slowPathTestsOff; }
bool JitHitRegistersDisabled() { return s_hitRegistersOff; }
bool JitShortHits64Disabled() { return s_shortHits64Off; }
bool JitAddressInsideDisabled() { return s_addressInsideOff; }
bool JitLoopTestsDisabled() { return s_loopTestsOff; }
bool JitLegacyHitsDisabled() { return s_legacyHitsOff; }
bool JitRegistersByUseDisabled() { return s_registersByUseOff; }
bool JitFlagsAsideDisabled() { return s_flagsAsideOff; }
bool JitEndLinksDisabled() { return s_endLinksOff; }
bool JitLinkTableDisabled() { return s_linkTableOff; }
bool JitDirectLinksDisabled() { return s_directLinksOff; }
bool JitSeatEntryDisabled() { return s_seatEntryOff; }
bool JitSideExitsDisabled() { return s_sideExitsOff; }
bool JitSiteLinksDisabled() { return s_siteLinksOff; }
bool JitAddressInRaxDisabled() { return s_addressInRaxOff; }
bool JitTailChecksDisabled() { return s_tailChecksOff; }
bool JitJumpHeadsDisabled() { return s_jumpHeadsOff; }
bool JitLinearStackDisabled() { return s_linearStackOff; }

}  // namespace jit
