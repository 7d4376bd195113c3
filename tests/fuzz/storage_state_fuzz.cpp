// Storage states (the drive slots, the floppy controller and its drives, the
// ATA channels with a disk and the CD drive) loaded into a
// running storage machine. A failed load must leave the machine as it was,
// saving what it saved before; a state that loads must save one that loads
// back to the same.
#include "tests/fuzz/fuzz_storage.h"

namespace fuzz {

bool LoadInput(const u8* data, size_t size) {
    std::unique_ptr<CStorageMachine> machine = StartStorage(StandardMedia());
    const Bytes before = SaveStorage(*machine);
    Check(!before.empty(), "a started storage machine saves");
    if (!LoadStorage(*machine, Bytes(data, data + size))) {
        Check(SaveStorage(*machine) == before, "a failed load leaves the storage machine as it was");
        return false;
    }
    const Bytes saved = SaveStorage(*machine);
    Check(!saved.empty(), "a loaded storage state saves");
    Check(LoadStorage(*machine, saved), "a saved storage state loads");
    Check(SaveStorage(*machine) == saved, "a saved storage state loads back to the same state");
    return true;
}

}  // namespace fuzz
