// Address spaces the TLBs keep across CR3 loads without PCIDs.
//
// A processor drops its ordinary entries at such a load, so a kernel that
// switches tables at every system call (page-table isolation) walks its
// process's working set again after each one. Here the entries of the
// address space left stay in the TLB under its generation; loading its CR3
// again takes them back when every paging-structure entry their walks read
// still holds what the walk left there. A new walk would then read the same
// entries and fill the same translations, marking nothing: the TLB holds
// what it would hold after the flush and the walks.
//
// Each space copies the 1 KB granules of the tables its walks read and
// notes which entries were read. A load compares the copies (the noted
// entries only, when a granule changed elsewhere); an entry that a walk
// finds changed while the space is current may leave an older translation
// behind, so the space is not taken back after that.
#include <cstring>

#include "cpu/access/access.h"
#include "cpu/core/caches.h"
#include "cpu/core/code_cache.h"

namespace {

constexpr u32 kSpaces = 4;
constexpr u32 kGranules = 128;
constexpr u32 kIndexSlots = 512;

struct Granule {
    u32 address;  // physical, 1 KB aligned
    const u8* host;
    u32 read[8];  // the dwords walks read, a bit each
    u32 reads;    // how many bits
    u8 bytes[1024];
    bool Read(u32 at) const { return (read[at >> 7] >> ((at >> 2) & 31)) & 1; }
    void MarkRead(u32 at) {
        u32& word = read[at >> 7];
        const u32 bit = 1u << ((at >> 2) & 31);
        reads += (word & bit) == 0;
        word |= bit;
    }
    // The entries read hold what the copy holds.
    bool ReadEntriesHold(u32 size) const {
        for (u32 w = 0; w < 8; ++w) {
            for (u32 bits = read[w]; bits != 0; bits &= bits - 1) {
                const u32 at = w * 128 + 4 * static_cast<u32>(__builtin_ctz(bits));
                if (std::memcmp(host + at, bytes + at, size) != 0) return false;
            }
        }
        return true;
    }
};

// Up to this many entries read, a load compares them alone; past it, the
// whole copy first.
constexpr u32 kFewReads = 16;

struct Space {
    u64 cr3 = 0;
    u64 pdpte[4] = {};
    u64 epoch = 0;  // of s_epoch while its entries may be taken back
    u64 used = 0;
    u32 legacyGeneration = 0;
    u32 paeGeneration = 0;
    JitKeptLinkStamp linkStamp;
    u8 pae = 0;
    u8 longMode = 0;
    bool whole = false;  // the copies cover every entry its walks read
    u32 count = 0;
    Granule granules[kGranules];
    u16 index[kIndexSlots];  // granule number + 1 by address
    // The granule each level of the last walk read (walks of nearby pages
    // share the upper ones).
    Granule* last[5];

    u16* Slot(u32 address) {
        u32 h = (address >> 10) * 0x9E3779B1u >> 23;
        while (index[h] != 0 && granules[index[h] - 1].address != address) h = (h + 1) & (kIndexSlots - 1);
        return &index[h];
    }
    void Clear() {
        std::memset(index, 0, sizeof(index));
        std::memset(last, 0, sizeof(last));
        count = 0;
        whole = true;
    }
};

Space s_spaces[kSpaces];
Space* s_current = nullptr;
// Advanced by every drop of all ordinary entries: a space of an older
// epoch keeps nothing.
u64 s_epoch = 1;
u64 s_clock = 0;

u32 EntryBytes(const Space& s) { return s.pae ? 8 : 4; }

// The host bytes of a plain RAM granule, else null.
const u8* HostOf(u32 address) {
    const X86PhysicalPage page = X86LookupPhysicalPage(address);
    return X86ReadClass(page.entry) == kReadClassRam ? X86PageReadHost(page) : nullptr;
}

// The entries its walks read hold what the copies hold.
bool Holds(Space& s) {
    const u32 size = EntryBytes(s);
    for (u32 i = 0; i < s.count; ++i) {
        Granule& g = s.granules[i];
        if (HostOf(g.address) != g.host) return false;
        if (g.reads <= kFewReads) {
            if (!g.ReadEntriesHold(size)) return false;
            continue;
        }
        if (std::memcmp(g.host, g.bytes, sizeof(g.bytes)) == 0) continue;
        if (!g.ReadEntriesHold(size)) return false;
        // Only entries no walk read changed.
        std::memcpy(g.bytes, g.host, sizeof(g.bytes));
    }
    return true;
}

bool Live(const Space& s) {
    const u32 stamp = (X86CpuMode & 3) << 30;
    return s.epoch == s_epoch && s.whole && (s.legacyGeneration & 0xC0000000u) == stamp &&
           s.paeGeneration > X86PaeTlbFloor && s.paeGeneration <= X86PaeTlbLastCount;
}

bool Matches(const Space& s) {
    if (s.cr3 != X86Cr3 || s.pae != X86PaePaging || s.longMode != (X86LongSubMode != 0)) return false;
    return s.longMode || !s.pae || std::memcmp(s.pdpte, X86Pdpte, sizeof(s.pdpte)) == 0;
}

}  // namespace

bool PageResumeAddressSpace() {
    if (s_current) {
        s_current->legacyGeneration = X86LegacyTlbGeneration;
        s_current->paeGeneration = X86PaeTlbGeneration;
        s_current->epoch = s_epoch;
        s_current->used = ++s_clock;
    }
    s_current = nullptr;
    for (Space& s : s_spaces) {
        if (!Matches(s)) continue;
        if (!Live(s) || !Holds(s)) return false;
        X86LegacyTlbGeneration = s.legacyGeneration;
        X86PaeTlbGeneration = X86PcidGeneration[0] = s.paeGeneration;
        s_current = &s;
        JitResumeLinkStamp(s.linkStamp);
        ++g_x86PagingCounts.spacesResumed;
        return true;
    }
    return false;
}

void PageBeginAddressSpace() {
    Space* pick = nullptr;
    for (Space& s : s_spaces) {
        if (Matches(s)) {
            pick = &s;
            break;
        }
        if (!pick || s.used < pick->used) pick = &s;
    }
    pick->Clear();
    pick->cr3 = X86Cr3;
    pick->pae = X86PaePaging;
    pick->longMode = X86LongSubMode != 0;
    std::memcpy(pick->pdpte, X86Pdpte, sizeof(pick->pdpte));
    pick->epoch = 0;
    pick->linkStamp = {};
    s_current = pick;
}

void PageKeepLinkStamp() {
    if (s_current) s_current->linkStamp = JitKeepLinkStamp();
}

void PageLeaveAddressSpace() { s_current = nullptr; }

void PageDropAddressSpaces() {
    ++s_epoch;
    s_current = nullptr;
}

void PageLogWalk(const PageWalkRead* reads, u32 n) {
    Space* s = s_current;
    if (!s || !s->whole) return;
    const u32 size = EntryBytes(*s);
    for (u32 k = 0; k < n; ++k) {
        const PageWalkRead& r = reads[k];
        const u32 at = r.address & 0x3FF;
        if (r.host == nullptr || r.size != size || (at & (size - 1))) {
            s->whole = false;
            return;
        }
        const u8* host = r.host - at;
        Granule* g = s->last[k];
        u16* slot = nullptr;
        if (g == nullptr || g->address != (r.address & ~0x3FFu)) {
            slot = s->Slot(r.address & ~0x3FFu);
            g = *slot ? &s->granules[*slot - 1] : nullptr;
        }
        if (g == nullptr) {
            if (s->count == kGranules) {
                s->whole = false;
                return;
            }
            g = &s->granules[s->count++];
            *slot = static_cast<u16>(s->count);
            g->address = r.address & ~0x3FFu;
            g->host = host;
            std::memset(g->read, 0, sizeof(g->read));
            g->reads = 0;
            std::memcpy(g->bytes, host, sizeof(g->bytes));
        } else {
            // Changed since a walk read it: the older translation may stay.
            if (g->host != host || (g->Read(at) && std::memcmp(g->bytes + at, &r.value, size) != 0)) {
                s->whole = false;
                return;
            }
            // What the walk left there (its Accessed and Dirty marks).
            std::memcpy(g->bytes + at, host + at, size);
        }
        g->MarkRead(at);
        s->last[k] = g;
    }
}
