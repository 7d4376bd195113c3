// The translator's debug settings: the processor's "JitDisable" list,
// applied when the processor starts, with the names the README gives for
// it, and the log mode, which prints every block the chain builder
// completes as its guest instructions beside its host bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cpu/core/code_cache.h"
#include "cpu/interp/guest_machine.h"
#include "foundation/settings.h"
#include "jit/cache/block_log.h"
#include "jit/cache/chain_builder.h"
#include "jit/cache/code_buffer.h"
#include "jit/cache/start.h"
#include "jit/onebyte/driver.h"
#include "jit/onebyte/switches.h"

using namespace jit;
using guest::CGuestMachine;

namespace {

std::string ConsoleText(CGuestMachine& m) {
    std::string all;
    for (int i = 0; i < m.console.GetLineCount(); ++i) {
        common::CNarrowString line;
        u32 colour = 0;
        if (m.console.GetLine(i, &line, &colour)) all += std::string(line.GetNarrowText()) + "\n";
    }
    return all;
}

// A guest machine whose processor gets the setting before it starts.
std::unique_ptr<CGuestMachine> StartWith(const char* jitDisable) {
    auto m = std::make_unique<CGuestMachine>();
    if (!m->BuildDevices()) return nullptr;
    m->cpu->jitDisable = common::CNarrowString(jitDisable);
    int info = 0;
    if (!m->Start(&info)) return nullptr;
    return m;
}

// The README's item on the setting names every switch the list takes, in
// the table's order: the backquoted words of that item but the variables
// and "all".
TEST(SwitchNames, TheReadmeNamesEverySwitch) {
    std::ifstream in(ZAN_README);
    ASSERT_TRUE(in) << ZAN_README;
    const std::string readme((std::istreambuf_iterator<char>(in)), {});
    const size_t at = readme.find("\"JitDisable\"\n  setting");
    ASSERT_NE(at, std::string::npos);
    const size_t end = readme.find("\n\n", at);
    const std::string item = readme.substr(at, end - at);
    std::vector<std::string> named;
    for (size_t open = item.find('`'); open != std::string::npos; open = item.find('`', open + 1)) {
        const size_t close = item.find('`', open + 1);
        ASSERT_NE(close, std::string::npos);
        const std::string word = item.substr(open + 1, close - open - 1);
        if (word != "all" && word.rfind("ZAN_", 0) != 0) named.push_back(word);
        open = close;
    }
    const std::vector<std::string_view> names = JitSwitchNames();
    EXPECT_EQ(named, std::vector<std::string>(names.begin(), names.end()));
}

class Switches : public ::testing::Test {
protected:
    void SetUp() override {
        JitInstallStartCheck();
        JitInstallOneByteTranslator();
        JitSetDisabled("");
    }
    void TearDown() override {
        machine.reset();
        JitSetDisabled("");
        JitSetBlockStep(nullptr);
        JitSetDisableList(nullptr);
        JitSetStartCheck(nullptr);
        JitStartBuffer().Close();
        JitSetBlockLog(nullptr);
    }
    std::unique_ptr<CGuestMachine> machine;
};

TEST_F(Switches, TheSettingIsBoundOnlyWithEverySetting) {
    emu::CX86Cpu cpu;
    common::CSettingsRegistry all, enabledOnly;
    ASSERT_TRUE(cpu.RegisterSettings(&all, false));
    ASSERT_TRUE(cpu.RegisterSettings(&enabledOnly, true));
    EXPECT_NE(all.GetEntry(common::CNarrowString("JitDisable")), nullptr);
    EXPECT_EQ(enabledOnly.GetEntry(common::CNarrowString("JitDisable")), nullptr);
}

TEST_F(Switches, StartAppliesTheListAndNamesAnUnknownSwitch) {
    machine = StartWith("stack, bogus,lookahead");
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(JitTranslatorOn, 1);
    EXPECT_TRUE(JitClassDisabled(JitClass::Stack));
    EXPECT_FALSE(JitClassDisabled(JitClass::Alu));
    EXPECT_FALSE(JitClassDisabled(JitClass::Branch));
    EXPECT_NE(ConsoleText(*machine).find("CPU: \"JitDisable\" names no switch \"bogus\""), std::string::npos)
        << ConsoleText(*machine);
}

TEST_F(Switches, AnEmptySettingKeepsTheSwitchesAsTheyWere) {
    ASSERT_TRUE(JitSetDisabled("branch"));
    machine = StartWith("");
    ASSERT_NE(machine, nullptr);
    EXPECT_TRUE(JitClassDisabled(JitClass::Branch));
    EXPECT_EQ(ConsoleText(*machine).find("JitDisable"), std::string::npos);
}

TEST_F(Switches, WithTheTranslatorOffNothingIsApplied) {
    JitSetTranslatorAllowed(false);
    machine = StartWith("alu");
    JitSetTranslatorAllowed(true);
    ASSERT_NE(machine, nullptr);
    EXPECT_EQ(JitTranslatorOn, 0);
    EXPECT_FALSE(JitClassDisabled(JitClass::Alu));
}

// The log of a real-mode loop: MOV CX,3; loop: ADD AX,BX; XOR DX,AX; DEC CX;
// JNZ loop; CLI; HLT. With the branch class off its first block is the
// five bytes of ADD, XOR and DEC: the conditional jump ends it.
TEST_F(Switches, TheLogShowsEachBlocksGuestInstructionsBesideItsHostBytes) {
    machine = guest::StartMachine();
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(JitTranslatorOn, 1);
    ASSERT_TRUE(JitSetDisabled("branch"));
    char* text = nullptr;
    size_t size = 0;
    std::FILE* log = open_memstream(&text, &size);
    ASSERT_NE(log, nullptr);
    JitSetBlockLog(log);
    constexpr u32 kCode = 0x1100;
    const std::vector<u8> code = {0xB9, 0x03, 0x00, 0x01, 0xD8, 0x31, 0xC2, 0x49, 0x75, 0xF9, 0xFA, 0xF4};
    ASSERT_TRUE(machine->Enter(guest::Mode::Real, kCode, 0x8000));
    machine->Load(kCode, code);
    EXPECT_EQ(machine->RunUntilHalt(1000), CGuestMachine::Stop::Halted);
    JitSetBlockLog(nullptr);
    std::fclose(log);
    const std::string out(text, size);
    std::free(text);
    const size_t block = out.find("[JIT] block of 5 guest bytes");
    ASSERT_NE(block, std::string::npos) << out;
    const size_t add = out.find("ADD AX,BX", block);
    const size_t xr = out.find("XOR DX,AX", block);
    const size_t dec = out.find("DEC CX", block);
    const size_t host = out.find("[JIT]   +0000:", block);
    EXPECT_NE(add, std::string::npos) << out;
    EXPECT_LT(add, xr) << out;
    EXPECT_LT(xr, dec) << out;
    EXPECT_LT(dec, host) << out;
    // The address column: CS:IP of the ADD in real mode (CS 0).
    EXPECT_NE(out.find("0000:1103", block), std::string::npos) << out;
}

}  // namespace
