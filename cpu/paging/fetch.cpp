// Instruction bytes at CS:RIP: the fetches of the interpreter and the
// translators, the debugger's fault-free code probes, and the code-address
// translators the runner calls through the CS TranslateCode slot.
#include <cstring>

#include "cpu/core/caches.h"
#include "cpu/core/exceptions.h"
#include "cpu/paging/paging.h"
#include "cpu/paging/paging_bits.h"
#include "cpu/paging/paging_internal.h"

namespace {

bool InCode64() { return X86LongSubMode > 0; }
u32 A20Low() { return static_cast<u32>(X86MemoryMapView.addressMask); }

// Linear address of the n bytes at CS:RIP; false beyond the CS limit (no
// limit in 64-bit code, where the base is not added).
bool CodeLinear(u32 n, u64& linear) {
    if (InCode64()) {
        linear = X86Rip;
        return true;
    }
    const u32 eip = static_cast<u32>(X86Rip);
    if (static_cast<u64>(eip) + n - 1 > X86SegCs.UpperBound) return false;
    linear = static_cast<u32>(X86SegCs.Base + eip);
    return true;
}

// Byte k of a code access: a 64-bit sum in 64-bit code, else modulo 4 GB.
u64 CodeNext(u64 linear, u32 k) { return InCode64() ? linear + k : static_cast<u32>(linear + k); }

bool CodeTranslate(u64 linear, u32 set, u64& physical) {
    if (X86PaePaging) return PageTranslatePae(linear, set, physical);
    if (X86PagingOn) {
        u32 p;
        if (!PageTranslateLegacy(static_cast<u32>(linear), set, p)) return false;
        physical = p;
        return true;
    }
    physical = static_cast<u32>(linear) & A20Low();
    return true;
}

// Legacy and unpaged paths add to EIP without the mask or a carry into
// bits 32-63; the PAE path masks the 64-bit sum.
void AdvanceRip(u32 n) {
    if (X86PaePaging) {
        X86Rip = (X86Rip + n) & X86RipMask;
    } else {
        X86Rip = (X86Rip & ~0xFFFFFFFFull) | static_cast<u32>(static_cast<u32>(X86Rip) + n);
    }
}

struct CodeBytes {
    u8 value[8];
    const u8* host = nullptr;
    const emu::MemoryPageEntry* entry = nullptr;
    u8* granule = nullptr;
};

// Reads n bytes at linear (first byte at physical); entry and granule are
// set only when one RAM or device page served them.
bool ReadCode(u64 linear, u64 physical, u32 n, u32 set, bool peek, CodeBytes& out) {
    if (paging::InOnePage(physical, n)) {
        const u32 p = static_cast<u32>(physical);
        if (paging::ReadInPage(p, n, out.value, peek, &out.entry, &out.granule)) {
            if (out.granule) out.host = out.granule + (p & 0x3FF);
            return true;
        }
        out.entry = nullptr;
        paging::ReadRun(physical, n, out.value, peek);
        return true;
    }
    if (physical >> 32) {
        paging::ReadRun(physical, n, out.value, peek);
        return true;
    }
    auto translate = [&](u32 k, u64& p) { return CodeTranslate(CodeNext(linear, k), set, p); };
    return paging::ReadAcross(physical, n, translate, out.value, peek);
}

template <u32 N>
bool FetchCode(void* value, bool cached, const u8** hostAddress) {
    if (JitCurEntry) JitCurEntry->Length = static_cast<u8>(JitCurEntry->Length + N);
    const bool code64 = InCode64();
    const u8 keyKind = code64 ? kPageKeyLinear : kPageKeyOffset;
    const u64 key = code64 ? X86Rip : static_cast<u32>(X86Rip);
    X86OneEntryPageCache& cache = X86CodePageCache;
    // The generic forms forced, no fetch reads or fills the code-page cache.
    const bool useCache = cached && !X86ForceGenericAccessors && X86SegCs.PageCacheKind != 0;
    if (useCache && X86OneEntryHit(cache, keyKind, key, N, X86SegCs.Generation)) {
        if (cache.host) {
            std::memcpy(value, cache.host + (key & 0x3FF), N);
        } else {
            paging::DeviceRead(cache.mapEntry, cache.physicalPage + (key & 0x3FF), N, static_cast<u8*>(value),
                               false);
        }
        X86Rip = (X86Rip + N) & X86RipMask;
        return true;
    }
    u64 linear, physical;
    if (!CodeLinear(N, linear)) {
        X86RaiseGeneralProtection(0);
        return false;
    }
    if (!CodeTranslate(linear, kTlbFetch, physical)) return false;
    CodeBytes bytes;
    if (!ReadCode(linear, physical, N, kTlbFetch, false, bytes)) return false;
    // A page is cached only when the segment reaches 8 bytes past its end.
    const bool wholePage = code64 ? key < kLastGranule
                                  : static_cast<u64>(key & 0xFFFFFC00) + 0x407 <= X86SegCs.UpperBound;
    if (useCache && bytes.entry && wholePage) {
        X86FillOneEntry(cache, keyKind, key, bytes.granule, static_cast<u32>(physical), bytes.entry,
                        X86SegCs.Generation);
    }
    std::memcpy(value, bytes.value, N);
    if (hostAddress) *hostAddress = bytes.host;
    AdvanceRip(N);
    return true;
}

template <u32 N>
bool ProbeFetch(void* value) {
    u64 linear, physical;
    if (!CodeLinear(N, linear) || !CodeTranslate(linear, kTlbTranslate, physical)) return false;
    u8 bytes[8];
    auto translate = [&](u32 k, u64& p) { return CodeTranslate(CodeNext(linear, k), kTlbTranslate, p); };
    if (!paging::ReadAcross(physical, N, translate, bytes, true)) return false;
    std::memcpy(value, bytes, N);
    AdvanceRip(N);
    return true;
}

u64 TranslateCode(u64 linear, bool pae) {
    if (pae) {
        u64 p;
        return PageTranslatePae(linear, kTlbTranslate, p) ? p : ~0ull;
    }
    u32 p;
    return PageTranslateLegacy(static_cast<u32>(linear), kTlbTranslate, p) ? p : 0xFFFFFFFFull;
}

u32 CsEip() { return static_cast<u32>(X86SegCs.Base + static_cast<u32>(X86Rip)); }

}  // namespace

bool PageFetchCodeByte(u8& value) { return FetchCode<1>(&value, true, nullptr); }
bool PageFetchCodeWord(u16& value) { return FetchCode<2>(&value, true, nullptr); }
bool PageFetchCodeDword(u32& value) { return FetchCode<4>(&value, true, nullptr); }
bool PageFetchCodeQword(u64& value) { return FetchCode<8>(&value, true, nullptr); }
bool PageFetchCodeByteNoCache(u8& value, const u8*& host) { return FetchCode<1>(&value, false, &host); }
bool PageFetchCodeWordNoCache(u16& value, const u8*& host) { return FetchCode<2>(&value, false, &host); }
bool PageFetchCodeDwordNoCache(u32& value, const u8*& host) { return FetchCode<4>(&value, false, &host); }

bool PageProbeFetchCodeByte(u8* out) { return ProbeFetch<1>(out); }
bool PageProbeFetchCodeWord(u16* out) { return ProbeFetch<2>(out); }
bool PageProbeFetchCodeDword(u32* out) { return ProbeFetch<4>(out); }
bool PageProbeFetchCodeQword(u64* out) { return ProbeFetch<8>(out); }

u64 PageTranslateRipPae() { return TranslateCode(X86Rip, true); }
// Compatibility-mode linear addresses wrap at 4 GB like any 32-bit code.
u64 PageTranslateCsRipPae() { return TranslateCode(CsEip(), true); }
u64 PageTranslateRipLegacy() { return TranslateCode(static_cast<u32>(X86Rip), false); }
u64 PageTranslateCsRipLegacy() { return TranslateCode(CsEip(), false); }
u64 PageTranslateCsRipMasked() { return CsEip() & A20Low(); }
u64 PageTranslateCsRipUnpaged() { return CsEip(); }
u64 PageTranslateRipUnpaged() { return static_cast<u32>(X86Rip); }
u64 PageTranslateRipUnpagedIpMask() {
    const u32 ip = static_cast<u32>(X86RipMask) & static_cast<u32>(X86Rip);
    return static_cast<u32>(ip + static_cast<u32>(X86SegCs.Base)) & A20Low();
}

u64 X86SelectCodeTranslator() {
    X86TranslateCodeFn chosen;
    const bool based = static_cast<u32>(X86SegCs.Base) != 0;
    if (InCode64()) {
        chosen = PageTranslateRipPae;
    } else if (!X86PagingOn) {
        chosen = A20Low() != 0xFFFFFFFF ? PageTranslateCsRipMasked
                                        : (based ? PageTranslateCsRipUnpaged : PageTranslateRipUnpaged);
    } else if (X86PaePaging) {
        chosen = PageTranslateCsRipPae;
    } else {
        chosen = based ? PageTranslateCsRipLegacy : PageTranslateRipLegacy;
    }
    X86SegCs.TranslateCode = chosen;
    return chosen();
}
