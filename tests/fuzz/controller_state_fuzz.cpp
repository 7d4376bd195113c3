// "ZANSTATE" streams loaded through the controller into a paused run of a
// small machine on its emulation thread. A failed load must leave the run
// going and the next save as before; a state that loads must save one that
// loads back and runs for a frame, after which the first state is put back
// for the next input.
#include "tests/fuzz/controller_rig.h"

namespace fuzz {

namespace {

ControllerRig& TheRig() {
    static ControllerRig* rig = new ControllerRig;  // never destroyed: the thread outlives the run
    return *rig;
}

}  // namespace

bool LoadInput(const u8* data, size_t size) {
    ControllerRig& rig = TheRig();
    const Bytes before = rig.Save();
    Check(!before.empty(), "a paused run saves");
    const bool loaded = rig.Load(Bytes(data, data + size));
    Check(rig.controller->IsInRunLoop(), "the run goes on after a load");
    rig.controller->GetConsole().Clear();
    if (!loaded) {
        Check(rig.controller->IsPaused(), "a failed load leaves the run paused");
        Check(rig.Save() == before, "a failed load leaves the run as it was");
        return false;
    }
    // A state of another configuration restarts the run, which then runs
    // on; only a load in place can be saved back unchanged.
    if (rig.controller->IsPaused()) {
        const Bytes saved = rig.Save();
        Check(!saved.empty(), "a loaded state saves");
        Check(rig.Load(saved), "a saved state loads");
        Check(rig.Save() == saved, "a saved state loads back to the same state");
        // The loop runs on from the loaded budgets.
        rig.RunFrame();
        Check(rig.controller->IsInRunLoop(), "a loaded state runs");
    }
    Check(rig.Load(rig.first), "the first state loads back");
    if (!rig.controller->IsPaused()) rig.controller->PauseEmulation(false);
    rig.controller->GetConsole().Clear();
    return true;
}

}  // namespace fuzz
