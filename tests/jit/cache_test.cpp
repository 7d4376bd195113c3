// The code cache's geometry and page records: the "DynCacheMode" table by
// guest RAM and host memory, the code areas each record owns in the code
// buffer, the 16 high records taken in turn, and 64-bit page keys.
#include <gtest/gtest.h>

#include <set>

#include "cpu/access/access.h"
#include "cpu/core/code_cache.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/guest_machine.h"
#include "jit/cache/code_buffer.h"
#include "jit/cache/start.h"

using namespace jit;

namespace {

constexpr u64 kMb = 1ull << 20;

TEST(CodeCacheGeometry, TheModeTableByGuestRamAndHostMemory) {
    const struct {
        i32 mode;
        u64 ram;
        i32 hostMb;
        bool ok;
        u32 records, pageKb, totalKb;
    } cases[] = {
        // mode 0 is the CPU's default mode (given as 6 here, 1 below)
        {0, 0, 4096, true, 512, 4, 131072},
        {1, 0, 4096, true, 64, 1, 4096},
        {2, 0, 4096, true, 128, 1, 8192},
        {3, 0, 4096, true, 256, 1, 16384},
        // a = 2 up to 64 MB of RAM, then 1; b = 4, 2 above 64 MB, 1 above 128 MB
        {4, 0, 4096, true, 256, 2, 32768},
        {4, 64 * kMb, 4096, true, 256, 2, 32768},
        {4, 64 * kMb + 1, 4096, true, 512, 1, 32768},
        {4, 256 * kMb, 4096, true, 512, 1, 32768},
        {5, 64 * kMb, 4096, true, 256, 4, 65536},
        {5, 128 * kMb, 4096, true, 512, 2, 65536},
        {5, 129 * kMb, 4096, true, 1024, 1, 65536},
        {6, 32 * kMb, 4096, true, 512, 4, 131072},
        {6, 96 * kMb, 4096, true, 1024, 2, 131072},
        {6, 256 * kMb, 4096, true, 2048, 1, 131072},
        // mode 6 on a host of 767 MB or less (or one that cannot tell): 80 MB
        {6, 256 * kMb, 767, true, 2048, 1, 81920},
        {6, 256 * kMb, 768, true, 2048, 1, 131072},
        {6, 256 * kMb, -1, true, 2048, 1, 81920},
        {7, 0, 4096, false, 0, 0, 0},
        {-1, 0, 4096, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " ram " << c.ram << " host " << c.hostMb);
        u32 records = 0, pageKb = 0, totalKb = 0;
        const i32 defaultMode = c.mode == 0 ? 6 : 1;
        ASSERT_EQ(emu::X86GetCodeCacheGeometryFor(c.mode, defaultMode, c.ram, c.hostMb, &records, &pageKb, &totalKb),
                  c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(records, c.records);
        EXPECT_EQ(pageKb, c.pageKb);
        EXPECT_EQ(totalKb, c.totalKb);
    }
    // The x86-64 code buffer is a quarter larger than the setting's figure.
    EXPECT_EQ(JitCodeBufferBytes(4096), 5ull * kMb);
    EXPECT_EQ(JitCodeBufferBytes(81920), 100ull * kMb);
    EXPECT_EQ(JitCodeBufferBytes(131072), 160ull * kMb);
}

class CodeCacheRecords : public ::testing::Test {
protected:
    void SetUp() override { JitInstallStartCheck(); }
    void TearDown() override {
        machine.reset();
        JitSetStartCheck(nullptr);
        JitStartBuffer().Close();
    }
    std::unique_ptr<guest::CGuestMachine> machine;
};

TEST_F(CodeCacheRecords, EachRecordOwnsItsShareOfTheCodeBuffer) {
    for (const i32 mode : {1, 5}) {
        SCOPED_TRACE(mode);
        machine = guest::StartMachine(16 * kMb, mode);
        ASSERT_NE(machine, nullptr);
        ASSERT_EQ(JitTranslatorOn, 1);
        const CodeBuffer& buffer = JitStartBuffer();
        // mode 1: 64 records of 1 KB and 5 MB; mode 5 with 16 MB: 256 of 4 KB and 80 MB
        const u32 records = mode == 1 ? 64 : 256;
        const u64 bytes = mode == 1 ? 5 * kMb : 80 * kMb;
        EXPECT_EQ(JitRecordCount, records);
        EXPECT_EQ(JitCodePageLimit, mode == 1 ? 0x400u : 0x1000u);
        EXPECT_GE(buffer.Size(), bytes);
        EXPECT_EQ(JitRecordCodeSize, bytes / (records + 1));
        EXPECT_GT(JitRecordCodeRoom(), kJitAreaReserve);
        const u8* base = buffer.ExecBase();
        for (u32 i = 0; i < records; ++i) {
            const CodePageRecord& r = JitRecords[i];
            ASSERT_NE(r.codeArea, nullptr);
            const u64 at = static_cast<u64>(r.codeArea - base);
            EXPECT_EQ(at, i * (JitRecordCodeSize & ~7ull) + 8) << i;
            EXPECT_LE(at + JitRecordCodeRoom(), buffer.Size()) << i;
            if (i > 0) {
                EXPECT_GE(r.codeArea, JitRecords[i - 1].codeArea + JitRecordCodeRoom());
            }
        }
        machine.reset();
    }
}

TEST_F(CodeCacheRecords, TheTranslatorOffLeavesRecordsWithoutCode) {
    JitSetStartCheck(nullptr);
    machine = guest::StartMachine();
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(JitTranslatorOn, 0);
    for (u32 i = 0; i < JitRecordCount; ++i) EXPECT_EQ(JitRecords[i].codeArea, nullptr);
    // Every entry interprets, as the interpret-only cache always did.
    EXPECT_EQ(JitRecords[1].entries[5].Handler, &X86StubInterpretOne);
}

TEST_F(CodeCacheRecords, SeventeenPagesAboveRamTakeTheHighRecordsInTurn) {
    machine = guest::StartMachine(16 * kMb, 1);
    ASSERT_NE(machine, nullptr);
    const u64 above = 0xFFF00000;  // no RAM there
    ASSERT_GT(above, JitDirectLimit);
    std::set<u32> used;
    for (u32 k = 0; k < 17; ++k) {
        JitLookupHighCodePage(above + k * 0x400 + 0x10);
        ASSERT_NE(JitCurPage, nullptr);
        EXPECT_GE(JitCurPage->index, JitRecordCount - kHighCodeRecords) << k;
        EXPECT_EQ(JitCurPage->base, above + k * 0x400);
        EXPECT_EQ(JitCodePos, 0x10);
        used.insert(JitCurPage->index);
    }
    // Sixteen records served seventeen pages: the oldest binding is gone.
    EXPECT_EQ(used.size(), kHighCodeRecords);
    EXPECT_EQ(JitFindCodePage(above), nullptr);
    for (u32 k = 1; k < 17; ++k) EXPECT_NE(JitFindCodePage(above + k * 0x400), nullptr) << k;
    // A page seen again is found where it was bound.
    CodePageRecord* again = JitFindCodePage(above + 5 * 0x400);
    JitLookupHighCodePage(above + 5 * 0x400 + 3);
    EXPECT_EQ(JitCurPage, again);
    EXPECT_EQ(JitCodePos, 3);
}

TEST_F(CodeCacheRecords, PagesFourGigabytesApartHaveTheirOwnKeys) {
    machine = guest::StartMachine(16 * kMb, 1);
    ASSERT_NE(machine, nullptr);
    JitAssignCodePage(0x3000);
    CodePageRecord* low = JitCurPage;
    JitLookupHighCodePage(0x100003000ull);
    CodePageRecord* high = JitCurPage;
    ASSERT_NE(low, high);
    EXPECT_EQ(high->base, 0x100003000ull);
    EXPECT_EQ(JitFindCodePage(0x3004), low);
    EXPECT_EQ(JitFindCodePage(0x100003004ull), high);
    // A write to one page leaves the other's entries alone.
    low->entries[4].Handler = JitStubTranslate;
    high->entries[4].Handler = JitStubTranslate;
    JitCodeWriteByte(0x100003004ull, true, false);
    EXPECT_EQ(low->entries[4].Handler, &JitStubTranslate);
    EXPECT_EQ(high->entries[4].Handler, &JitStubTranslate);  // nothing at 4 GB or above is translated
    WritePhysByte(0x3004, 0x90);
    EXPECT_EQ(low->entries[4].Handler, &JitStubRetranslate);
    EXPECT_EQ(high->entries[4].Handler, &JitStubTranslate);
}

}  // namespace
