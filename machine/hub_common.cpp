#include "machine/hub_common.h"

#include <cstring>

#include "foundation/stream.h"
#include "framework/memory_map.h"
#include "framework/pci_function.h"

namespace emu {

namespace {

constexpr u32 kShadowFirstPage = 0xC0000 >> 10;
constexpr u32 kShadowPageCount = 256;

}  // namespace

void ClearHubHeaderTail(u8* header) {
    header[0x0C] = 0;
    header[0x0D] = 0;
    header[0x0F] = 0;
    std::memset(header + 0x10, 0, 0x2C - 0x10);
    std::memset(header + 0x30, 0, 4);
    std::memset(header + 0x3C, 0, 4);
}

void ApplyHubHeaderRules(u32 offset, const u64* oldValue, u8* header, u16 commandKeep, u16 commandForce,
                         bool capabilities) {
    const u16 command = static_cast<u16>(CPciFunction::GetLe(header + 0x04, 2));
    CPciFunction::PutLe(header + 0x04, (command & commandKeep) | commandForce, 2);
    const u16 status = static_cast<u16>(CPciFunction::GetLe(header + 0x06, 2));
    const u16 previous = offset == 0x06 && oldValue ? static_cast<u16>(*oldValue) : status;
    const u16 kept = offset == 0x06 ? static_cast<u16>(previous & ~status) : previous;
    u16 next = 0x0080 | (kept & 0x7000);
    if (capabilities && header[0x34] != 0) next |= 0x0010;
    CPciFunction::PutLe(header + 0x06, next, 2);
    ClearHubHeaderTail(header);
}

u8 PamNibble(const u8* pam, u32 address) {
    if (address < 0xC0000 || address > 0xFFFFF) return 0;
    const u32 page = (address >> 12) & 0xFF;
    if (page >= 0xF0) return pam[0] >> 4;
    const u32 segment = (address >> 16) & 0xF;
    const u32 quarter = (address >> 14) & 3;
    const u8 byte = pam[1 + 2 * (segment - 0xC) + (quarter >> 1)];
    return (quarter & 1) ? byte >> 4 : byte & 0xF;
}

bool ShadowRead(common::CStream* rom, u8 field, u32 address, i8 size, void* buffer, bool peek) {
    if (size != 1 || address < 0xC0000 || address > 0xFFFFF || !buffer) return false;
    u8* out = static_cast<u8*>(buffer);
    const MemoryMapTables& tables = g_memoryTables;
    if (field & 1) {
        *out = tables.ramBase && address < tables.ramSize ? tables.ramBase[address] : 0xFF;
    } else if (address < 0xD0000) {
        *out = 0xFF;
        const i64 offset = address - 0xC0000;
        if (rom && offset < rom->GetSize()) rom->ReadAt(out, offset, 1);
    } else {
        *out = MemoryMapReadByte(address - 0x100000u, peek);
    }
    return true;
}

bool ShadowWrite(u8 field, u32 address, i8 size, const void* buffer) {
    if (size != 1 || address < 0xC0000 || address > 0xFFFFF || !buffer) return false;
    const MemoryMapTables& tables = g_memoryTables;
    if ((field & 2) && tables.ramBase && address < tables.ramSize) tables.ramBase[address] = *static_cast<const u8*>(buffer);
    return true;
}

bool PlaceShadowPages(CMemoryMap* map, void* context, MemoryReadHandler read, MemoryWriteHandler write) {
    return map && map->SetPageHandlers(kShadowFirstPage, kShadowPageCount, context, read, write);
}

void ClearShadowPages(CMemoryMap* map, void* context, MemoryReadHandler read, MemoryWriteHandler write) {
    if (!map) return;
    // Pages read directly go back to the handler first, so that the
    // owner-checked clearing finds them.
    MapShadowReads(map, context, read, write, nullptr);
    map->ClearPageReadHandler(kShadowFirstPage, kShadowPageCount, context, read);
    map->ClearPageWriteHandler(kShadowFirstPage, kShadowPageCount, context, write);
}

void MapShadowReads(CMemoryMap* map, void* context, MemoryReadHandler read, MemoryWriteHandler write,
                    const u8* fields) {
    if (!map) return;
    const MemoryMapTables& tables = g_memoryTables;
    for (u32 i = 0; i < kShadowPageCount; ++i) {
        const u32 page = kShadowFirstPage + i;
        const MemoryPageEntry* entry = map->GetPageEntry(page);
        if (!entry || entry->writeContext != context || entry->writeHandler != write) continue;
        const u32 address = page << kPageShift;
        const bool ram = fields && (fields[(address - 0xC0000) / kShadowBlockSize] & 1) && tables.ramBase &&
                         address + kPageSize <= tables.ramSize;
        if (ram) {
            if (entry->readHandler == RamPageRead && entry->readContext == tables.ramBase + address) continue;
            map->MapHostBuffer(page, 1, tables.ramBase + address, true, false);
            map->SetPageWriteHandler(page, 1, context, write);
        } else if (entry->readContext != context || entry->readHandler != read) {
            map->SetPageReadHandler(page, 1, context, read);
        }
    }
}

void UpdateShadowReads(CMemoryMap* map, void* context, MemoryReadHandler read, MemoryWriteHandler write,
                       const u8* fields, u8* mapped, bool force) {
    if (!force && std::memcmp(fields, mapped, kShadowBlockCount) == 0) return;
    std::memcpy(mapped, fields, kShadowBlockCount);
    MapShadowReads(map, context, read, write, fields);
}

}  // namespace emu
