/*
 * Decodes the C0000h-FFFFFh shadow area and sets the fixed parts of a hub's configuration header.
 * PamNibble turns attribute bytes into a field whose bit 0 sends reads to RAM and bit 1 lets
 * writes reach it; ShadowRead and ShadowWrite carry out one byte access by such a field.
 * CShadowPages takes reads off the handler by pointing pages straight at host memory: Map does
 * nothing before Place, and Remove undoes both.
 */
#include "machine/hub_common.h"

#include <cstring>

#include "foundation/stream.h"
#include "framework/memory_map.h"
#include "framework/pci_function.h"

namespace emu {

namespace {

constexpr u32 kShadowFirstPage = 0xC0000 >> 10;
constexpr u32 kShadowPageCount = 256;
// D0000h-FFFFFh read ROM 1 MB lower: the pages of FFFD0000h-FFFFFFFFh.
constexpr u32 kFirmwareShadowFirst = 0xD0000;
constexpr u32 kAliasPages = 0x100000 >> kPageShift;
// With 1 KB pages D0000h is page 340h; less the 400h pages of 1 MB and plus kPageCount, this is
// C0h pages below the end of the page table.
constexpr u32 kFirmwarePageFirst = (kFirmwareShadowFirst >> kPageShift) - kAliasPages + kPageCount;
constexpr u32 kFirmwarePageCount = (0x100000 - kFirmwareShadowFirst) >> kPageShift;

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
    // The header already holds the written value, so the bits to clear come from it and the
    // earlier state from oldValue: 7000h before and 2000h written keep 5000h, which becomes 5080h
    // on the next line.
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
    // Each 64 KB segment has two bytes and each byte two 16 KB blocks: D4000h is segment Dh,
    // quarter 1, so it takes the high nibble of pam[3]; E8000h takes the low nibble of pam[6], the
    // last byte.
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

bool CShadowPages::Place(CMemoryMap* map, void* context, MemoryReadHandler read, MemoryWriteHandler write) {
    Remove();
    if (!map) return false;
    map_ = map;
    context_ = context;
    read_ = read;
    write_ = write;
    // Until Map sets this, FirmwarePageChanged ignores its calls, as fields_ does not describe the
    // pages yet.
    mapped_ = false;
    const bool placed = map->SetPageHandlers(kShadowFirstPage, kShadowPageCount, context, read, write);
    map->WatchPages(kFirmwarePageFirst, kFirmwarePageCount, this, FirmwarePageChanged);
    return placed;
}

void CShadowPages::Map(const u8* fields, bool force) {
    // Equal fields return early, so a change of the RAM base or size alone needs force to take
    // effect.
    if (!map_ || (!force && mapped_ && std::memcmp(fields, fields_, kShadowBlockCount) == 0)) return;
    std::memcpy(fields_, fields, kShadowBlockCount);
    mapped_ = true;
    for (u32 i = 0; i < kShadowPageCount; ++i) MapPage(kShadowFirstPage + i, fields_);
}

void CShadowPages::Remove() {
    if (!map_) return;
    // Unwatched first: mapped_ is still true, so a firmware change could otherwise point a page at
    // host memory again.
    map_->UnwatchPages(this);
    // Pages read directly go back to the handler first, so that the
    // owner-checked clearing finds them.
    for (u32 i = 0; i < kShadowPageCount; ++i) MapPage(kShadowFirstPage + i, nullptr);
    map_->ClearPageReadHandler(kShadowFirstPage, kShadowPageCount, context_, read_);
    map_->ClearPageWriteHandler(kShadowFirstPage, kShadowPageCount, context_, write_);
    map_ = nullptr;
    mapped_ = false;
}

void CShadowPages::FirmwarePageChanged(void* context, u32 page) {
    auto* pages = static_cast<CShadowPages*>(context);
    // Adding 1 MB and wrapping at kPageCount turns the watched page into its shadow page:
    // kPageCount - C0h becomes 340h, which is D0000h.
    if (pages->mapped_) pages->MapPage((page + kAliasPages) & (kPageCount - 1), pages->fields_);
}

void CShadowPages::MapPage(u32 page, const u8* fields) {
    const MemoryPageEntry* entry = map_->GetPageEntry(page);
    // The write side tells whose page it is, because the read side changes when a page is read
    // directly.
    if (!entry || entry->writeContext != context_ || entry->writeHandler != write_) return;
    const u32 address = page << kPageShift;
    const MemoryMapTables& tables = g_memoryTables;
    u8* host = nullptr;
    const u8 field = fields ? fields[(address - 0xC0000) / kShadowBlockSize] : 0;
    if (fields && (field & 1)) {
        if (tables.ramBase && address + kPageSize <= tables.ramSize) host = tables.ramBase + address;
    } else if (fields && address >= kFirmwareShadowFirst) {
        const MemoryPageEntry* rom = map_->GetPageEntry(page - kAliasPages + kPageCount);
        if (rom && (rom->flags & kDirectReadMask) == kDirectReadValue && rom->readHandler == RamPageRead)
            host = static_cast<u8*>(rom->readContext);
    }
    if (host) {
        if (!(entry->flags & kPageReadHandler) && entry->readHandler == RamPageRead && entry->readContext == host)
            return;
        map_->MapHostBuffer(page, 1, host, true, false);
        // Writes must still reach the hub's handler, and the ownership test above looks for it, so
        // it is set again after the buffer is mapped.
        map_->SetPageWriteHandler(page, 1, context_, write_);
    } else if (entry->readContext != context_ || entry->readHandler != read_) {
        map_->SetPageReadHandler(page, 1, context_, read_);
    }
}

}  // namespace emu
