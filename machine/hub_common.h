// Pieces the memory controller hubs share: the header rules after a
// configuration write, and the decoding of the C0000h-FFFFFh shadow pages.
#pragma once

#include "foundation/types.h"
#include "framework/page_entry.h"

namespace common {
class CStream;
}

namespace emu {

class CMemoryMap;

// Cache line size, latency timer, BIST, the base address registers, the
// subsystem ids, the expansion ROM and interrupt line and pin read 0.
void ClearHubHeaderTail(u8* header);

// Command bits in commandKeep as written, commandForce set; status 0080h
// (and 0010h with capabilities and a capability list), bits 12-14
// write-one-to-clear; then the header tail cleared.
void ApplyHubHeaderRules(u32 offset, const u64* oldValue, u8* header, u16 commandKeep, u16 commandForce,
                         bool capabilities);

// The attribute nibble of address from seven PAM bytes (the first covers
// F0000h-FFFFFh in its high nibble); 0 outside C0000h-FFFFFh.
u8 PamNibble(const u8* pam, u32 address);

// A byte of the shadow area by its attribute field: bit 0 reads RAM;
// otherwise C0000h-CFFFFh reads the video ROM (FFh past its end) and the
// rest reads the firmware ROM's image just below 4 GB.
bool ShadowRead(common::CStream* rom, u8 field, u32 address, i8 size, void* buffer, bool peek);
// Bit 1 of field writes RAM; other writes are dropped.
bool ShadowWrite(u8 field, u32 address, i8 size, const void* buffer);

// The 16 KB blocks of C0000h-FFFFFh, the grain of the attribute fields.
inline constexpr u32 kShadowBlockCount = 16;
inline constexpr u32 kShadowBlockSize = 0x4000;

// A hub's handlers on the 256 pages of C0000h-FFFFFh, with their reads
// taken off the handler where a page can be read directly: a field that
// reads RAM points the page at the RAM byte itself, a field that reads ROM
// at D0000h-FFFFFh points it at the firmware page 1 MB lower, below 4 GB,
// while that page is read directly (the flash window; a page with a handler
// of its own, another device's or a flash command mode, is read through
// the hub). The video ROM at C0000h-CFFFFh is a stream: always the handler.
// The write side stays with the hub's handler, and pages another device
// took over are left alone. The firmware pages are watched, so that a
// flash that maps, moves or drops its window remaps the pages reading it.
class CShadowPages {
public:
    CShadowPages() = default;
    CShadowPages(const CShadowPages&) = delete;
    CShadowPages& operator=(const CShadowPages&) = delete;
    ~CShadowPages() { Remove(); }

    // Places (context, read, write) on every page, reading through the
    // handler until the first Map; a placement held before is removed first.
    bool Place(CMemoryMap* map, void* context, MemoryReadHandler read, MemoryWriteHandler write);
    // Remaps by fields (kShadowBlockCount, bits 0-1 of each: reads RAM,
    // writes RAM) when they differ from the last, or with force.
    void Map(const u8* fields, bool force);
    // The read handler back on the direct pages, then the owner-checked
    // clearing of both sides.
    void Remove();
    bool IsPlaced() const { return map_ != nullptr; }

private:
    static void FirmwarePageChanged(void* context, u32 page);
    // One page by fields_ (null: through the handler).
    void MapPage(u32 page, const u8* fields);

    CMemoryMap* map_ = nullptr;
    void* context_ = nullptr;
    MemoryReadHandler read_ = nullptr;
    MemoryWriteHandler write_ = nullptr;
    // The fields the pages were last mapped by.
    u8 fields_[kShadowBlockCount] = {};
    bool mapped_ = false;
};

}  // namespace emu
