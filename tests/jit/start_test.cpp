// CPU start's one decision whether the translator may run: each failing
// check keeps it off with one console line naming the check, and the CPU
// runs the same program to the same result either way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpu/core/code_cache.h"
#include "cpu/interp/guest_machine.h"
#include "jit/cache/code_buffer.h"
#include "jit/cache/enter.h"
#include "jit/cache/start.h"

using namespace jit;

namespace {

// Puts the start check in place before each test and undoes every override after it. The switches
// are set through free functions and static members, not through a machine, so one left set would
// carry over into the next test.
class StartTest : public ::testing::Test {
protected:
    void SetUp() override { JitInstallStartCheck(); }
    void TearDown() override {
        JitForceLahfLmAbsent(false);
        JitForceExecViewHigh(false);
        CodeBuffer::ForceOpenFailure(false);
        JitSetTranslatorAllowed(true);
        JitSetStartCheck(nullptr);
        // The buffer is reached without a machine, so it is closed here by hand; otherwise a test
        // that ended with the translator on would leave it open for the next.
        JitStartBuffer().Close();
    }
};

// The console's lines, oldest first.
std::vector<std::string> Lines(common::CConsole& console) {
    std::vector<std::string> out;
    for (int i = 0; i < console.GetLineCount(); ++i) {
        common::CNarrowString text;
        u32 colour = 0;
        // An index for which GetLine reports failure is skipped, so the result can be shorter than
        // GetLineCount().
        if (console.GetLine(i, &text, &colour)) out.emplace_back(text.GetNarrowText());
    }
    return out;
}

TEST_F(StartTest, EachFailingCheckKeepsTheTranslatorOffWithOneLine) {
    const struct {
        const char* name;
        bool lahfAbsent, viewsFail, placementHigh, settingOff;
        const char* reason;  // null: on
    } cases[] = {
        {"all checks pass", false, false, false, false, nullptr},
        {"LAHF_LM absent", true, false, false, false, "host lacks LAHF/SAHF in 64-bit mode"},
        {"views not made", false, true, false, false, "no code buffer in two views"},
        {"exec view above 2 GB", false, false, true, false, "code buffer above 2 GB"},
        {"setting off", false, false, false, true, "turned off in the settings"},
        // The first failing check is named.
        {"views and LAHF_LM", true, true, false, false, "no code buffer in two views"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row writes all four switches, the false ones too, because TearDown runs only after
        // the whole table. They must be set before StartMachine, where the decision is made.
        JitForceLahfLmAbsent(c.lahfAbsent);
        CodeBuffer::ForceOpenFailure(c.viewsFail);
        JitForceExecViewHigh(c.placementHigh);
        JitSetTranslatorAllowed(!c.settingOff);

        auto machine = guest::StartMachine();
        ASSERT_NE(machine, nullptr);
        EXPECT_EQ(JitTranslatorOn, c.reason ? 0 : 1);
        // The buffer must be closed whenever the translator is off, even in the LAHF_LM row, where
        // making the views was not forced to fail.
        EXPECT_EQ(JitStartBuffer().IsOpen(), c.reason == nullptr);

        int offLines = 0;
        std::string seen;
        for (const std::string& line : Lines(machine->console)) {
            if (line.find("translator off") == std::string::npos) continue;
            ++offLines;
            seen = line;
        }
        // The last row fails two checks and still expects a count of 1, so reporting must stop at
        // the first failure.
        EXPECT_EQ(offLines, c.reason ? 1 : 0);
        // The guard is needed because std::string::find must not be given a null pointer.
        if (c.reason) {
            EXPECT_NE(seen.find(c.reason), std::string::npos) << seen;
        }
    }
}

TEST_F(StartTest, WithoutTheCheckTheCpuStaysInterpretedSilently) {
    // Takes out the check that SetUp installed, before the machine starts.
    JitSetStartCheck(nullptr);
    auto machine = guest::StartMachine();
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(JitTranslatorOn, 0);
    // Searches for the bare word, so a line announcing the translator as on would fail too.
    for (const std::string& line : Lines(machine->console)) EXPECT_EQ(line.find("translator"), std::string::npos);
}

TEST_F(StartTest, OnOrOffTheProgramRunsToTheSameResult) {
    // MOV AX, 1234h; ADD AX, 0FFFFh; CLI; HLT: AX = 1233h, carry set.
    const std::vector<u8> code = {0xB8, 0x34, 0x12, 0x05, 0xFF, 0xFF, 0xFA, 0xF4};
    for (bool lahfAbsent : {false, true}) {
        SCOPED_TRACE(lahfAbsent ? "off" : "on");
        JitForceLahfLmAbsent(lahfAbsent);
        auto machine = guest::StartMachine();
        ASSERT_NE(machine, nullptr);
        // Proves the two passes really differ in engine setting; without it, equal results could
        // come from the same engine twice.
        EXPECT_EQ(JitTranslatorOn, lahfAbsent ? 0 : 1);
        ASSERT_TRUE(machine->Enter(guest::Mode::Real, 0x1000, 0x8000));
        machine->Load(0x1000, code);
        ASSERT_EQ(machine->RunUntilHalt(1000), guest::CGuestMachine::Stop::Halted);
        // 1234h + FFFFh = 11233h: the low 16 bits stay in AX and the seventeenth becomes the
        // carry, bit 0 of the flags. The cast leaves the register's upper bits out of the
        // comparison.
        EXPECT_EQ(static_cast<u16>(X86Gpr[kRegRax]), 0x1233);
        EXPECT_EQ(X86Rflags & 1, 1u);
    }
}

}  // namespace
