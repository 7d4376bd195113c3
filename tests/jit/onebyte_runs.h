// Runs of guest code for the one-byte translator's suites: a program runs
// once with every instruction interpreted and once with the translator
// building chains, on the same machine and starting state; registers,
// every RFLAGS bit, RIP, the consumed cycles, the data and stack memory,
// the port log and the interrupts taken must be equal. The block
// structure is read from the code-cache entries.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu/core/code_cache.h"
#include "cpu/core/exceptions.h"
#include "cpu/core/x86_cpu.h"
#include "cpu/interp/guest_machine.h"
#include "jit/cache/chain_builder.h"
#include "jit/cache/code_buffer.h"
#include "jit/cache/start.h"
#include "jit/onebyte/driver.h"
#include "jit/switches.h"
#include "shards.h"

namespace onebyte_runs {

using guest::Mode;
using Bytes = std::vector<u8>;
using JitBlockResult = jit::JitBlock::Result;

inline constexpr u32 kCode = 0x1100;  // away from a granule's first 20 bytes
inline constexpr u32 kStack = 0x8000;
inline constexpr u32 kData = 0x3000;
inline constexpr u32 kDataBytes = 0x100;

inline constexpr Mode kRunModes[] = {Mode::Real, Mode::Protected32, Mode::Paged32, Mode::Long64};

inline bool Wide(Mode m) { return m != Mode::Real && m != Mode::Protected16; }

// imm16 in 16-bit code, imm32 otherwise.
inline Bytes Iz(Mode m, u32 v) {
    Bytes b = {static_cast<u8>(v), static_cast<u8>(v >> 8)};
    if (Wide(m)) {
        b.push_back(static_cast<u8>(v >> 16));
        b.push_back(static_cast<u8>(v >> 24));
    }
    return b;
}

// A table row's start: the registers of `values` (RSP aside; their low
// halves outside 64-bit code), OF and CF set, the data's pattern and a
// cleared stack area.
inline void StartRegistersAndData(guest::CGuestMachine& m, Mode mode, const u64 (&values)[16]) {
    for (int r = 0; r < 16; ++r) {
        if (r == kRegRsp) continue;
        X86Gpr[r] = mode == Mode::Long64 ? values[r] : values[r] & 0xFFFFFFFFull;
    }
    X86Rflags = (X86Rflags & ~0x8D5ull) | 0x0801;
    for (u32 k = 0; k < 0x100; ++k) m.Put<u8>(kData + k, static_cast<u8>(0x9D * k + 0x37));
    for (u32 k = 0; k < 0x100; ++k) m.Put<u8>(kStack - 0x100 + k, 0);
}

// A write handler for port 92h: bit 1 turns A20 on (the context is the
// machine).
inline bool A20Port(void* context, u32, u32, const void* buffer) {
    auto* m = static_cast<guest::CGuestMachine*>(context);
    u8 v;
    std::memcpy(&v, buffer, 1);
    m->cpu->SetAddressMask((v & 2) ? ~0ull : ~(1ull << 20));
    return true;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// MOV eCX, passes; loop: body; DEC eCX; JNZ loop; then the tail (CLI; HLT
// by default). `counter` (0-7) counts the passes in another register.
inline Bytes Loop(Mode m, const Bytes& body, u32 passes = 3, u32* loopStart = nullptr, const Bytes& tail = {0xFA, 0xF4},
                  u8 counter = 1) {
    Bytes code = Cat({{static_cast<u8>(0xB8 + counter)}, Iz(m, passes)});
    const u32 top = kCode + static_cast<u32>(code.size());
    if (loopStart) *loopStart = top;
    code.insert(code.end(), body.begin(), body.end());
    if (m == Mode::Long64) {
        code.insert(code.end(), {0xFF, static_cast<u8>(0xC8 + counter)});
    } else {
        code.push_back(static_cast<u8>(0x48 + counter));
    }
    code.insert(code.end(), {0x0F, 0x85});
    const u32 rel = top - (kCode + static_cast<u32>(code.size()) + (Wide(m) ? 4 : 2));
    const Bytes r = Iz(m, rel);
    code.insert(code.end(), r.begin(), r.end());
    code.insert(code.end(), tail.begin(), tail.end());
    return code;
}

// Vector `v` to the code at `handler` (the gate clears IF): the real-mode
// IVT, else the IDT at `idt`, a gate into the mode's code segment (16
// bytes in 64-bit code).
inline void SetExceptionVector(guest::CGuestMachine& m, Mode mode, u32 v, u32 handler, u32 idt) {
    if (mode == Mode::Real) {
        m.Put<u32>(4 * v, handler);
        return;
    }
    const bool wide = mode == Mode::Long64;
    const u16 cs = mode == Mode::Protected16 ? guest::kCode16 : wide ? guest::kCode64 : guest::kCode32;
    const u8 type = mode == Mode::Protected16 ? 0x86 : 0x8E;
    const u64 gate = (handler & 0xFFFFull) | (u64{cs} << 16) | (u64{type} << 40) | (u64{handler >> 16} << 48);
    m.Put<u64>(idt + (wide ? 16 : 8) * v, gate);
    if (wide) m.Put<u64>(idt + 16 * v + 8, 0);
}

// Every exception vector below 32 to the code at `handler`.
inline void InstallExceptionHandlers(guest::CGuestMachine& m, Mode mode, u32 handler, u32 idt) {
    const bool wide = mode == Mode::Long64;
    for (u32 v = 0; v < 32; ++v) SetExceptionVector(m, mode, v, handler, idt);
    if (mode != Mode::Real) {
        X86IdtrBase = idt;
        X86IdtrLimit = (wide ? 16 : 8) * 32 - 1;
    }
}

struct Outcome {
    u64 gpr[16];
    u64 rflags, rip, cycles;
    Bytes data, stack;
    std::vector<guest::PortAccess> ports;
    u32 acknowledged = 0;
    guest::CGuestMachine::Stop stop{};
    u32 chainHeads = 0;
};

inline std::string Diff(const Outcome& a, const Outcome& b) {
    std::string out;
    if (a.data.size() != b.data.size() || a.stack.size() != b.stack.size()) return " a run did not start";
    char line[128];
    for (int r = 0; r < 16; ++r) {
        if (a.gpr[r] != b.gpr[r]) {
            snprintf(line, sizeof line, " r%d %llx/%llx", r, (unsigned long long)a.gpr[r], (unsigned long long)b.gpr[r]);
            out += line;
        }
    }
    if (a.rflags != b.rflags) {
        snprintf(line, sizeof line, " rflags %llx/%llx", (unsigned long long)a.rflags, (unsigned long long)b.rflags);
        out += line;
    }
    if (a.rip != b.rip) {
        snprintf(line, sizeof line, " rip %llx/%llx", (unsigned long long)a.rip, (unsigned long long)b.rip);
        out += line;
    }
    if (a.cycles != b.cycles) {
        snprintf(line, sizeof line, " cycles %llu/%llu", (unsigned long long)a.cycles, (unsigned long long)b.cycles);
        out += line;
    }
    for (size_t k = 0; k < a.data.size(); ++k) {
        if (a.data[k] != b.data[k]) {
            snprintf(line, sizeof line, " data+%zx %02x/%02x", k, a.data[k], b.data[k]);
            out += line;
            break;
        }
    }
    for (size_t k = 0; k < a.stack.size(); ++k) {
        if (a.stack[k] != b.stack[k]) {
            snprintf(line, sizeof line, " stack-%zx %02x/%02x", a.stack.size() - k, a.stack[k], b.stack[k]);
            out += line;
            break;
        }
    }
    if (a.ports != b.ports) out += " ports";
    if (a.acknowledged != b.acknowledged) out += " interrupts";
    if (a.stop != b.stop) out += " stop";
    return out;
}

class Runs : public ::testing::Test {
protected:
    void SetUp() override {
        jit::JitInstallStartCheck();
        machine = guest::StartMachine(16ull << 20, 1);
        ASSERT_NE(machine, nullptr);
        ASSERT_EQ(JitTranslatorOn, 1);
        JitSetDebugWalk(true);
    }
    void TearDown() override {
        std::string first;
        EXPECT_EQ(JitDebugWalkFailures(&first), 0u) << first;
        JitSetDebugWalk(false);
        jit::JitSetBlockStep(nullptr);
        machine.reset();
        JitSetStartCheck(nullptr);
        jit::JitStartBuffer().Close();
    }

    // The same start for both engines: the registers of `entryGpr` (RSP
    // aside), their low halves outside 64-bit code. `setup` (may be null)
    // adds what a test needs after the entry state. Without `load` the code
    // in RAM stays with the chains built on it.
    void Start(Mode mode, const Bytes& code, u64 flags, bool load = true) {
        ASSERT_TRUE(machine->Enter(mode, kCode, kStack));
        for (int r = 0; r < 16; ++r)
            if (r != 4) {
                X86Gpr[r] = entryGpr[r];
            }
        if (mode != Mode::Long64)
            for (u64& r : X86Gpr) r &= 0xFFFFFFFF;
        X86Rflags = (X86Rflags & ~0xCD5ull) | (flags & 0xCD5);
        X86DirectionStep = (flags & 0x400) ? -1 : 1;
        // No instruction started yet: the last run's HLT, where that run
        // stopped, is not taken for one this run waits in before it runs.
        X86RestartPc = X86Rip ^ (1ull << 63);
        // What strings may reach around the data starts the same in both
        // runs.
        std::memset(machine->Ram() + kData - 0x1000, 0, 0x2000);
        if (load) machine->Load(kCode, code);
        for (u32 k = 0; k < kDataBytes; ++k) machine->Put<u8>(kData + k, static_cast<u8>(0x9D * k + 0x37));
        for (u32 k = 0; k < kDataBytes; ++k) machine->Put<u8>(kStack - kDataBytes + k, 0);
        machine->portLog.clear();
        machine->requests.clear();
        machine->acknowledged = 0;
        if (setup) setup(mode);
    }

    // reuseChains: translated on the chains the last run left (the code is
    // not loaded again), so translated code runs from the first pass on.
    Outcome Run(Mode mode, const Bytes& code, bool translate, u64 flags = 0x0801, i32 slice = 100000,
                bool reuseChains = false) {
        jit::JitSetBlockStep(translate ? &jit::JitTranslateBlock : nullptr);
        Outcome o{};
        Start(mode, code, flags, !reuseChains);
        if (HasFatalFailure()) return o;
        JitCodePos = kJitNoPosition;
        const u64 before = machine->cpu->GetCycleCount();
        o.stop = machine->RunUntilHalt(slice, cycleLimit);
        EXPECT_EQ(o.stop, guest::CGuestMachine::Stop::Halted)
            << guest::ModeName(mode) << (translate ? " translated" : " interpreted") << " rip " << std::hex << X86Rip;
        o.cycles = machine->cpu->GetCycleCount() - before;
        std::memcpy(o.gpr, X86Gpr, sizeof o.gpr);
        o.rflags = X86Rflags;
        o.rip = X86Rip;
        for (u32 k = 0; k < kDataBytes; ++k) o.data.push_back(machine->Get<u8>(kData + k));
        for (u32 k = 0; k < kDataBytes; ++k) o.stack.push_back(machine->Get<u8>(kStack - kDataBytes + k));
        o.ports = machine->portLog;
        o.acknowledged = machine->acknowledged;
        for (u32 p = kCode; p < kCode + code.size(); ++p) {
            if (IsHead(p)) ++o.chainHeads;
        }
        std::string why;
        EXPECT_TRUE(JitCheckEntryStates(&why)) << why;
        return o;
    }

    // Interpreted, then translated: equal outcomes, and some code ran as
    // chains. Returns the translated outcome.
    Outcome Compare(const std::string& name, Mode mode, const Bytes& code, u64 flags = 0x0801, i32 slice = 100000,
                    bool expectChains = true) {
        SCOPED_TRACE(name + " in " + guest::ModeName(mode) + ", slice " + std::to_string(slice));
        const Outcome a = Run(mode, code, false, flags, slice);
        const Outcome b = Run(mode, code, true, flags, slice);
        EXPECT_EQ(Diff(a, b), "");
        EXPECT_EQ(a.chainHeads, 0u);
        if (expectChains) {
            EXPECT_GT(b.chainHeads, 0u);
        }
        return b;
    }

    CodeCacheEntry& Entry(u32 physical) {
        return JitFindCodePage(physical)->entries[physical & (JitCodePageLimit - 1)];
    }
    bool IsHead(u32 physical) {
        const CodePageRecord* r = JitFindCodePage(physical);
        if (r == nullptr) return false;
        CodeCacheEntry& e = Entry(physical);
        return !JitIsStub(e.Handler) && e.Link == &e;
    }

    // The driver called directly as the block step on code the interpreter
    // has run (the entries hold lengths and classes), into a scratch
    // buffer; `code` (may be null) gets the host code. A later block of a
    // chain keeps the checks the chain planted (JitEmittedChecks) and has
    // no head.
    jit::JitBlock Translate(u32 at, std::vector<u8>* code = nullptr, bool firstOfChain = true) {
        EXPECT_TRUE(buffer.IsOpen() || buffer.Open(64 * 1024));
        jit::Emitter e(buffer, 0, buffer.Size());
        jit::JitBlock b;
        b.emit = &e;
        b.firstOfChain = firstOfChain;
        if (!firstOfChain) JitChainHead = nullptr;
        b.pageOffset = at & (JitCodePageLimit - 1);
        X86Rip = at;
        JitBlockMayContinue = 1;
        JitCurEntry = &Entry(at);
        JitChainCodeStart = const_cast<u8*>(buffer.ExecBase());
        jit::JitForgetBracketedCalls();
        // As inside the runner, where the translate stub is called.
        X86Executing = 1;
        jit::JitTranslateBlock(b);
        X86Executing = 0;
        if (code) code->assign(buffer.ExecBase(), buffer.ExecBase() + e.Position());
        b.emit = nullptr;
        return b;
    }

    std::unique_ptr<guest::CGuestMachine> machine;
    // The registers both runs start with: carries at bits 7, 15, 31 and 63
    // within reach, BX and rDI pointing at the data, rSI 0x40 into it. A
    // suite may change them before its runs.
    u64 entryGpr[16] = {0x80007FFF7FFFFF80ull, 0, 0xFFFFFFFF800000FFull, kData, kStack,
                        0x7FFFFFFFFFFF8001ull, kData + 0x40, kData + 0x80,
                        0x8000000000000001ull, 0x0123456789ABCDEFull, 0, 0, 0, 0, 0, 0};
    // What a test adds to the entry state of both runs.
    std::function<void(Mode)> setup;
    u64 cycleLimit = 2000000;
    // A fixture's row runner runs only the rows this takes, when set.
    shards::Picker* rowShard = nullptr;
    jit::CodeBuffer buffer;
};

// A fixture's tables in Count shards: shard K runs every Count-th row run
// of the fixture's row runner. TEST_P(Xs, ...) with
// class Xs : public RowShards<X, N> {} and ZAN_SHARDS(Xs, Xs::kShards).
template <class Fixture, int Count>
class RowShards : public Fixture, public shards::Param {
public:
    static constexpr int kShards = Count;

protected:
    void SetUp() override {
        Fixture::SetUp();
        picker_ = this->Shard(Count);
        this->rowShard = &picker_;
    }
    shards::Picker picker_{0, 1};
};

}  // namespace onebyte_runs
