// Rarely run paths in the emitter's cold stream: the hot bytes fall
// through with no jump, the cold bytes land right below the cold end, and
// every displacement in them (cells, calls, the branches between the two
// streams) is measured from where they finally lie. Expected addresses are
// counted by hand from the instruction lengths of the SDM's encodings and
// read back by objdump; the code also runs, taking each path.
#include <gtest/gtest.h>

#include "jit/cache/code_buffer.h"
#include "jit/cache/enter.h"
#include "jit/emit/emitter.h"
#include "tests/jit/disasm.h"

using namespace jit;

namespace {

u64 s_calls = 0;
void CountCall() noexcept { ++s_calls; }

constexpr size_t kColdEnd = 0x1000;

class ColdPathsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(buffer_.Open(1 << 20)); }

    // cmp byte [flag], 0 (7 bytes); jne slow (6); mov dword [value], 1
    // (10); rejoin: ret. Cold: mov qword [value], 2 (11); call (5); jmp
    // rejoin (5).
    void EmitTestAndSlowPath(Emitter& e) {
        const Label slow = e.NewLabel(), rejoin = e.NewLabel();
        e.Cmp(Rm(kFlag), 1, 0);
        e.Jcc(Cond::Ne, slow, Reach::Near);
        e.MovImm(Rm(kValue), 4, 1);
        e.BeginCold(rejoin);
        e.Bind(slow);
        e.MovImm(Rm(kValue), 8, 2);
        e.Call(AsRoutine(&CountCall));
        e.EndCold(rejoin);
        e.Bind(rejoin);
    }

    const Cell kFlag = JIT_CELL(JitScratchQword);
    const Cell kValue = JIT_CELL(X86Operand.linear);
    CodeBuffer buffer_;
};

TEST_F(ColdPathsTest, HotBytesFallThroughAndColdBytesEndAtTheColdEnd) {
    Emitter e(buffer_, 0, kColdEnd - 1, kColdEnd);
    EmitTestAndSlowPath(e);
    e.Ret();
    ASSERT_FALSE(e.Failed());
    ASSERT_TRUE(e.Finish());
    const size_t hotBytes = 7 + 6 + 10 + 1, coldBytes = 11 + 5 + 5;
    ASSERT_EQ(e.Position(), hotBytes);
    ASSERT_EQ(e.ColdBytes(), coldBytes);
    const u64 base = buffer_.ExecAddress(0);
    const u64 cold = buffer_.ExecAddress(kColdEnd - coldBytes);

    const auto hot = Disassemble(buffer_, 0, hotBytes);
    ASSERT_EQ(hot.size(), 4u);
    EXPECT_EQ(hot.at(base).text, "cmp BYTE PTR " + CellText(kFlag) + ",0x0");
    EXPECT_EQ(hot.at(base + 7).text, "jne TARGET");
    EXPECT_EQ(hot.at(base + 7).target, cold);
    EXPECT_EQ(hot.at(base + 13).text, "mov DWORD PTR " + CellText(kValue) + ",0x1");
    EXPECT_EQ(hot.at(base + 23).text, "ret");

    const auto slow = Disassemble(buffer_, kColdEnd - coldBytes, kColdEnd);
    ASSERT_EQ(slow.size(), 3u);
    EXPECT_EQ(slow.at(cold).text, "mov QWORD PTR " + CellText(kValue) + ",0x2");
    EXPECT_EQ(slow.at(cold + 11).text, "call TARGET");
    EXPECT_EQ(slow.at(cold + 11).target, reinterpret_cast<u64>(&CountCall));
    EXPECT_EQ(slow.at(cold + 16).text, "jmp TARGET");
    EXPECT_EQ(slow.at(cold + 16).target, base + 23);  // the rejoin: the RET
}

TEST_F(ColdPathsTest, EachPathRunsFromWhereItLies) {
    Emitter e(buffer_, 0, kColdEnd - 1, kColdEnd);
    EmitTestAndSlowPath(e);
    e.Ret();
    ASSERT_TRUE(e.Finish());
    CodeBuffer::Serialize();
    const void* code = reinterpret_cast<const void*>(buffer_.ExecAddress(0));
    struct Row {
        u64 flag, value, calls;
    };
    for (const Row& row : {Row{0, 1, 0}, Row{1, 2, 1}}) {
        g_x86.JitScratchQword = row.flag;
        g_x86.X86Operand.linear = 0;
        s_calls = 0;
        JitEnter(code);
        EXPECT_EQ(g_x86.X86Operand.linear, row.value) << "flag " << row.flag;
        EXPECT_EQ(s_calls, row.calls) << "flag " << row.flag;
    }
}

TEST_F(ColdPathsTest, WithoutAColdEndThePathStaysInLineBehindAJump) {
    Emitter e(buffer_, 0, kColdEnd);
    EmitTestAndSlowPath(e);
    e.Ret();
    ASSERT_TRUE(e.Finish());
    EXPECT_EQ(e.ColdBytes(), 0u);
    // The hit, a jmp to the rejoin (5), the slow path, the RET.
    const u64 base = buffer_.ExecAddress(0);
    const auto lines = Disassemble(buffer_, 0, e.Position());
    ASSERT_EQ(e.Position(), 7u + 6 + 10 + 5 + 11 + 5 + 1);
    EXPECT_EQ(lines.at(base + 23).text, "jmp TARGET");
    EXPECT_EQ(lines.at(base + 23).target, base + 44);
    EXPECT_EQ(lines.at(base + 7).target, base + 28);
}

TEST_F(ColdPathsTest, RewindDropsTheColdPathsBegunAfterIt) {
    Emitter e(buffer_, 0, kColdEnd - 1, kColdEnd);
    EmitTestAndSlowPath(e);
    const size_t kept = e.Position();
    // A second test and slow path given up: its cold bytes go too.
    EmitTestAndSlowPath(e);
    ASSERT_EQ(e.ColdBytes(), 42u);
    e.Rewind(kept);
    EXPECT_EQ(e.Position(), kept);
    EXPECT_EQ(e.ColdBytes(), 21u);
    // Given up inside its cold path.
    const Label slow = e.NewLabel(), rejoin = e.NewLabel();
    e.Cmp(Rm(kFlag), 1, 0);
    e.Jcc(Cond::Ne, slow, Reach::Near);
    e.BeginCold(rejoin);
    e.Bind(slow);
    e.Nop();
    e.Rewind(kept);
    EXPECT_FALSE(e.InCold());
    EXPECT_EQ(e.ColdBytes(), 21u);
    e.Ret();
    ASSERT_TRUE(e.Finish());
    const u64 cold = buffer_.ExecAddress(kColdEnd - 21);
    const auto hot = Disassemble(buffer_, 0, e.Position());
    EXPECT_EQ(hot.at(buffer_.ExecAddress(7)).target, cold);
    const auto slowLines = Disassemble(buffer_, kColdEnd - 21, kColdEnd);
    EXPECT_EQ(slowLines.at(cold + 16).target, buffer_.ExecAddress(kept));
}

TEST_F(ColdPathsTest, AWayOutThatLeavesByItselfTakesNoJumpBack) {
    // Hot: jne out (6), ret (1). Cold: mov dword [value], 3 (10), ret (1).
    Emitter e(buffer_, 0, kColdEnd - 1, kColdEnd);
    const Label out = e.NewLabel(), go = e.NewLabel();
    e.Jcc(Cond::Ne, out, Reach::Near);
    e.BeginCold(go);
    e.Bind(out);
    e.MovImm(Rm(kValue), 4, 3);
    e.Ret();
    e.EndCold(go, false);
    e.Bind(go);
    e.Ret();
    ASSERT_TRUE(e.Finish());
    EXPECT_EQ(e.Position(), 7u);
    ASSERT_EQ(e.ColdBytes(), 11u);
    const auto slow = Disassemble(buffer_, kColdEnd - 11, kColdEnd);
    ASSERT_EQ(slow.size(), 2u);
    EXPECT_EQ(slow.at(buffer_.ExecAddress(kColdEnd - 1)).text, "ret");
    EXPECT_EQ(Disassemble(buffer_, 0, 7).at(buffer_.ExecAddress(0)).target, buffer_.ExecAddress(kColdEnd - 11));
}

// An address taken by LEA names the byte where it finally lies, from
// either stream to the other: a patcher given it writes the right place.
TEST_F(ColdPathsTest, AnAddressTakenAcrossTheStreamsIsWhereTheByteLies) {
    // Hot: site: jne out (6), lea r9, [rip+back] (7), ret (1). Cold:
    // out: lea rax, [rip+site] (7), back: ret (1).
    Emitter e(buffer_, 0, kColdEnd - 1, kColdEnd);
    const Label site = e.NewLabel(), out = e.NewLabel(), back = e.NewLabel(), go = e.NewLabel();
    e.Bind(site);
    e.Jcc(Cond::Ne, out, Reach::Near);
    e.BeginCold(go);
    e.Bind(out);
    e.Lea(reg::rax, site);
    e.Bind(back);
    e.Ret();
    e.EndCold(go, false);
    e.Bind(go);
    e.Lea(Q(9), back);
    e.Ret();
    ASSERT_TRUE(e.Finish());
    ASSERT_EQ(e.Position(), 14u);
    ASSERT_EQ(e.ColdBytes(), 8u);
    const u64 base = buffer_.ExecAddress(0), cold = buffer_.ExecAddress(kColdEnd - 8);
    const auto hot = Disassemble(buffer_, 0, 14);
    EXPECT_EQ(hot.at(base + 6).text, "lea r9,[rip+REL]");
    EXPECT_EQ(hot.at(base + 6).target, cold + 7);
    const auto slow = Disassemble(buffer_, kColdEnd - 8, kColdEnd);
    EXPECT_EQ(slow.at(cold).text, "lea rax,[rip+REL]");
    EXPECT_EQ(slow.at(cold).target, base);
}

TEST_F(ColdPathsTest, HotAndColdBytesShareTheLimit) {
    // 24 hot bytes and 21 cold ones: 45 fit below a limit of 45, not 44.
    for (const size_t limit : {size_t{45}, size_t{44}}) {
        Emitter e(buffer_, 0, limit, kColdEnd);
        EmitTestAndSlowPath(e);
        e.Ret();
        EXPECT_EQ(e.Failed(), limit == 44) << limit;
        if (limit == 45) {
            EXPECT_EQ(e.Remaining(), 0u);
        }
    }
}

}  // namespace
