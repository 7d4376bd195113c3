// Single x87, MMX and group-15 instructions on the guest machine: the guest
// FPU image set by hand, one instruction through the one-byte frame, the
// image read back after the guest state was saved; and the host's own x87
// unit as the oracle, run from the same starting image by mnemonic.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "cpu/core/x86_cpu.h"
#include "cpu/interp/frame/interp.h"
#include "instruction_fixture.h"

namespace x87test {

using interp_test::Bytes;
using interp_test::kCode;
using interp_test::kData;
using guest::Mode;
using Image = std::array<u8, 108>;

// An 80-bit value: significand, then sign and exponent.
struct Ext {
    u64 significand;
    u16 signExponent;
};

inline void PutLe(u8* at, u64 value, u32 bytes) {
    for (u32 i = 0; i < bytes; ++i) at[i] = static_cast<u8>(value >> (8 * i));
}
inline u64 GetLe(const u8* at, u32 bytes) {
    u64 v = 0;
    for (u32 i = bytes; i-- > 0;) v = v << 8 | at[i];
    return v;
}

// A protected-mode FNSAVE image: control word, the stack ST(0).. from
// stack (TOP = 8 - depth, the pushed registers tagged valid, the others
// empty), status flags besides TOP; pointer fields 0.
inline Image MakeImage(u16 control, const std::vector<Ext>& stack, u16 statusFlags = 0) {
    Image image{};
    const u32 depth = static_cast<u32>(stack.size());
    const u32 top = (8 - depth) & 7;
    PutLe(&image[0], 0xFFFF0000u | control, 4);
    PutLe(&image[4], 0xFFFF0000u | (statusFlags & ~0x3800u) | top << 11, 4);
    u32 tags = 0xFFFF;
    for (u32 i = 0; i < depth; ++i) tags &= ~(3u << (2 * ((top + i) & 7)));
    PutLe(&image[8], 0xFFFF0000u | tags, 4);
    for (u32 i = 0; i < depth; ++i) {
        PutLe(&image[28 + 10 * i], stack[i].significand, 8);
        PutLe(&image[36 + 10 * i], stack[i].signExponent, 2);
    }
    return image;
}

// ---- the host oracle

// One host instruction on the live host unit, written as an Intel-syntax
// mnemonic: buffer is its memory operand (in rax); CF, PF and ZF of *flags
// are loaded before it and the flags it left are stored back.
using HostOp = void (*)(u8* buffer, u64* flags);
#define X87_HOST(text)                                                                   \
    [](u8* buffer, u64* flags) {                                                         \
        asm volatile(".intel_syntax noprefix\n\t"                                          \
                     "lea rsp, [rsp - 128]\n\tpush qword ptr [rdx]\n\tpopfq\n\t" text       \
                     "\n\tpushfq\n\tpop qword ptr [rdx]\n\tlea rsp, [rsp + 128]\n\t"           \
                     ".att_syntax prefix"                                                \
                     :                                                                   \
                     : "a"(buffer), "d"(flags)                                           \
                     : "memory", "cc");                                                  \
    }

// Loads image into the host unit, runs op, saves the unit. flags (CF, PF,
// ZF in, the flags op left out) may be null. The guest state goes back
// into its image first: the host unit is the oracle's now.
inline Image HostRun(const Image& image, HostOp op, u8* buffer, u64* flags = nullptr) {
    X86SaveGuestFpuState();
    Image out;
    u64 f = flags ? (*flags & 0x45) | 2 : 2;
    asm volatile("frstor %0" : : "m"(image));
    op(buffer, &f);
    asm volatile("fnsave %0" : "=m"(out));
    if (flags) *flags = f;
    return out;
}

// ---- the guest

class X87Test : public interp_test::InstructionTest {
protected:
    void SetUp() override {
        InstructionTest::SetUp();
        Enter(Mode::Protected32);
    }
    void TearDown() override {
        X86SaveGuestFpuState();
        CpuModelCode = 0x7730;
        InstructionTest::TearDown();
    }

    // The ModRM byte of a memory operand at [rBX] ([BX] with 16-bit
    // addressing).
    static u8 MemoryModrm(u8 reg) {
        return interp_test::AtBx(reg, X86LongSubMode <= 0 && !(X86SegCs.Attributes & kSegBig));
    }

    using InstructionTest::Interpret;
    // With the code-cache entry the instruction records its flag class in.
    i32 Interpret(const Bytes& code, CodeCacheEntry* entry) {
        machine->Load(kCode, code);
        JitCurEntry = entry;
        return Execute(kCode);
    }

    static void SetImage(const Image& image) {
        X86SaveGuestFpuState();
        std::memcpy(X86GuestFpuImage.fsave, image.data(), image.size());
    }
    static Image GuestImage() {
        X86SaveGuestFpuState();
        Image image;
        std::memcpy(image.data(), X86GuestFpuImage.fsave, image.size());
        return image;
    }
};

// What the guest must show of an image: control, status and tag words and
// the registers (the pointer fields are the guest's own).
inline void ExpectSameState(const Image& guest, const Image& host) {
    EXPECT_EQ(GetLe(&guest[0], 2), GetLe(&host[0], 2)) << "control word";
    EXPECT_EQ(GetLe(&guest[4], 2), GetLe(&host[4], 2)) << "status word";
    EXPECT_EQ(GetLe(&guest[8], 2), GetLe(&host[8], 2)) << "tag word";
    EXPECT_TRUE(std::equal(guest.begin() + 28, guest.end(), host.begin() + 28)) << "registers";
}

}  // namespace x87test
