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

// The handlers on the 256 pages of C0000h-FFFFFh, and their owner-checked
// removal.
bool PlaceShadowPages(CMemoryMap* map, void* context, MemoryReadHandler read, MemoryWriteHandler write);
void ClearShadowPages(CMemoryMap* map, void* context, MemoryReadHandler read, MemoryWriteHandler write);

// The 16 KB blocks of C0000h-FFFFFh, the grain of the attribute fields.
inline constexpr u32 kShadowBlockCount = 16;
inline constexpr u32 kShadowBlockSize = 0x4000;
// Points the read side of each shadow page whose write side is still
// (context, write) at the RAM byte itself where fields (one a block; null
// for none) read RAM that exists, so that fetches and reads take the direct
// path; every other page reads through read. The write side stays.
void MapShadowReads(CMemoryMap* map, void* context, MemoryReadHandler read, MemoryWriteHandler write,
                    const u8* fields);
// MapShadowReads by fields (kShadowBlockCount) when they differ from
// mapped, or with force; mapped then holds them.
void UpdateShadowReads(CMemoryMap* map, void* context, MemoryReadHandler read, MemoryWriteHandler write,
                       const u8* fields, u8* mapped, bool force);

}  // namespace emu
