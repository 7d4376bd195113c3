// The block step on its own: the driver translates one block of guest code
// whose page an interpreted run has bound, and the test reads what it
// answered (translated, not translated, aborted), the block's length and
// whether the chain may go on.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "cpu/core/code_cache.h"
#include "jit/cache/chain_builder.h"
#include "jit/cache/code_buffer.h"
#include "jit/engines/engines.h"
#include "jit/onebyte/driver.h"
#include "jit/switches.h"
#include "jit/speed/mechanisms.h"
#include "jit/onebyte_runs.h"

namespace block_steps {

inline CodeCacheEntry* EntryAt(u32 physical) {
    CodePageRecord* record = JitFindCodePage(physical);
    return record ? &record->entries[physical & (JitCodePageLimit - 1)] : nullptr;
}

class BlockSteps : public ::testing::Test {
protected:
    // The blocks of the plain code shape: the speed mechanisms off.
    void SetUp() override {
        ASSERT_TRUE(jit::JitSetDisabled(jit::kJitSpeedMechanismsOff));
        machine = engines::StartMachine(engines::Engine::Translated);
        ASSERT_TRUE(machine);
    }
    void TearDown() override {
        engines::StopMachine(machine);
        buffer.Close();
        jit::JitSetDisabled("");
    }

    // Binds the code's page through an interpreted run that jumps over the
    // block (so that none of it runs), then has the driver translate one
    // block at `at` with every byte of the code waiting for translation.
    jit::JitBlock Translate(guest::Mode mode, const onebyte_runs::Bytes& block, u32 at) {
        using onebyte_runs::kCode;
        jit::JitSetBlockStep(nullptr);
        EXPECT_TRUE(machine->Enter(mode, kCode, onebyte_runs::kStack));
        const onebyte_runs::Bytes code =
            onebyte_runs::Cat({{0xEB, static_cast<u8>(block.size())}, block, {0xFA, 0xF4}});
        machine->Load(kCode, code);
        JitCodePos = kJitNoPosition;
        EXPECT_EQ(machine->RunUntilHalt(100000), guest::CGuestMachine::Stop::Halted);
        for (u32 p = kCode; p < kCode + code.size(); ++p) {
            CodeCacheEntry* e = EntryAt(p);
            if (!e) continue;
            e->Handler = JitStubTranslate;
            e->Link = e;
            e->Length = 0;
        }
        EXPECT_TRUE(buffer.IsOpen() || buffer.Open(64 * 1024));
        jit::Emitter e(buffer, 0, buffer.Size());
        jit::JitBlock b;
        b.emit = &e;
        b.firstOfChain = true;
        b.pageOffset = at & (JitCodePageLimit - 1);
        X86Rip = at - X86SegCs.Base;
        JitBlockMayContinue = 1;
        JitCurEntry = EntryAt(at);
        JitChainCodeStart = const_cast<u8*>(buffer.ExecBase());
        // As the chain builder starts each block: no bracketed call yet.
        jit::JitForgetBracketedCalls();
        X86Executing = 1;
        jit::JitTranslateBlock(b);
        X86Executing = 0;
        b.emit = nullptr;
        return b;
    }

    std::unique_ptr<guest::CGuestMachine> machine;
    jit::CodeBuffer buffer;
};

}  // namespace block_steps
