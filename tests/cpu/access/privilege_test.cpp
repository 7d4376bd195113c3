// A user-mode write to a supervisor page that the kernel has just written
// through the same route faults with #PF 7: no record, cache or TLB entry
// filled at CPL 0 serves CPL 3. The RMW pairs fault in their read half,
// which proves write access and so reports the write code too.
#include <gtest/gtest.h>

#include <functional>

#include "access_fixture.h"
#include "cpu/system/installers.h"

namespace {

// Runs each store route as a callable: two stores at CPL 0, then the same store at CPL 3, whose
// vector and error code are checked. Segment routes take an offset and run under all three paging
// modes; linear routes take a full address and run only under long paging. Paging, mapping and
// flush are redone for every route, and CPL returns to 0 before the next one.
class PrivilegeTest : public AccessFixture {};

TEST_F(PrivilegeTest, UserWriteAfterKernelWriteFaultsOnEveryRoute) {
    using Store = std::function<bool(u32)>;
    const std::pair<const char*, Store> segmentRoutes[] = {
        {"checked write", [](u32 o) { return MemWriteDwordChecked(&X86SegDs, o, 1); }},
        {"checked byte write B", [](u32 o) { return MemWriteByteCheckedB(&X86SegDs, o, 1); }},
        {"RMW pair",
         [](u32 o) {
             u32 old;
             return MemRmwReadDwordChecked(&X86SegDs, o, &old) && MemRmwWriteDword(&X86SegDs, o, 1);
         }},
        {"stack", [](u32 o) { return MemWriteStackDwordChecked(nullptr, o, 1); }},
        {"INS", [](u32 o) { return MemInsDwordOne(&X86SegEs, o, 1); }},
        {"MOVS", [](u32 o) { return MemMovsDwordOne(&X86SegFs, &X86SegEs, 0, o); }},
        {"slot", [](u32 o) {
             // The slot call has no arguments: it takes segment and offset from X86Operand, so
             // both must be set before it.
             X86Operand.segment = &X86SegDs;
             X86Operand.offset = o;
             return X86SegDs.WriteDword();
         }},
    };
    const std::pair<const char*, std::function<bool(u64)>> linearRoutes[] = {
        {"linear write", [](u64 l) { return MemWriteDword64(l, 1); }},
        {"linear stack write", [](u64 l) { return MemWriteStackDword64(l, 1); }},
        {"linear RMW pair",
         [](u64 l) {
             u32 old;
             return MemRmwReadDword64(l, &old) && MemRmwWriteDword64(l, 1);
         }},
    };
    constexpr u32 kPage = 0x300000;
    for (Paging paging : {Paging::Legacy, Paging::Pae, Paging::Long}) {
        for (const auto& [name, store] : segmentRoutes) {
            SCOPED_TRACE(testing::Message() << name << ", paging " << static_cast<int>(paging));
            EnablePaging(paging);
            if (paging == Paging::Long) X86LongSubMode = -1;
            Map(kPage, kPage, kPresent | kWritable);  // supervisor only
            FlushAll();
            // With these bases, offset 0x100 is linear 0x300100 whether the route goes through DS,
            // ES or SS.
            for (X86SegmentRegister* s : {&X86SegDs, &X86SegEs, &X86SegSs}) Seg(*s, kPage, 0, 0xFFFF, kDataRw);
            // FS is only the MOVS source, read at 0x200000, away from the page under test.
            Seg(X86SegFs, 0x200000, 0, 0xFFFF, kDataRw);
            X86InstallProtAccessors(X86SegDs, 1);
            X86SetCpl(0);
            ClearFaults();
            ASSERT_TRUE(store(0x100));
            // The second store runs with whatever the first one cached already in place, so the
            // CPL 3 store meets warm state.
            ASSERT_TRUE(store(0x100));
            X86SetCpl(3);
            EXPECT_FALSE(store(0x100));
            EXPECT_EQ(TopVector(), 14);
            // 7 is present (1) + write (2) + user (4); an unmapped page would give 6 and a
            // faulting read 5.
            EXPECT_EQ(TopCode(), 7u);
            X86SetCpl(0);
        }
        if (paging != Paging::Long) continue;
        for (const auto& [name, store] : linearRoutes) {
            SCOPED_TRACE(name);
            EnterLongMode(1);
            Map(kPage, kPage, kPresent | kWritable);
            FlushAll();
            X86SetCpl(0);
            ClearFaults();
            ASSERT_TRUE(store(kPage + 0x100));
            ASSERT_TRUE(store(kPage + 0x100));
            X86SetCpl(3);
            EXPECT_FALSE(store(kPage + 0x100));
            EXPECT_EQ(TopVector(), 14);
            EXPECT_EQ(TopCode(), 7u);
            X86SetCpl(0);
        }
    }
}

}  // namespace
