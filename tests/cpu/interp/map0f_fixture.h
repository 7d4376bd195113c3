// One instruction at a time through the interpreter on the guest machine,
// for the two-byte map: an entry state, the bytes at kCode, the cycles
// charged and what is pending afterwards. The model state is process-wide:
// every test starts from the default model and gets it back.
#pragma once

#include <memory>

#include "cpu/interp/map0f/map0f_group9.h"
#include "cpu/models/catalogue.h"
#include "instruction_fixture.h"

namespace map0f {

using guest::Mode;
using interp_test::Bytes;

inline constexpr u32 kCode = interp_test::kCode;
inline constexpr u32 kStack = interp_test::kStack;
// Data for memory operands here.
inline constexpr u32 kData = 0x2000;

class Map0FTest : public interp_test::InstructionTest {
protected:
    void SetUp() override {
        CpuModelCode = kX86DefaultModelCode;
        InstructionTest::SetUp();
    }
    void TearDown() override {
        InstructionTest::TearDown();
        JitCurEntry = nullptr;
        X86SetEntropySource(nullptr);
        CpuModelCode = kX86DefaultModelCode;
    }

    // The entry state of mode on model (reset, so the identity and the MSRs
    // are the model's).
    void Enter(Mode mode, u32 model = kX86DefaultModelCode) {
        CpuModelCode = model;
        InstructionTest::Enter(mode);
        ASSERT_EQ(X86CpuMode, mode == Mode::Real ? 0u : 1u);
        ASSERT_EQ(X86LongSubMode, mode == Mode::Long64 ? 1 : 0);
    }
    // 32-bit code in long mode.
    void EnterCompatibility(u32 model = kX86DefaultModelCode) {
        Enter(Mode::Long64, model);
        ASSERT_TRUE(X86LoadCodeSegmentProt(X86SegCs, guest::kCode32));
        ASSERT_EQ(X86LongSubMode, -1);
    }

    // The instruction at at as the runner calls it, with entry as the
    // current code-cache entry; the cycles charged.
    i32 Run(const Bytes& code, CodeCacheEntry* entry = nullptr, u32 at = kCode) {
        machine->Load(at, code);
        JitCurEntry = entry;
        return Execute(at);
    }
    static u32 ErrorCode() { return X86PendingExceptionStack.topErrorCode; }
    // The instruction completed: nothing pending, RIP past its bytes.
    void ExpectCompleted(const Bytes& code, u64 at = kCode) {
        EXPECT_EQ(Pending(), -1);
        EXPECT_EQ(X86Rip, at + code.size());
    }
};

}  // namespace map0f
