// One instruction at a time through the interpreter on the guest machine,
// for the two-byte map: an entry state, the bytes at kCode, the cycles
// charged and what is pending afterwards. The model state is process-wide:
// every test starts from the default model and gets it back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cpu/interp/map0f_group9.h"
#include "cpu/models/catalogue.h"
#include "guest_machine.h"

namespace map0f {

using guest::Mode;
using Bytes = std::vector<u8>;

inline constexpr u32 kCode = 0x7C00;
inline constexpr u32 kStack = 0x7000;
inline constexpr u32 kData = 0x2000;

class Map0FTest : public ::testing::Test {
protected:
    void SetUp() override {
        CpuModelCode = kX86DefaultModelCode;
        machine = guest::StartMachine();
        ASSERT_TRUE(machine);
    }
    void TearDown() override {
        JitFlagClassRecording = 0;
        JitCurEntry = nullptr;
        X86SetEntropySource(nullptr);
        CpuModelCode = kX86DefaultModelCode;
    }

    // The entry state of mode on model (reset, so the identity and the MSRs
    // are the model's).
    void Enter(Mode mode, u32 model = kX86DefaultModelCode) {
        CpuModelCode = model;
        machine->Enter(mode, kCode, kStack);
        ASSERT_EQ(X86CpuMode, mode == Mode::Real ? 0u : 1u);
        ASSERT_EQ(X86LongSubMode, mode == Mode::Long64 ? 1 : 0);
    }
    // 32-bit code in long mode.
    void EnterCompatibility(u32 model = kX86DefaultModelCode) {
        Enter(Mode::Long64, model);
        ASSERT_TRUE(X86LoadCodeSegmentProt(X86SegCs, guest::kCode32));
        ASSERT_EQ(X86LongSubMode, -1);
    }

    // The instruction at at (CS-relative) as the runner calls it; the
    // cycles charged.
    i32 Run(const Bytes& code, CodeCacheEntry* entry = nullptr, u64 at = kCode) {
        machine->Load(X86SegCs.Base + at, code);
        JitCurEntry = entry;
        X86Rip = at;
        X86ResetPendingExceptions();
        X86InstructionAborted = 0;
        X86Executing = 1;
        CpuCycleBudget = 100000;
        X86InterpretInstruction();
        X86Executing = 0;
        return 100000 - CpuCycleBudget;
    }
    static i32 Pending() { return X86PendingExceptionStack.topVector; }
    static u32 ErrorCode() { return X86PendingExceptionStack.topErrorCode; }
    // The instruction completed: nothing pending, RIP past its bytes.
    void ExpectCompleted(const Bytes& code, u64 at = kCode) {
        EXPECT_EQ(Pending(), -1);
        EXPECT_EQ(X86Rip, at + code.size());
    }

    std::unique_ptr<guest::CGuestMachine> machine;
};

}  // namespace map0f
