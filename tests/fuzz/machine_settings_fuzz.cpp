// The machine's settings: a settings file (it starts with "ZANINI"), read as
// LoadSettingsFiles reads it from the data folder, or else a state's
// "_EMUINIT" section and the state's tree, read through one archive as a
// state load reads them. A state that does not load leaves the settings and
// the machine as they were.
#include <cstring>
#include <fstream>

#include "foundation/memory_stream.h"
#include "foundation/state_archive.h"
#include "tests/fuzz/fuzz_machine.h"

namespace fuzz {

bool LoadInput(const u8* data, size_t size) {
    const char* header = emu::CComputer::kSettingsHeader;
    const size_t headerLength = std::strlen(header);
    std::unique_ptr<CFuzzMachine> machine = StartMachine();
    if (size >= headerLength && std::memcmp(data, header, headerLength) == 0) {
        std::ofstream(DataSettingsFolder() / "test_cfg.ini", std::ios::binary)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        const bool loaded = machine->LoadSettingsFiles();
        CheckInvariants(*machine);
        return loaded;
    }

    const Bytes settings = SettingsFile(*machine);
    const Bytes tree = SaveTree(*machine);
    Input input(data, size);
    common::CStateArchive archive(&input.stream);
    bool changed = false;
    const bool loaded = machine->ReadConfiguration(&archive, &changed) && machine->LoadTree(&archive, nullptr);
    CheckInvariants(*machine);
    if (!loaded) {
        Check(SettingsFile(*machine) == settings, "a failed state load leaves the settings as they were");
        Check(SaveTree(*machine) == tree, "a failed state load leaves the machine as it was");
    }
    return loaded;
}

}  // namespace fuzz
