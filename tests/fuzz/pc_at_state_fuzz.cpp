// PC/AT machine states loaded into a running board-0 machine. A failed load
// must leave the machine as it was, saving what it saved before; a state
// that loads must save one that loads back to the same.
#include "tests/fuzz/fuzz_pc_at.h"

namespace fuzz {

bool LoadInput(const u8* data, size_t size) {
    std::unique_ptr<emu::CPcAtComputer> machine = StartPcAt();
    struct Stopper {
        emu::CPcAtComputer* m;
        ~Stopper() { m->Stop(); }
    } stopper{machine.get()};
    const Bytes before = SavePcAt(*machine);
    Check(!before.empty(), "a started PC/AT machine saves");
    if (!LoadPcAt(*machine, Bytes(data, data + size))) {
        Check(SavePcAt(*machine) == before, "a failed load leaves the PC/AT machine as it was");
        return false;
    }
    const Bytes saved = SavePcAt(*machine);
    Check(!saved.empty(), "a loaded PC/AT state saves");
    Check(LoadPcAt(*machine, saved), "a saved PC/AT state loads");
    Check(SavePcAt(*machine) == saved, "a saved PC/AT state loads back to the same state");
    return true;
}

}  // namespace fuzz
