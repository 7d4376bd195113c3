// CR3 and CR2 loads and the PAE page-directory-pointer registers.
#include <cstring>

#include "cpu/core/caches.h"
#include "cpu/core/exceptions.h"
#include "cpu/paging/paging.h"
#include "cpu/paging/paging_bits.h"
#include "cpu/paging/physical.h"

bool PageLoadPaePdptes(u32 cr3, bool longMode) {
    if (longMode) return true;
    const u32 base = cr3 & 0xFFFFFFE0;
    const u32 mask = static_cast<u32>(X86MemoryMapView.addressMask);
    const u32 reservedHigh = static_cast<u32>(X86PhysAddrReservedMask);
    u64 entries[4];
    for (u32 i = 0; i < 4; ++i) {
        const u32 at = (base + 8 * i) & mask;
        u8 bytes[8];
        const emu::MemoryPageEntry* e;
        u8* granule;
        if (!paging::ReadInPage(at, 8, bytes, false, &e, &granule)) paging::ReadRun(at, 8, bytes, false);
        std::memcpy(&entries[i], bytes, 8);
        const u64 v = entries[i];
        if ((v & kPtePresent) && ((v & 0x1E6) || (static_cast<u32>(v >> 32) & reservedHigh))) {
            X86RaiseGeneralProtection(0);
            return false;
        }
    }
    for (u32 i = 0; i < 4; ++i) {
        X86Pdpte[i] = entries[i];
        X86PdpteBase[i] = entries[i] & ~0xFFFull;
    }
    return true;
}

bool PageWriteCr3(u64 value, bool fromInstruction) {
    if (fromInstruction && X86Cpl != 0) {
        X86RaiseGeneralProtection(0);
        return false;
    }
    if (X86LongSubMode != 1) value &= 0xFFFFFFFFull;
    // With CR4.PCIDE bit 63 asks for no invalidation and is not written.
    // The TLB keeps no PCID, so only a load of the same CR3 keeps entries.
    const bool pcids = (X86Cr4 & kCr4Pcide) != 0;
    const bool noFlush = pcids && (value >> 63) != 0;
    if (pcids) value &= ~(1ull << 63);
    if (X86PagingOn && (X86Cr4 & kCr4Pae) && !PageLoadPaePdptes(static_cast<u32>(value), X86LongSubMode != 0))
        return false;
    const bool same = value == X86Cr3;
    X86Cr3 = value;
    if (!noFlush || !same) {
        // Global pages stay (CR4.PGE; a page is global only while it is set).
        PageFlushTlbKeepGlobal();
        X86InvalidateLinearPageCaches(false);
    }
    // The code page of CS:RIP may now be another physical page.
    JitCodePos = 0x7FFFFFFF;
    JitBlockMayContinue = 0;
    return true;
}

bool X86WriteCr2(u64 value) {
    if (X86Cpl != 0) {
        X86RaiseGeneralProtection(0);
        return false;
    }
    X86Cr2 = X86LongSubMode > 0 ? value : value & 0xFFFFFFFFull;
    return true;
}

namespace {
u32 OperandDword() {
    u32 v;
    std::memcpy(&v, X86OperandPtr, 4);
    return v;
}
}  // namespace

bool X86WriteCr2FromOperand() { return X86WriteCr2(OperandDword()); }
bool X86WriteCr3FromOperand() { return PageWriteCr3(OperandDword(), true); }
