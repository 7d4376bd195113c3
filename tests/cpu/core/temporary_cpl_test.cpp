// A temporary CPL switch retires no cache, so nothing reached while it lasts
// may fill a structure that a later access at CPL 3 looks in.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/core/segments.h"
#include "cpu/paging/paging.h"
#include "cpu/paging/paging_fixture.h"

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

class TemporaryCplTest : public PagingFixture {
protected:
    // A table mapping its entries identically, user and writable, except
    // the supervisor page.
    static void Table(u32 at, u32 entries, bool wide) {
        for (u32 i = 0; i < entries; ++i) {
            const u32 page = i << 12;
            const u32 entry = page | (page == kSupervisorPage ? 3 : 7);
            if (wide) {
                Put64(at + i * 8, entry);
            } else {
                Put32(at + i * 4, entry);
            }
        }
    }
    static void LegacyMode() {
        Put32(0x10000, 0x11000 | 7);
        Table(0x11000, 1024, false);
        Legacy(0x10000, false);
    }
    static void PaeMode() {
        Put64(0x12000, 0x13000 | 1);
        Put64(0x13000, 0x14000 | 7);
        Table(0x14000, 512, true);
        Pae(0x12000);
    }
    static void LongMode() {
        Put64(0x15000, 0x16000 | 7);
        Put64(0x16000, 0x17000 | 7);
        Put64(0x17000, 0x18000 | 7);
        Table(0x18000, 512, true);
        Long(0x15000, false);
        X86SegCs.Attributes = kSegPresent | kSegCode | kSegReadable | kSegBig | kSegLong;
    }
};

TEST_F(TemporaryCplTest, SupervisorAccessesDuringTheSwitchFillNothingAUserAccessReads) {
    const struct {
        const char* name;
        void (*mode)();
        bool pae;
    } modes[] = {{"legacy paging", LegacyMode, false}, {"PAE paging", PaeMode, true}, {"long mode", LongMode, true}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        X86Cpl = 0;
        m.mode();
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
