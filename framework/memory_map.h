// The guest's physical address space: 4 GB in 1 KB pages, each described by
// a page entry that sends accesses to host memory or to a device handler.
// The map owns the emulated RAM. Its tables are process-wide (one block,
// g_memoryTables) because the CPU and the translator read them directly on
// their fast paths; at most one memory map exists at a time.
#pragma once

#include <vector>

#include "framework/emu_object.h"
#include "framework/page_entry.h"
#include "framework/ram_stream.h"
#include "foundation/types.h"

namespace common {
class CStateArchive;
class CStream;
}  // namespace common

namespace emu {

class CComputerInterface;

// Told after the entry of a watched page changed, once the CPUs have heard
// of it; page is the 1 KB page.
using PageWatchHandler = void (*)(void* context, u32 page);

// Shared handlers.
// Copy between the buffer and context + (address & 0x3FF); sizes 1, 2, 4,
// 6, 8, 10 and 16 that stay inside the page.
bool RamPageRead(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
bool RamPageWrite(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);
// The same for a whole megabyte: context is its first byte.
bool RamMegabyteRead(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
bool RamMegabyteWrite(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);
bool DeclineRead(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
// Answers true: the write is dropped.
bool IgnoreWrite(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);
// context is a page entry: call its handler with its context.
bool ForwardRead(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
bool ForwardWrite(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);
// context is the head of a split megabyte: forward to the page's entry.
bool SplitRead(void* context, u32 addressLow, u32 addressHigh, i8 size, void* buffer, bool peek);
bool SplitWrite(void* context, u32 addressLow, u32 addressHigh, i8 size, const void* buffer);

struct MemoryMapTables {
    constexpr MemoryMapTables() {
        for (MemoryPageEntry*& slot : directory) slot = &defaultEntry;
    }
    MemoryMapTables(const MemoryMapTables&) = delete;
    MemoryMapTables& operator=(const MemoryMapTables&) = delete;

    // Entry i describes the page at i * 1024.
    MemoryPageEntry* fineTable = nullptr;
    u32 lastFinePage = 0;
    // lastFinePage * 1024 + 0x3FF: the last address the fine table describes.
    u32 fineLimit = 0;
    // 0 without RAM, so that no address is looked up in the fine table.
    u32 finePageCount = 0;
    // The RAM allocation + 1024: a 1 KB guard lies before and after the RAM.
    u8* ramBase = nullptr;
    u64 ramSize = 0;
    // Last address at which an unhandled access falls through to RAM.
    u32 ramTop = 0;
    // One slot per megabyte: the default entry, a single entry for the whole
    // megabyte, or the head of a split array. Never null.
    MemoryPageEntry* directory[kDirectorySlots] = {};
    MemoryPageEntry defaultEntry{0xF, nullptr, DeclineRead, nullptr, IgnoreWrite, nullptr};
    // Reads nobody answers return its low bytes.
    u64 openBus = ~0ull;
    // Called for pages that are not readable (writable).
    void* defaultReadContext = nullptr;
    MemoryReadHandler defaultReadHandler = DeclineRead;
    void* defaultWriteContext = nullptr;
    MemoryWriteHandler defaultWriteHandler = IgnoreWrite;
};

extern constinit MemoryMapTables g_memoryTables;

// Slow paths of guest physical accesses.
u8 MemoryMapReadByte(u32 address, bool peek);
u16 MemoryMapReadWord(u32 address, bool peek);
u32 MemoryMapReadDword(u32 address, bool peek);
u64 MemoryMapReadQword(u32 address, bool peek);
void MemoryMapWriteByte(u32 address, u8 value);
void MemoryMapWriteWord(u32 address, u16 value);
void MemoryMapWriteDword(u32 address, u32 value);
void MemoryMapWriteQword(u32 address, u64 value);

class CMemoryBus {
public:
    virtual ~CMemoryBus() = default;

    // Physical reads with a 64-bit address: above 4 GB nothing answers.
    static u8 ReadByte(u32 addressHigh, u32 addressLow, bool peek);
    static u16 ReadWord(u32 addressHigh, u32 addressLow, bool peek);
    static u32 ReadDword(u32 addressHigh, u32 addressLow, bool peek);
    static u64 ReadQword(u32 addressHigh, u32 addressLow, bool peek);
    // Low quadword returned, high quadword through high.
    static u64 ReadDqword(u32 addressHigh, u32 addressLow, u64* high, bool peek);
    static u64 ReadDqwordRaw(u32 addressLow, u64* high, bool peek);

protected:
    explicit CMemoryBus(CMemoryMap* owner) : ramStream_(owner) {}

    // The block from AllocHostPages, guards included.
    void* ramAllocation_ = nullptr;
    u64 allocationSize_ = 0;
    CRamStream ramStream_;
};

class CMemoryMap : public CMemoryBus, public CEmuObject {
public:
    // While another map lives, the new one stays inactive: it owns no
    // tables and every operation on it fails.
    CMemoryMap();
    ~CMemoryMap() override;
    // Builds the tables over the RAM; false without RAM.
    bool Start(int* value) override;
    // Returns the RAM and every table.
    void Stop() override;
    // "_MEMS": the RAM size, the RAM top and the savable RAM pages.
    bool SaveState(common::CStateArchive* archive) override;
    bool LoadState(common::CStateArchive* archive, void* context) override;

    bool IsActive() const { return active_; }
    void Clear();

    // Page operations: first and count in 1 KB pages. Runs are clipped at
    // 4 GB; a clipped run or an entry that cannot be had answers false after
    // the rest of the run is done. Every changed page is reported to the
    // machine's CPUs.
    bool SetPageHandlers(u32 first, u32 count, void* context, MemoryReadHandler read, MemoryWriteHandler write,
                         uintptr_t reserved1 = 0, uintptr_t reserved2 = 0);
    bool SetPageReadHandler(u32 first, u32 count, void* context, MemoryReadHandler read,
                            uintptr_t reserved1 = 0, uintptr_t reserved2 = 0);
    bool SetPageWriteHandler(u32 first, u32 count, void* context, MemoryWriteHandler write,
                             uintptr_t reserved1 = 0, uintptr_t reserved2 = 0);
    // RAM pages become RAM again, others unmapped. Unless force, a whole
    // unsplit megabyte is cleared only when its contexts are the caller's.
    bool ClearPageHandlers(u32 first, u32 count, void* context, bool force);
    // Owner-checked clearing: a page whose read (write) side still holds
    // exactly this context and handler gets back what ClearPageHandlers
    // gives it (RAM, or unmapped above the RAM); other pages keep whoever
    // took them over. false when inactive or when the run is clipped.
    bool ClearPageReadHandler(u32 first, u32 count, void* context, MemoryReadHandler read);
    bool ClearPageWriteHandler(u32 first, u32 count, void* context, MemoryWriteHandler write);
    // mode bit 0 readable, bit 1 writable.
    bool SetPageAccess(u32 mode, u32 first, u32 count);
    // Page i of the run reads and writes buffer + 1024 * i directly.
    bool MapHostBuffer(u32 first, u32 count, u8* buffer, bool readable, bool writable,
                       uintptr_t reserved1 = 0, uintptr_t reserved2 = 0);
    // Unmarked pages (mark false) are left out of the memory state.
    bool MarkPagesForState(bool mark, u32 first, u32 count);
    bool CopyPageEntries(u32 firstTarget, u32 firstSource, u32 count);
    // Allocates size bytes of zeroed RAM (rounded up to 1 KB, at most 4 GB)
    // with an empty map; top 0 puts the RAM top at the last RAM byte.
    bool SetRamSize(u64 size, u64 top);

    // Copies the stream into RAM from address on, elementSize bytes at a
    // time, stepping stride bytes, until the stream or the RAM ends. Page
    // handlers and access modes are ignored.
    bool CopyStreamToRam(common::CStream* stream, u64 address, int elementSize, int stride);

    // The entry that answers for a page, without splitting its megabyte;
    // null outside 4 GB.
    const MemoryPageEntry* GetPageEntry(u32 page) const;
    // Null handlers mean DeclineRead and IgnoreWrite.
    void SetDefaultHandlers(void* readContext, MemoryReadHandler read, void* writeContext, MemoryWriteHandler write);

    // The machine whose CPUs hear about page changes; none until the
    // machine has started its children.
    void SetMachine(CComputerInterface* machine) { machine_ = machine; }
    CComputerInterface* GetMachine() const { return machine_; }

    // From now on every change of a page entry in the run is reported to
    // handler, until UnwatchPages(context); a context watches one run, a
    // second call replaces it. The handler may change pages outside the
    // run. A new RAM size rebuilds every page and reports none.
    void WatchPages(u32 first, u32 count, void* context, PageWatchHandler handler);
    void UnwatchPages(void* context);
    CRamStream* GetRamStream() { return &ramStream_; }

    // Largest RAM a loaded state may ask for; a state beyond it is refused
    // before anything is allocated. The machine sets its own.
    u64 stateRamLimit = 0x100000000ull;

private:
    // The entry of page p for the page operations; splits its megabyte above
    // the fine table. Null when the array cannot be allocated.
    MemoryPageEntry* PageEntry(u32 page);
    // The page's own entry without splitting its megabyte; null for a
    // megabyte held by one entry, which page handlers never are.
    MemoryPageEntry* OwnPageEntry(u32 page);
    bool SplitSlot(u32 slot);
    void NotifyPage(u32 page);
    // Calls change(entry, index in run) for every page of the run below 4 GB,
    // notifying each page when asked; false when the run was clipped or an
    // entry could not be had (the rest of the run is still done).
    template <typename Change>
    bool ChangePages(u32 first, u32 count, bool notify, Change change);
    // Frees every single entry and split array; slots return to the default.
    void FreeDirectory();
    void ResetDefaults();
    // Fine entries and directory over the current RAM.
    bool BuildTables();
    bool IsRamPage(u64 page) const;
    bool MayBeSaved(u32 page) const;

    struct PageWatch {
        u32 first;
        u32 count;
        void* context;
        PageWatchHandler handler;
    };

    CComputerInterface* machine_ = nullptr;
    std::vector<PageWatch> watches_;
    bool active_ = false;
    // The RAM came zero-filled from the host and nothing has written it yet.
    bool ramFresh_ = false;

    friend class CRamStream;
};

}  // namespace emu
