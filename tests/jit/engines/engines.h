// The test machine's two engines: the interpreter alone (the reference),
// or the translator on with the chain builder's block step installed. The
// translated engine runs whatever step is installed (the translation
// driver's once there is one); with none, the small fixture step below,
// which translates a few register instructions. A test may put its own
// step in place for a scope, a deliberately wrong one included.
//
// A run's state is captured as named lines (registers, every RFLAGS bit,
// segments, CR2, the pending vector, the x87 image, the vector registers,
// MXCSR, whether MMX is in use, a RAM hash, the port log, the cycles
// consumed, the code cache's entry states), so that two runs compare line
// by line and a mismatch names its first difference.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cpu/interp/guest_machine.h"
#include "jit/cache/chain_builder.h"

namespace engines {

enum class Engine { Interpreted, Translated };

inline const char* EngineName(Engine e) { return e == Engine::Interpreted ? "interpreted" : "translated"; }

// A machine under the engine; null when it does not start, or when the
// translated engine was asked for and the translator stays off. A machine
// started translated must be stopped with StopMachine before the next one,
// so that the next interpreted machine starts with the translator off.
std::unique_ptr<guest::CGuestMachine> StartMachine(Engine engine, u64 ramBytes = 16ull << 20, i32 cacheMode = 1);
void StopMachine(std::unique_ptr<guest::CGuestMachine>& machine);

// The fixture's own step: runs of NOP, CLC, STC, CMC and, outside 64-bit
// code, INC and DEC of a 16- or 32-bit register, each block charged the
// interpreter's cycles for its opcodes. Two wrong forms, faults the suites
// must catch: INC and DEC that leave AF as it was, and blocks charged one
// cycle less (ZAN_JIT_FIXTURE_FAULT=1 or 2 installs them in place of the
// right one).
void FixtureStep(jit::JitBlock& block);
void WrongFixtureStep(jit::JitBlock& block);
void ShortChargeFixtureStep(jit::JitBlock& block);

// Blocks the fixture steps translated since the process started.
u64 FixtureBlocksTranslated();

// Puts a step in place for its lifetime; the step installed before comes
// back at the end. Null keeps the installed step, or the fixture step
// when none is installed.
class ScopedBlockStep {
public:
    explicit ScopedBlockStep(jit::JitBlockStep step = nullptr);
    ~ScopedBlockStep();
    ScopedBlockStep(const ScopedBlockStep&) = delete;
    ScopedBlockStep& operator=(const ScopedBlockStep&) = delete;

private:
    jit::JitBlockStep previous_;
};

// ---- state comparison

using State = std::vector<std::pair<std::string, std::string>>;

// The machine's state after a run that consumed `cycles`.
State Capture(const guest::CGuestMachine& machine, u64 cycles);

// "" when equal, else the first line where `run` departs from `reference`.
std::string FirstDifference(const State& reference, const State& run);

// Environment settings: the number, or `fallback` when unset or not a
// number.
u64 EnvNumber(const char* name, u64 fallback);

}  // namespace engines
