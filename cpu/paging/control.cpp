// CR3 and CR2 loads and the PAE page-directory-pointer registers.
#include <cstring>

#include "cpu/core/branches.h"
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
    // With CR4.PCIDE bits 11:0 name the PCID the tables are used under, and
    // bit 63 (not written) keeps that PCID's entries; without it the load
    // drops the PCID's ordinary entries (PCID 0's without CR4.PCIDE).
    // Global pages and the entries of other PCIDs stay either way.
    const bool pcids = (X86Cr4 & kCr4Pcide) != 0;
    const bool noFlush = pcids && (value >> 63) != 0;
    if (pcids) value &= ~(1ull << 63);
    // In 64-bit code the bits above the physical-address width are
    // reserved (bit 63 among them without CR4.PCIDE).
    if (X86LongSubMode == 1 && (static_cast<u32>(value >> 32) & static_cast<u32>(X86PhysAddrReservedMask))) {
        X86RaiseGeneralProtection(0);
        return false;
    }
    if (X86PagingOn && (X86Cr4 & kCr4Pae) && !PageLoadPaePdptes(static_cast<u32>(value), X86LongSubMode != 0))
        return false;
    const bool same = value == X86Cr3;
    X86Cr3 = value;
    if (!noFlush || !same) {
        PageLoadCr3Tlb(pcids ? static_cast<u32>(value) & 0xFFF : 0, !noFlush);
        X86InvalidateLinearPageCachesForPrivilege();
    }
    // The code page of CS:RIP may now be another physical page.
    JitCodePos = kJitNoPosition;
    JitBlockMayContinue = 0;
    return true;
}

void PageInvlpg(u64 linear) {
    if (X86LongSubMode > 0 && !X86IsCanonical(linear)) return;
    X86InvalidateLinearPage(linear);
    // The code page of CS:RIP may be the one that went.
    JitCodePos = kJitNoPosition;
    JitBlockMayContinue = 0;
}

bool PageInvpcid(u64 type, const u8* descriptor) {
    u64 low, linear;
    std::memcpy(&low, descriptor, 8);
    std::memcpy(&linear, descriptor + 8, 8);
    const u32 pcid = static_cast<u32>(low) & 0xFFF;
    const bool pcids = (X86Cr4 & kCr4Pcide) != 0;
    if (type > 3 || (low >> 12) != 0 || (type == 0 && !X86IsCanonical(linear)) || (type <= 1 && !pcids && pcid != 0)) {
        X86RaiseGeneralProtection(0);
        return false;
    }
    switch (type) {
    case 0: PageInvalidatePcidPage(pcid, linear); break;
    case 1: PageInvalidatePcid(pcid); break;
    case 2: PageFlushTlb(false); break;
    default: PageInvalidateAllPcids(); break;
    }
    X86InvalidateLinearPageCaches(false);
    JitCodePos = kJitNoPosition;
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
