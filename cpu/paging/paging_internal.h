// Shared steps of the paged accessors: an access that leaves its 1 KB
// physical page, sits above 4 GB or meets a page kind without a direct path
// translates every byte, in address order, before it reads or writes
// anything.
#pragma once

#include "cpu/core/exceptions.h"
#include "cpu/paging/physical.h"
#include "foundation/types.h"

namespace paging {

inline constexpr u32 kMaxAccessBytes = 16;

// translate(k, physical) translates byte k of the access (false after a
// fault); first is byte 0's physical address.

// Translates bytes 1 to n - 1 in address order, so that a fault on the
// second page reports its first byte (CR2), as the hardware does.
template <typename TranslateByte>
bool TranslateInOrder(u64 first, u32 n, TranslateByte& translate, u64* physical) {
    physical[0] = first;
    for (u32 k = 1; k < n; ++k) {
        if (!translate(k, physical[k])) return false;
    }
    return true;
}

template <typename TranslateByte>
bool ReadAcross(u64 first, u32 n, TranslateByte translate, u8* out, bool peek) {
    u64 physical[kMaxAccessBytes];
    if (!TranslateInOrder(first, n, translate, physical)) return false;
    if (Contiguous(first, physical[n - 1], n)) {
        ReadRun(first, n, out, peek);
        return true;
    }
    for (u32 k = 0; k < n; ++k) out[k] = ReadByte(physical[k], peek);
    return true;
}

template <typename TranslateByte>
bool WriteAcross(u64 first, u32 n, TranslateByte translate, const u8* bytes, bool slowRule) {
    u64 physical[kMaxAccessBytes];
    if (!TranslateInOrder(first, n, translate, physical)) return false;
    if (Contiguous(first, physical[n - 1], n)) return WritePhys(first, n, bytes, slowRule);
    // Byte by byte: a checked routine stops before the first byte moves.
    if (JitCheckedAccess && !X86QuietStores(physical, n) && X86CheckedAccessStops()) return true;
    bool ok = true;
    for (u32 k = 0; k < n && ok; ++k) ok = WritePhys(physical[k], 1, bytes + k, slowRule);
    return ok;
}

// True when n bytes at physical lie in one 1 KB page below 4 GB.
inline bool InOnePage(u64 physical, u32 n) { return (physical >> 32) == 0 && (physical & 0x3FF) <= 0x400 - n; }

}  // namespace paging
