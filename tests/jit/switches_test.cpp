// The translator's debug settings: the processor's "JitDisable" list,
// applied when the processor starts, with the names the README gives for
// it, the log mode, which prints every block the chain builder completes as
// its guest instructions beside its host bytes, and perf's map of the same
// blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cpu/core/code_cache.h"
#include "cpu/interp/guest_machine.h"
#include "foundation/settings.h"
#include "jit/cache/block_log.h"
#include "jit/cache/chain_builder.h"
#include "jit/cache/code_buffer.h"
#include "jit/cache/perf_map.h"
#include "jit/cache/start.h"
#include "jit/onebyte/driver.h"
#include "jit/speed/links.h"
#include "jit/switches.h"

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
        JitSetPerfMap(nullptr);
    }
    std::unique_ptr<CGuestMachine> machine;
};

// A stream in memory and what it holds once closed.
struct MemoryStream {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&text, &size);
    std::string Close() {
        std::fclose(file);
        std::string out(text, size);
        std::free(text);
        return out;
    }
};

// The real-mode loop of the log test below: MOV CX,3; loop: ADD AX,BX;
// XOR DX,AX; DEC CX; JNZ loop; CLI; HLT, at 0000:1100, run to its HLT.
void RunRealModeLoop(CGuestMachine& m) {
    constexpr u32 kCode = 0x1100;
    const std::vector<u8> code = {0xB9, 0x03, 0x00, 0x01, 0xD8, 0x31, 0xC2, 0x49, 0x75, 0xF9, 0xFA, 0xF4};
    ASSERT_TRUE(m.Enter(guest::Mode::Real, kCode, 0x8000));
    m.Load(kCode, code);
    EXPECT_EQ(m.RunUntilHalt(1000), CGuestMachine::Stop::Halted);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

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
    MemoryStream log;
    ASSERT_NE(log.file, nullptr);
    JitSetBlockLog(log.file);
    RunRealModeLoop(*machine);
    JitSetBlockLog(nullptr);
    const std::string out = log.Close();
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

// One map line per block the log shows, in perf's "START SIZE name" form:
// the host range inside the code buffer's exec view, named by the block's
// guest address (CS 0: the linear address is the offset), its code size and
// its chain's head. With the branch class off the loop's first block is its
// ADD, XOR and DEC at 1103h, a chain of its own. Each chain's seat, where
// its direct links enter, has a line of its own ("zan16 seat chain HEAD")
// for the bytes in front of the chain's first block. The jitdump has the same
// blocks in jitdump's layout (a 40-byte header "JiTD", version 1, machine
// 62; each code load record: id 0, its size, a time, pid, tid, vma, code
// address, code size, index, the name and its NUL, then the code bytes),
// the bytes those of the exec view.
TEST_F(Switches, ThePerfMapNamesEachBlocksHostRangeByItsGuestAddress) {
    machine = guest::StartMachine();
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(JitTranslatorOn, 1);
    ASSERT_TRUE(JitSetDisabled("branch"));
    MemoryStream log, map, dump;
    JitSetBlockLog(log.file);
    JitSetPerfMap(map.file, dump.file);
    RunRealModeLoop(*machine);
    JitSetBlockLog(nullptr);
    JitSetPerfMap(nullptr);
    const std::string logText = log.Close();
    const std::string mapText = map.Close();
    const std::string dumpBytes = dump.Close();
    const u64 execStart = reinterpret_cast<u64>(JitStartBuffer().ExecBase());
    const u64 execEnd = execStart + JitStartBuffer().Size();
    std::istringstream lines(mapText);
    std::string line;
    size_t count = 0;
    std::set<std::string> shared;
    // Blocks by their first host byte; seats by their last byte's next,
    // with the name of the block that must start there.
    std::map<u64, std::string> blocks;
    std::map<u64, std::string> seats;
    std::vector<std::string> colds;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string start, size, name;
        fields >> start >> size;
        std::getline(fields >> std::ws, name);
        const u64 from = std::stoull(start, nullptr, 16);
        const u64 bytes = std::stoull(size, nullptr, 16);
        EXPECT_GT(bytes, 0u) << line;
        EXPECT_GE(from, execStart) << line;
        EXPECT_LE(from + bytes, execEnd) << line;
        // The routines chains share, named once each, and the blocks.
        if (name.rfind("zan shared ", 0) == 0) {
            EXPECT_TRUE(shared.insert(name).second) << line;
            continue;
        }
        // A chain's seat: in front of its first block.
        const std::string seat = "zan16 seat chain ";
        if (name.rfind(seat, 0) == 0) {
            EXPECT_EQ(bytes, kJitSeatBytes) << line;
            const std::string head = name.substr(seat.size());
            seats[from + bytes] = "zan16 " + head + " chain " + head;
            continue;
        }
        // A block's cold paths, named as the block with "cold".
        const std::string cold = "zan16 cold ";
        if (name.rfind(cold, 0) == 0) {
            colds.push_back("zan16 " + name.substr(cold.size()));
            continue;
        }
        ++count;
        EXPECT_EQ(name.rfind("zan16 ", 0), 0u) << line;
        blocks[from] = name;
    }
    for (const std::string& c : colds) {
        EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(), [&](const auto& b) { return b.second == c; }))
            << c << "\n" << mapText;
    }
    EXPECT_FALSE(seats.empty()) << mapText;
    for (const auto& [end, head] : seats) {
        const auto block = blocks.find(end);
        ASSERT_NE(block, blocks.end()) << head << "\n" << mapText;
        EXPECT_EQ(block->second, head) << mapText;
    }
    EXPECT_EQ(shared, (std::set<std::string>{"zan shared gate", "zan shared link routine", "zan shared link routine 64",
                                             "zan shared direct link slow path", "zan shared site link slow path"}))
        << mapText;
    EXPECT_GT(count, 0u) << mapText;
    EXPECT_EQ(count, Count(logText, "[JIT] block of")) << mapText << logText;
    EXPECT_NE(mapText.find(" zan16 1103 chain 1103\n"), std::string::npos) << mapText;

    auto u32At = [&](size_t at) {
        u32 v = 0;
        std::memcpy(&v, dumpBytes.data() + at, 4);
        return v;
    };
    auto u64At = [&](size_t at) {
        u64 v = 0;
        std::memcpy(&v, dumpBytes.data() + at, 8);
        return v;
    };
    ASSERT_GE(dumpBytes.size(), 40u);
    EXPECT_EQ(dumpBytes.substr(0, 4), "DTiJ");  // 4A695444h, little-endian
    EXPECT_EQ(u32At(4), 1u);
    EXPECT_EQ(u32At(8), 40u);
    EXPECT_EQ(u32At(12), 62u);
    EXPECT_EQ(u32At(20), static_cast<u32>(getpid()));
    std::istringstream again(mapText);
    size_t at = 40, records = 0;
    while (at < dumpBytes.size()) {
        ASSERT_LE(at + 56, dumpBytes.size());
        const u32 size = u32At(at + 4);
        ASSERT_LE(at + size, dumpBytes.size());
        EXPECT_EQ(u32At(at), 0u);
        const u64 vma = u64At(at + 24), address = u64At(at + 32), bytes = u64At(at + 40);
        EXPECT_EQ(vma, address);
        EXPECT_EQ(u64At(at + 48), records);
        const std::string name(dumpBytes.c_str() + at + 56);
        EXPECT_EQ(size, 56 + name.size() + 1 + bytes);
        // The map's line of the same block.
        std::getline(again, line);
        char expected[128];
        std::snprintf(expected, sizeof expected, "%llx %llx %s", static_cast<unsigned long long>(address),
                      static_cast<unsigned long long>(bytes), name.c_str());
        EXPECT_EQ(line, expected);
        ASSERT_GE(address, execStart);
        ASSERT_LE(address + bytes, execEnd);
        EXPECT_EQ(std::memcmp(dumpBytes.data() + at + 56 + name.size() + 1, reinterpret_cast<const void*>(address),
                              bytes),
                  0)
            << name;
        at += size;
        ++records;
    }
    EXPECT_EQ(records, count + shared.size() + seats.size() + colds.size());
}

// ZAN_JIT_PERF_MAP writes /tmp/perf-PID.map and /tmp/jit-PID.dump, the
// dump mapped readable and executable (how perf record sees it); without
// the variable no file is made.
TEST_F(Switches, ThePerfMapFileIsWrittenOnlyUnderItsVariable) {
    const std::string path = JitPerfMapPath();
    EXPECT_EQ(path, "/tmp/perf-" + std::to_string(getpid()) + ".map");
    const std::string dumpPath = JitDumpPath();
    EXPECT_EQ(dumpPath, "/tmp/jit-" + std::to_string(getpid()) + ".dump");
    std::remove(path.c_str());
    std::remove(dumpPath.c_str());
    unsetenv("ZAN_JIT_PERF_MAP");
    JitApplyEnvironmentSwitches();
    machine = guest::StartMachine();
    ASSERT_NE(machine, nullptr);
    ASSERT_EQ(JitTranslatorOn, 1);
    RunRealModeLoop(*machine);
    EXPECT_FALSE(JitPerfMapOn());
    EXPECT_EQ(std::fopen(path.c_str(), "r"), nullptr);
    EXPECT_EQ(std::fopen(dumpPath.c_str(), "r"), nullptr);

    setenv("ZAN_JIT_PERF_MAP", "1", 1);
    JitApplyEnvironmentSwitches();
    unsetenv("ZAN_JIT_PERF_MAP");
    EXPECT_TRUE(JitPerfMapOn());
    machine.reset();
    JitStartBuffer().Close();
    machine = guest::StartMachine();
    ASSERT_NE(machine, nullptr);
    RunRealModeLoop(*machine);
    bool dumpMapped = false;
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    ASSERT_NE(maps, nullptr);
    char mapping[512];
    while (std::fgets(mapping, sizeof mapping, maps) != nullptr) {
        // "START-END PERMS ...": the permissions after the first space.
        if (std::strstr(mapping, dumpPath.c_str()) != nullptr)
            dumpMapped = std::strncmp(mapping + std::strcspn(mapping, " ") + 1, "r-x", 3) == 0;
    }
    std::fclose(maps);
    EXPECT_TRUE(dumpMapped);
    JitSetPerfMap(nullptr);
    std::FILE* d = std::fopen(dumpPath.c_str(), "r");
    ASSERT_NE(d, nullptr);
    char magic[4] = {};
    EXPECT_EQ(std::fread(magic, 1, 4, d), 4u);
    std::fclose(d);
    std::remove(dumpPath.c_str());
    EXPECT_EQ(std::string(magic, 4), "DTiJ");
    std::FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    for (char buffer[256]; std::fgets(buffer, sizeof buffer, f) != nullptr;) text += buffer;
    std::fclose(f);
    std::remove(path.c_str());
    EXPECT_NE(text.find(" zan shared link routine\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" zan16 "), std::string::npos) << text;
}

}  // namespace
