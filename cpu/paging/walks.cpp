// One walk engine for every page walk: the access kind decides the
// permission tests, the fault forms, the Accessed/Dirty bits and whether the
// walk is quiet; the paging structure (32-bit, 32-bit with PSE-36, PAE with
// the PDPTE registers, 4- and 5-level) decides the levels.
#include <cstring>

#include "cpu/core/caches.h"
#include "cpu/core/exceptions.h"
#include "cpu/paging/paging.h"
#include "cpu/paging/paging_bits.h"
#include "cpu/paging/physical.h"

namespace {

enum class Access : u8 { Read, Fetch, Write, Rmw, SystemRead, SystemWrite, Translate, ProbeRead, ProbeWrite };

enum class Fault : u8 { None, NotPresent, Reserved, ProtectionRead, ProtectionWrite, Execute, General };

struct Rules {
    bool user;        // U/S needed at CPL 3
    bool write;       // R/W needed (CR0.WP below CPL 3); U/S faults report a write
    bool dirty;       // the leaf gets Accessed and Dirty
    bool writeCodes;  // not-present and reserved faults as writes
    bool fetch;       // bit 63 with NXE is an execute fault
    bool quiet;       // no fault, no Accessed bit, reads with peek
    bool noExecute;   // bit 63 fails whatever NXE says
};

constexpr Rules RulesOf(Access a) {
    switch (a) {
        case Access::Read: return {true, false, false, false, false, false, false};
        case Access::Fetch: return {true, false, false, false, true, false, false};
        case Access::Write: return {true, true, true, true, false, false, false};
        // The read half of a read-modify-write proves write access: its
        // protection faults carry W, its not-present and reserved ones not.
        case Access::Rmw: return {true, true, true, false, false, false, false};
        case Access::SystemRead: return {false, false, false, false, false, false, false};
        case Access::SystemWrite: return {false, false, true, true, false, false, false};
        case Access::Translate: return {true, false, false, false, false, true, true};
        case Access::ProbeRead: return {true, false, false, false, false, true, false};
        case Access::ProbeWrite: return {true, true, false, false, false, true, false};
    }
    return {};
}

// Accessed/Dirty marks of one walk, written only when it succeeds.
struct Marks {
    u32 address[5];
    u8 bits[5];
    u32 count = 0;
    void Add(u32 a, u8 b) {
        address[count] = a;
        bits[count] = b;
        ++count;
    }
};

struct Walker {
    Rules rules;
    u8 cpl;
    Marks marks;
    // The leaf maps a global page (G with CR4.PGE) of pageSize bytes.
    bool global = false;
    u64 pageSize = 0x1000;
    // Every entry read had its Accessed bit set before the walk; every one
    // allowed writes; the last one read (the leaf of a walk that succeeds).
    mutable bool accessed = true;
    mutable bool writable = true;
    mutable u64 last = 0;
    // The entries read, for the address space's log.
    mutable PageWalkRead reads[5];
    mutable u32 readCount = 0;
    void Note(u64 value, u32 address, u32 size, const u8* host) const {
        accessed = accessed && (value & kPteAccessed);
        writable = writable && (value & kPteWritable);
        last = value;
        if (readCount < 5) reads[readCount++] = {address, size, value, host};
    }
    void Leaf(u64 entry, u64 size) {
        global = (entry & kPteGlobal) && (X86Cr4 & kCr4Pge);
        pageSize = size;
    }

    explicit Walker(Access a) : rules(RulesOf(a)), cpl(X86Cpl) {}

    // Reads the entry at table + index * size. Tables lie in RAM below 4 GB.
    Fault Entry(u64 table, u32 index, u32 size, u64& value, u32& address) const {
        const u64 at = table + static_cast<u64>(index) * size;
        if ((at >> 32) != 0) return Fault::General;
        address = static_cast<u32>(at) & static_cast<u32>(X86MemoryMapView.addressMask);
        if (address >= X86MemoryMapView.ramSize) return Fault::General;
        // An entry of a plain RAM page of the fine table (the usual case)
        // straight from its host page.
        const X86MemoryMapViewBlock& v = X86MemoryMapView;
        if (v.pageTable != nullptr && address <= v.pageTableLimit) {
            const emu::MemoryPageEntry& page = v.pageTable[address >> 10];
            if (X86ReadClass(&page) == kReadClassRam && page.readContext != nullptr) {
                const u8* host = static_cast<const u8*>(page.readContext) + (address & 0x3FF);
                value = 0;
                std::memcpy(&value, host, size);
                Note(value, address, size, host);
                return Fault::None;
            }
        }
        u8 bytes[8] = {};
        const emu::MemoryPageEntry* e;
        u8* granule;
        if (!paging::ReadInPage(address, size, bytes, rules.quiet, &e, &granule))
            paging::ReadRun(address, size, bytes, rules.quiet);
        value = 0;
        std::memcpy(&value, bytes, size);
        Note(value, address, size, nullptr);
        return Fault::None;
    }

    Fault Privilege(u64 entry) const {
        if (rules.user && cpl == 3 && !(entry & kPteUser))
            return rules.write ? Fault::ProtectionWrite : Fault::ProtectionRead;
        if (rules.write && !(entry & kPteWritable) && (cpl == 3 || (X86Cr0 & kCr0Wp))) return Fault::ProtectionWrite;
        return Fault::None;
    }

    // Bit 63: reserved without NXE; an execute fault for a fetch.
    Fault NoExecute(u64 entry) const {
        if (!(entry >> 63)) return Fault::None;
        if (rules.noExecute || !(X86Msr.efer & kEferNxe)) return Fault::Reserved;
        return rules.fetch ? Fault::Execute : Fault::None;
    }

    void Mark(u32 address, bool leaf) {
        if (!rules.quiet) marks.Add(address, leaf && rules.dirty ? 0x60 : 0x20);
    }

    void Commit() const {
        u8* ram = X86MemoryMapView.ramBase;
        for (u32 i = 0; i < marks.count; ++i) ram[marks.address[i]] |= marks.bits[i];
    }
};

// What the last successful walk found: every entry it read accessed
// already, and whether a write's walk would have found what it found.
struct LastWalk {
    bool accessed = false;
    bool writes = false;
} s_lastWalk;

bool HasPat() { return (X86FeatureWords.leaf1Edx & kCpuidPat) != 0; }
bool HasGigabytePages() { return (X86FeatureWords.ext1Edx & kCpuidPage1Gb) != 0; }
u32 ReservedHigh() { return static_cast<u32>(X86PhysAddrReservedMask); }
u32 A20Low() { return static_cast<u32>(X86MemoryMapView.addressMask); }

// 32-bit paging; pse36 for the PAE TLB's form, where a 4 MB page carries
// physical bits 32-39 in PDE bits 13-20.
Fault WalkTwoLevel(Walker& w, u32 linear, bool pse36, u64& physical) {
    u64 pde, pte;
    u32 pdeAt, pteAt;
    Fault f = w.Entry(X86Cr3 & 0xFFFFF000, linear >> 22, 4, pde, pdeAt);
    if (f != Fault::None) return f;
    if (!(pde & kPtePresent)) return Fault::NotPresent;
    const bool large = (pde & kPteLarge) && (X86Cr4 & kCr4Pse);
    if (large && pse36) {
        const u32 high = static_cast<u32>(pde >> 13) & 0xFF;
        if ((high & ReservedHigh()) || (pde & (1u << 21))) return Fault::Reserved;
        if ((pde & 0x1000) && !HasPat()) return Fault::Reserved;
        if ((f = w.Privilege(pde)) != Fault::None) return f;
        w.Mark(pdeAt, true);
        w.Leaf(pde, 0x400000);
        physical = (static_cast<u64>(high) << 32) | (((pde & 0xFFC00000) | (linear & 0x3FFFFF)) & A20Low());
        return Fault::None;
    }
    if ((f = w.Privilege(pde)) != Fault::None) return f;
    if (large) {
        w.Mark(pdeAt, true);
        w.Leaf(pde, 0x400000);
        physical = ((pde & 0xFFC00000) | (linear & 0x3FFFFF)) & A20Low();
        return Fault::None;
    }
    f = w.Entry(pde & 0xFFFFF000, (linear >> 12) & 0x3FF, 4, pte, pteAt);
    if (f != Fault::None) return f;
    if (!(pte & kPtePresent)) return Fault::NotPresent;
    if ((pte & kPteLarge) && !HasPat()) return Fault::Reserved;
    if ((f = w.Privilege(pte)) != Fault::None) return f;
    w.Mark(pdeAt, false);
    w.Mark(pteAt, true);
    w.Leaf(pte, 0x1000);
    physical = ((pte & 0xFFFFF000) | (linear & 0xFFF)) & A20Low();
    return Fault::None;
}

// The table an entry points to; a table above 4 GB gives #GP(0).
Fault NextTable(u64 entry, u64& table) {
    if ((entry >> 32) & 0xFFFFF & ~ReservedHigh()) return Fault::General;
    table = entry & 0xFFFFF000;
    return Fault::None;
}

u64 Leaf(u64 entry, u64 frameMask, u64 linear) {
    const u32 low = static_cast<u32>((entry & frameMask) | (linear & ~frameMask & 0xFFFFFFFF)) & A20Low();
    const u32 high = static_cast<u32>(entry >> 32) & 0xFFFFF & ~ReservedHigh();
    return (static_cast<u64>(high) << 32) | low;
}

// PAE paging (PDPTE registers) and 4- and 5-level paging.
Fault WalkLong(Walker& w, u64 linear, u64& physical) {
    const bool longMode = X86LongSubMode != 0;
    const u32 reservedHigh = ReservedHigh() & (longMode ? 0x000FFFFF : 0x7FFFFFFF);
    auto reserved = [&](u64 e) { return (static_cast<u32>(e >> 32) & reservedHigh) != 0; };
    u64 table, e;
    u32 at;
    Fault f;
    if (!longMode) {
        const u32 i = static_cast<u32>(linear >> 30) & 3;
        if (!(X86Pdpte[i] & kPtePresent)) return Fault::NotPresent;
        if (X86PdpteBase[i] >> 32) return Fault::General;
        table = X86PdpteBase[i] & 0xFFFFF000;
    } else {
        const u32 cr3High = static_cast<u32>(X86Cr3 >> 32);
        if (cr3High & ReservedHigh()) return Fault::Reserved;
        if (cr3High) return Fault::General;
        table = X86Cr3 & 0xFFFFF000;
        const int top = (X86Cr4 & kCr4La57) ? 48 : 39;
        for (int shift = top; shift >= 39; shift -= 9) {
            if ((f = w.Entry(table, static_cast<u32>(linear >> shift) & 0x1FF, 8, e, at)) != Fault::None) return f;
            if (!(e & kPtePresent)) return Fault::NotPresent;
            if ((e & kPteLarge) || reserved(e)) return Fault::Reserved;
            if ((f = w.NoExecute(e)) != Fault::None || (f = w.Privilege(e)) != Fault::None) return f;
            if ((f = NextTable(e, table)) != Fault::None) return f;
            w.Mark(at, false);
        }
        if ((f = w.Entry(table, static_cast<u32>(linear >> 30) & 0x1FF, 8, e, at)) != Fault::None) return f;
        if (!(e & kPtePresent)) return Fault::NotPresent;
        if (((e & kPteLarge) && !HasGigabytePages()) || reserved(e)) return Fault::Reserved;
        if ((f = w.NoExecute(e)) != Fault::None) return f;
        if (e & kPteLarge) {
            if (e & 0x3FFFE000) return Fault::Reserved;
            if ((f = w.Privilege(e)) != Fault::None) return f;
            w.Mark(at, true);
            w.Leaf(e, 0x40000000);
            physical = Leaf(e, 0xC0000000, linear);
            return Fault::None;
        }
        if ((f = w.Privilege(e)) != Fault::None || (f = NextTable(e, table)) != Fault::None) return f;
        w.Mark(at, false);
    }
    // Page directory.
    if ((f = w.Entry(table, static_cast<u32>(linear >> 21) & 0x1FF, 8, e, at)) != Fault::None) return f;
    if (!(e & kPtePresent)) return Fault::NotPresent;
    if (e & kPteLarge) {
        if (reserved(e) || (e & 0x1FE000) || ((e & 0x1000) && !HasPat())) return Fault::Reserved;
        if ((f = w.NoExecute(e)) != Fault::None || (f = w.Privilege(e)) != Fault::None) return f;
        w.Mark(at, true);
        w.Leaf(e, 0x200000);
        physical = Leaf(e, 0xFFE00000, linear);
        return Fault::None;
    }
    if ((f = w.Privilege(e)) != Fault::None) return f;
    if (reserved(e)) return Fault::Reserved;
    if ((f = w.NoExecute(e)) != Fault::None || (f = NextTable(e, table)) != Fault::None) return f;
    w.Mark(at, false);
    // Page table.
    if ((f = w.Entry(table, static_cast<u32>(linear >> 12) & 0x1FF, 8, e, at)) != Fault::None) return f;
    if (!(e & kPtePresent)) return Fault::NotPresent;
    if (((e & kPteLarge) && !HasPat()) || reserved(e)) return Fault::Reserved;
    if ((f = w.NoExecute(e)) != Fault::None || (f = w.Privilege(e)) != Fault::None) return f;
    w.Mark(at, true);
    w.Leaf(e, 0x1000);
    physical = Leaf(e, 0xFFFFF000, linear);
    return Fault::None;
}

void Raise(const Rules& r, Fault f, u64 linear) {
    const bool user = X86Cpl == 3;
    const u32 low = static_cast<u32>(linear), high = static_cast<u32>(linear >> 32);
    switch (f) {
        case Fault::None: break;
        case Fault::General: X86RaiseGeneralProtection(0); break;
        case Fault::NotPresent:
            r.writeCodes ? X86RaisePageFaultNotPresentWrite(user, low, high)
                         : X86RaisePageFaultNotPresentRead(user, low, high);
            break;
        case Fault::Reserved:
            r.writeCodes ? X86RaisePageFaultReservedWrite(user, low, high)
                         : X86RaisePageFaultReservedRead(user, low, high);
            break;
        case Fault::ProtectionRead: X86RaisePageFaultProtectionRead(user, low, high); break;
        case Fault::ProtectionWrite: X86RaisePageFaultProtectionWrite(user, low, high); break;
        case Fault::Execute: X86RaisePageFaultFetch(user, low, high); break;
    }
}

// Walks linear: twoLevel for the legacy TLB, otherwise by CR4.PAE.
// A filled entry of a large page widens the range INVLPG flushes whole.
bool Walk(Access a, u64 linear, bool legacyTlb, u64& physical, bool* global = nullptr) {
    Walker w(a);
    u64 result = 0;
    const Fault f = legacyTlb || !(X86Cr4 & kCr4Pae) ? WalkTwoLevel(w, static_cast<u32>(linear), !legacyTlb, result)
                                                     : WalkLong(w, linear, result);
    if (f != Fault::None) {
        if (!w.rules.quiet) Raise(w.rules, f, linear);
        return false;
    }
    w.Commit();
    s_lastWalk.accessed = w.accessed;
    // A write's walk would pass the same tests and find nothing to mark: the
    // leaf dirty already, every entry writable (or a supervisor access
    // without CR0.WP).
    s_lastWalk.writes = (w.last & kPteDirty) && (w.writable || (w.cpl != 3 && !(X86Cr0 & kCr0Wp)));
    physical = result;
    if (global) {
        *global = w.global;
        if (w.pageSize > 0x1000) PageNoteLargePage(linear, w.pageSize);
        if (!w.global) PageLogWalk(w.reads, w.readCount);
    }
    return true;
}

bool WalkLegacy(Access a, u32& address, X86TlbEntryLegacy& entry, bool withCpl) {
    entry.tag = 0xFFFFFFFF;
    u64 physical;
    bool global;
    if (!Walk(a, address, true, physical, &global)) return false;
    ++g_x86PagingCounts.walks;
    entry.tag = (address & 0xFFFFF000) | (withCpl ? X86Cpl : 0);
    entry.physicalPage = static_cast<u32>(physical) & 0xFFFFF000;
    entry.generation = global ? X86LegacyTlbGlobalGeneration : X86LegacyTlbGeneration;
    entry.reserved = 0;
    address = static_cast<u32>(physical);
    return true;
}

bool WalkPae(Access a, u64& address, X86TlbEntryPae& entry, bool withCpl) {
    entry.tag = ~0ull;
    u64 physical;
    bool global;
    if (!Walk(a, address, false, physical, &global)) return false;
    ++g_x86PagingCounts.walks;
    entry.tag = (address & ~0xFFFull) | (withCpl ? X86Cpl : 0);
    entry.physicalPage = physical & ~0xFFFull;
    entry.generation = global ? X86PaeTlbGlobalGeneration : X86PaeTlbGeneration;
    address = physical;
    return true;
}

// Supervisor walks queue nothing while raiseFaults is false.
template <typename Body>
bool Quietly(bool raiseFaults, Body body) {
    X86SuppressFaults(raiseFaults);
    const bool ok = body();
    X86RestoreFaults(raiseFaults);
    return ok;
}

bool Probe(Access a, u64& address, bool legacy) {
    u64 physical;
    if (!Walk(a, address, legacy, physical)) return false;
    address = physical;
    return true;
}

bool SetHasCpl(u32 set) { return set != kTlbSystemRead && set != kTlbSystemWrite; }

// The entry a walk for `set` filled serves the sets whose own walk would
// take the same path to the same end with nothing more to mark, as one
// entry of a processor's TLB serves every access its rights allow: a fetch
// and a translation (either fails on any NX bit; a translation marks
// nothing, so it serves a fetch only where every entry was accessed
// already), a write and a read-modify-write (their rules differ in fault
// codes only), a read behind either (a subset of their tests and marks),
// and both behind a read where they would pass and mark nothing more.
template <typename Entry>
void ServeSiblings(Entry (&tlb)[kTlbSets][kTlbEntries], u32 set, u32 slot) {
    const Entry& e = tlb[set][slot];
    switch (set) {
        case kTlbFetch: tlb[kTlbTranslate][slot] = e; break;
        case kTlbTranslate:
            if (s_lastWalk.accessed) tlb[kTlbFetch][slot] = e;
            break;
        case kTlbRead:
            if (s_lastWalk.writes) tlb[kTlbWrite][slot] = tlb[kTlbRmw][slot] = e;
            break;
        case kTlbWrite:
        case kTlbRmw:
            tlb[set == kTlbWrite ? kTlbRmw : kTlbWrite][slot] = e;
            tlb[kTlbRead][slot] = e;
            break;
        default: break;
    }
}

}  // namespace

bool PageWalkLegacyRead(u32& a, X86TlbEntryLegacy& e) { return WalkLegacy(Access::Read, a, e, true); }
bool PageWalkLegacyFetch(u32& a, X86TlbEntryLegacy& e) { return WalkLegacy(Access::Fetch, a, e, true); }
bool PageWalkLegacyWrite(u32& a, X86TlbEntryLegacy& e) { return WalkLegacy(Access::Write, a, e, true); }
bool PageWalkLegacyRmw(u32& a, X86TlbEntryLegacy& e) { return WalkLegacy(Access::Rmw, a, e, true); }
bool PageWalkLegacyTranslate(u32& a, X86TlbEntryLegacy& e) { return WalkLegacy(Access::Translate, a, e, true); }

bool PageWalkLegacySystemRead(u32& a, X86TlbEntryLegacy& e, bool raiseFaults) {
    return Quietly(raiseFaults, [&] { return WalkLegacy(Access::SystemRead, a, e, false); });
}

bool PageWalkLegacySystemWrite(u32& a, X86TlbEntryLegacy& e, bool raiseFaults) {
    return Quietly(raiseFaults, [&] { return WalkLegacy(Access::SystemWrite, a, e, false); });
}

bool PageWalkPaeRead(u64& a, X86TlbEntryPae& e, bool fetch) {
    return WalkPae(fetch ? Access::Fetch : Access::Read, a, e, true);
}
bool PageWalkPaeFetch(u64& a, X86TlbEntryPae& e) { return WalkPae(Access::Fetch, a, e, true); }
bool PageWalkPaeWrite(u64& a, X86TlbEntryPae& e) { return WalkPae(Access::Write, a, e, true); }
bool PageWalkPaeRmw(u64& a, X86TlbEntryPae& e) { return WalkPae(Access::Rmw, a, e, true); }
bool PageWalkPaeTranslate(u64& a, X86TlbEntryPae& e) { return WalkPae(Access::Translate, a, e, true); }

bool PageWalkPaeSystemRead(u64& a, X86TlbEntryPae& e, bool raiseFaults) {
    return Quietly(raiseFaults, [&] { return WalkPae(Access::SystemRead, a, e, false); });
}

bool PageWalkPaeSystemWrite(u64& a, X86TlbEntryPae& e, bool raiseFaults) {
    return Quietly(raiseFaults, [&] { return WalkPae(Access::SystemWrite, a, e, false); });
}

bool PageProbeWalkLegacyRead(u32& address) {
    u64 a = address;
    if (!Probe(Access::ProbeRead, a, true)) return false;
    address = static_cast<u32>(a);
    return true;
}

bool PageProbeWalkLegacyWrite(u32& address) {
    u64 a = address;
    if (!Probe(Access::ProbeWrite, a, true)) return false;
    address = static_cast<u32>(a);
    return true;
}

// Every probe walk keeps its tables inside RAM.
bool PageProbeWalkLegacyWriteRamBounded(u32& address) { return PageProbeWalkLegacyWrite(address); }
bool PageProbeWalkPaeRead(u64& address) { return Probe(Access::ProbeRead, address, false); }
bool PageProbeWalkPaeWrite(u64& address) { return Probe(Access::ProbeWrite, address, false); }
bool PageProbeWalkPaeWriteRamBounded(u64& address) { return PageProbeWalkPaeWrite(address); }

// ---- translation through one set

bool PageTranslateLegacy(u32 linear, u32 set, u32& physical, bool raiseFaults) {
    X86TlbEntryLegacy& entry = X86LegacyTlb[set][X86TlbSlot(linear)];
    const u32 tag = (linear & 0xFFFFF000) | (SetHasCpl(set) ? X86Cpl : 0);
    if (X86LegacyTlbHit(entry, tag)) {
        physical = entry.physicalPage | (linear & 0xFFF);
        return true;
    }
    u32 a = linear;
    bool ok = false;
    switch (set) {
        case kTlbRead: ok = PageWalkLegacyRead(a, entry); break;
        case kTlbWrite: ok = PageWalkLegacyWrite(a, entry); break;
        case kTlbFetch: ok = PageWalkLegacyFetch(a, entry); break;
        case kTlbRmw: ok = PageWalkLegacyRmw(a, entry); break;
        case kTlbSystemRead: ok = PageWalkLegacySystemRead(a, entry, raiseFaults); break;
        case kTlbSystemWrite: ok = PageWalkLegacySystemWrite(a, entry, raiseFaults); break;
        default: ok = PageWalkLegacyTranslate(a, entry); break;
    }
    if (ok) {
        physical = a;
        ServeSiblings(X86LegacyTlb, set, X86TlbSlot(linear));
    }
    return ok;
}

bool PageTranslatePae(u64 linear, u32 set, u64& physical, bool raiseFaults) {
    X86TlbEntryPae& entry = X86PaeTlb[set][X86TlbSlot(linear)];
    const u64 tag = (linear & ~0xFFFull) | (SetHasCpl(set) ? X86Cpl : 0);
    if (X86PaeTlbHit(entry, tag)) {
        physical = entry.physicalPage | (linear & 0xFFF);
        return true;
    }
    u64 a = linear;
    bool ok = false;
    switch (set) {
        case kTlbRead: ok = PageWalkPaeRead(a, entry, false); break;
        case kTlbWrite: ok = PageWalkPaeWrite(a, entry); break;
        case kTlbFetch: ok = PageWalkPaeFetch(a, entry); break;
        case kTlbRmw: ok = PageWalkPaeRmw(a, entry); break;
        case kTlbSystemRead: ok = PageWalkPaeSystemRead(a, entry, raiseFaults); break;
        case kTlbSystemWrite: ok = PageWalkPaeSystemWrite(a, entry, raiseFaults); break;
        default: ok = PageWalkPaeTranslate(a, entry); break;
    }
    if (ok) {
        physical = a;
        ServeSiblings(X86PaeTlb, set, X86TlbSlot(linear));
    }
    return ok;
}

bool PageTranslationGlobal(u64 linear) {
    if (!X86PagingOn) return false;
    if (X86PaePaging) {
        const X86TlbEntryPae& entry = X86PaeTlb[kTlbTranslate][X86TlbSlot(linear)];
        return entry.tag == ((linear & ~0xFFFull) | X86Cpl) && entry.generation == X86PaeTlbGlobalGeneration;
    }
    if (linear >> 32) return false;
    const X86TlbEntryLegacy& entry = X86LegacyTlb[kTlbTranslate][X86TlbSlot(linear)];
    return entry.tag == ((static_cast<u32>(linear) & 0xFFFFF000) | X86Cpl) &&
           entry.generation == X86LegacyTlbGlobalGeneration;
}

bool PageTranslate(u32 linear, u32 set, u64& physical, bool raiseFaults) {
    if (X86PaePaging) return PageTranslatePae(linear, set, physical, raiseFaults);
    if (X86PagingOn) {
        u32 p;
        if (!PageTranslateLegacy(linear, set, p, raiseFaults)) return false;
        physical = p;
        return true;
    }
    physical = linear & A20Low();
    return true;
}
