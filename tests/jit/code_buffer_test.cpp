// The code buffer's two views, the W^X rule over the whole process, the
// entry into generated code and its ABI checks, and the placement checks
// CPU start makes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "cpu/core/state.h"
#include "jit/cache/code_buffer.h"
#include "jit/cache/enter.h"
#include "jit/emit/emitter.h"

using namespace jit;

namespace {

class CodeBufferTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(buffer_.Open(64 * 1024)); }
    void TearDown() override { JitForceLahfLmAbsent(false); }

    // Emits with `body`, ends with RET, serializes; the exec address.
    template <typename F>
    const void* Build(F body, size_t at = 0) {
        Emitter e(buffer_, at, buffer_.Size());
        body(e);
        e.Ret();
        EXPECT_TRUE(e.Finish());
        CodeBuffer::Serialize();
        return buffer_.ExecBase() + at;
    }

    CodeBuffer buffer_;
};

TEST_F(CodeBufferTest, TwoViewsOfOneFileBelowTwoGigabytes) {
    EXPECT_NE(buffer_.ViewDistance(), 0);
    EXPECT_LE(buffer_.ExecAddress(buffer_.Size()), 0x80000000ull);
    EXPECT_GE(buffer_.Size(), 64u * 1024u);
    buffer_.StoreByte(100, 0x5A);
    EXPECT_EQ(buffer_.ExecBase()[100], 0x5A);  // the store shows through the exec view
    EXPECT_EQ(buffer_.Load(100), 0x5A);
}

// The process's own map list: no mapping is writable and executable, the
// exec view is r-x and shared.
TEST_F(CodeBufferTest, NoMappingIsWritableAndExecutable) {
    std::ifstream maps("/proc/self/maps");
    ASSERT_TRUE(maps.good());
    std::string line;
    bool sawExecView = false;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range, perms;
        in >> range >> perms;
        EXPECT_FALSE(perms[1] == 'w' && perms[2] == 'x') << line;
        const u64 start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        if (start == reinterpret_cast<u64>(buffer_.ExecBase())) {
            sawExecView = true;
            EXPECT_EQ(perms, "r-xs") << line;
        }
    }
    EXPECT_TRUE(sawExecView);
}

TEST_F(CodeBufferTest, AStoreThroughTheExecViewFaults) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    u8* exec = const_cast<u8*>(buffer_.ExecBase());
    EXPECT_DEATH({ *reinterpret_cast<volatile u8*>(exec + 8) = 1; }, "");
}

// With the debug guard the write view is writable only inside the buffer's
// own writers.
TEST_F(CodeBufferTest, GuardedWriteViewFaultsOutsideItsWriters) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    buffer_.SetGuardWrites(true);
    buffer_.StoreByte(3, 0x90);
    buffer_.Fill(4, 0xC3, 2);
    EXPECT_EQ(buffer_.ExecBase()[3], 0x90);
    EXPECT_EQ(buffer_.ExecBase()[5], 0xC3);
    u8* write = buffer_.WriteViewForTest();
    EXPECT_DEATH({ *reinterpret_cast<volatile u8*>(write + 8) = 1; }, "");
    buffer_.SetGuardWrites(false);
    write[8] = 1;
    EXPECT_EQ(buffer_.ExecBase()[8], 1);
}

TEST_F(CodeBufferTest, GeneratedCodeRunsAndRewritesRunAfterSerializing) {
    g_x86.JitScratchQword = 0;
    const void* code = Build([](Emitter& e) { e.MovImm(JIT_CELL(JitScratchQword), 8, 0x1234); });
    JitEnter(code);
    EXPECT_EQ(g_x86.JitScratchQword, 0x1234u);
    // Rewrite the same bytes: the serializing step makes the new code run.
    Build([](Emitter& e) { e.MovImm(JIT_CELL(JitScratchQword), 8, -7); });
    JitEnter(code);
    EXPECT_EQ(g_x86.JitScratchQword, static_cast<u64>(-7));
}

// The debug entry sees each callee-saved register a template breaks, and
// puts it back so the test survives.
// Generated code may hold guest registers in RBX, RBP and R12-R15: the
// entry gives the caller its own back.
TEST_F(CodeBufferTest, EntryPutsBackTheCalleeSavedRegistersTheCodeChanges) {
    EXPECT_TRUE(JitEnterDebug(Build([](Emitter& e) {
        e.MovImm(reg::rax, 1);
        e.MovImm(Q(11), 2);
        e.Pushfq();
        e.Pop(reg::rcx);
    })));
    for (u8 r : {u8(3), u8(5), u8(12), u8(13), u8(14), u8(15)}) {
        EXPECT_TRUE(JitEnterDebug(Build([r](Emitter& e) { e.Add(Q(r), 8, 1); }))) << int(r);
    }
    EXPECT_TRUE(JitEnterDebug(Build([](Emitter& e) {
        for (u8 r : {u8(3), u8(5), u8(12), u8(13), u8(14), u8(15)}) e.MovImm(Q(r), -1);
    })));
    EXPECT_TRUE(JitEnterDebug(Build([](Emitter&) {})));
}

// Generated code runs at RSP = 0 (mod 16), so a routine it calls starts
// at RSP = 8 (mod 16), as a SysV function expects.
TEST_F(CodeBufferTest, RoutinesStartAtSysVAlignment) {
    g_jitProbeRsp = 0;
    ASSERT_TRUE(JitEnterDebug(Build([](Emitter& e) { e.Call(reinterpret_cast<Routine>(&JitProbeStackAtEntry)); })));
    EXPECT_NE(g_jitProbeRsp, 0u);
    EXPECT_EQ(g_jitProbeRsp % 16, 8u);
}

TEST_F(CodeBufferTest, PlacementChecks) {
    const char* reason = nullptr;
    EXPECT_TRUE(JitStateCellsBelowLowLimit());
    EXPECT_TRUE(JitExecViewBelowLowLimit(buffer_));
    EXPECT_TRUE(JitRoutinesInReach(buffer_));
    if (!JitHostHasLahfLm()) GTEST_SKIP() << "host without LAHF_LM";
    EXPECT_TRUE(JitPlacementAllows(buffer_, &reason));
    EXPECT_EQ(reason, nullptr);
    JitForceLahfLmAbsent(true);
    EXPECT_FALSE(JitPlacementAllows(buffer_, &reason));
    ASSERT_NE(reason, nullptr);
    EXPECT_NE(std::string(reason).find("LAHF"), std::string::npos);
    JitForceLahfLmAbsent(false);
    CodeBuffer closed;
    EXPECT_FALSE(JitPlacementAllows(closed, &reason));
    EXPECT_FALSE(JitExecViewBelowLowLimit(closed));
}

}  // namespace
