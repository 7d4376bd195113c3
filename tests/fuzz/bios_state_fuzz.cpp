// Machine states with the built-in BIOS section (without EMS), the
// floppy controller and an ATA channel, loaded into a running BIOS machine.
// A failed load must leave the machine as it was, saving what it saved
// before; a state that loads must save one that loads back to the same.
#include "tests/fuzz/fuzz_bios.h"
#include "tests/fuzz/fuzz_storage.h"

namespace fuzz {

bool LoadInput(const u8* data, size_t size) {
    const Media& media = StandardMedia();
    std::unique_ptr<CBiosMachine> machine = StartBios(media.floppy0, media.disk0);
    const Bytes before = SaveBios(*machine);
    Check(!before.empty(), "a started BIOS machine saves");
    if (!LoadBios(*machine, Bytes(data, data + size))) {
        Check(SaveBios(*machine) == before, "a failed load leaves the BIOS machine as it was");
        return false;
    }
    const Bytes saved = SaveBios(*machine);
    Check(!saved.empty(), "a loaded BIOS state saves");
    Check(LoadBios(*machine, saved), "a saved BIOS state loads");
    Check(SaveBios(*machine) == saved, "a saved BIOS state loads back to the same state");
    return true;
}

}  // namespace fuzz
