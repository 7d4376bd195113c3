// One guest instruction at a time on the guest machine: the code is loaded
// at kCode and run through the one-byte interpreter as the runner calls it,
// with the pending exception, the cycles charged and the registers to read
// afterwards.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "guest_machine.h"

namespace interp_test {

using guest::Mode;
using Bytes = std::vector<u8>;

inline constexpr u32 kCode = 0x7C00;
inline constexpr u32 kStack = 0x7000;
// Data for memory operands, addressed through RBX.
inline constexpr u32 kData = 0x9000;

// ModRM bytes of the register forms: mod 3, reg and rm.
constexpr u8 RegForm(u32 reg, u32 rm) { return static_cast<u8>(0xC0 | (reg & 7) << 3 | (rm & 7)); }
// [rBX] with the reg field: mod 0, rm 3 (16-bit addressing: rm 7).
constexpr u8 AtBx(u32 reg, bool a16 = false) { return static_cast<u8>((reg & 7) << 3 | (a16 ? 7 : 3)); }

enum : int { RAX = 0, RCX = 1, RDX = 2, RBX = 3, RSP = 4, RBP = 5, RSI = 6, RDI = 7, R8 = 8 };
using Registers = std::vector<std::pair<int, u64>>;

// One instruction with registers before and after: registers not named in
// after keep their values; memory is checked when an address is given.
struct Case {
    const char* name;
    Mode mode;
    Bytes code;
    Registers before;
    Registers after;
    i32 vector = -1;
    u32 memory = 0;
    u64 memoryValue = 0;
    void (*setup)() = nullptr;  // after the entry state
    u32 memoryBytes = 4;
};

class InstructionTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine = guest::StartMachine();
        ASSERT_TRUE(machine);
    }
    void TearDown() override { JitFlagClassRecording = 0; }

    void Enter(Mode mode) {
        machine->Enter(mode, kCode, kStack);
        X86Gpr[kRegRbx] = kData;
    }

    // Runs code (loaded at at) as one instruction; the cycles it charged.
    i32 Interpret(const Bytes& code, u32 at = kCode) {
        machine->Load(at, code);
        return Execute(at);
    }
    // The instruction already in memory at at.
    i32 Execute(u32 at) {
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
    static u16 Status() { return static_cast<u16>(X86Rflags & 0x08D5); }

    // Registers start as 0x1111... times their number plus one, RBX at kData.
    void RunCase(const Case& c) {
        SCOPED_TRACE(c.name);
        Enter(c.mode);
        if (c.setup) c.setup();
        for (int r = 0; r < 16; ++r) X86Gpr[r] = 0x1111111111111111ull * static_cast<u64>(r + 1);
        X86Gpr[RBX] = kData;
        for (const auto& [r, v] : c.before) X86Gpr[r] = v;
        u64 want[16];
        for (int r = 0; r < 16; ++r) want[r] = X86Gpr[r];
        for (const auto& [r, v] : c.after) want[r] = v;
        Interpret(c.code);
        EXPECT_EQ(Pending(), c.vector);
        for (int r = 0; r < 16; ++r) EXPECT_EQ(X86Gpr[r], want[r]) << "register " << r;
        if (c.memory) {
            u64 v = 0;
            std::memcpy(&v, machine->Ram() + c.memory, c.memoryBytes);
            EXPECT_EQ(v, c.memoryValue) << "memory at " << std::hex << c.memory;
        }
    }

    template <typename T>
    void Put(u64 at, T v) {
        machine->Put<T>(at, v);
    }
    template <typename T>
    T Get(u64 at) const {
        return machine->Get<T>(at);
    }

    std::unique_ptr<guest::CGuestMachine> machine;
};

// Bytes of a little-endian value.
inline void Append(Bytes& code, u64 value, u32 bytes) {
    for (u32 i = 0; i < bytes; ++i) code.push_back(static_cast<u8>(value >> (8 * i)));
}
inline Bytes Concat(Bytes code, u64 value, u32 bytes) {
    Append(code, value, bytes);
    return code;
}

}  // namespace interp_test
