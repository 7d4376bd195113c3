// A temporary CPL switch retires no cache, so nothing reached while it lasts
// may fill a structure that a later access at CPL 3 looks in.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cpu/core/caches.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/segments.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/paging/paging.h"
#include "framework/memory_map.h"

namespace {

using Bytes = std::vector<u8>;

constexpr u32 kSupervisorPage = 0x20000;

template <typename T>
Bytes Image(const T& object, size_t size = sizeof(T)) {
    const u8* p = reinterpret_cast<const u8*>(&object);
    return Bytes(p, p + size);
}

// Everything an access at CPL 3 may hit without a walk: the linear-page,
// RMW and one-entry caches, the segment page records and the TLB sets the
// user routes use (0-3 and the translation set 6; the supervisor sets 4 and
// 5 carry no CPL and serve only supervisor accesses).
Bytes UserRoutes() {
    Bytes all = Image(X86LinearPageCache);
    const auto add = [&all](const Bytes& b) { all.insert(all.end(), b.begin(), b.end()); };
    add(Image(X86RmwPageCache));
    add(Image(X86StackReadCache));
    add(Image(X86StackWriteCache));
    add(Image(X86CodePageCache));
    add(Image(X86RmwTarget));
    add(Image(*SegmentPageTable, sizeof(u32) * kSegmentPageSlots));
    add(Image(*SegmentPagePool, sizeof(SegmentPageRecord) * (kSegmentPagePoolSize + 1)));
    for (u32 set : {kTlbRead, kTlbWrite, kTlbFetch, kTlbRmw, kTlbTranslate}) {
        add(Image(X86LegacyTlb[set]));
        add(Image(X86PaeTlb[set]));
    }
    add(Image(X86LinearPageCacheGeneration));
    add(Image(X86LegacyTlbGeneration));
    add(Image(X86PaeTlbGeneration));
    for (X86SegmentRegister* s : X86SegmentTable) {
        if (s) add(Image(s->Generation));
    }
    return all;
}

class TemporaryCplTest : public ::testing::Test {
protected:
    void SetUp() override {
        map_ = std::make_unique<emu::CMemoryMap>();
        ASSERT_TRUE(map_->SetRamSize(16ull << 20, 0));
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
        X86Msr.efer = 0;
    }
    void TearDown() override {
        cpu_.reset();
        map_.reset();
    }

    static void Put(u32 at, u64 v, int n) { std::memcpy(emu::g_memoryTables.ramBase + at, &v, static_cast<size_t>(n)); }
    // A table mapping the first entries identically, user and writable,
    // except the supervisor page.
    static void Table(u32 at, int entries, int size) {
        for (int i = 0; i < entries; ++i) {
            const u64 page = static_cast<u64>(i) << 12;
            Put(at + static_cast<u32>(i * size), page | (page == kSupervisorPage ? 3 : 7), size);
        }
    }
    static void Legacy() {
        Put(0x10000, 0x11000 | 7, 4);
        Table(0x11000, 1024, 4);
        X86Cr3 = 0x10000;
        X86Cr4 = 0;
        X86PaePaging = 0;
        X86LongSubMode = 0;
    }
    static void Pae() {
        Put(0x12000, 0x13000 | 1, 8);
        Put(0x13000, 0x14000 | 7, 8);
        Table(0x14000, 512, 8);
        X86Cr3 = 0x12000;
        X86Cr4 = 0x20;
        X86PaePaging = 1;
        X86LongSubMode = 0;
        ASSERT_TRUE(PageLoadPaePdptes(0x12000, false));
    }
    static void Long() {
        Put(0x15000, 0x16000 | 7, 8);
        Put(0x16000, 0x17000 | 7, 8);
        Put(0x17000, 0x18000 | 7, 8);
        Table(0x18000, 512, 8);
        X86Cr3 = 0x15000;
        X86Cr4 = 0x20;
        X86PaePaging = 1;
        X86LongSubMode = 1;
        X86Msr.efer = 0x500;
        X86SegCs.Attributes = kSegPresent | kSegCode | kSegReadable | kSegBig | kSegLong;
    }

    std::unique_ptr<emu::CMemoryMap> map_;
    std::unique_ptr<emu::CX86Cpu> cpu_;
};

TEST_F(TemporaryCplTest, SupervisorAccessesDuringTheSwitchFillNothingAUserAccessReads) {
    const struct {
        const char* name;
        void (*mode)();
        bool pae;
    } modes[] = {{"legacy paging", Legacy, false}, {"PAE paging", Pae, true}, {"long mode", Long, true}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        cpu_->ResetProcessor();
        X86CpuMode = 1;
        m.mode();
        X86Cr0 = 0x80000011;
        X86PagingOn = 1;
        PageFlushTlb(false);
        X86SetCpl(3);
        const Bytes before = UserRoutes();

        X86SetTemporaryCpl(0);
        u32 value = 0;
        if (m.pae) {
            EXPECT_TRUE(MemSystemWriteDwordPae(kSupervisorPage + 0x10, 0x12345678, true));
            EXPECT_TRUE(MemSystemReadDwordPae(kSupervisorPage + 0x10, &value, true));
        } else {
            EXPECT_TRUE(MemSystemWriteDword(kSupervisorPage + 0x10, 0x12345678, true));
            EXPECT_TRUE(MemSystemReadDword(kSupervisorPage + 0x10, &value, true));
        }
        EXPECT_EQ(value, 0x12345678u);
        X86SetTemporaryCpl(3);

        EXPECT_TRUE(UserRoutes() == before);
        EXPECT_EQ(X86PendingExceptionStack.depth, 0u);
        if (X86LongSubMode > 0) {
            // A user read of the page the switch reached still walks and faults.
            EXPECT_FALSE(MemReadDword64(kSupervisorPage + 0x10, &value));
            EXPECT_EQ(X86PendingExceptionStack.topVector, static_cast<i32>(kVectorPageFault));
            EXPECT_EQ(X86PendingExceptionStack.topErrorCode, 5u);
        }
        X86ResetPendingExceptions();
    }
}

}  // namespace
