#include "framework/memory_map.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "foundation/host_services.h"
#include "framework/computer_interface.h"
#include "framework/cpu_interface.h"

namespace emu {

constinit MemoryMapTables g_memoryTables;

namespace {

// The map that owns g_memoryTables; null while none lives.
CMemoryMap* g_activeMap = nullptr;

constexpr u64 kMaxRamSize = 0x100000000ull;
constexpr u32 kAllPages = 0xFFFFFFFF;

bool IsRamHandlerSize(i8 size) {
    switch (size) {
    case 1: case 2: case 4: case 6: case 8: case 10: case 16:
        return true;
    default:
        return false;
    }
}

void* Offset(void* base, u64 offset) {
    return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(offset));
}

void FreeChain(MemoryPageEntry& entry) {
    MemoryPageEntry* next = entry.link;
    while (next != nullptr) {
        MemoryPageEntry* after = next->link;
        delete next;
        next = after;
    }
    entry.link = nullptr;
}

void SetRamEntry(MemoryPageEntry& entry, void* host, bool megabyte) {
    entry.flags = kPageReadable | kPageWritable;
    entry.readContext = host;
    entry.readHandler = megabyte ? RamMegabyteRead : RamPageRead;
    entry.writeContext = host;
    entry.writeHandler = megabyte ? RamMegabyteWrite : RamPageWrite;
    entry.link = nullptr;
}

// Unmapped page of a split megabyte: follows whatever the default entry says.
void SetForwardEntry(MemoryPageEntry& entry, u32 flags) {
    MemoryPageEntry* fallback = &g_memoryTables.defaultEntry;
    entry.flags = flags;
    entry.readContext = fallback;
    entry.readHandler = ForwardRead;
    entry.writeContext = fallback;
    entry.writeHandler = ForwardWrite;
    entry.link = nullptr;
}

void SetSplitHead(MemoryPageEntry* array, u32 flags) {
    array[0].flags = flags | kPageReadable | kPageWritable | kPageReadHandler | kPageWriteHandler | kPageSplitHead;
    array[0].readContext = array;
    array[0].readHandler = SplitRead;
    array[0].writeContext = array;
    array[0].writeHandler = SplitWrite;
    array[0].link = nullptr;
}

// Pages of the run [first, first + count) below 4 GB.
u32 ClipRun(u32 first, u32 count, bool* clipped) {
    const u64 end = static_cast<u64>(first) + count;
    *clipped = end > kPageCount;
    if (!*clipped) return count;
    return first >= kPageCount ? 0 : kPageCount - first;
}

// ---- slow paths ------------------------------------------------------------

// Above the fine table the slot's entry answers for the megabyte; a split
// head is resolved to the page so that the page's own flags are honoured.
inline const MemoryPageEntry* EntryOf(u32 address) {
    const MemoryMapTables& t = g_memoryTables;
    const u32 page = address >> kPageShift;
    if (page < t.finePageCount) return &t.fineTable[page];
    const MemoryPageEntry* entry = t.directory[address >> kMegabyteShift];
    if (entry->flags & kPageSplitHead) entry += 1 + (page & (kPagesPerMegabyte - 1));
    return entry;
}

inline bool FallsToRam(u32 address) {
    const MemoryMapTables& t = g_memoryTables;
    return t.ramSize != 0 && address <= t.ramTop;
}

template <typename T>
using HalfOf = std::conditional_t<sizeof(T) == 8, u32, std::conditional_t<sizeof(T) == 4, u16, u8>>;

u8 ReadByteAt(u32 address, bool peek) {
    const MemoryMapTables& t = g_memoryTables;
    const MemoryPageEntry* entry = EntryOf(address);
    u8 value = 0;
    if (entry->flags & kPageReadable) {
        if (entry->readHandler == RamPageRead)
            return static_cast<const u8*>(entry->readContext)[address & kPageOffsetMask];
        if (entry->readHandler(entry->readContext, address, 0, 1, &value, peek)) return value;
        return FallsToRam(address) ? t.ramBase[address] : static_cast<u8>(t.openBus);
    }
    if (t.defaultReadHandler(t.defaultReadContext, address, 0, 1, &value, peek)) return value;
    return static_cast<u8>(t.openBus);
}

template <typename T>
T ReadAt(u32 address, bool peek) {
    if constexpr (sizeof(T) == 1) {
        return ReadByteAt(address, peek);
    } else {
        using Half = HalfOf<T>;
        constexpr u32 size = sizeof(T);
        const MemoryMapTables& t = g_memoryTables;
        if ((address & kPageOffsetMask) <= kPageSize - size) {
            const MemoryPageEntry* entry = EntryOf(address);
            const u32 mode = entry->flags & (kPageReadable | kPageReadBytes);
            T value = 0;
            if (mode == kPageReadable) {
                if (entry->readHandler == RamPageRead) {
                    std::memcpy(&value, static_cast<const u8*>(entry->readContext) + (address & kPageOffsetMask),
                                size);
                    return value;
                }
                if (entry->readHandler(entry->readContext, address, 0, static_cast<i8>(size), &value, peek))
                    return value;
            } else if (mode == 0) {
                if (t.defaultReadHandler(t.defaultReadContext, address, 0, static_cast<i8>(size), &value, peek))
                    return value;
            }
        }
        // Across a page, declined or byte-only: two halves, low first.
        const T low = ReadAt<Half>(address, peek);
        const T high = ReadAt<Half>(address + sizeof(Half), peek);
        return static_cast<T>(low | high << (8 * sizeof(Half)));
    }
}

void WriteByteAt(u32 address, u8 value) {
    const MemoryMapTables& t = g_memoryTables;
    const MemoryPageEntry* entry = EntryOf(address);
    if (entry->flags & kPageWritable) {
        if (entry->writeHandler == RamPageWrite) {
            static_cast<u8*>(entry->writeContext)[address & kPageOffsetMask] = value;
            return;
        }
        if (!entry->writeHandler(entry->writeContext, address, 0, 1, &value) && FallsToRam(address))
            t.ramBase[address] = value;
        return;
    }
    t.defaultWriteHandler(t.defaultWriteContext, address, 0, 1, &value);
}

template <typename T>
void WriteAt(u32 address, T value) {
    if constexpr (sizeof(T) == 1) {
        WriteByteAt(address, value);
    } else {
        using Half = HalfOf<T>;
        constexpr u32 size = sizeof(T);
        const MemoryMapTables& t = g_memoryTables;
        if ((address & kPageOffsetMask) <= kPageSize - size) {
            const MemoryPageEntry* entry = EntryOf(address);
            const u32 mode = entry->flags & (kPageWritable | kPageWriteBytes);
            if (mode == kPageWritable) {
                if (entry->writeHandler == RamPageWrite) {
                    std::memcpy(static_cast<u8*>(entry->writeContext) + (address & kPageOffsetMask), &value, size);
                    return;
                }
                if (entry->writeHandler(entry->writeContext, address, 0, static_cast<i8>(size), &value)) return;
            } else if (mode == 0) {
                if (t.defaultWriteHandler(t.defaultWriteContext, address, 0, static_cast<i8>(size), &value)) return;
            }
        }
        WriteAt<Half>(address, static_cast<Half>(value));
        WriteAt<Half>(address + sizeof(Half), static_cast<Half>(value >> (8 * sizeof(Half))));
    }
}

}  // namespace

// ---- shared handlers -------------------------------------------------------

// Accesses that leave the page are declined: a device buffer mapped page by
// page need not have bytes beyond its last page.
bool RamPageRead(void* context, u32 addressLow, u32, i8 size, void* buffer, bool) {
    const u32 offset = addressLow & kPageOffsetMask;
    if (!IsRamHandlerSize(size) || offset + static_cast<u32>(size) > kPageSize) return false;
    std::memcpy(buffer, static_cast<const u8*>(context) + offset, static_cast<size_t>(size));
    return true;
}

bool RamPageWrite(void* context, u32 addressLow, u32, i8 size, const void* buffer) {
    const u32 offset = addressLow & kPageOffsetMask;
    if (!IsRamHandlerSize(size) || offset + static_cast<u32>(size) > kPageSize) return false;
    std::memcpy(static_cast<u8*>(context) + offset, buffer, static_cast<size_t>(size));
    return true;
}

bool RamMegabyteRead(void* context, u32 addressLow, u32, i8 size, void* buffer, bool) {
    const u32 offset = addressLow & kMegabyteOffsetMask;
    if (!IsRamHandlerSize(size) || offset + static_cast<u32>(size) > kMegabyteSize) return false;
    std::memcpy(buffer, static_cast<const u8*>(context) + offset, static_cast<size_t>(size));
    return true;
}

bool RamMegabyteWrite(void* context, u32 addressLow, u32, i8 size, const void* buffer) {
    const u32 offset = addressLow & kMegabyteOffsetMask;
    if (!IsRamHandlerSize(size) || offset + static_cast<u32>(size) > kMegabyteSize) return false;
    std::memcpy(static_cast<u8*>(context) + offset, buffer, static_cast<size_t>(size));
    return true;
}

bool DeclineRead(void*, u32, u32, i8, void*, bool) { return false; }

bool IgnoreWrite(void*, u32, u32, i8, const void*) { return true; }

bool ForwardRead(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek) {
    const auto* entry = static_cast<const MemoryPageEntry*>(context);
    return entry->readHandler(entry->readContext, addressLow, addressHigh, size, buffer, peek);
}

bool ForwardWrite(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer) {
    const auto* entry = static_cast<const MemoryPageEntry*>(context);
    return entry->writeHandler(entry->writeContext, addressLow, addressHigh, size, buffer);
}

bool SplitRead(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek) {
    const auto* entry = static_cast<const MemoryPageEntry*>(context) + 1 +
                        ((addressLow >> kPageShift) & (kPagesPerMegabyte - 1));
    return entry->readHandler(entry->readContext, addressLow, addressHigh, size, buffer, peek);
}

bool SplitWrite(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer) {
    const auto* entry = static_cast<const MemoryPageEntry*>(context) + 1 +
                        ((addressLow >> kPageShift) & (kPagesPerMegabyte - 1));
    return entry->writeHandler(entry->writeContext, addressLow, addressHigh, size, buffer);
}

u8 MemoryMapReadByte(u32 address, bool peek) { return ReadAt<u8>(address, peek); }
u16 MemoryMapReadWord(u32 address, bool peek) { return ReadAt<u16>(address, peek); }
u32 MemoryMapReadDword(u32 address, bool peek) { return ReadAt<u32>(address, peek); }
u64 MemoryMapReadQword(u32 address, bool peek) { return ReadAt<u64>(address, peek); }
void MemoryMapWriteByte(u32 address, u8 value) { WriteAt<u8>(address, value); }
void MemoryMapWriteWord(u32 address, u16 value) { WriteAt<u16>(address, value); }
void MemoryMapWriteDword(u32 address, u32 value) { WriteAt<u32>(address, value); }
void MemoryMapWriteQword(u32 address, u64 value) { WriteAt<u64>(address, value); }

// ---- CMemoryBus ------------------------------------------------------------

u8 CMemoryBus::ReadByte(u32 addressHigh, u32 addressLow, bool peek) {
    return addressHigh != 0 ? static_cast<u8>(g_memoryTables.openBus) : MemoryMapReadByte(addressLow, peek);
}

u16 CMemoryBus::ReadWord(u32 addressHigh, u32 addressLow, bool peek) {
    return addressHigh != 0 ? static_cast<u16>(g_memoryTables.openBus) : MemoryMapReadWord(addressLow, peek);
}

u32 CMemoryBus::ReadDword(u32 addressHigh, u32 addressLow, bool peek) {
    return addressHigh != 0 ? static_cast<u32>(g_memoryTables.openBus) : MemoryMapReadDword(addressLow, peek);
}

u64 CMemoryBus::ReadQword(u32 addressHigh, u32 addressLow, bool peek) {
    return addressHigh != 0 ? g_memoryTables.openBus : MemoryMapReadQword(addressLow, peek);
}

u64 CMemoryBus::ReadDqword(u32 addressHigh, u32 addressLow, u64* high, bool peek) {
    if (addressHigh == 0) return ReadDqwordRaw(addressLow, high, peek);
    if (high != nullptr) *high = g_memoryTables.openBus;
    return g_memoryTables.openBus;
}

u64 CMemoryBus::ReadDqwordRaw(u32 addressLow, u64* high, bool peek) {
    const u64 low = MemoryMapReadQword(addressLow, peek);
    const u64 upper = MemoryMapReadQword(addressLow + 8, peek);
    if (high != nullptr) *high = upper;
    return low;
}

// ---- CMemoryMap ------------------------------------------------------------

CMemoryMap::CMemoryMap() : CMemoryBus(this) {
    SetName("_MEM");
    if (g_activeMap != nullptr) return;
    g_activeMap = this;
    active_ = true;
    MemoryMapTables& t = g_memoryTables;
    t.fineTable = nullptr;
    t.lastFinePage = t.fineLimit = t.finePageCount = 0;
    t.ramBase = nullptr;
    t.ramSize = 0;
    t.ramTop = 0;
    for (MemoryPageEntry*& slot : t.directory) slot = &t.defaultEntry;
    Clear();
}

CMemoryMap::~CMemoryMap() {
    if (!active_) return;
    Clear();
    g_activeMap = nullptr;
}

void CMemoryMap::ResetDefaults() {
    MemoryMapTables& t = g_memoryTables;
    t.defaultEntry = MemoryPageEntry{0xF, nullptr, DeclineRead, nullptr, IgnoreWrite, nullptr};
    t.defaultReadHandler = DeclineRead;
    t.defaultWriteHandler = IgnoreWrite;
}

void CMemoryMap::FreeDirectory() {
    MemoryMapTables& t = g_memoryTables;
    for (MemoryPageEntry*& slot : t.directory) {
        if (slot != nullptr && slot != &t.defaultEntry) {
            if (slot->flags & kPageSplitHead) {
                delete[] slot;
            } else {
                delete slot;
            }
        }
        slot = &t.defaultEntry;
    }
}

void CMemoryMap::Clear() {
    if (!active_) return;
    MemoryMapTables& t = g_memoryTables;
    ramStream_.position_ = 0;
    ramStream_.size_ = 0;
    t.openBus = ~0ull;
    if (t.fineTable != nullptr) {
        for (u32 i = 0; i < t.finePageCount; ++i) FreeChain(t.fineTable[i]);
        delete[] t.fineTable;
    }
    t.fineTable = nullptr;
    t.lastFinePage = t.fineLimit = t.finePageCount = 0;
    t.ramBase = nullptr;
    t.ramSize = 0;
    t.ramTop = 0;
    FreeDirectory();
    common::FreeHostPages(ramAllocation_, allocationSize_);
    ramAllocation_ = nullptr;
    allocationSize_ = 0;
    ramFresh_ = false;
    ResetDefaults();
}

void CMemoryMap::NotifyPage(u32 page) {
    if (machine_ != nullptr) {
        const int count = machine_->GetCpuCount();
        for (int i = 0; i < count; ++i) {
            if (CCpuInterface* cpu = machine_->GetCpu(i)) cpu->InvalidateCodePage(page);
        }
    }
    if (page == kAllPages) return;
    // By index: a handler changes pages, never the watches.
    for (size_t i = 0; i < watches_.size(); ++i) {
        const PageWatch& w = watches_[i];
        if (page - w.first < w.count) w.handler(w.context, page);
    }
}

void CMemoryMap::WatchPages(u32 first, u32 count, void* context, PageWatchHandler handler) {
    if (context == nullptr || handler == nullptr) return;
    UnwatchPages(context);
    watches_.push_back(PageWatch{first, count, context, handler});
}

void CMemoryMap::UnwatchPages(void* context) {
    std::erase_if(watches_, [context](const PageWatch& w) { return w.context == context; });
}

bool CMemoryMap::SetRamSize(u64 size, u64 top) {
    if (!active_) return false;
    NotifyPage(kAllPages);
    Clear();
    if (size == 0) return true;
    if (size > kMaxRamSize) return false;
    size = (size + kPageOffsetMask) & ~static_cast<u64>(kPageOffsetMask);

    const u64 allocationSize = size + 2 * kPageSize;
    void* allocation = common::AllocHostPages(allocationSize, false);
    if (allocation == nullptr) return false;
    ramAllocation_ = allocation;
    allocationSize_ = allocationSize;

    const u64 lastPage = (size - 1) >> kPageShift;
    const u32 finePages = static_cast<u32>(lastPage < kMaxFinePages - 1 ? lastPage : kMaxFinePages - 1) + 1;
    MemoryMapTables& t = g_memoryTables;
    t.fineTable = new (std::nothrow) MemoryPageEntry[finePages];
    if (t.fineTable == nullptr) {
        Clear();
        return false;
    }
    // Until Start the pages are neither readable nor writable, so accesses
    // go to the default handlers and no handler slot is ever null.
    for (u32 i = 0; i < finePages; ++i)
        t.fineTable[i] = MemoryPageEntry{0, nullptr, DeclineRead, nullptr, IgnoreWrite, nullptr};
    t.lastFinePage = finePages - 1;
    t.fineLimit = t.lastFinePage * kPageSize + kPageOffsetMask;
    t.finePageCount = finePages;
    t.ramBase = static_cast<u8*>(allocation) + kPageSize;
    t.ramSize = size;
    const u64 last = top != 0 && size > top ? top : size - 1;
    t.ramTop = last > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<u32>(last);
    ramStream_.size_ = size;
    ramFresh_ = true;
    return true;
}

bool CMemoryMap::BuildTables() {
    MemoryMapTables& t = g_memoryTables;
    if (t.fineTable == nullptr || t.ramSize == 0) return false;
    ResetDefaults();
    for (u32 i = 0; i < t.finePageCount; ++i) {
        FreeChain(t.fineTable[i]);
        SetRamEntry(t.fineTable[i], t.ramBase + static_cast<u64>(i) * kPageSize, false);
    }

    FreeDirectory();
    bool ok = true;
    // Megabytes the fine table also describes: lookups by address use the
    // fine table, code that reads only the directory finds RAM here.
    const u32 shadowed = t.fineLimit >> kMegabyteShift;
    for (u32 m = 0; m < shadowed; ++m) {
        auto* entry = new (std::nothrow) MemoryPageEntry;
        if (entry == nullptr) {
            ok = false;
            continue;
        }
        SetRamEntry(*entry, t.ramBase + (static_cast<u64>(m) << kMegabyteShift), true);
        t.directory[m] = entry;
    }
    // RAM above the fine table: one entry per megabyte; a partial last
    // megabyte is split so that its pages past the RAM stay unmapped.
    const u64 ramPages = t.ramSize >> kPageShift;
    for (u32 m = (t.finePageCount + kPagesPerMegabyte - 1) / kPagesPerMegabyte;
         static_cast<u64>(m) * kPagesPerMegabyte < ramPages; ++m) {
        const u64 firstPage = static_cast<u64>(m) * kPagesPerMegabyte;
        if (firstPage + kPagesPerMegabyte <= ramPages) {
            auto* entry = new (std::nothrow) MemoryPageEntry;
            if (entry == nullptr) {
                ok = false;
                continue;
            }
            SetRamEntry(*entry, t.ramBase + (static_cast<u64>(m) << kMegabyteShift), true);
            t.directory[m] = entry;
            continue;
        }
        auto* array = new (std::nothrow) MemoryPageEntry[kSplitEntries];
        if (array == nullptr) {
            ok = false;
            continue;
        }
        for (u32 i = 0; i < kPagesPerMegabyte; ++i) {
            if (firstPage + i < ramPages) {
                SetRamEntry(array[1 + i], t.ramBase + (firstPage + i) * kPageSize, false);
            } else {
                SetForwardEntry(array[1 + i], t.defaultEntry.flags | 0xF);
            }
        }
        SetSplitHead(array, 0);
        t.directory[m] = array;
    }
    return ok;
}

bool CMemoryMap::Start(int*) {
    MemoryMapTables& t = g_memoryTables;
    if (!active_ || t.ramSize == 0) return false;
    // Pages fresh from the host are zero already; a restart hands its pages
    // back, so that RAM the guest does not touch again costs nothing.
    if (!ramFresh_) common::ZeroHostPages(ramAllocation_, allocationSize_);
    ramFresh_ = false;
    return BuildTables();
}

void CMemoryMap::Stop() { Clear(); }

bool CMemoryMap::SplitSlot(u32 slot) {
    MemoryMapTables& t = g_memoryTables;
    MemoryPageEntry* entry = t.directory[slot];
    if (entry->flags & kPageSplitHead) return true;
    auto* array = new (std::nothrow) MemoryPageEntry[kSplitEntries];
    if (array == nullptr) return false;
    if (entry == &t.defaultEntry) {
        for (u32 i = 0; i < kPagesPerMegabyte; ++i) SetForwardEntry(array[1 + i], entry->flags | 0xF);
    } else {
        for (u32 i = 0; i < kPagesPerMegabyte; ++i) {
            MemoryPageEntry& page = array[1 + i];
            const u64 offset = static_cast<u64>(i) * kPageSize;
            page.flags = entry->flags;
            page.readHandler = entry->readHandler == RamMegabyteRead ? RamPageRead : entry->readHandler;
            page.writeHandler = entry->writeHandler == RamMegabyteWrite ? RamPageWrite : entry->writeHandler;
            page.readContext =
                (entry->flags & kPageReadHandler) ? entry->readContext : Offset(entry->readContext, offset);
            page.writeContext =
                (entry->flags & kPageWriteHandler) ? entry->writeContext : Offset(entry->writeContext, offset);
            page.link = nullptr;
        }
    }
    SetSplitHead(array, entry->flags);
    if (entry != &t.defaultEntry) delete entry;
    t.directory[slot] = array;
    return true;
}

MemoryPageEntry* CMemoryMap::PageEntry(u32 page) {
    MemoryMapTables& t = g_memoryTables;
    if (page < t.finePageCount) return &t.fineTable[page];
    if (page >= kPageCount) return nullptr;
    const u32 slot = page / kPagesPerMegabyte;
    if (!SplitSlot(slot)) return nullptr;
    return t.directory[slot] + 1 + (page & (kPagesPerMegabyte - 1));
}

const MemoryPageEntry* CMemoryMap::GetPageEntry(u32 page) const {
    if (!active_ || page >= kPageCount) return nullptr;
    return EntryOf(page << kPageShift);
}

bool CMemoryMap::IsRamPage(u64 page) const { return page < (g_memoryTables.ramSize >> kPageShift); }

bool CMemoryMap::MayBeSaved(u32 page) const {
    const MemoryPageEntry* entry = GetPageEntry(page);
    return entry != nullptr && (entry->flags & kPageStateMask) != kPageStateUnmarked;
}

void CMemoryMap::SetDefaultHandlers(void* readContext, MemoryReadHandler read, void* writeContext,
                                    MemoryWriteHandler write) {
    if (!active_) return;
    MemoryMapTables& t = g_memoryTables;
    t.defaultReadContext = readContext;
    t.defaultReadHandler = read != nullptr ? read : DeclineRead;
    t.defaultWriteContext = writeContext;
    t.defaultWriteHandler = write != nullptr ? write : IgnoreWrite;
}

template <typename Change>
bool CMemoryMap::ChangePages(u32 first, u32 count, bool notify, Change change) {
    bool clipped;
    const u32 pages = ClipRun(first, count, &clipped);
    bool ok = !clipped;
    for (u32 i = 0; i < pages; ++i) {
        MemoryPageEntry* entry = PageEntry(first + i);
        if (entry == nullptr) {
            ok = false;
            continue;
        }
        change(*entry, i);
        if (notify) NotifyPage(first + i);
    }
    return ok;
}

bool CMemoryMap::SetPageHandlers(u32 first, u32 count, void* context, MemoryReadHandler read,
                                 MemoryWriteHandler write, uintptr_t, uintptr_t) {
    if (!active_ || context == nullptr) return false;
    ramFresh_ = false;
    return ChangePages(first, count, true, [&](MemoryPageEntry& entry, u32) {
        entry.flags |= kPageReadHandler | kPageWriteHandler;
        entry.readContext = context;
        entry.readHandler = read != nullptr ? read : DeclineRead;
        entry.writeContext = context;
        entry.writeHandler = write != nullptr ? write : IgnoreWrite;
    });
}

bool CMemoryMap::SetPageReadHandler(u32 first, u32 count, void* context, MemoryReadHandler read, uintptr_t,
                                    uintptr_t) {
    if (!active_ || context == nullptr) return false;
    ramFresh_ = false;
    return ChangePages(first, count, true, [&](MemoryPageEntry& entry, u32) {
        entry.flags |= kPageReadHandler;
        entry.readContext = read != nullptr ? context : &g_memoryTables.defaultEntry;
        entry.readHandler = read != nullptr ? read : ForwardRead;
    });
}

bool CMemoryMap::SetPageWriteHandler(u32 first, u32 count, void* context, MemoryWriteHandler write, uintptr_t,
                                     uintptr_t) {
    if (!active_ || context == nullptr) return false;
    ramFresh_ = false;
    return ChangePages(first, count, true, [&](MemoryPageEntry& entry, u32) {
        entry.flags |= kPageWriteHandler;
        entry.writeContext = write != nullptr ? context : &g_memoryTables.defaultEntry;
        entry.writeHandler = write != nullptr ? write : ForwardWrite;
    });
}

bool CMemoryMap::ClearPageHandlers(u32 first, u32 count, void* context, bool force) {
    if (!active_ || context == nullptr || count == 0) return false;
    ramFresh_ = false;
    MemoryMapTables& t = g_memoryTables;
    bool clipped;
    const u32 pages = ClipRun(first, count, &clipped);
    bool ok = !clipped;
    // Advances with the run, so a run mapped with MapHostBuffer is
    // recognised by its buffer address.
    uintptr_t running = reinterpret_cast<uintptr_t>(context);
    u32 done = 0;
    while (done < pages) {
        const u32 page = first + done;
        const u32 slot = page / kPagesPerMegabyte;
        const bool wholeMegabyte = (page & (kPagesPerMegabyte - 1)) == 0 && page >= t.finePageCount &&
                                   pages - done >= kPagesPerMegabyte &&
                                   !(t.directory[slot]->flags & kPageSplitHead);
        if (!wholeMegabyte) {
            if (MemoryPageEntry* entry = PageEntry(page)) {
                entry->flags &= ~(kPageReadHandler | kPageWriteHandler);
                if (IsRamPage(page)) {
                    void* host = t.ramBase + static_cast<u64>(page) * kPageSize;
                    entry->readContext = host;
                    entry->readHandler = RamPageRead;
                    entry->writeContext = host;
                    entry->writeHandler = RamPageWrite;
                } else {
                    entry->flags |= kPageReadHandler | kPageWriteHandler;
                    entry->readContext = &t.defaultEntry;
                    entry->readHandler = ForwardRead;
                    entry->writeContext = &t.defaultEntry;
                    entry->writeHandler = ForwardWrite;
                }
                NotifyPage(page);
            } else {
                ok = false;
            }
            running += kPageSize;
            ++done;
            continue;
        }

        MemoryPageEntry* entry = t.directory[slot];
        const auto readContext = reinterpret_cast<uintptr_t>(entry->readContext);
        const bool owned = entry->readContext == entry->writeContext &&
                           (readContext == reinterpret_cast<uintptr_t>(context) || readContext == running);
        if (entry == &t.defaultEntry || (!force && !owned)) {
            ok = false;
        } else {
            if (IsRamPage(page)) {
                void* host = t.ramBase + static_cast<u64>(page) * kPageSize;
                entry->flags &= ~(kPageReadHandler | kPageWriteHandler);
                entry->readContext = host;
                entry->readHandler = RamMegabyteRead;
                entry->writeContext = host;
                entry->writeHandler = RamMegabyteWrite;
            } else {
                entry->flags |= kPageReadHandler | kPageWriteHandler;
                entry->readContext = &t.defaultEntry;
                entry->readHandler = ForwardRead;
                entry->writeContext = &t.defaultEntry;
                entry->writeHandler = ForwardWrite;
            }
            for (u32 i = 0; i < kPagesPerMegabyte; ++i) NotifyPage(page + i);
        }
        running += kMegabyteSize;
        done += kPagesPerMegabyte;
    }
    return ok;
}

MemoryPageEntry* CMemoryMap::OwnPageEntry(u32 page) {
    MemoryMapTables& t = g_memoryTables;
    if (page < t.finePageCount) return &t.fineTable[page];
    if (page >= kPageCount) return nullptr;
    MemoryPageEntry* slot = t.directory[page / kPagesPerMegabyte];
    if (!(slot->flags & kPageSplitHead)) return nullptr;
    return slot + 1 + (page & (kPagesPerMegabyte - 1));
}

bool CMemoryMap::ClearPageReadHandler(u32 first, u32 count, void* context, MemoryReadHandler read) {
    if (!active_ || read == nullptr) return false;
    MemoryMapTables& t = g_memoryTables;
    bool clipped;
    const u32 pages = ClipRun(first, count, &clipped);
    for (u32 i = 0; i < pages; ++i) {
        const u32 page = first + i;
        MemoryPageEntry* entry = OwnPageEntry(page);
        if (entry == nullptr || !(entry->flags & kPageReadHandler) || entry->readHandler != read ||
            entry->readContext != context)
            continue;
        if (IsRamPage(page)) {
            entry->flags &= ~kPageReadHandler;
            entry->readContext = t.ramBase + static_cast<u64>(page) * kPageSize;
            entry->readHandler = RamPageRead;
        } else {
            entry->readContext = &t.defaultEntry;
            entry->readHandler = ForwardRead;
        }
        NotifyPage(page);
    }
    return !clipped;
}

bool CMemoryMap::ClearPageWriteHandler(u32 first, u32 count, void* context, MemoryWriteHandler write) {
    if (!active_ || write == nullptr) return false;
    MemoryMapTables& t = g_memoryTables;
    bool clipped;
    const u32 pages = ClipRun(first, count, &clipped);
    for (u32 i = 0; i < pages; ++i) {
        const u32 page = first + i;
        MemoryPageEntry* entry = OwnPageEntry(page);
        if (entry == nullptr || !(entry->flags & kPageWriteHandler) || entry->writeHandler != write ||
            entry->writeContext != context)
            continue;
        if (IsRamPage(page)) {
            entry->flags &= ~kPageWriteHandler;
            entry->writeContext = t.ramBase + static_cast<u64>(page) * kPageSize;
            entry->writeHandler = RamPageWrite;
        } else {
            entry->writeContext = &t.defaultEntry;
            entry->writeHandler = ForwardWrite;
        }
        NotifyPage(page);
    }
    return !clipped;
}

bool CMemoryMap::SetPageAccess(u32 mode, u32 first, u32 count) {
    if (!active_) return false;
    if (count == 0) return true;
    if (mode > 3) return false;
    ramFresh_ = false;
    return ChangePages(first, count, true, [&](MemoryPageEntry& entry, u32) {
        entry.flags = (entry.flags & ~(kPageReadable | kPageWritable)) | mode;
    });
}

bool CMemoryMap::MapHostBuffer(u32 first, u32 count, u8* buffer, bool readable, bool writable, uintptr_t,
                               uintptr_t) {
    if (!active_ || buffer == nullptr || count == 0) return false;
    ramFresh_ = false;
    return ChangePages(first, count, true, [&](MemoryPageEntry& entry, u32 i) {
        void* host = Offset(buffer, static_cast<u64>(i) * kPageSize);
        entry.readContext = host;
        entry.writeContext = host;
        if (readable) {
            entry.flags &= ~kPageReadHandler;
            entry.readHandler = RamPageRead;
        } else {
            entry.flags |= kPageReadHandler;
            entry.readHandler = DeclineRead;
        }
        if (writable) {
            entry.flags &= ~kPageWriteHandler;
            entry.writeHandler = RamPageWrite;
        } else {
            entry.flags |= kPageWriteHandler;
            entry.writeHandler = IgnoreWrite;
        }
    });
}

bool CMemoryMap::MarkPagesForState(bool mark, u32 first, u32 count) {
    if (!active_) return false;
    if (count == 0) return true;
    const u32 bits = mark ? kPageStateMarked : kPageStateUnmarked;
    return ChangePages(first, count, false, [&](MemoryPageEntry& entry, u32) {
        entry.flags = (entry.flags & ~kPageStateMask) | bits;
    });
}

bool CMemoryMap::CopyPageEntries(u32 firstTarget, u32 firstSource, u32 count) {
    if (!active_ || g_memoryTables.ramSize == 0 || count == 0) return false;
    ramFresh_ = false;
    bool clippedTarget, clippedSource;
    const u32 targetPages = ClipRun(firstTarget, count, &clippedTarget);
    const u32 sourcePages = ClipRun(firstSource, count, &clippedSource);
    const u32 pages = targetPages < sourcePages ? targetPages : sourcePages;
    bool ok = !clippedTarget && !clippedSource;
    for (u32 i = 0; i < pages; ++i) {
        // Both lookups return page entries, whose arrays stay until Clear.
        MemoryPageEntry* target = PageEntry(firstTarget + i);
        const MemoryPageEntry* source = PageEntry(firstSource + i);
        if (target == nullptr || source == nullptr) {
            ok = false;
            continue;
        }
        *target = *source;
        NotifyPage(firstTarget + i);
    }
    return ok;
}

}  // namespace emu
