// A reset x86 processor over a memory map with RAM, for the paging tests:
// page tables are built in guest RAM by the tests themselves.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cpu/core/caches.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/state.h"
#include "cpu/core/x86_cpu.h"
#include "framework/memory_map.h"

class PagingFixture : public ::testing::Test {
protected:
    static constexpr u64 kRamBytes = 16ull << 20;

    void SetUp() override { Build(kRamBytes); }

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
        const emu::MemoryMapTables& t = emu::g_memoryTables;
        X86MemoryMapViewBlock& v = X86MemoryMapView;
        v.pageTable = t.fineTable;
        v.pageTableLimit = (static_cast<u64>(t.lastFinePage) << 10) | 0x3FF;
        v.megabyteDirectory = t.directory;
        v.ramBase = t.ramBase;
        v.ramSize = t.ramSize;
        v.addressMask = ~0ull;
        X86CpuMode = 1;
        X86Cpl = 0;
        X86FeatureWords.leaf1Edx = 0;
        X86FeatureWords.ext1Edx = 0;
        X86PhysAddrReservedMask = 0xFFFFFF00;  // 40-bit physical addresses
        X86Msr.efer = 0;
        X86AlignmentCheckActive = 0;
        JitCurEntry = nullptr;
    }

    // ---- guest RAM
    static u8* Ram() { return emu::g_memoryTables.ramBase; }
    static void Put32(u32 at, u32 v) { std::memcpy(Ram() + at, &v, 4); }
    static void Put64(u32 at, u64 v) { std::memcpy(Ram() + at, &v, 8); }
    static u32 Get32(u32 at) {
        u32 v;
        std::memcpy(&v, Ram() + at, 4);
        return v;
    }
    static u64 Get64(u32 at) {
        u64 v;
        std::memcpy(&v, Ram() + at, 8);
        return v;
    }
    static std::vector<u8> Snapshot(u32 from, u32 to) { return {Ram() + from, Ram() + to}; }

    // ---- paging modes (CR3, CR4 and the flags the CR writes keep)
    static void Legacy(u32 cr3, bool pse) {
        X86Cr0 = 0x80000011;
        X86Cr3 = cr3;
        X86Cr4 = pse ? 0x10 : 0;
        X86PagingOn = 1;
        X86PaePaging = 0;
        X86LongSubMode = 0;
        PageFlushTlb(false);
    }
    static void Pae(u32 cr3) {
        X86Cr0 = 0x80000011;
        X86Cr4 = 0x30;
        X86PagingOn = 1;
        X86PaePaging = 1;
        X86LongSubMode = 0;
        X86Cr3 = cr3;
        ASSERT_TRUE(PageLoadPaePdptes(cr3, false));
        PageFlushTlb(false);
    }
    static void Long(u64 cr3, bool fiveLevel, i32 subMode = 1) {
        X86Cr0 = 0x80000011;
        X86Cr4 = 0x30 | (fiveLevel ? 0x1000 : 0);
        X86Cr3 = cr3;
        X86PagingOn = 1;
        X86PaePaging = 1;
        X86LongSubMode = subMode;
        X86Msr.efer |= 0x500;
        PageFlushTlb(false);
    }

    // ---- the pending exception
    static i32 TopVector() { return X86PendingExceptionStack.topVector; }
    static u32 TopCode() { return X86PendingExceptionStack.topErrorCode; }
    static bool Pending() { return X86PendingExceptionStack.depth != 0; }
    static void ClearFaults() { X86ResetPendingExceptions(); }

    std::unique_ptr<emu::CMemoryMap> map_;
    std::unique_ptr<emu::CX86Cpu> cpu_;
};
