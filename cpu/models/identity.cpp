#include "cpu/models/identity.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "cpu/models/catalogue.h"
#include "cpu/models/identity_data.h"

namespace {

using namespace x86_identity_data;

constexpr char kIntelVendor[] = "GenuineIntel";
constexpr char kAmdVendor[] = "AuthenticAMD";

u32 Word(const char* text) {
    return static_cast<u32>(static_cast<u8>(text[0])) | static_cast<u32>(static_cast<u8>(text[1])) << 8 |
           static_cast<u32>(static_cast<u8>(text[2])) << 16 | static_cast<u32>(static_cast<u8>(text[3])) << 24;
}

// Leaf 0 carries the vendor as EBX, EDX, ECX.
void SetVendor(X86CpuidIdentity& id, const char* text) {
    id.basic[0].ebx = Word(text);
    id.basic[0].edx = Word(text + 4);
    id.basic[0].ecx = Word(text + 8);
}

// Register i (EAX, EBX, ECX, EDX) of a leaf.
u32& Register(X86CpuidLeaf& leaf, u32 i) {
    switch (i) {
        case 0: return leaf.eax;
        case 1: return leaf.ebx;
        case 2: return leaf.ecx;
        default: return leaf.edx;
    }
}

// Zero-fills the field, then copies up to 48 characters.
void SetBrand(X86CpuidIdentity& id, const char* text) {
    char bytes[kX86BrandBytes] = {};
    std::memcpy(bytes, text, std::min<std::size_t>(std::strlen(text), kX86BrandBytes));
    for (u32 i = 0; i < kX86BrandBytes / 4; ++i) Register(id.extended[2 + i / 4], i % 4) = Word(bytes + 4 * i);
}

// The leaf-2 descriptor word some steps store, and what the model reports.
constexpr u32 kLeaf2EdxStored = 0x00C30000;
constexpr u32 kLeaf2EdxReported = 0x09C30000;

// Every row lands inside the record.
constexpr bool RowsFit() {
    for (const LeafRow& row : kLeafRows) {
        const u32 limit = row.leaf == 4      ? kX86CpuidCacheSubleaves
                          : row.leaf == 0x0B ? kX86CpuidTopologySubleaves
                          : row.leaf == 0x0D ? kX86CpuidStateSubleaves
                          : row.leaf == 0x14 ? kX86CpuidTraceSubleaves
                                             : 1;
        if (row.subleaf >= limit) return false;
        if (row.leaf < 0x80000000 ? row.leaf >= kX86CpuidBasicLeaves
                                  : row.leaf - 0x80000000 >= kX86CpuidExtendedLeaves) {
            return false;
        }
    }
    for (const CountRow& row : kCacheCounts) {
        if (row.count > kX86CpuidCacheSubleaves) return false;
    }
    return true;
}
static_assert(RowsFit());

const MainIdentity* FindMain(u32 code) {
    const MainIdentity* begin = std::begin(kMainIdentities);
    const MainIdentity* end = std::end(kMainIdentities);
    const MainIdentity* it = std::find_if(begin, end, [code](const MainIdentity& m) { return m.code == code; });
    return it != end ? it : nullptr;
}

// The identity a code runs: its own, or for an Intel code without one the
// step of its range.
const MainIdentity* SelectIdentity(u32 code) {
    if (const MainIdentity* own = FindMain(code)) return own;
    if (X86ModelVendor(code) != kX86VendorIntel) return nullptr;
    if (code >= 0x5000 && code <= 0x580F) return FindMain(0x5110);
    if (code >= 0x5810 && code <= 0x5FFF) return FindMain(0x5810);
    if (code >= 0x6000 && code <= 0x620F) return FindMain(0x6110);
    return nullptr;
}

void ApplyMain(X86CpuidIdentity& id, const MainIdentity& m) {
    const bool amd = X86ModelVendor(m.code) == kX86VendorAmd;
    SetVendor(id, amd ? kAmdVendor : kIntelVendor);
    id.basic[0].eax = m.maxLeaf;
    id.basic[1].eax = m.signature;
    id.basic[1].ebx = m.leaf1Ebx;
    id.extended[0].eax = m.maxExtendedLeaf;
    id.extended[1].eax = m.ext1Eax;
    id.extended[1].ebx = m.ext1Ebx;
    id.handler = m.handler;
    id.hasMicrocode = !amd || m.microcode != 0;
    id.microcode = m.microcode;
    id.features = {m.leaf1Ecx, m.leaf1Edx, m.leaf7Ebx, m.leaf7Ecx, 0, m.ext1Ecx, m.ext1Edx};
    if (m.brand != nullptr) SetBrand(id, m.brand);
    if (m.brandTail) {
        // Bytes 44-47: three spaces and a zero.
        id.extended[4].edx = 0x00202020;
    }
    if (m.vendorInExtended) {
        id.extended[0].ebx = id.basic[0].ebx;
        id.extended[0].ecx = id.basic[0].ecx;
        id.extended[0].edx = id.basic[0].edx;
    }
    for (const LeafRow& row : kLeafRows) {
        if (row.code != m.code) continue;
        const X86CpuidLeaf value{row.eax, row.ebx, row.ecx, row.edx};
        if (row.leaf == 4) {
            id.cache[row.subleaf] = value;
        } else if (row.leaf == 0x0B) {
            id.topology[row.subleaf] = value;
        } else if (row.leaf == 0x0D) {
            id.state[row.subleaf] = value;
        } else if (row.leaf == 0x14) {
            id.trace[row.subleaf] = value;
        } else if (row.leaf < 0x80000000) {
            id.basic[row.leaf] = value;
        } else {
            id.extended[row.leaf - 0x80000000] = value;
        }
    }
    for (const CountRow& row : kCacheCounts) {
        if (row.code == m.code) id.cacheCount = row.count;
    }
    for (const CountRow& row : kX2apicIds) {
        if (row.code == m.code) id.x2apicId = row.count;
    }
}

// From the physical-address width when the model reports one, else from
// long mode (40 bits), PSE-36 (36 bits) or 32 bits.
u32 ReservedMask(const X86CpuidIdentity& id) {
    const u32 width = id.extended[8].eax & 0xFF;
    if (width >= 32 && width <= 63) return 0xFFFFFFFFu << (width - 32);
    if (id.features.ext1Edx & (1u << 29)) return 0xFFFFFF00;
    if (id.features.leaf1Edx & (1u << 17)) return 0xFFFFFFF0;
    return 0xFFFFFFFF;
}

}  // namespace

void X86BuildModelIdentity(u32 code, X86CpuidIdentity& id) {
    id = X86CpuidIdentity{};
    id.basic[0].eax = 1;
    SetVendor(id, kIntelVendor);
    if (const MainIdentity* m = SelectIdentity(code)) ApplyMain(id, *m);

    // One logical processor, one thread per core.
    u32& ebx = id.basic[1].ebx;
    if (((ebx >> 16) & 0xFF) > 1) ebx = (ebx & 0xFF00FFFF) | 0x00010000;
    if (X86ModelVendor(code) == kX86VendorIntel) {
        for (u32 sub = 0; sub < 2; ++sub) id.topology[sub].ebx = std::min<u32>(id.topology[sub].ebx, 1);
    } else if (X86ModelVendor(code) == kX86VendorAmd) {
        id.extended[0x1E].ebx &= 0xFFFF00FF;
        id.extended[8].ecx &= 0xFFFFFF00;
    }
    if (id.basic[2].edx == kLeaf2EdxStored) id.basic[2].edx = kLeaf2EdxReported;
    // OSXSAVE follows CR4.OSXSAVE from here on.
    id.features.leaf1Ecx &= ~(1u << 27);
    id.cacheCount = std::min(id.cacheCount, kX86CpuidCacheSubleaves);
    id.reservedMask = ReservedMask(id);
}

void X86FilterIdentityRecord(X86CpuidIdentity& id) {
    // One logical processor with initial APIC id 0.
    id.basic[1].ebx &= 0x0000FFFF;
    id.basic[5].ecx &= ~1u;
    id.basic[6].eax &= 0xFFFFD048;
    id.basic[6].ebx &= ~0xFu;
    id.basic[6].ecx &= ~0xBu;

    // Saved state: leaf 0Dh answers from the guest's leaf 1 and XCR0; the
    // processor has none of sub-leaf 1's XSAVEOPT, XSAVEC and XSAVES.
    for (X86CpuidLeaf& sub : id.state) sub = {};

    // Bit 8, the invariant TSC, stays: the counter runs at the core clock in
    // every state.
    id.extended[7].edx &= 0xFFFFF906;
    id.extended[8].ebx &= ~0x2u;
    id.extended[0x1F].eax &= ~0x7u;
}

void X86CpuidBrand(const X86CpuidIdentity& id, u8 (&brand)[kX86BrandBytes]) {
    for (u32 i = 0; i < kX86BrandBytes / 4; ++i) {
        X86CpuidLeaf leaf = id.extended[2 + i / 4];
        const u32 reg = Register(leaf, i % 4);
        for (u32 b = 0; b < 4; ++b) brand[4 * i + b] = static_cast<u8>(reg >> (8 * b));
    }
}
