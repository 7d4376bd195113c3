// One guest instruction at a time on the guest machine: the code is loaded
// at kCode and run through the one-byte interpreter as the runner calls it,
// with the pending exception, the cycles charged and the registers to read
// afterwards.
#pragma once

#include <gtest/gtest.h>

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

    // Runs code as one instruction; the cycles it charged.
    i32 Interpret(const Bytes& code) {
        machine->Load(kCode, code);
        X86Rip = kCode;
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
