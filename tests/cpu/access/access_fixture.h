// A reset x86 processor over a memory map with RAM, for the accessor tests:
// identity-mapped page tables in every paging format, segments set up like a
// load, a logging device page that refuses chosen sizes, and the pending
// exception.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "cpu/access/access.h"
#include "cpu/core/caches.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/segments.h"
#include "cpu/core/state.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/paging/paging.h"
#include "framework/memory_map.h"

// A device page answering only the sizes in accept (bit n: n bytes); it
// logs every call and keeps what it is written.
struct LoggingDevice {
    struct Call {
        bool write;
        u32 address;
        u32 size;
        bool operator==(const Call&) const = default;
    };
    u32 accept = 0;
    std::vector<Call> calls;
    std::map<u32, u8> bytes;

    static bool Read(void* context, u32 low, u32, i8 size, void* buffer, bool) {
        auto* d = static_cast<LoggingDevice*>(context);
        d->calls.push_back({false, low, static_cast<u32>(size)});
        if (!(d->accept & (1u << size))) return false;
        for (int i = 0; i < size; ++i) static_cast<u8*>(buffer)[i] = d->Byte(low + i);
        return true;
    }
    static bool Write(void* context, u32 low, u32, i8 size, const void* buffer) {
        auto* d = static_cast<LoggingDevice*>(context);
        d->calls.push_back({true, low, static_cast<u32>(size)});
        if (!(d->accept & (1u << size))) return false;
        for (int i = 0; i < size; ++i) d->bytes[low + i] = static_cast<const u8*>(buffer)[i];
        return true;
    }
    // Unwritten bytes read as the low byte of their address.
    u8 Byte(u32 address) const {
        auto it = bytes.find(address);
        return it != bytes.end() ? it->second : static_cast<u8>(address);
    }
};

enum class Paging { Off, Legacy, Pae, Long };

class AccessFixture : public ::testing::Test {
protected:
    static constexpr u64 kRamBytes = 16ull << 20;
    // Page tables live here; tests keep out of it.
    static constexpr u32 kTables = 0xE00000;
    static constexpr u32 kTablesEnd = 0x1000000;
    static constexpr u64 kPresent = 1, kWritable = 2, kUser = 4;
    static constexpr u32 kDataRw = kSegPresent | kSegData | kSegReadable | kSegWritable;
    static constexpr u32 kDataRo = kSegPresent | kSegData | kSegReadable;
    static constexpr u32 kCodeRx = kSegPresent | kSegCode | kSegReadable;

    void SetUp() override { Build(kRamBytes); }

    void TearDown() override {
        X86ForceGenericAccessors = 0;
        JitCodeWriteHook = nullptr;
        JitPageTable = nullptr;
        JitPageTableSlots = 0;
        CpuVideoBuffers = {};
        CpuVideoWindow = {~0ull, 0, 0, 0, 0};
    }

    void Build(u64 ramBytes) {
        cpu_.reset();
        map_.reset();
        map_ = std::make_unique<emu::CMemoryMap>();
        ASSERT_TRUE(map_->SetRamSize(ramBytes, 0));
        int value = 0;
        ASSERT_TRUE(map_->Start(&value));
        cpu_ = std::make_unique<emu::CX86Cpu>();
        CpuModelCode = 0x7730;
        cpu_->SetFrequency(100000000);
        cpu_->ResetProcessor();
        RefreshView();
        X86CpuMode = 1;
        X86LongSubMode = 0;
        X86Cpl = 0;
        X86PagingOn = X86PaePaging = 0;
        X86Cr0 = 0x11;
        X86Cr4 = 0;
        // No PAT, no NX; the paging features CR4 needs are reported.
        X86FeatureWords.leaf1Edx = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 6) | (1u << 7) | (1u << 13);
        X86FeatureWords.ext1Edx = 0;
        X86PhysAddrReservedMask = 0xFFFFFF00;  // 40-bit physical addresses
        X86Msr.efer = 0;
        X86AlignmentCheckActive = 0;
        X86ForceGenericAccessors = 0;
        JitCurEntry = nullptr;
        JitCodeWriteHook = nullptr;
        JitPageTable = nullptr;
        JitPageTableSlots = 0;
        nextTable_ = tablesBegin_;
        for (X86SegmentRegister* s : {&X86SegEs, &X86SegCs, &X86SegSs, &X86SegDs, &X86SegFs, &X86SegGs})
            Seg(*s, 0, 0, 0xFFFFFFFF, kDataRw);
        ClearFaults();
    }

    static void RefreshView() {
        const emu::MemoryMapTables& t = emu::g_memoryTables;
        X86MemoryMapViewBlock& v = X86MemoryMapView;
        v.pageTable = t.fineTable;
        v.pageTableLimit = (static_cast<u64>(t.lastFinePage) << 10) | 0x3FF;
        v.megabyteDirectory = t.directory;
        v.ramBase = t.ramBase;
        v.ramSize = t.ramSize;
        v.addressMask = ~0ull;
    }

    // ---- guest RAM
    static u8* Ram() { return emu::g_memoryTables.ramBase; }
    template <typename T>
    static void Put(u64 at, T v) {
        std::memcpy(Ram() + at, &v, sizeof(T));
    }
    template <typename T>
    static T Get(u64 at) {
        T v;
        std::memcpy(&v, Ram() + at, sizeof(T));
        return v;
    }
    // Fills [from, to) with the low byte of each address plus salt.
    static void Pattern(u32 from, u32 to, u8 salt = 0) {
        for (u32 a = from; a < to; ++a) Ram()[a] = static_cast<u8>(a + salt + (a >> 8));
    }
    static u8 PatternByte(u32 a, u8 salt = 0) { return static_cast<u8>(a + salt + (a >> 8)); }

    // ---- segments, set up as a load does
    static void Seg(X86SegmentRegister& s, u64 base, u32 lower, u32 upper, u32 attributes) {
        s.Base = base;
        s.LowerBound = lower;
        s.UpperBound = upper;
        s.Limit = upper;
        s.Attributes = attributes;
        s.PageCacheKind = X86DerivePageCacheKind(s);
        X86BumpSegmentGeneration(s);
    }

    // ---- paging: identity maps below the end of the table area, 4 KB pages
    // Moves the page tables (for smaller RAM); the identity map ends there.
    void SetTableArea(u32 begin, u32 end) {
        tablesBegin_ = begin;
        tablesEnd_ = end;
    }
    void EnablePaging(Paging paging) {
        paging_ = paging;
        nextTable_ = tablesBegin_;
        std::memset(Ram() + tablesBegin_, 0, tablesEnd_ - tablesBegin_);
        root_ = NewTable();
        X86PagingOn = paging != Paging::Off;
        X86PaePaging = paging == Paging::Pae || paging == Paging::Long;
        X86Cr0 = paging == Paging::Off ? 0x11 : 0x80000011;
        X86Cr4 = X86PaePaging ? 0x20 : 0;
        X86LongSubMode = 0;
        if (paging == Paging::Off) {
            FlushAll();
            return;
        }
        if (paging == Paging::Pae) {
            // The PDPT holds 4 entries; its page directories come after it.
            for (u32 i = 0; i < 4; ++i) Put<u64>(root_ + 8 * i, NewTable() | kPresent);
        }
        X86Cr3 = root_;
        if (paging == Paging::Pae) {
            ASSERT_TRUE(PageLoadPaePdptes(root_, false));
        }
        if (paging == Paging::Long) X86Msr.efer |= 0x500;
        for (u64 a = 0; a < tablesEnd_; a += 0x1000) Map(a, a);
        FlushAll();
    }
    // 64-bit code (sub-mode 1) or compatibility mode (-1) on long-mode paging.
    void EnterLongMode(i32 subMode) {
        EnablePaging(Paging::Long);
        X86LongSubMode = subMode;
        X86CpuMode = 1;
        FlushAll();
    }

    // Maps the 4 KB page of linear onto physical (flags: present, writable,
    // user by default; 0 unmaps).
    void Map(u64 linear, u64 physical, u64 flags = kPresent | kWritable | kUser) {
        const u32 pte = Entry(linear);
        const u64 value = (physical & ~0xFFFull) | flags;
        if (paging_ == Paging::Legacy) {
            Put<u32>(pte, static_cast<u32>(value));
        } else {
            Put<u64>(pte, value);
        }
    }
    static void FlushAll() {
        PageFlushTlb(false);
        X86InvalidateLinearPageCaches(false);
    }

    // ---- devices
    // Maps a logging device over the 1 KB pages [first, first + count).
    void MapDevice(LoggingDevice& device, u32 firstPage, u32 count) {
        ASSERT_TRUE(map_->SetPageHandlers(firstPage, count, &device, LoggingDevice::Read, LoggingDevice::Write));
        FlushAll();
    }

    // ---- the pending exception
    static i32 TopVector() { return X86PendingExceptionStack.topVector; }
    static u32 TopCode() { return X86PendingExceptionStack.topErrorCode; }
    static void ClearFaults() {
        X86ResetPendingExceptions();
        X86InstructionAborted = 0;
    }

    std::unique_ptr<emu::CMemoryMap> map_;
    std::unique_ptr<emu::CX86Cpu> cpu_;

private:
    u32 NewTable() {
        const u32 table = nextTable_;
        nextTable_ += 0x1000;
        EXPECT_LE(nextTable_, tablesEnd_);
        return table;
    }
    // The RAM address of linear's leaf entry, building the tables on the way.
    u32 Entry(u64 linear) {
        const u64 upper = kPresent | kWritable | kUser;
        if (paging_ == Paging::Legacy) {
            const u32 pde = root_ + 4 * static_cast<u32>((linear >> 22) & 0x3FF);
            if (!(Get<u32>(pde) & 1)) Put<u32>(pde, NewTable() | static_cast<u32>(upper));
            return (Get<u32>(pde) & ~0xFFFu) + 4 * static_cast<u32>((linear >> 12) & 0x3FF);
        }
        u32 table = root_;
        const int levels = paging_ == Paging::Pae ? 1 : 3;
        if (paging_ == Paging::Pae) table = static_cast<u32>(Get<u64>(root_ + 8 * ((linear >> 30) & 3)) & ~0xFFFull);
        for (int level = levels; level >= 1; --level) {
            const u32 slot = table + 8 * static_cast<u32>((linear >> (12 + 9 * level)) & 0x1FF);
            if (!(Get<u64>(slot) & 1)) Put<u64>(slot, NewTable() | upper);
            table = static_cast<u32>(Get<u64>(slot) & 0xFFFFF000ull);
        }
        return table + 8 * static_cast<u32>((linear >> 12) & 0x1FF);
    }

    Paging paging_ = Paging::Off;
    u32 root_ = 0;
    u32 tablesBegin_ = kTables, tablesEnd_ = kTablesEnd;
    u32 nextTable_ = kTables;
};
