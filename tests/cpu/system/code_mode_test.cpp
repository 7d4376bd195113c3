// The RIP mask follows the code mode wherever CS or the long-mode sub-mode
// changes: far transfers, interrupt delivery, CR0 writes, task switches and
// the mode switches. Each row starts from a mask no mode gives, so a site
// that leaves it alone shows.
#include <gtest/gtest.h>

#include <functional>

#include "delivery_fixture.h"

namespace {

using namespace desc;

constexpr u64 kStale = 0x5A5A;
constexpr u64 k32 = 0xFFFFFFFFull, k64 = ~0ull;

using CodeModeTest = DeliveryFixture;

TEST_F(CodeModeTest, RipMaskFollowsEveryChangeOfCodeMode) {
    struct Case {
        const char* name;
        std::function<void(CodeModeTest&)> setup;
        std::function<bool()> change;
        u64 mask;
        i32 subMode;
    };
    const Case cases[] = {
        {"far JMP from compatibility code to 64-bit code", [](CodeModeTest& t) { t.Long(-1, 0); },
         [] { return X86JmpFar(kCode64, 0x2000, 0); }, k64, 1},
        {"far JMP from 64-bit code to compatibility code", [](CodeModeTest& t) { t.Long(1, 0); },
         [] { return X86JmpFar(kCompat0, 0x2000, 0); }, k32, -1},
        {"far JMP within legacy protected mode", [](CodeModeTest& t) { t.Protected(0); },
         [] { return X86JmpFar(kCode0, 0x2000, 0); }, k32, 0},
        {"INT from compatibility code to a 64-bit handler",
         [](CodeModeTest& t) {
             t.Long(-1, 0);
             PutIdt(0x30, Gate64(kIntGate64, kCode64, 0xFFFF'FFFF'8000'1000ull, 0));
         },
         [] {
             u64 cycles = 0;
             return X86DeliverInterrupt(0x30, &cycles, SourceSoftware, -1, 0);
         },
         k64, 1},
        {"CR0.PG cleared in compatibility code leaves long mode", [](CodeModeTest& t) { t.Long(-1, 0); },
         [] { return X86WriteCr0(static_cast<u32>(X86Cr0) & 0x7FFFFFFF, 0); }, k32, 0},
        {"CR0.PE cleared: real mode", [](CodeModeTest& t) { t.Protected(0); },
         [] { return X86WriteCr0(static_cast<u32>(X86Cr0) & 0x7FFFFFFE, 0); }, k32, 0},
        {"a task switch by far JMP to a TSS",
         [](CodeModeTest& t) {
             t.Protected(0);
             TargetTask(kTss32);
         },
         [] { return X86JmpFar(kTaskTss, 0, 0); }, k32, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setup(*this);
        X86RipMask = kStale;
        ASSERT_TRUE(c.change()) << TopVector() << " " << TopCode();
        EXPECT_EQ(X86LongSubMode, c.subMode);
        EXPECT_EQ(X86RipMask, c.mask);
    }
}

}  // namespace
