// The system groups' run-time checks and run ends: stores of system
// registers translated at CPL 0 and run again at CPL 3 with CR4.UMIP set
// fault as the interpreter faults, storing nothing; LMSW ends its chain.
#include "jit/onebyte_runs.h"

using namespace jit;
using namespace onebyte_runs;

namespace {

constexpr u64 kCr4Umip = 1ull << 11;

class SystemRows : public Runs {
protected:
    void TearDown() override {
        X86Cpl = 0;
        X86Cr4 &= ~kCr4Umip;
        Runs::TearDown();
    }

    // The program run to its halt at CPL 0, then from its start again at
    // CPL 3 with UMIP set and the data cleared, the code cache kept.
    Outcome RunTwice(const Bytes& code, bool translate) {
        Run(Mode::Protected32, code, translate);
        Outcome o{};
        if (HasFailure()) return o;
        if (translate) {
            EXPECT_TRUE(IsHead(kCode + 5)) << "the store was not translated at CPL 0";
        }
        std::memset(machine->Ram() + kData, 0, kDataBytes);
        X86Cpl = 3;
        X86Cr4 |= kCr4Umip;
        X86Rip = X86RestartPc = kCode;
        JitCurEntry = &Entry(kCode);  // not the HLT the first run ended at
        X86Gpr[kRegRax] = entryGpr[kRegRax];
        X86Gpr[kRegRbx] = kData;
        X86Gpr[kRegRsp] = kStack;
        X86Rflags = 0x2;
        JitCodePos = kJitNoPosition;
        CpuLeaveBlockFlag.store(1);
        o.stop = machine->RunUntilHalt(100000, cycleLimit);
        std::memcpy(o.gpr, X86Gpr, sizeof o.gpr);
        o.rflags = X86Rflags;
        o.rip = X86Rip;
        for (u32 k = 0; k < kDataBytes; ++k) o.data.push_back(machine->Get<u8>(kData + k));
        for (u32 k = 0; k < kDataBytes; ++k) o.stack.push_back(machine->Get<u8>(kStack - kDataBytes + k));
        return o;
    }
};

// Without an IDT the #GP(0) ends in a shutdown; the data stays clear.
TEST_F(SystemRows, StoresTranslatedAtCpl0FaultAtCpl3WithUmip) {
    struct Row {
        const char* name;
        Bytes insn;
    };
    const Row rows[] = {
        {"SGDT [EBX]", {0x0F, 0x01, 0x03}},   {"SIDT [EBX+8]", {0x0F, 0x01, 0x4B, 0x08}},
        {"SLDT [EBX]", {0x0F, 0x00, 0x03}},   {"STR [EBX]", {0x0F, 0x00, 0x0B}},
        {"SMSW [EBX]", {0x0F, 0x01, 0x23}},   {"SMSW EAX", {0x0F, 0x01, 0xE0}},
        {"SLDT EAX", {0x0F, 0x00, 0xC0}},     {"66 SMSW [EBX+4]", {0x66, 0x0F, 0x01, 0x63, 0x04}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A nonzero EAX shows a register store that should not happen.
        entryGpr[0] = 0x12345678;
        const Bytes code = Loop(Mode::Protected32, r.insn);
        const Outcome a = RunTwice(code, false);
        const Outcome b = RunTwice(code, true);
        EXPECT_EQ(Diff(a, b), "");
        EXPECT_NE(b.stop, guest::CGuestMachine::Stop::Halted);
        for (u8 v : b.data) ASSERT_EQ(v, 0);
        EXPECT_EQ(b.gpr[0], 0x12345678u);
    }
}

// LMSW ends the chain after its own block; SMSW before it does not.
TEST_F(SystemRows, LmswEndsTheRun) {
    // SMSW EAX; LMSW AX; ADD EDX, EAX in a loop.
    const Bytes code = Loop(Mode::Protected32, {0x0F, 0x01, 0xE0, 0x0F, 0x01, 0xF0, 0x01, 0xC2});
    Compare("SMSW, LMSW", Mode::Protected32, code);
    JitBlock smsw = Translate(kCode + 5);
    EXPECT_EQ(smsw.result, JitBlockResult::Translated);
    EXPECT_EQ(smsw.length, 3);  // LMSW, not first in its block, ends it before
    EXPECT_EQ(JitBlockMayContinue, 1);
    JitBlock lmsw = Translate(kCode + 8);
    EXPECT_EQ(lmsw.result, JitBlockResult::Translated);
    EXPECT_EQ(lmsw.length, 3);
    EXPECT_EQ(JitBlockMayContinue, 0);
}

}  // namespace
