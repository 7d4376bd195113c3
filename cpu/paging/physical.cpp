#include "cpu/paging/physical.h"

#include <cstring>

namespace paging {

bool ReadInPage(u32 p, u32 n, u8* out, bool peek, const emu::MemoryPageEntry** entry, u8** granule) {
    const X86PhysicalPage page = X86LookupPhysicalPage(p);
    const u32 kind = X86ReadClass(page.entry);
    if (kind == kReadClassRam) {
        u8* host = static_cast<u8*>(page.entry->readContext) + page.offset;
        std::memcpy(out, host, n);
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

}  // namespace paging
