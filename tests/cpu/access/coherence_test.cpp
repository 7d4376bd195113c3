// Code coherence: every guest store that reaches a page holding translated
// code reports each written byte to the code cache, whatever route it
// takes, and nothing is recorded or cached for such a page. A fake code
// page records the reports; route x segment x width and offset x code made
// before or after the route filled its record or cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "access_fixture.h"

namespace {

std::vector<u32> g_written;
void Record(CodePageRecord*, u64 physical, bool, bool) { g_written.push_back(physical); }

class CoherenceTest : public AccessFixture {
protected:
    static constexpr u32 kCodeBase = 0x10000, kCodePages = 12;  // three 4 KB pages

    void SetUp() override {
        AccessFixture::SetUp();
        table_.assign(0x1000, nullptr);
        JitPageTable = table_.data();
        JitPageTableSlots = static_cast<u32>(table_.size());
        JitCodeWriteHook = Record;
        g_written.clear();
    }
    // The pages become code: the map's code bit, a record, and the bound
    // notification that retires every route.
    void MakeCode() {
        for (u32 i = 0; i < kCodePages; ++i) {
            const u32 page = (kCodeBase >> 10) + i;
            table_[page] = &record_;
            X86MemoryMapView.pageTable[page].flags |= emu::kPageHoldsCode;
        }
        X86OnCodePageBound();
    }
    std::vector<CodePageRecord*> table_;
    CodePageRecord record_{};
};

struct Route {
    const char* name;
    // Stores a dword at offset of the code area; the segment chosen by the case.
    std::function<bool(X86SegmentRegister*, u32, u32)> store;
    bool segmented;
};

TEST_F(CoherenceTest, EveryRouteReportsEveryWrittenByte) {
    const Route routes[] = {
        {"checked write", [](X86SegmentRegister* s, u32 o, u32 v) { return MemWriteDwordChecked(s, o, v); }, true},
        {"checked byte write B",
         [](X86SegmentRegister* s, u32 o, u32 v) {
             bool ok = true;
             for (u32 k = 0; k < 4; ++k) ok = ok && MemWriteByteCheckedB(s, o + k, static_cast<u8>(v >> 8 * k));
             return ok;
         },
         true},
        {"RMW pair",
         [](X86SegmentRegister* s, u32 o, u32 v) {
             u32 old;
             return MemRmwReadDwordChecked(s, o, &old) && MemRmwWriteDword(s, o, v);
         },
         true},
        {"stack", [](X86SegmentRegister*, u32 o, u32 v) { return MemWriteStackDwordChecked(nullptr, o, v); }, false},
        {"INS", [](X86SegmentRegister*, u32 o, u32 v) { return MemInsDwordOne(&X86SegEs, o, v); }, false},
        {"MOVS",
         [](X86SegmentRegister*, u32 o, u32 v) {
             Put<u32>(0x200000, v);
             return MemMovsDwordOne(&X86SegFs, &X86SegEs, 0, o);
         },
         false},
        {"physical write",
         [](X86SegmentRegister*, u32 o, u32 v) { return WritePhysDword(kCodeBase + o, v); }, false},
    };
    X86SegmentRegister* const segments[] = {&X86SegCs, &X86SegSs, &X86SegDs, &X86SegEs, &X86SegFs, &X86SegGs};
    for (bool paging : {false, true}) {
        for (const Route& route : routes) {
            for (X86SegmentRegister* segment : segments) {
                if (!route.segmented && segment != &X86SegDs) continue;
                for (u32 offset : {0x100u, 0x3FEu, 0xFFEu}) {
                    for (bool codeFirst : {true, false}) {
                        SCOPED_TRACE(testing::Message() << route.name << ", register " << segment->RegisterNumber
                                                        << ", offset 0x" << std::hex << offset
                                                        << (codeFirst ? ", code before" : ", code after")
                                                        << (paging ? ", paging" : ""));
                        SetUp();
                        if (paging) EnablePaging(Paging::Legacy);
                        for (X86SegmentRegister* s : segments) Seg(*s, kCodeBase, 0, 0xFFFF, kDataRw);
                        Seg(X86SegFs, 0x200000, 0, 0xFFFF, kDataRw);
                        if (route.segmented) Seg(*segment, kCodeBase, 0, 0xFFFF, kDataRw);
                        if (codeFirst) MakeCode();
                        ASSERT_TRUE(route.store(segment, offset, 0x11111111));
                        if (!codeFirst) {
                            // The first store filled what it fills; code arrives after.
                            EXPECT_TRUE(g_written.empty());
                            MakeCode();
                        }
                        for (u32 round = 0; round < 2; ++round) {
                            g_written.clear();
                            const u32 value = 0xA1B2C3D4 + round;
                            ASSERT_TRUE(route.store(segment, offset, value));
                            std::sort(g_written.begin(), g_written.end());
                            const std::vector<u32> expected = {kCodeBase + offset, kCodeBase + offset + 1,
                                                               kCodeBase + offset + 2, kCodeBase + offset + 3};
                            EXPECT_EQ(g_written, expected) << "round " << round;
                            EXPECT_EQ(Get<u32>(kCodeBase + offset), value);
                        }
                    }
                }
            }
        }
    }
}

// The 64-bit linear routes: the linear-page cache, the stack write cache
// and the RMW pair at a linear address.
TEST_F(CoherenceTest, LinearRoutesReportEveryWrittenByte) {
    const std::pair<const char*, std::function<bool(u64, u32)>> routes[] = {
        {"linear write", [](u64 l, u32 v) { return MemWriteDword64(l, v); }},
        {"stack write", [](u64 l, u32 v) { return MemWriteStackDword64(l, v); }},
        {"RMW pair",
         [](u64 l, u32 v) {
             u32 old;
             return MemRmwReadDword64(l, &old) && MemRmwWriteDword64(l, v);
         }},
    };
    for (const auto& [name, store] : routes) {
        for (u32 offset : {0x100u, 0x3FEu, 0xFFEu}) {
            for (bool codeFirst : {true, false}) {
                SCOPED_TRACE(testing::Message() << name << ", offset 0x" << std::hex << offset << codeFirst);
                SetUp();
                EnterLongMode(1);
                if (codeFirst) MakeCode();
                ASSERT_TRUE(store(kCodeBase + offset, 0x11111111));
                if (!codeFirst) MakeCode();
                g_written.clear();
                ASSERT_TRUE(store(kCodeBase + offset, 0xA1B2C3D4));
                std::sort(g_written.begin(), g_written.end());
                EXPECT_EQ(g_written, (std::vector<u32>{kCodeBase + offset, kCodeBase + offset + 1,
                                                       kCodeBase + offset + 2, kCodeBase + offset + 3}));
                EXPECT_EQ(Get<u32>(kCodeBase + offset), 0xA1B2C3D4u);
            }
        }
    }
}

// A store to a code page leaves no record behind; the same store to plain
// RAM fills one.
TEST_F(CoherenceTest, NothingRecordedOnCodePages) {
    Seg(X86SegDs, kCodeBase, 0, 0xFFFF, kDataRw);
    ASSERT_TRUE(MemWriteDwordChecked(&X86SegDs, 0x3000, 1));
    EXPECT_EQ(X86SegmentPageLookup(0x3000)->groups[kSegNumberDs].write.key, X86SegDs.Generation);
    MakeCode();
    ASSERT_TRUE(MemWriteDwordChecked(&X86SegDs, 0x100, 1));
    EXPECT_NE(X86SegmentPageLookup(0x100)->groups[kSegNumberDs].write.key, X86SegDs.Generation);
    u32 old;
    ASSERT_TRUE(MemRmwReadDwordChecked(&X86SegDs, 0x100, &old));
    EXPECT_EQ(X86RmwTarget.cacheEntry, nullptr);
}

}  // namespace
