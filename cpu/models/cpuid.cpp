#include "cpu/models/cpuid.h"

#include <algorithm>

#include "cpu/models/catalogue.h"

namespace {

constexpr u32 kExtendedBase = 0x80000000;
constexpr u32 kVendorSignatureLeaf = 0x8FFFFFFF;
constexpr u32 kSepBit = 1u << 11;
constexpr u32 kXsaveBit = 1u << 26;
constexpr u32 kAvxBit = 1u << 28;

// The XSAVE area: the 512-byte legacy region and the 64-byte header hold x87
// and SSE; the AVX upper halves (component 2) follow, 256 bytes at 576.
constexpr u32 kLegacyAndHeaderBytes = 576;
constexpr u32 kAvxBytes = 256;
constexpr u64 kAvxComponent = 1u << 2;

// The crystal leaf 15h names; leaf 16h's bus clock in MHz.
constexpr u64 kCrystalHz = 24000000;
constexpr u32 kBusMhz = 100;

u32 Word(const char* text) {
    return static_cast<u32>(static_cast<u8>(text[0])) | static_cast<u32>(static_cast<u8>(text[1])) << 8 |
           static_cast<u32>(static_cast<u8>(text[2])) << 16 | static_cast<u32>(static_cast<u8>(text[3])) << 24;
}

X86CpuidLeaf SignatureText(const char* text) { return {Word(text), Word(text + 4), Word(text + 8), Word(text + 12)}; }

// Leaves without a record field; the handlers always answer.
X86CpuidResult CallHandler(X86CpuidHandler handler, u32 leaf) {
    X86CpuidLeaf regs{};
    switch (handler) {
        case X86CpuidHandler::kNone:
            return {X86CpuidOutcome::kUnchanged, {}, leaf};
        case X86CpuidHandler::kZeros:
            break;
        case X86CpuidHandler::kK6:
            if (leaf == kVendorSignatureLeaf) regs = SignatureText("NexGenerationAMD");
            break;
        case X86CpuidHandler::kK8:
            if (leaf == kVendorSignatureLeaf) regs = SignatureText("IT'S HAMMER TIME");
            break;
    }
    return {X86CpuidOutcome::kAnswered, regs, leaf};
}

X86CpuidResult Answer(const X86CpuidLeaf& regs, u32 leaf) { return {X86CpuidOutcome::kAnswered, regs, leaf}; }

// Bytes of the XSAVE area that holds the components of a mask.
u32 StateAreaBytes(u64 components) { return kLegacyAndHeaderBytes + (components & kAvxComponent ? kAvxBytes : 0); }

// Leaf 0Dh: the components are the ones the processor offers through the
// guest's leaf 1 (x87 and SSE with XSAVE, AVX while leaf 1 shows it). EBX is
// the area the current XCR0 needs (what XSAVE writes), ECX the area of every
// offered component. No XSAVEOPT, XSAVEC or XSAVES: sub-leaf 1 is zero.
X86CpuidLeaf SavedState(const X86FeatureWordsBlock& f, u64 xcr0, u32 n) {
    if (!(f.leaf1Ecx & kXsaveBit)) return {};
    const u32 offered = 0x3 | (f.leaf1Ecx & kAvxBit ? static_cast<u32>(kAvxComponent) : 0);
    if (n == 0) return {offered, StateAreaBytes(xcr0), StateAreaBytes(offered), 0};
    if (n == 2 && (offered & kAvxComponent)) return {kAvxBytes, kLegacyAndHeaderBytes, 0, 0};
    return {};
}

u64 Gcd(u64 a, u64 b) {
    while (b != 0) {
        const u64 r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Leaf 15h: the time-stamp counter over the crystal as a reduced fraction,
// EBX/EAX, and the crystal in ECX; a clock whose terms do not fit gives the
// "not enumerated" zeros.
X86CpuidLeaf TscRatio(u64 clock) {
    const u64 g = Gcd(clock, kCrystalHz);
    const u64 numerator = clock / g;
    if (numerator > 0xFFFFFFFFu) return {};
    return {static_cast<u32>(kCrystalHz / g), static_cast<u32>(numerator), static_cast<u32>(kCrystalHz), 0};
}

// Leaf 16h: base and highest clock in MHz (the emulated core never runs
// above its clock) and the bus clock.
X86CpuidLeaf Frequencies(u64 clock) {
    const u32 mhz = static_cast<u32>((clock + 500000) / 1000000);
    return {mhz, mhz, kBusMhz, 0};
}

// The P/Pro's SYSENTER raises #UD (the model reports SEP all the same).
constexpr u32 kPentiumPro = 0x6110;

X86CpuidResult Basic(const X86CpuidIdentity& id, const X86FeatureWordsBlock& f, u32 code, u32 leaf, u32 n,
                     const X86CpuidMode& mode) {
    switch (leaf) {
        case 1: {
            X86CpuidLeaf regs{id.basic[1].eax, id.basic[1].ebx, f.leaf1Ecx, f.leaf1Edx};
            // The P/Pro hides SEP from a 32-bit kernel with paging.
            if (code == kPentiumPro && mode.cpuMode == 1 && mode.longSubMode == 0 && mode.pagingOn && mode.cpl == 0)
                regs.edx &= ~kSepBit;
            return Answer(regs, leaf);
        }
        case 4:
            return Answer(X86ModelVendor(code) == kX86VendorIntel && n < kX86CpuidCacheSubleaves ? id.cache[n]
                                                                                                : X86CpuidLeaf{},
                          leaf);
        case 7:
            return Answer(n == 0 ? X86CpuidLeaf{0, f.leaf7Ebx, f.leaf7Ecx, f.leaf7Edx} : X86CpuidLeaf{}, leaf);
        case 0x0B: {
            if (n < kX86CpuidTopologySubleaves) {
                const X86CpuidLeaf& sub = id.topology[n];
                return Answer({sub.eax, sub.ebx, (sub.ecx & ~0xFFu) | n, id.x2apicId}, leaf);
            }
            return Answer({0, 0, n & 0xFF, id.x2apicId}, leaf);
        }
        case 0x0D:
            return Answer(SavedState(f, mode.xcr0, n), leaf);
        case 0x0E:
        case 0x11:
        case 0x13:
            return Answer({}, leaf);
        case 0x14:
            return Answer(n < kX86CpuidTraceSubleaves && n <= id.trace[0].eax ? id.trace[n] : X86CpuidLeaf{}, leaf);
        case 0x15:
            if (mode.coreClock != 0) return Answer(TscRatio(mode.coreClock), leaf);
            break;
        case 0x16:
            if (mode.coreClock != 0) return Answer(Frequencies(mode.coreClock), leaf);
            break;
        default:
            break;
    }
    if (leaf < kX86CpuidBasicLeaves) return Answer(id.basic[leaf], leaf);
    return CallHandler(id.handler, leaf);
}

X86CpuidResult Extended(const X86CpuidIdentity& id, const X86FeatureWordsBlock& f, u32 code, u32 leaf, u32 n) {
    const u32 offset = leaf - kExtendedBase;
    switch (offset) {
        case 0x01:
            return Answer({id.extended[1].eax, id.extended[1].ebx, f.ext1Ecx, f.ext1Edx}, leaf);
        case 0x09:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x0E:
        case 0x0F:
        case 0x10:
        case 0x11:
        case 0x12:
        case 0x13:
        case 0x14:
        case 0x15:
        case 0x16:
        case 0x17:
        case 0x18:
            return CallHandler(id.handler, leaf);
        case 0x1D: {
            const u32 count = std::min(id.cacheCount, kX86CpuidCacheSubleaves);
            if (n == count || X86ModelVendor(code) != kX86VendorAmd) return Answer({}, leaf);
            if (n > count) return {X86CpuidOutcome::kInvalidOpcode, {}, leaf};
            return Answer(id.cache[n], leaf);
        }
        default:
            break;
    }
    if (offset < kX86CpuidExtendedLeaves) return Answer(id.extended[offset], leaf);
    return CallHandler(id.handler, leaf);
}

}  // namespace

X86CpuidResult X86CpuidAnswer(const X86CpuidIdentity& id, const X86FeatureWordsBlock& f, u32 code, u32 leaf,
                              u32 subleaf, const X86CpuidMode& mode) {
    const u32 maxBasic = id.basic[0].eax;
    const u32 maxExtended = id.extended[0].eax;
    if (leaf & kExtendedBase) {
        if ((maxExtended & kExtendedBase) && leaf <= maxExtended) return Extended(id, f, code, leaf, subleaf);
        if (X86ModelVendor(code) == kX86VendorAmd && leaf == kVendorSignatureLeaf &&
            id.handler != X86CpuidHandler::kNone) {
            return CallHandler(id.handler, leaf);
        }
        leaf = maxBasic;
    } else if (leaf > maxBasic) {
        // 40000000h-7FFFFFFFh: no hypervisor leaves.
        if (leaf & 0x40000000) return {X86CpuidOutcome::kUnchanged, {}, leaf};
        leaf = maxBasic;
    }
    return Basic(id, f, code, leaf, subleaf, mode);
}
