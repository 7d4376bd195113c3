// The page entry of the physical memory map: one per 1 KB guest page in the
// fine table and in split megabytes, one per megabyte in the directory. The
// CPU's fast paths and the translator read entries directly, so they reach
// fields through offsetof/sizeof and test the flag bits named here.
#pragma once

#include <cstddef>
#include <type_traits>

#include "foundation/types.h"

namespace emu {

// addressLow is the full physical address; addressHigh is 0 from the memory
// map. A handler answers false for a size it does not serve; peek asks for
// the value without side effects.
using MemoryReadHandler = bool (*)(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer,
                                   bool peek);
using MemoryWriteHandler = bool (*)(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);

struct MemoryPageEntry {
    u32 flags;
    // For a page read directly: host address of the page's first byte.
    void* readContext;
    MemoryReadHandler readHandler;
    // For a page written directly: host address of the page's first byte.
    void* writeContext;
    MemoryWriteHandler writeHandler;
    // Never used; Clear frees any chain found on a fine entry.
    MemoryPageEntry* link;
};

static_assert(std::is_standard_layout_v<MemoryPageEntry> && std::is_trivially_copyable_v<MemoryPageEntry>);
static_assert(offsetof(MemoryPageEntry, flags) == 0);
static_assert(offsetof(MemoryPageEntry, readContext) >= sizeof(u32));
static_assert(offsetof(MemoryPageEntry, readHandler) == offsetof(MemoryPageEntry, readContext) + sizeof(void*));
static_assert(offsetof(MemoryPageEntry, writeContext) ==
              offsetof(MemoryPageEntry, readHandler) + sizeof(MemoryReadHandler));
static_assert(offsetof(MemoryPageEntry, writeHandler) == offsetof(MemoryPageEntry, writeContext) + sizeof(void*));
static_assert(offsetof(MemoryPageEntry, link) ==
              offsetof(MemoryPageEntry, writeHandler) + sizeof(MemoryWriteHandler));
static_assert(sizeof(MemoryPageEntry) == offsetof(MemoryPageEntry, link) + sizeof(MemoryPageEntry*));

// Flag bits.
inline constexpr u32 kPageReadable = 0x1;
inline constexpr u32 kPageWritable = 0x2;
// Reads (writes) go through the handler: the context is not a host page.
inline constexpr u32 kPageReadHandler = 0x4;
inline constexpr u32 kPageWriteHandler = 0x8;
// Reads (writes) are split into bytes; the CPU's direct path is off.
inline constexpr u32 kPageReadBytes = 0x10;
inline constexpr u32 kPageWriteBytes = 0x20;
// Set and cleared by the translator on pages it translated code from.
inline constexpr u32 kPageHoldsCode = 0x80;
// State marks: a page whose two mark bits are exactly kPageStateUnmarked is
// left out of the memory state.
inline constexpr u32 kPageStateMarked = 0x400;
inline constexpr u32 kPageStateUnmarked = 0x800;
inline constexpr u32 kPageStateMask = kPageStateMarked | kPageStateUnmarked;
// Heads an array of kSplitEntries entries for one megabyte.
inline constexpr u32 kPageSplitHead = 0x1000;

// Direct access: a read may use readContext when (flags & mask) == value,
// a write may use writeContext likewise (never on a page holding code).
inline constexpr u32 kDirectReadMask = kPageReadable | kPageReadHandler | kPageReadBytes;
inline constexpr u32 kDirectReadValue = kPageReadable;
inline constexpr u32 kDirectWriteMask = kPageWritable | kPageWriteHandler | kPageWriteBytes | kPageHoldsCode;
inline constexpr u32 kDirectWriteValue = kPageWritable;
static_assert(kDirectReadMask == 0x15 && kDirectWriteMask == 0xAA);

// Geometry.
inline constexpr u32 kPageShift = 10;
inline constexpr u32 kPageSize = 1u << kPageShift;
inline constexpr u32 kPageOffsetMask = kPageSize - 1;
inline constexpr u32 kMegabyteShift = 20;
inline constexpr u32 kMegabyteSize = 1u << kMegabyteShift;
inline constexpr u32 kMegabyteOffsetMask = kMegabyteSize - 1;
inline constexpr u32 kPagesPerMegabyte = kMegabyteSize / kPageSize;
// Pages of the 4 GB physical space; runs are clipped here.
inline constexpr u32 kPageCount = 0x400000;
inline constexpr u32 kDirectorySlots = 4096;
// The fine table describes at most 512 MB.
inline constexpr u32 kMaxFinePages = 0x80000;
// A split megabyte: the head, then one entry per page.
inline constexpr u32 kSplitEntries = kPagesPerMegabyte + 1;

}  // namespace emu
