// States loaded into the unpaced tick body's run as the headless runner
// loads --load-state: "ZANSTATE" streams of either loop, and machine trees
// alone. A state that loads must save one that loads back to the same
// bytes and runs a tick; the first state is put back for the next input.
#include "tests/fuzz/controller_rig.h"

namespace fuzz {

namespace {

RunRig& TheRig() {
    static RunRig* rig = new RunRig;  // never destroyed, as the other rigs
    return *rig;
}

}  // namespace

bool LoadInput(const u8* data, size_t size) {
    RunRig& rig = TheRig();
    const bool loaded = rig.Load(Bytes(data, data + size));
    rig.controller->GetConsole().Clear();
    if (loaded) {
        const Bytes saved = rig.Save();
        Check(!saved.empty(), "a loaded state saves");
        Check(rig.Load(saved), "a saved state loads");
        Check(rig.Save() == saved, "a saved state loads back to the same state");
        rig.controller->RunTick(&rig.tick);
    }
    Check(rig.Load(rig.first), "the first state loads back");
    rig.controller->GetConsole().Clear();
    return loaded;
}

}  // namespace fuzz
