// Disk and floppy images of any size and content, driven by a script of
// port accesses to the ATA channel and the floppy controller and steps of
// the bus clock. Whatever the guest does, the image files keep their size,
// every save of the machine loads, and loads back to the same state.
#include <sys/stat.h>

#include "framework/port_space.h"
#include "tests/fuzz/disk_image_script.h"
#include "tests/fuzz/fuzz_storage.h"

namespace fuzz {

namespace {

u64 FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<u64>(st.st_size) : ~0ull;
}

void CheckRoundTrip(CStorageMachine& machine) {
    const Bytes saved = SaveStorage(machine);
    Check(!saved.empty(), "the storage machine saves");
    if (!LoadStorage(machine, saved, true)) {
        PrintMessages();
        Fail("a saved storage state loads");
    }
    Check(SaveStorage(machine) == saved, "a saved storage state loads back to the same state");
}

}  // namespace

bool LoadInput(const u8* data, size_t size) {
    DiskScript script;
    if (!script.Parse(data, size)) return false;
    const std::string disk = WriteMedium("fz-hd.img", script.diskSize, script.head);
    const std::string floppy = WriteMedium("fz-fd.img", script.floppySize, script.head);
    std::unique_ptr<CStorageMachine> machine = StartStorage(floppy, std::string(), disk);
    emu::CPortSpace* ports = machine->GetPortSpace();
    int roundTrips = 0;
    for (const DiskScript::Step& step : script.steps) {
        switch (step.op) {
        case DiskScript::kOut8:
            ports->WriteByte(step.port, static_cast<u8>(step.value));
            break;
        case DiskScript::kIn8: {
            u8 status = 0;
            ports->ReadByte(step.port, false, &status);
            break;
        }
        case DiskScript::kOut16:
            for (u32 i = 0; i < step.count; ++i) ports->WriteWord(step.port, static_cast<u16>(step.value));
            break;
        case DiskScript::kIn16:
            for (u32 i = 0; i < step.count; ++i) {
                u8 status = 0;
                ports->ReadWord(step.port, false, &status);
            }
            break;
        case DiskScript::kTicks:
            Ticks(*machine, static_cast<int>(step.count));
            break;
        case DiskScript::kRoundTrip:
            if (roundTrips++ < 4) CheckRoundTrip(*machine);
            break;
        }
    }
    Ticks(*machine, 64);
    CheckRoundTrip(*machine);
    machine->Stop();
    Check(FileSize(disk) == script.diskSize, "the disk image keeps its size");
    Check(FileSize(floppy) == script.floppySize, "the floppy image keeps its size");
    return true;
}

}  // namespace fuzz
