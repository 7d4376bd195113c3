// Implicit supervisor accesses: descriptor tables, TSS, the built-in BIOS.
// They translate through TLB sets 4 and 5 with supervisor rights, check no
// segment, no CPL and no alignment, and use none of the software caches.
#include <cstring>

#include "cpu/core/exceptions.h"
#include "cpu/paging/paging.h"
#include "cpu/paging/paging_internal.h"

namespace {

// How a supervisor access translates: the PAE TLB (the Pae forms, or PAE
// paging for the any-mode forms), the legacy TLB, or the A20 mask.
struct SystemTranslator {
    bool paeOnly;
    u32 set;
    bool raiseFaults;

    // Byte k of the access at linear: the Pae forms add in 64 bits, the
    // any-mode forms wrap at 4 GB.
    bool operator()(u64 linear, u32 k, u64& physical) const {
        const u64 at = paeOnly ? linear + k : static_cast<u32>(linear + k);
        if (paeOnly) return PageTranslatePae(at, set, physical, raiseFaults);
        return PageTranslate(static_cast<u32>(at), set, physical, raiseFaults);
    }
};

bool SystemRead(const SystemTranslator& t, u64 linear, u32 n, void* out) {
    u64 physical;
    if (!t(linear, 0, physical)) return false;
    u8 value[8];
    const emu::MemoryPageEntry* map;
    u8* granule;
    if (!paging::InOnePage(physical, n) ||
        !paging::ReadInPage(static_cast<u32>(physical), n, value, false, &map, &granule)) {
        auto translate = [&](u32 k, u64& p) { return t(linear, k, p); };
        if (!paging::ReadAcross(physical, n, translate, value, false)) return false;
    }
    std::memcpy(out, value, n);
    return true;
}

bool SystemWrite(const SystemTranslator& t, u64 linear, u32 n, const void* in, bool slowRule) {
    const u8* bytes = static_cast<const u8*>(in);
    u64 physical;
    if (!t(linear, 0, physical)) return false;
    if (paging::InOnePage(physical, n)) {
        const u32 p = static_cast<u32>(physical);
        const emu::MemoryPageEntry* used;
        u8* granule;
        if (paging::WriteInPage(paging::PageEntryOf(p), p, n, bytes, &used, &granule)) return true;
    }
    auto translate = [&](u32 k, u64& p) { return t(linear, k, p); };
    return paging::WriteAcross(physical, n, translate, bytes, slowRule);
}

SystemTranslator AnyMode(u32 set, bool raiseFaults) { return {false, set, raiseFaults}; }
SystemTranslator PaeOnly(u32 set, bool raiseFaults) { return {true, set, raiseFaults}; }

}  // namespace

bool MemSystemReadByte(u32 linear, u8* out, bool raise) {
    return SystemRead(AnyMode(kTlbSystemRead, raise), linear, 1, out);
}
bool MemSystemReadWord(u32 linear, u16* out, bool raise) {
    return SystemRead(AnyMode(kTlbSystemRead, raise), linear, 2, out);
}
bool MemSystemReadDword(u32 linear, u32* out, bool raise) {
    return SystemRead(AnyMode(kTlbSystemRead, raise), linear, 4, out);
}
bool MemSystemReadQword(u32 linear, u64* out, bool raise) {
    return SystemRead(AnyMode(kTlbSystemRead, raise), linear, 8, out);
}
bool MemSystemReadBytePae(u64 linear, u8* out, bool raise) {
    return SystemRead(PaeOnly(kTlbSystemRead, raise), linear, 1, out);
}
bool MemSystemReadWordPae(u64 linear, u16* out, bool raise) {
    return SystemRead(PaeOnly(kTlbSystemRead, raise), linear, 2, out);
}
bool MemSystemReadDwordPae(u64 linear, u32* out, bool raise) {
    return SystemRead(PaeOnly(kTlbSystemRead, raise), linear, 4, out);
}
bool MemSystemReadQwordPae(u64 linear, u64* out, bool raise) {
    return SystemRead(PaeOnly(kTlbSystemRead, raise), linear, 8, out);
}

// A byte store into translated code takes the slow-path owner rule.
bool MemSystemWriteByte(u32 linear, u8 value, bool raise) {
    return SystemWrite(AnyMode(kTlbSystemWrite, raise), linear, 1, &value, true);
}
bool MemSystemWriteWord(u32 linear, u16 value, bool raise) {
    return SystemWrite(AnyMode(kTlbSystemWrite, raise), linear, 2, &value, false);
}
bool MemSystemWriteDword(u32 linear, u32 value, bool raise) {
    return SystemWrite(AnyMode(kTlbSystemWrite, raise), linear, 4, &value, false);
}
bool MemSystemWriteQword(u32 linear, u64 value, bool raise) {
    return SystemWrite(AnyMode(kTlbSystemWrite, raise), linear, 8, &value, false);
}
bool MemSystemWriteBytePae(u64 linear, u8 value, bool raise) {
    return SystemWrite(PaeOnly(kTlbSystemWrite, raise), linear, 1, &value, true);
}
bool MemSystemWriteWordPae(u64 linear, u16 value, bool raise) {
    return SystemWrite(PaeOnly(kTlbSystemWrite, raise), linear, 2, &value, false);
}
bool MemSystemWriteDwordPae(u64 linear, u32 value, bool raise) {
    return SystemWrite(PaeOnly(kTlbSystemWrite, raise), linear, 4, &value, false);
}
bool MemSystemWriteQwordPae(u64 linear, u64 value, bool raise) {
    return SystemWrite(PaeOnly(kTlbSystemWrite, raise), linear, 8, &value, false);
}
