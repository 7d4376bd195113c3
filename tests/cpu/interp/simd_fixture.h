// Single SIMD integer instructions on the guest machine: MMX registers in
// the guest FPU image and XMM registers in the vector file set by hand, one
// instruction through the one-byte frame, the registers read back. The
// host's own instructions, written as AT&T mnemonics, are the oracle.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/interp.h"
#include "cpu/interp/x87/x87.h"
#include "cpu/models/catalogue.h"
#include "guest_machine.h"

namespace simdtest {

using Bytes = std::vector<u8>;
using guest::Mode;

inline constexpr u32 kCode = 0x7C00;
inline constexpr u32 kStack = 0x7000;
inline constexpr u32 kData = 0x3000;
inline constexpr u64 kCr4Osfxsr = 0x200;
// The sign-and-exponent word every register slot starts with: any other
// value than the MMX write rule's 0xFFFF.
inline constexpr u16 kSlotTop = 0x1234;

struct V128 {
    u64 lo, hi;
    bool operator==(const V128&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const V128& v) {
    return out << std::hex << v.hi << ":" << v.lo << std::dec;
}

// Operands of the edge tables: zero, all ones, the sign boundaries of every
// lane width, alternating and counting patterns.
inline constexpr u64 kEdges[] = {
    0x0000000000000000, 0xFFFFFFFFFFFFFFFF, 0x8000000000000000, 0x7FFFFFFFFFFFFFFF, 0x0000000000000001,
    0x8080808080808080, 0x7F7F7F7F7F7F7F7F, 0x8000800080008000, 0x7FFF7FFF7FFF7FFF, 0x8000000080000000,
    0x7FFFFFFF7FFFFFFF, 0x00FF00FF00FF00FF, 0x0123456789ABCDEF, 0xFEDCBA9876543210, 0x01FF807F00FE8101,
    0xFFFF0000FFFF0001,
};

// ---- the host oracle: instruction text with the operands in registers

using HostMm = u64 (*)(u64 destination, u64 source);
using HostXmm = V128 (*)(V128 destination, V128 source);

// insn "%mm1, %mm0" with MM0 = destination, MM1 = source; the unit is
// left empty (EMMS).
#define SIMD_HOST_MM(insn)                                                                             \
    +[](u64 d, u64 s) -> u64 {                                                                         \
        asm volatile("movq %1, %%mm0\n\tmovq %2, %%mm1\n\t" insn " %%mm1, %%mm0\n\tmovq %%mm0, %0\n\temms" \
                     : "+m"(d)                                                                         \
                     : "m"(d), "m"(s)                                                                  \
                     : "mm0", "mm1", "memory");                                                        \
        return d;                                                                                      \
    }
#define SIMD_HOST_XMM(insn)                                                                                   \
    +[](V128 d, V128 s) -> V128 {                                                                             \
        asm volatile("movdqu %1, %%xmm0\n\tmovdqu %2, %%xmm1\n\t" insn " %%xmm1, %%xmm0\n\tmovdqu %%xmm0, %0" \
                     : "+m"(d)                                                                                \
                     : "m"(d), "m"(s)                                                                         \
                     : "xmm0", "xmm1", "memory");                                                             \
        return d;                                                                                             \
    }

// Host instruction sets the oracle needs beyond SSE2.
inline bool HostHas(const char* feature) {
    __builtin_cpu_init();
    if (std::strcmp(feature, "ssse3") == 0) return __builtin_cpu_supports("ssse3");
    if (std::strcmp(feature, "sse4.1") == 0) return __builtin_cpu_supports("sse4.1");
    if (std::strcmp(feature, "sse4.2") == 0) return __builtin_cpu_supports("sse4.2");
    if (std::strcmp(feature, "popcnt") == 0) return __builtin_cpu_supports("popcnt");
    return true;
}

// ---- the guest

class SimdTest : public ::testing::Test {
protected:
    void SetUp() override {
        CpuModelCode = kX86DefaultModelCode;
        machine = guest::StartMachine();
        ASSERT_TRUE(machine);
    }
    void TearDown() override {
        X86SaveGuestFpuState();
        JitFlagClassRecording = 0;
        JitCurEntry = nullptr;
        CpuModelCode = kX86DefaultModelCode;
    }

    // The entry state of mode on model with CR4.OSFXSR set, every MMX slot
    // holding kSlotTop in bytes 8-9 and RBX at kData.
    void Enter(Mode mode, u32 model = kX86DefaultModelCode) {
        CpuModelCode = model;
        ASSERT_TRUE(machine->Enter(mode, kCode, kStack));
        X86Cr4 |= kCr4Osfxsr;
        X86Gpr[kRegRbx] = kData;
        X86SaveGuestFpuState();
        for (u32 n = 0; n < 8; ++n) SetSlotTop(n, kSlotTop);
    }

    // One instruction at kCode; the cycles it charged.
    i32 Run(const Bytes& code, CodeCacheEntry* entry = nullptr) {
        machine->Load(X86SegCs.Base + kCode, code);
        JitCurEntry = entry;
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
    void ExpectCompleted(const Bytes& code) {
        EXPECT_EQ(Pending(), -1);
        EXPECT_EQ(X86Rip, kCode + code.size());
    }

    // ---- registers
    static u8* Slot(u32 n) {
        X86SaveGuestFpuState();
        return X86GuestFpuImage.fsave + kX87ImageRegisters + 10 * n;
    }
    static u64 Mmx(u32 n) {
        u64 v;
        std::memcpy(&v, Slot(n), 8);
        return v;
    }
    static u16 SlotTop(u32 n) {
        u16 v;
        std::memcpy(&v, Slot(n) + 8, 2);
        return v;
    }
    static void SetMmx(u32 n, u64 v) { std::memcpy(Slot(n), &v, 8); }
    static void SetSlotTop(u32 n, u16 v) { std::memcpy(Slot(n) + 8, &v, 2); }
    static V128 Xmm(u32 n) {
        V128 v;
        std::memcpy(&v, X86VectorFile + 64 * n, 16);
        return v;
    }
    static void SetXmm(u32 n, V128 v) { std::memcpy(X86VectorFile + 64 * n, &v, 16); }
    // Bytes 16-63 of a vector slot, which no form here writes.
    static bool UpperUntouched(u32 n, u8 fill) {
        for (u32 i = 16; i < 64; ++i) {
            if (X86VectorFile[64 * n + i] != fill) return false;
        }
        return true;
    }
    static u16 ImageWord(u32 offset) {
        X86SaveGuestFpuState();
        return X87ImageWord(offset);
    }

    // The ModRM byte of a memory operand at [rBX] ([BX] with 16-bit
    // addressing).
    static u8 AtRbx(u32 reg) {
        const bool address16 = X86LongSubMode <= 0 && !(X86SegCs.Attributes & kSegBig);
        return static_cast<u8>((reg & 7) << 3 | (address16 ? 7 : 3));
    }
    static constexpr u8 RegRm(u32 reg, u32 rm) { return static_cast<u8>(0xC0 | (reg & 7) << 3 | (rm & 7)); }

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

// Prefix bytes, 0F, the opcode and what follows.
inline Bytes Insn(std::initializer_list<u8> prefixes, u8 opcode, std::initializer_list<u8> rest) {
    Bytes b(prefixes);
    b.push_back(0x0F);
    b.push_back(opcode);
    b.insert(b.end(), rest);
    return b;
}

}  // namespace simdtest
