/*
 * Turns a linear access into physical addresses and then moves its bytes by the most direct route
 * the page allows. TranslateFirst starts a Span and TranslateRest completes it, so a translation
 * failure shows before any byte moves. ReadSpan and WriteSpan then choose by the span's shape: one
 * page, a contiguous run or separate bytes. They clear the PageUse first and fill it just for
 * direct RAM and device accesses, which tells the caller whether a page record may be made.
 */
#include "cpu/access/engine.h"

#include "cpu/core/exceptions.h"
#include "cpu/paging/paging.h"

namespace x86access {

namespace {

constexpr u64 k4G = 0x100000000ull;

// The 6-byte read keeps its word as a zero-extended dword off the direct
// RAM path.
void ClearFwordTail(u32 size, u8* out) {
    // out needs room for 8 bytes even though the access has 6.
    if (size == 6) out[6] = out[7] = 0;
}

}  // namespace

bool TranslateLinear(u64 linear, u32 set, u64& physical) {
    if (In64BitCode()) return PageTranslatePae(linear, set, physical);
    return PageTranslate(static_cast<u32>(linear), set, physical);
}

bool TranslateFirst(u64 linear, u32 size, u32 set, Span& span) {
    span.size = size;
    span.contiguous = false;
    if (!TranslateLinear(linear, set, span.first)) return false;
    // For 4 bytes the last offset that fits is 0x3FC; at 0x3FD the fourth byte falls in the next 1
    // KB page.
    span.inPage = span.first < k4G && (span.first & 0x3FF) <= 0x400 - size;
    return true;
}

bool TranslateRest(u64 linear, u32 set, Span& span) {
    // contiguous stays false here, so users of a span must test inPage first.
    if (span.inPage) return true;
    const u32 size = span.size;
    if (size == 1) {
        span.contiguous = true;
        return true;
    }
    u64 last;
    if (!TranslateLinear(Advance(linear, size - 1), set, last)) return false;
    // When the last byte lands where a straight run would put it, the middle bytes need no
    // translation: 4 bytes at 0x1FFE are contiguous if the last is at 0x2001.
    if (last == span.first + (size - 1)) {
        span.contiguous = true;
        return true;
    }
    span.bytes[0] = span.first;
    span.bytes[size - 1] = last;
    for (u32 k = 1; k + 1 < size; ++k) {
        if (!TranslateLinear(Advance(linear, k), set, span.bytes[k])) return false;
    }
    return true;
}

void ReadSpan(const Span& span, u8* out, PageUse* use, bool peek) {
    use->entry = nullptr;
    use->host = nullptr;
    const u32 size = span.size;
    if (span.inPage) {
        const u32 p = static_cast<u32>(span.first);
        const X86PhysicalPage page = X86LookupPhysicalPage(p);
        const u32 kind = X86ReadClass(page.entry);
        if (kind == kReadClassRam) {
            // A null host page falls through to X86ReadPhysical below, with use still empty.
            if (u8* host = X86PageReadHost(page)) {
                CopyOut(out, host + (p & 0x3FF), size);
                *use = {page.entry, host, p & ~0x3FFu};
                return;
            }
        } else if (kind == kReadClassDevice) {
            X86DeviceRead(page.entry, p, size, out, peek);
            ClearFwordTail(size, out);
            *use = {page.entry, nullptr, p & ~0x3FFu};
            return;
        }
        X86ReadPhysical(p, size, out, peek);
    } else if (span.contiguous) {
        X86ReadPhysical(span.first, size, out, peek);
    } else {
        for (u32 k = 0; k < size; ++k) X86ReadPhysical(span.bytes[k], 1, out + k, peek);
    }
    ClearFwordTail(size, out);
}

namespace {

void WriteRun(u64 physical, const u8* in, u32 size, bool slowPath, bool video) {
    if (video && X86InVideoWindow(physical, size)) {
        X86StoreVideo(physical, size, in);
        return;
    }
    WritePhysBytes(physical, in, size, false, slowPath);
}

}  // namespace

void StoreInPage(u32 p, const u8* in, u32 size, bool slowPath, bool video, PageUse* use) {
    use->entry = nullptr;
    use->host = nullptr;
    const X86PhysicalPage page = X86LookupPhysicalPage(p);
    const u32 kind = X86WriteClass(page.entry);
    if (kind == kWriteClassRam) {
        if (u8* host = X86PageWriteHost(page)) {
            // This copy runs no translated-code step, which is why pages with code have write
            // classes of their own.
            std::memcpy(host + (p & 0x3FF), in, size);
            *use = {page.entry, host, p & ~0x3FFu};
            return;
        }
    } else if (kind == kWriteClassDevice) {
        X86DeviceWrite(page.entry, p, size, in);
        *use = {page.entry, nullptr, p & ~0x3FFu};
        return;
    } else if (kind == kWriteClassRamCode || kind == kWriteClassDeviceCode) {
        // Pages holding translated code always take the physical write.
        WritePhysBytes(p, in, size, false, slowPath);
        // use stays empty, so no record is filled that would let later stores bypass the code
        // step.
        return;
    }
    WriteRun(p, in, size, slowPath, video);
}

void WriteSpan(const Span& span, const u8* in, bool slowPath, bool video, PageUse* use) {
    use->entry = nullptr;
    use->host = nullptr;
    if (span.inPage) {
        StoreInPage(static_cast<u32>(span.first), in, span.size, slowPath, video, use);
    } else if (span.contiguous) {
        WriteRun(span.first, in, span.size, slowPath, video);
    } else {
        // Byte by byte: a checked routine stops before the first byte moves.
        if (JitCheckedAccess && !X86QuietStores(span.bytes, span.size) && X86CheckedAccessStops()) return;
        // Separate bytes skip the video window test, whatever video says.
        for (u32 k = 0; k < span.size; ++k) WritePhysBytes(span.bytes[k], in + k, 1, false, slowPath);
    }
}

}  // namespace x86access
