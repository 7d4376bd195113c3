// A whole machine-state load into a running machine that has an undeclared
// event armed. A failed load must leave the machine as it was, saving what
// it saved before once that event is declared; a state that loads must save
// a state that loads back to the same.
#include "framework/memory_map.h"
#include "tests/fuzz/fuzz_machine.h"

namespace fuzz {

namespace {

// Larger RAM is not saved again: its fine pages would make every run slow.
constexpr u64 kMaxRoundTripRam = 1 << 20;

// What a fresh machine with the event armed and declared saves; the same on
// every run, since a start depends on nothing outside the machine.
const Bytes& FreshState() {
    static const Bytes state = [] {
        std::unique_ptr<CFuzzMachine> machine = StartMachine();
        ArmUndeclaredEvent(*machine);
        DeclareUntoldEvent(*machine);
        return SaveTree(*machine);
    }();
    return state;
}

}  // namespace

bool LoadInput(const u8* data, size_t size) {
    const Bytes& fresh = FreshState();
    Check(!fresh.empty(), "a fresh machine saves");
    std::unique_ptr<CFuzzMachine> machine = StartMachine();
    ArmUndeclaredEvent(*machine);
    const bool loaded = LoadTree(*machine, Bytes(data, data + size));
    CheckInvariants(*machine);
    DeclareUntoldEvent(*machine);
    if (!loaded) {
        Check(SaveTree(*machine) == fresh, "a failed load leaves the machine as it was");
        return false;
    }
    if (emu::g_memoryTables.ramSize <= kMaxRoundTripRam) {
        const Bytes saved = SaveTree(*machine);
        Check(!saved.empty(), "a loaded state saves");
        Check(LoadTree(*machine, saved), "a saved state loads");
        Check(SaveTree(*machine) == saved, "a saved state loads back to the same state");
    }
    return true;
}

}  // namespace fuzz
