/*
 * Serves an access that stays inside one 1 KB page: the page's class picks a copy to or from the
 * host buffer, a device call, or a refusal. A refusal is no guest fault; it tells the caller to go
 * on to the general path, as ReadAcross and WriteAcross provide. The reported entry and granule
 * are assigned only on the paths that return true, so a caller must not use them after false.
 */
#include "cpu/paging/physical.h"

#include <cstring>

#include "foundation/host_services.h"
#include "framework/memory_map.h"

namespace paging {

namespace {

// The start of p's 1 KB page in a RAM buffer (what the caches record).
u8* GranuleOf(u8* host, u32 p) { return host - (p & 0x3FF); }

}  // namespace

bool ReadInPage(u32 p, u32 n, u8* out, bool peek, const emu::MemoryPageEntry** entry, u8** granule) {
    const X86PhysicalPage page = X86LookupPhysicalPage(p);
    const u32 kind = X86ReadClass(page.entry);
    if (kind == kReadClassRam) {
        *entry = nullptr;
        *granule = nullptr;
        u8* base = static_cast<u8*>(page.entry->readContext);
        if (base == nullptr) {
            // The shift repeats the value every 8 bytes: byte 9 of an oword has k & 7 = 1 and gets
            // bits 15:8 again.
            for (u32 k = 0; k < n; ++k) out[k] = static_cast<u8>(emu::g_memoryTables.openBus >> (8 * (k & 7)));
            return true;
        }
        u8* host = base + page.offset;
        common::CopyFewBytes(out, host, n);
        *entry = page.entry;
        *granule = GranuleOf(host, p);
        return true;
    }
    if (kind == kReadClassDevice) {
        X86DeviceRead(page.entry, p, n, out, peek);
        *entry = page.entry;
        *granule = nullptr;
        return true;
    }
    return false;
}

bool WriteInPage(const emu::MemoryPageEntry* map, u32 p, u32 n, const u8* in, const emu::MemoryPageEntry** entry,
                 u8** granule) {
    if (map == nullptr) return false;
    const u32 kind = X86WriteClass(map);
    if (kind == kWriteClassRam) {
        *entry = nullptr;
        *granule = nullptr;
        u8* base = static_cast<u8*>(map->writeContext);
        // Dropping the bytes counts as success, since false would send the caller on to the
        // general write path.
        if (base == nullptr) return true;
        u8* host = base + X86LookupPhysicalPage(p).offset;
        common::CopyFewBytes(host, in, n);
        *entry = map;
        *granule = GranuleOf(host, p);
        return true;
    }
    if (kind == kWriteClassDevice) {
        X86DeviceWrite(map, p, n, in);
        *entry = map;
        *granule = nullptr;
        return true;
    }
    return false;
}

}  // namespace paging
