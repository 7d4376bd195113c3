// A delivery to a handler whose first instruction sits at the offset of
// the instruction it interrupted, that instruction a HLT: the HLT is not
// the one waiting once the handler is entered. The guest machine's halt
// check, the processor's halt wait and the runner's step behind a waiting
// HLT must all let the handler's first instructions run.
//
// V86 rows: a launcher at 0x7C00 loads TR and IRETs into V86 code at
// 0500:3000 (linear 0x8000), a HLT, whose #GP goes to the 32-bit flat
// handler at 0x3000 through an interrupt or a trap gate. Real-mode row:
// STI; HLT at 0000:7C00 waits for vector 0x40, whose handler sits at
// 0100:7C00. Every handler is INC eBX three times, CLI, HLT; vector 0x40's
// handler in protected mode is INC ECX; IRETD at 0x3800.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/interp/guest_machine.h"

namespace delivery_halt {

enum class Kind { V86InterruptGate, V86TrapGate, V86TrapGateThenRequest, RealRequestWhileHalted };

struct Case {
    const char* name;
    Kind kind;
};

inline constexpr Case kCases[] = {
    {"#GP through an interrupt gate", Kind::V86InterruptGate},
    {"#GP through a trap gate, nothing pending", Kind::V86TrapGate},
    {"#GP through a trap gate, a request right after the delivery", Kind::V86TrapGateThenRequest},
    {"an interrupt ending a HLT, its handler at the HLT's offset", Kind::RealRequestWhileHalted},
};

inline constexpr i32 kSlices[] = {0, 1, 7, 100000};

inline constexpr u32 kIdt = 0x800, kHandler = 0x3000, kRequestHandler = 0x3800, kTss = 0x4000;
inline constexpr u32 kRing0Stack = 0x6000, kStack = 0x7000, kLauncher = 0x7C00, kSelectorCell = 0x7C80;
inline constexpr u16 kTssSelector = 0x30, kV86Cs = 0x500, kRealHandlerCs = 0x100;
inline constexpr u8 kRequestVector = 0x40;
inline const std::vector<u8> kHandlerCode = {0x43, 0x43, 0x43, 0xFA, 0xF4};  // INC eBX x3; CLI; HLT

// Code written only where it differs from RAM: a run again on the same
// machine keeps what was translated.
inline void Code(guest::CGuestMachine& m, u32 at, const std::vector<u8>& bytes) {
    if (std::memcmp(m.Ram() + at, bytes.data(), bytes.size()) != 0) m.Load(at, bytes);
}

inline void Gate(guest::CGuestMachine& m, u32 vector, u32 target, u8 type) {
    m.Put<u32>(kIdt + 8 * vector, (guest::kCode32 << 16) | (target & 0xFFFF));
    m.Put<u32>(kIdt + 8 * vector + 4, (target & 0xFFFF0000) | (0x80u | type) << 8);
}

// Enters V86 at 0500:3000 on a HLT; true once the #GP has been delivered
// (CS:EIP at the handler, nothing of the handler run).
inline bool DeliverFromV86(guest::CGuestMachine& m, u8 gpGateType) {
    if (!m.Enter(guest::Mode::Protected32, kLauncher, kStack)) return false;
    m.Put<u64>(guest::kGdt + kTssSelector, guest::Descriptor(kTss, 0x67, 0x89, 0));
    X86GdtrLimit = kTssSelector + 7;
    m.Put<u32>(kTss + 4, kRing0Stack);
    m.Put<u32>(kTss + 8, guest::kData32);
    m.Put<u16>(kTss + 0x66, 0x68);
    m.Put<u16>(kSelectorCell, kTssSelector);
    // EIP, CS, EFLAGS (VM, IF), ESP, SS, ES, DS, FS, GS.
    const u32 frame[9] = {kHandler, kV86Cs, 0x20202, 0x1000, 0, 0, 0, 0, 0};
    std::memcpy(m.Ram() + kStack, frame, sizeof frame);
    X86IdtrBase = kIdt;
    X86IdtrLimit = 0x7FF;
    Gate(m, 13, kHandler, gpGateType);
    Gate(m, kRequestVector, kRequestHandler, 0xE);
    Code(m, kRequestHandler, {0x41, 0xCF});  // INC ECX; IRETD
    Code(m, kHandler, kHandlerCode);
    Code(m, (kV86Cs << 4) + kHandler, {0xF4});
    // LTR [cell]; IRETD
    Code(m, kLauncher, {0x0F, 0x00, 0x1D, static_cast<u8>(kSelectorCell), static_cast<u8>(kSelectorCell >> 8), 0, 0,
                       0xCF});
    X86Gpr[kRegRbx] = X86Gpr[kRegRcx] = 0;
    // The delivery ends the slice it happens in.
    m.cpu->Run(100000);
    return X86Rip == kHandler && X86SegCs.Selector == guest::kCode32 && X86Gpr[kRegRbx] == 0;
}

// Runs the case on a started machine in slices of `slice` cycles.
inline void Run(guest::CGuestMachine& m, const Case& c, i32 slice) {
    SCOPED_TRACE(std::string(c.name) + ", slice " + std::to_string(slice));
    m.requests.clear();
    m.acknowledged = 0;
    const bool request = c.kind == Kind::V86TrapGateThenRequest || c.kind == Kind::RealRequestWhileHalted;
    const bool real = c.kind == Kind::RealRequestWhileHalted;
    u32 returnCell = 0, returnTo = 0;
    if (real) {
        ASSERT_TRUE(m.Enter(guest::Mode::Real, kLauncher - 1, kStack));
        X86IdtrBase = 0;
        X86IdtrLimit = 0x3FF;
        m.Put<u32>(4 * kRequestVector, static_cast<u32>(kRealHandlerCs) << 16 | kLauncher);
        Code(m, (kRealHandlerCs << 4) + kLauncher, kHandlerCode);
        Code(m, kLauncher - 1, {0xFB, 0xF4});  // STI; HLT
        X86Gpr[kRegRbx] = 0;
        // IP, CS, FLAGS: the HLT is left behind.
        returnCell = kStack - 6;
        returnTo = kLauncher + 1;
        m.requests.push_back({kRequestVector, 0});
    } else {
        ASSERT_TRUE(DeliverFromV86(m, c.kind == Kind::V86InterruptGate ? 0xE : 0xF));
        if (request) {
            m.requests.push_back({kRequestVector, 0});
            // Below the #GP's frame (GS .. EIP, error code): EIP, CS, EFLAGS.
            // Leaving V86 holds interrupts off for one check: the request
            // is taken behind the handler's second instruction.
            returnCell = kRing0Stack - 40 - 12;
            returnTo = kHandler + 2;
        }
    }
    EXPECT_EQ(m.RunUntilHalt(slice, 1000000), guest::CGuestMachine::Stop::Halted);
    // Each INC ran once, the HLT after them is the one waiting.
    EXPECT_EQ(X86Gpr[kRegRbx] & 0xFFFF, 3u);
    EXPECT_EQ(X86Rip, (real ? kLauncher : kHandler) + 4);
    EXPECT_EQ(X86SegCs.Base, real ? kRealHandlerCs << 4 : 0u);
    EXPECT_EQ(m.acknowledged, request ? 1u : 0u);
    if (c.kind == Kind::V86TrapGateThenRequest) {
        EXPECT_EQ(X86Gpr[kRegRcx], 1u);
    }
    if (request) {
        EXPECT_EQ(real ? m.Get<u16>(returnCell) : m.Get<u32>(returnCell), returnTo);
    }
    // The #GP returns to the V86 HLT.
    if (!real) {
        EXPECT_EQ(m.Get<u32>(kRing0Stack - 36), kHandler);
        EXPECT_EQ(m.Get<u32>(kRing0Stack - 32), kV86Cs);
    }
}

}  // namespace delivery_halt
