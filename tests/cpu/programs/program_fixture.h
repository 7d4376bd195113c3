// Runs the assembled guest programs of this folder on the guest machine,
// with slices of 1, 7 and 100000 cycles and with the generic accessors
// forced on and off, and compares what they leave with values worked out
// by hand or by host code; at each slice the run with the generic accessors
// forced leaves what the run with the forms left. A suite that links a
// second engine runs each setting under it too and compares the states.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "../interp/guest_machine.h"

namespace programs {

using guest::CGuestMachine;
using guest::Mode;

inline constexpr u32 kLoad = 0x7C00;
inline constexpr u32 kStack = 0x7000;
inline constexpr u32 kResults = 0x1000;
// RFLAGS at the end of every program (the finish macro): ZF, PF, bit 1.
inline constexpr u64 kFinalFlags = 0x46;

inline std::string ProgramPath(const char* name) { return std::string(ZAN_PROGRAM_DIR) + "/" + name + ".bin"; }

struct RunSetting {
    i32 slice;
    bool generic;
};
inline constexpr RunSetting kSettings[] = {{1, false}, {7, false}, {100000, false},
                                           {1, true},  {7, true},  {100000, true}};
// More slices, for programs whose transfers charge cycles with a floor at
// an empty budget (gates, task switches): each small budget ends a slice
// at another place in them.
inline constexpr RunSetting kManySlices[] = {{1, false}, {2, false},  {3, false},      {5, false},
                                             {7, false}, {13, false}, {31, false},     {100000, false},
                                             {1, true},  {7, true},   {100000, true}};

inline std::string SettingName(const RunSetting& s) {
    return "slice " + std::to_string(s.slice) + (s.generic ? ", generic accessors" : "");
}

// Result slot n (4 bytes each).
inline u32 Result(const CGuestMachine& m, u32 n) { return m.Get<u32>(kResults + 4 * n); }

// Expected 32-bit result slots from first on.
inline void ExpectResults(const CGuestMachine& m, u32 first, const std::vector<u32>& expected) {
    for (u32 i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(Result(m, first + i), expected[i]) << "result slot " << first + i;
    }
}

// The low 16 (or 32) bits of the eight legacy registers, AX to DI.
inline void ExpectRegisters(const std::vector<u32>& expected, u32 mask) {
    for (u32 r = 0; r < expected.size(); ++r) {
        EXPECT_EQ(static_cast<u32>(X86Gpr[r]) & mask, expected[r]) << "register " << r;
    }
}

// What a run leaves that the accessor forms must not change: the
// registers, a hash of all RAM, the port log and the cycles spent.
struct RunOutcome {
    u64 gpr[16];
    u64 rip, rflags;
    u64 ramHash;
    std::vector<guest::PortAccess> ports;
    u64 cycles;
};

inline RunOutcome Outcome(const CGuestMachine& m, u64 cycles) {
    RunOutcome o{};
    for (int r = 0; r < 16; ++r) o.gpr[r] = X86Gpr[r];
    o.rip = X86Rip;
    o.rflags = X86Rflags;
    // FNV-1a over 8-byte words.
    u64 h = 0xCBF29CE484222325ull;
    const u8* ram = m.Ram();
    const u64 size = emu::g_memoryTables.ramSize;
    for (u64 at = 0; at + 8 <= size; at += 8) {
        u64 w;
        std::memcpy(&w, ram + at, 8);
        h = (h ^ w) * 0x100000001B3ull;
    }
    o.ramHash = h;
    o.ports = m.portLog;
    o.cycles = cycles;
    return o;
}

// The run with the generic accessors forced against the one with the
// forms installed, at the same slice.
inline void ExpectSameOutcome(const RunOutcome& forms, const RunOutcome& generic) {
    for (int r = 0; r < 16; ++r) EXPECT_EQ(generic.gpr[r], forms.gpr[r]) << "register " << r;
    EXPECT_EQ(generic.rip, forms.rip);
    EXPECT_EQ(generic.rflags, forms.rflags);
    EXPECT_EQ(generic.ramHash, forms.ramHash) << "RAM differs";
    EXPECT_EQ(generic.ports, forms.ports);
    EXPECT_EQ(generic.cycles, forms.cycles);
}

// A second engine the programs also run under, set by a suite that links
// one: each setting runs interpreted, then under this engine, whose run must
// leave the state lines the interpreted run left.
struct SecondEngine {
    using State = std::vector<std::pair<std::string, std::string>>;
    const char* name;
    // The machine for the interpreted run (second = false) or this engine's.
    std::unique_ptr<CGuestMachine> (*start)(bool second);
    State (*capture)(const CGuestMachine& machine, u64 cycles);
    // "" when equal, else the first difference.
    std::string (*firstDifference)(const State& interpreted, const State& run);
};
inline const SecondEngine* g_secondEngine = nullptr;

class ProgramTest : public ::testing::Test {
protected:
    void TearDown() override { X86ForceGenericAccessors = 0; }

    // Runs the program in every setting; check sees the stopped machine.
    void RunEverywhere(const char* program, Mode mode, CGuestMachine::Stop stop,
                       const std::function<void(CGuestMachine&)>& check,
                       const std::function<void(CGuestMachine&)>& prepare = nullptr,
                       std::span<const RunSetting> settings = kSettings) {
        std::vector<std::pair<i32, RunOutcome>> withForms;
        for (const RunSetting& setting : settings) {
            SecondEngine::State interpreted;
            for (int pass = 0; pass < (g_secondEngine ? 2 : 1); ++pass) {
                const bool second = pass == 1;
                std::string where = std::string(program) + " in " + guest::ModeName(mode) + ", " + SettingName(setting);
                if (second) where += std::string(", ") + g_secondEngine->name;
                SCOPED_TRACE(where);
                machine.reset();
                machine = g_secondEngine ? g_secondEngine->start(second) : guest::StartMachine();
                ASSERT_TRUE(machine);
                X86ForceGenericAccessors = setting.generic ? 1 : 0;
                ASSERT_TRUE(machine->Enter(mode, kLoad, kStack));
                ASSERT_TRUE(machine->LoadFile(kLoad, ProgramPath(program))) << ProgramPath(program);
                if (prepare) prepare(*machine);
                const u64 start = machine->cpu->GetCycleCount();
                ASSERT_EQ(machine->RunUntilHalt(setting.slice), stop);
                const u64 cycles = machine->cpu->GetCycleCount() - start;
                const RunOutcome outcome = Outcome(*machine, cycles);
                check(*machine);
                if (g_secondEngine) {
                    SecondEngine::State state = g_secondEngine->capture(*machine, cycles);
                    if (second) {
                        const std::string difference = g_secondEngine->firstDifference(interpreted, state);
                        EXPECT_EQ(difference, "") << where << ": " << difference;
                        continue;
                    }
                    interpreted = std::move(state);
                }
                if (!setting.generic) {
                    withForms.emplace_back(setting.slice, outcome);
                    continue;
                }
                for (const auto& [slice, forms] : withForms) {
                    if (slice == setting.slice) ExpectSameOutcome(forms, outcome);
                }
            }
        }
    }

    std::unique_ptr<CGuestMachine> machine;
};

}  // namespace programs
